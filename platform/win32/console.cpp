#include "platform/console.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace nomvex::platform {
namespace {

// Text to a file or a pipe as Windows programs write it: in the console's
// code page (the system's ANSI one when there is no console), lines ending
// in CR LF.
std::string ForRedirection(std::string_view utf8, bool& after_cr) {
  UINT code_page = GetConsoleOutputCP();
  if (code_page == 0) code_page = GetACP();
  const std::wstring wide = win32::Wide(utf8);
  std::string bytes;
  if (!wide.empty()) {
    // A code page that lacks a character would write "?" for it (a Japanese
    // word or file name under an English Windows): such a text goes out in
    // UTF-8 instead, which every reader of today can show.
    BOOL lacks = FALSE;
    BOOL* lacks_out = code_page == CP_UTF8 || code_page == CP_UTF7 ? nullptr : &lacks;
    const int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, lacks_out);
    if (lacks) {
      bytes.assign(utf8);
    } else {
      bytes.resize(static_cast<size_t>(n));
      WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                          n, nullptr, nullptr);
    }
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 32);
  for (char c : bytes) {
    if (c == '\n' && !after_cr) out += '\r';
    out += c;
    after_cr = c == '\r';
  }
  return out;
}

// A stream of UTF-8 text to one of the process's standard handles.  Whole
// lines are converted at once, so that no character is split.
class HandleBuf : public std::streambuf {
 public:
  HandleBuf(HANDLE handle, bool console, std::string* box)
      : handle_(handle), console_(console), box_(box) {}
  ~HandleBuf() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    pending_.push_back(static_cast<char>(c));
    if (c == '\n') sync();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    if (pending_.find('\n') != std::string::npos) sync();
    return n;
  }
  int sync() override {
    if (pending_.empty()) return 0;
    if (box_) {
      box_->append(pending_);
    } else if (console_) {
      const std::wstring wide = win32::Wide(pending_);
      DWORD written;
      WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else if (handle_) {
      const std::string bytes = ForRedirection(pending_, after_cr_);
      DWORD written;
      WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    pending_.clear();
    return 0;
  }

 private:
  HANDLE handle_;
  bool console_;
  std::string* box_;  // collects the text for the box instead
  std::string pending_;
  bool after_cr_ = false;  // the last byte written was a CR
};

bool stderr_console = false;
bool stdout_console = false;
std::string box_text;
HandleBuf* out_buf = nullptr;
HandleBuf* err_buf = nullptr;
std::streambuf* saved_out = nullptr;
std::streambuf* saved_err = nullptr;

bool Usable(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

bool IsConsole(HANDLE h) {
  DWORD mode;
  return Usable(h) && GetConsoleMode(h, &mode);
}

// A long text (the help) in a box that scrolls: a dialog made in memory,
// with the text in a read-only edit box in a fixed-pitch font, so that the
// help's columns line up, and an OK button.
constexpr int kTextId = 100;

INT_PTR CALLBACK ScrollingProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND edit = GetDlgItem(dialog, kTextId);
      HWND ok = GetDlgItem(dialog, IDOK);
      // MS Gothic on a Japanese system, the system's fixed-pitch face
      // elsewhere; the size of the dialog's own font.
      LOGFONTW font{};
      GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof font, &font);
      font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
      font.lfCharSet = DEFAULT_CHARSET;
      wcscpy_s(font.lfFaceName, L"MS Gothic");
      HFONT fixed = CreateFontIndirectW(&font);
      SetPropW(dialog, L"nomvex.font", fixed);
      SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(fixed), FALSE);
      SetWindowTextW(edit, reinterpret_cast<const wchar_t*>(lparam));
      // Wide enough for the help's 80 columns, as high as the screen allows.
      HDC dc = GetDC(edit);
      HGDIOBJ old = SelectObject(dc, fixed);
      TEXTMETRICW metrics;
      GetTextMetricsW(dc, &metrics);
      SelectObject(dc, old);
      ReleaseDC(edit, dc);
      RECT work;
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      const int margin = metrics.tmHeight / 2 + 4;
      const int text_w = 82 * metrics.tmAveCharWidth + GetSystemMetrics(SM_CXVSCROLL) + 8;
      RECT ok_rect;
      GetWindowRect(ok, &ok_rect);
      const int ok_w = ok_rect.right - ok_rect.left, ok_h = ok_rect.bottom - ok_rect.top;
      RECT frame{0, 0, text_w + 2 * margin, 0};
      AdjustWindowRectEx(&frame, GetWindowLongW(dialog, GWL_STYLE), FALSE,
                         GetWindowLongW(dialog, GWL_EXSTYLE));
      const int frame_h = frame.bottom - frame.top;
      const int text_h = std::min<int>(40 * metrics.tmHeight,
                                  static_cast<int>(work.bottom - work.top) * 4 / 5 - frame_h - ok_h -
                                      3 * margin);
      const int client_h = text_h + ok_h + 3 * margin;
      const int w = frame.right - frame.left, h = client_h + frame_h;
      MoveWindow(edit, margin, margin, text_w, text_h, FALSE);
      MoveWindow(ok, margin + text_w - ok_w, 2 * margin + text_h, ok_w, ok_h, FALSE);
      MoveWindow(dialog, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, w, h, TRUE);
      SetFocus(ok);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) EndDialog(dialog, IDOK);
      return TRUE;
    case WM_DESTROY:
      DeleteObject(static_cast<HFONT>(RemovePropW(dialog, L"nomvex.font")));
      return FALSE;
    default:
      return FALSE;
  }
}

// Appends to a dialog template: WORDs, a string, and the alignment of items.
struct Template {
  std::vector<WORD> words;
  void Word(unsigned w) { words.push_back(static_cast<WORD>(w)); }
  void Dword(DWORD d) { Word(d & 0xFFFF), Word(d >> 16); }
  void String(const wchar_t* s) {
    do Word(*s);
    while (*s++);
  }
  void Align() {
    if (words.size() % 2) Word(0);
  }
  // An item of a predefined class (0x80 button, 0x81 edit).
  void Item(DWORD style, int id, unsigned class_atom, const wchar_t* text) {
    Align();
    Dword(style | WS_CHILD | WS_VISIBLE), Dword(0);
    Word(0), Word(0), Word(40), Word(14);  // placed in WM_INITDIALOG
    Word(static_cast<unsigned>(id));
    Word(0xFFFF), Word(class_atom);
    String(text);
    Word(0);  // no creation data
  }
};

void ShowScrolling(const std::wstring& caption, const std::wstring& text) {
  Template t;
  t.Dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU), t.Dword(0);
  t.Word(2);                                     // items
  t.Word(0), t.Word(0), t.Word(200), t.Word(100);  // resized in WM_INITDIALOG
  t.Word(0), t.Word(0);                          // no menu, the dialog class
  t.String(caption.c_str());
  t.Word(9), t.String(L"MS Shell Dlg");
  t.Item(WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY |
             ES_AUTOVSCROLL | ES_AUTOHSCROLL,
         kTextId, 0x81, L"");
  t.Item(WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 0x80, L"OK");
  t.Align();
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(t.words.data()),
                          nullptr, ScrollingProc, reinterpret_cast<LPARAM>(text.c_str()));
}

// What was written with no console and no redirection, in a box: the help
// (longer than a screen of a plain box) in one that scrolls.  Tests name a
// file in NOMVEX_TEST_BOX to get the box's kind and text there instead.
void ShowBox(const std::string& text) {
  const bool scrolling = std::count(text.begin(), text.end(), '\n') > 20;
  if (const char* file = std::getenv("NOMVEX_TEST_BOX"); file && *file) {
    std::ofstream(file, std::ios::binary | std::ios::app)
        << (scrolling ? "scrolling\n" : "message\n") << text << "\n";
    return;
  }
  const std::wstring wide = win32::Wide(text);
  if (scrolling) {
    ShowScrolling(L"Nomvex", wide);
  } else {
    MessageBoxW(nullptr, wide.c_str(), L"Nomvex", MB_OK);
  }
}

}  // namespace

ConsoleStreams::ConsoleStreams() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // Started from a console, a window program gets no handles of its own:
  // it borrows the console of the process that started it.
  if (!Usable(out) && !Usable(err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    err = out;
  }
  // Handed a console's handles (by nomvex.com) without being attached to
  // that console: attach, so that the console calls work on them and Ctrl+C
  // reaches this process too.
  if (Usable(out) && GetFileType(out) == FILE_TYPE_CHAR && !IsConsole(out))
    AttachConsole(ATTACH_PARENT_PROCESS);
  stderr_console = IsConsole(err);
  stdout_console = IsConsole(out);
  // Nowhere to write to: what goes there is shown in a box at the end.
  out_buf = new HandleBuf(Usable(out) ? out : nullptr, IsConsole(out), Usable(out) ? nullptr : &box_text);
  err_buf = new HandleBuf(Usable(err) ? err : nullptr, stderr_console, Usable(err) ? nullptr : &box_text);
  saved_out = std::cout.rdbuf(out_buf);
  saved_err = std::cerr.rdbuf(err_buf);
}

ConsoleStreams::~ConsoleStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(saved_out);
  std::cerr.rdbuf(saved_err);
  delete out_buf;
  delete err_buf;
  if (box_text.empty()) return;
  // The terminal's form, "nomvex: FILE: message", without the program's
  // name: the box's caption names it.
  std::string text;
  size_t start = 0;
  while (start < box_text.size()) {
    size_t end = box_text.find('\n', start);
    if (end == std::string::npos) end = box_text.size();
    std::string_view line(box_text.data() + start, end - start);
    if (line.substr(0, 8) == "nomvex: ") line.remove_prefix(8);
    text.append(line).append("\r\n");
    start = end + 1;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ShowBox(text);
}

bool StderrIsTerminal() { return stderr_console; }
bool StdoutIsTerminal() { return stdout_console; }

}  // namespace nomvex::platform
