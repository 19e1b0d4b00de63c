// The Win32 forms in this process, under Wine on an X server: the layout at
// 96 and 144 pixels per inch, every text measured against its rectangle in
// the font the control actually has, the focus after a minimise, the
// default button's look, and Ctrl+T with the dialogs.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>  // DROPFILES

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/win32/forms.h"
#include "platform/codepage.h"
#include "platform/win32/wide.h"
#include "table/number_table.h"

namespace nomvex::win32ui {
namespace {

void Pump() {
  MSG msg;
  for (int round = 0; round < 5; ++round) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(20);
  }
}

std::string Narrow(const std::wstring& w) {
  std::string out(static_cast<size_t>(w.size() * 4 + 1), '\0');
  out.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()),
                                                     out.data(), static_cast<int>(out.size()), nullptr,
                                                     nullptr)));
  return out;
}

std::wstring TextOfW(HWND w) {
  wchar_t text[1024] = {};
  GetWindowTextW(w, text, 1024);
  return text;
}

std::wstring ClassOf(HWND w) {
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  return cls;
}

// The four forms, as start-up makes them, at one DPI.
struct Forms {
  explicit Forms(int dpi) : main(&table, "test data", "") {
    EXPECT_TRUE(main.Create(dpi));
    EXPECT_TRUE(about.Create(main.hwnd(), dpi));
    EXPECT_TRUE(unknown.Create(main.hwnd(), dpi));
    EXPECT_TRUE(csv.Create(main.hwnd(), dpi));
    main.SetForms(&about, &unknown, &csv);
  }
  std::vector<Form*> all() { return {&main, &about, &unknown, &csv}; }

  NumberTable table;
  TNomvexF main;
  TAboutF about;
  TUnknownF unknown;
  TCsvConvF csv;
};

std::vector<HWND> Children(HWND form) {
  std::vector<HWND> found;
  EnumChildWindows(
      form,
      [](HWND w, LPARAM all) -> BOOL {
        if (GetParent(w) != nullptr) reinterpret_cast<std::vector<HWND>*>(all)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  // Tooltips are owned windows, not controls; a combo box lays out the box
  // inside it itself.
  std::erase_if(found, [form](HWND w) {
    return !(GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) || GetParent(w) != form;
  });
  return found;
}

RECT InClient(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int Scaled(int v, int dpi) { return MulDiv(v, dpi, 96); }

TEST(Win32Layout, EveryPlaceAndSizeGoesByTheDpi) {
  Forms at96(96), at144(144), moved(96);
  // Moved to a 144-dpi monitor: Windows suggests the new frame.
  for (Form* f : moved.all()) {
    RECT r;
    GetWindowRect(f->hwnd(), &r);
    SendMessageW(f->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&r));
  }
  const std::vector<Form*> small = at96.all(), large = at144.all(), after = moved.all();
  for (size_t i = 0; i < small.size(); ++i) {
    const std::string form = Narrow(TextOfW(small[i]->hwnd()));
    RECT c96, c144;
    GetClientRect(small[i]->hwnd(), &c96);
    GetClientRect(large[i]->hwnd(), &c144);
    EXPECT_EQ(c144.right, Scaled(c96.right, 144)) << form;
    EXPECT_EQ(c144.bottom, Scaled(c96.bottom, 144)) << form;
    const std::vector<HWND> a = Children(small[i]->hwnd()), b = Children(large[i]->hwnd()),
                            m = Children(after[i]->hwnd());
    ASSERT_EQ(a.size(), b.size()) << form;
    ASSERT_EQ(a.size(), m.size()) << form;
    for (size_t j = 0; j < a.size(); ++j) {
      const RECT r = InClient(a[j]), big = InClient(b[j]), re = InClient(m[j]);
      const std::string what = form + " / " + Narrow(ClassOf(a[j])) + " " + Narrow(TextOfW(a[j]));
      EXPECT_EQ(big.left, Scaled(r.left, 144)) << what;
      EXPECT_EQ(big.top, Scaled(r.top, 144)) << what;
      EXPECT_EQ(big.right - big.left, Scaled(r.right - r.left, 144)) << what;
      EXPECT_EQ(big.bottom - big.top, Scaled(r.bottom - r.top, 144)) << what;
      EXPECT_TRUE(EqualRect(&big, &re)) << what << ": laid out again after the move";
    }
  }
  // Fonts by point size: 9 pt is 12 pixels at 96 and 18 at 144.
  for (auto [forms, px] : {std::pair{&at96, 12}, std::pair{&at144, 18}, std::pair{&moved, 18}}) {
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(forms->main.ExamineBtn, WM_GETFONT, 0, 0)), sizeof lf,
               &lf);
    EXPECT_EQ(lf.lfHeight, -px);
  }
}

// The room a control gives its text.
int Room(HWND control) {
  RECT r;
  GetClientRect(control, &r);
  if (ClassOf(control) == L"Edit") {
    SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
    return r.right - r.left - 1;  // and a pixel for the caret
  }
  return r.right;
}

// The lines a control shows: "&" marks dropped, lines apart.
std::vector<std::wstring> Lines(HWND control) {
  std::wstring text = TextOfW(control);
  const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
  const bool plain_static = ClassOf(control) == L"Static" && (style & SS_NOPREFIX) &&
                            text.find(L'&') == std::wstring::npos;
  if (!plain_static) {
    std::wstring shown;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == L'&' && i + 1 < text.size()) ++i;
      shown.push_back(text[i]);
    }
    text = shown;
  }
  std::vector<std::wstring> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(Win32Layout, TextsFitTheirRectangles) {
  for (int dpi : {96, 144}) {
    Forms forms(dpi);
    // The longest texts the program puts in its boxes: a 7-digit number in
    // the unknown-number dialog, typed numbers at their limits.
    SetCp932(forms.unknown.TelNo, "0700000");
    SetWindowTextW(forms.main.TelNo, L"12345678");
    SetWindowTextW(forms.main.TelType, L"090");
    SetCp932(forms.main.Com, platform::ToCp932("ソフトバンク"));
    SetCp932(forms.main.Where, platform::ToCp932("北海道"));
    for (Form* f : forms.all()) {
      for (HWND c : Children(f->hwnd())) {
        const std::wstring cls = ClassOf(c);
        const LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
        if (cls == L"Static" && (style & SS_TYPEMASK) == SS_ICON) continue;
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0));
        HDC dc = GetDC(c);
        HGDIOBJ old = SelectObject(dc, font);
        int room = Room(c);
        if (cls == L"Button") {
          // A push button's text keeps clear of its edges and focus
          // rectangle; a group box's caption starts in from its edge.
          room -= MulDiv((style & 0xF) == BS_GROUPBOX ? 16 : 8, dpi, 96);
        }
        for (const std::wstring& line : Lines(c)) {
          SIZE size{};
          GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
          LOGFONTW lf{};
          GetObjectW(font, sizeof lf, &lf);
          EXPECT_LE(size.cx, room) << dpi << " dpi: " << Narrow(TextOfW(f->hwnd())) << " / "
                                   << Narrow(line) << " in " << Narrow(lf.lfFaceName);
        }
        SelectObject(dc, old);
        ReleaseDC(c, dc);
      }
    }
  }
}

// The main window shown and active, as the user has it.
class Win32Focus : public ::testing::Test {
 protected:
  void SetUp() override {
    ShowWindow(forms_.main.hwnd(), SW_SHOW);
    SetForegroundWindow(forms_.main.hwnd());
    SetActiveWindow(forms_.main.hwnd());
    Pump();
  }
  // A key through the message loop's dialog manager, as typed.
  void Key(WPARAM vk) {
    HWND focus = GetFocus();
    for (UINT type : {WM_KEYDOWN, WM_KEYUP}) {
      MSG msg{focus, type, vk, 1, GetTickCount(), {}};
      if (!forms_.main.PreTranslate(msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    Pump();
  }
  Forms forms_{96};
};

TEST_F(Win32Focus, ARestoreAfterMinimiseGivesTheFocusBack) {
  for (HWND box : {forms_.main.TelType, forms_.main.Where}) {
    SetFocus(box);
    Pump();
    SendMessageW(forms_.main.hwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Pump();
    ASSERT_TRUE(IsIconic(forms_.main.hwnd()));
    SendMessageW(forms_.main.hwnd(), WM_SYSCOMMAND, SC_RESTORE, 0);
    Pump();
    EXPECT_EQ(GetFocus(), box) << Narrow(TextOfW(box));
  }
}

TEST_F(Win32Focus, ExamineKeepsItsDefaultLookAfterTabPassedIt) {
  auto is_default = [this] {
    return (GetWindowLongPtrW(forms_.main.ExamineBtn, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON;
  };
  SetFocus(forms_.main.TelNo);
  Pump();
  EXPECT_TRUE(is_default());
  Key(VK_TAB);  // to 解析
  ASSERT_EQ(GetFocus(), forms_.main.ExamineBtn);
  EXPECT_TRUE(is_default());
  Key(VK_TAB);  // past it, to the operator box
  ASSERT_EQ(GetFocus(), forms_.main.Com);
  EXPECT_TRUE(is_default());
  EXPECT_EQ(LOWORD(SendMessageW(forms_.main.hwnd(), DM_GETDEFID, 0, 0)), kExamineBtn);
}

bool Topmost(HWND w) { return GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST; }

// Whether `upper` lies above `lower` in the z-order.
bool Above(HWND upper, HWND lower) {
  for (HWND w = GetWindow(upper, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT))
    if (w == lower) return true;
  return false;
}

// What a modal showing of About looks like from inside its loop.
struct Seen {
  bool topmost = false, above = false;
} seen;
HWND seen_main = nullptr, seen_about = nullptr;

void CALLBACK LookAtAbout(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  seen = {Topmost(seen_about), Above(seen_about, seen_main)};
  PostMessageW(seen_about, WM_COMMAND, kOkButton, 0);  // OK
}

TEST_F(Win32Focus, CtrlTKeepsTheMainWindowOnTopAndItsDialogsAboveIt) {
  seen_main = forms_.main.hwnd();
  seen_about = forms_.about.hwnd();
  for (bool on : {true, false}) {
    SendMessageW(seen_main, WM_COMMAND, kAlwaysTopMnu, 0);  // Ctrl+T
    Pump();
    EXPECT_EQ(Topmost(seen_main), on);
    EXPECT_EQ((GetMenuState(forms_.main.menu, kAlwaysTopMnu, MF_BYCOMMAND) & MF_CHECKED) != 0, on);
    // About opens above the main window, on top with it or not.
    seen = {};
    SetTimer(nullptr, 0, 300, LookAtAbout);
    forms_.about.ShowModal(seen_main);
    EXPECT_EQ(seen.topmost, on);
    EXPECT_TRUE(seen.above) << "About behind the main window";
  }
}

// A build folder's file as Wine names it.
std::string WinePath(std::string unix_path) {
  std::replace(unix_path.begin(), unix_path.end(), '/', '\\');
  return "Z:" + unix_path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(std::filesystem::path(platform::win32::Wide(path)), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Steps run by a timer from whatever message loop runs, a modal form's and
// a message box's too; each returns false to be tried again at the next
// tick.  Keys are posted one step at a time, so that what their
// translation makes (an access key's character) is handled before the
// next key.
std::vector<std::function<bool()>> steps;
size_t next_step = 0;
DWORD steps_started = 0;

void CALLBACK RunSteps(HWND, UINT, UINT_PTR timer, DWORD) {
  if (next_step < steps.size() && steps[next_step]()) ++next_step;
  if (next_step == steps.size() || GetTickCount() - steps_started > 60000) {
    KillTimer(nullptr, timer);
    // Past the deadline: whatever is still open is closed, so that the
    // test goes on and tells which step never came.
    if (HWND box = FindWindowW(L"#32770", L"Nomvex")) PostMessageW(box, WM_COMMAND, IDNO, 0);
    if (HWND dialog = FindWindowW(nullptr, L"CSVファイルの一括解析"); dialog && IsWindowVisible(dialog))
      PostMessageW(dialog, WM_COMMAND, kCancelBtn, 0);
  }
}

void RunWithSteps(std::vector<std::function<bool()>> script, const std::function<void()>& run) {
  steps = std::move(script);
  next_step = 0;
  steps_started = GetTickCount();
  SetTimer(nullptr, 0, 50, RunSteps);
  run();
}

// Keys go to the control that has the focus, once the form they are meant
// for has it (the window manager may take it away for a moment).
HWND keys_for = nullptr;
bool KeysReach() {
  HWND focus = GetFocus();
  return focus && (!keys_for || focus == keys_for || IsChild(keys_for, focus));
}
void Post(UINT msg, WPARAM wp, LPARAM lp = 1) { PostMessageW(GetFocus(), msg, wp, lp); }
std::function<bool()> Type(const std::wstring& text) {
  return [text] {
    if (!KeysReach()) return false;
    for (wchar_t c : text) Post(WM_CHAR, c);
    return true;
  };
}
std::function<bool()> Key(WPARAM vk) {
  return [vk] {
    if (!KeysReach()) return false;
    Post(WM_KEYDOWN, vk);
    Post(WM_KEYUP, vk, 0xC0000001);
    return true;
  };
}
// Alt held with a letter: the access key.
std::function<bool()> Alt(char letter) {
  return [letter] {
    if (!KeysReach()) return false;
    Post(WM_SYSKEYDOWN, static_cast<WPARAM>(letter), 0x20000001);
    Post(WM_SYSKEYUP, static_cast<WPARAM>(letter), 0xE0000001);
    return true;
  };
}

// The forms with the table the build made, and the user's settings in a
// folder of the test's own.
class Win32Annotation : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Wine gives every run the same process id: a folder left by an earlier
    // run (its remembered choices) is cleared.
    dir_ = platform::win32::Utf8(temp) + "nomvex-dialog-" + std::to_string(GetCurrentProcessId());
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(platform::win32::Wide(dir_)), ec);
    CreateDirectoryW(platform::win32::Wide(dir_).c_str(), nullptr);
    _wputenv_s(L"APPDATA", platform::win32::Wide(dir_ + "\\appdata").c_str());
    ASSERT_EQ(table_.LoadNumberTable(WinePath(NOMVEX_BUILT_TABLE)), 0);
    main_ = std::make_unique<TNomvexF>(&table_, table_.GetDataVersion(), "");
    ASSERT_TRUE(main_->Create(96));
    ASSERT_TRUE(csv_.Create(main_->hwnd(), 96));
    main_->SetForms(nullptr, nullptr, &csv_);
    main_->SetKindsPath(WinePath(NOMVEX_BUILT_KINDS));
    ShowWindow(main_->hwnd(), SW_SHOW);
    SetForegroundWindow(main_->hwnd());
    Pump();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(platform::win32::Wide(dir_)), ec);
  }
  std::string File(const std::string& name) const { return dir_ + "\\" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(std::filesystem::path(platform::win32::Wide(File(name))), std::ios::binary) << bytes;
  }
  // The command line's output for these arguments (and the source and
  // destination), and its status.
  int CommandLine(const std::wstring& options, const std::string& src, const std::string& dst) {
    std::wstring line = L"\"" + platform::win32::Wide(WinePath(NOMVEX_EXE)) + L"\" " + options + L" \"" +
                        platform::win32::Wide(src) + L"\" \"" + platform::win32::Wide(dst) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return -1;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(status);
  }

  std::string dir_;
  NumberTable table_;
  std::unique_ptr<TNomvexF> main_;
  TCsvConvF csv_;
};

// The options filled in with their access keys give the command line's
// bytes for the same options; the destination, typed without a folder,
// lies beside the source; the end box names it and counts the lines; the
// choices are there again in the next dialog.
TEST_F(Win32Annotation, OptionsByTheirKeysGiveTheCommandLinesBytes) {
  Write("contacts.csv",
        "Name,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value\r\n"
        "Hanako,Home,03-1234-5678,Mobile,090-1234-5678\r\n"
        "Taro,Mobile,080-1234-5678,Home,06-1234-5678\r\n"
        "Jiro,Mobile,\xEF\xBC\x90\xEF\xBC\x99\xEF\xBC\x90-1234-5678,,\r\n"
        "Saburo,,,,\r\n");
  std::wstring end_text;
  HWND first_focus = nullptr;
  keys_for = csv_.hwnd();
  auto visible = [this] { return IsWindowVisible(csv_.hwnd()) && KeysReach(); };
  RunWithSteps(
      {
          [&] { return visible() && (first_focus = GetFocus(), true); },
          Type(platform::win32::Wide(File("contacts.csv"))),
          Key(VK_TAB),  // 参照(&1)
          Key(VK_TAB),
          Type(L"contacts-out.csv"),
          Alt('H'), Alt('A'), Alt('L'),
          // The label's key gives the box the focus a moment later.
          [&] { return IsChild(csv_.ColumnCmb, GetFocus()) == TRUE; },
          Type(L"Phone 1 - Value"),
          Alt('N'), Alt('Z'),
          Key(VK_TAB),  // OK
          Key(VK_RETURN),
          [&] {
            HWND box = FindWindowW(L"#32770", L"Nomvex");
            if (!box || !IsWindowVisible(box)) return false;
            wchar_t text[2048] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 2048);
            end_text = text;
            PostMessageW(box, WM_COMMAND, IDNO, 0);
            return true;
          },
      },
      [this] { main_->CsvConvMnuClick(); });
  EXPECT_EQ(next_step, steps.size()) << "the script stopped at step " << next_step;
  EXPECT_EQ(first_focus, csv_.SrcFile);
  AnnotationOptions chosen;
  ASSERT_TRUE(csv_.Choices(chosen));
  EXPECT_TRUE(chosen.records.header && chosen.records.all && chosen.all_numbers && chosen.normalize);
  EXPECT_EQ(ColumnText(chosen), "Phone 1 - Value");
  // The column box listed the source's fields.
  EXPECT_EQ(SendMessageW(csv_.ColumnCmb, CB_GETCOUNT, 0, 0), 5);
  const std::string end = platform::win32::Utf8(end_text);
  EXPECT_EQ(end.substr(0, end.find('\n')), "終了しました。") << end;
  EXPECT_NE(end.find("contacts-out.csv"), std::string::npos) << end;
  EXPECT_NE(end.find("読み込んだ行 5、書き込んだ行 5、番号表にない行 0"), std::string::npos) << end;

  const std::string window = ReadAll(File("contacts-out.csv"));
  ASSERT_EQ(CommandLine(L"--header --all --column \"Phone 1 - Value\" --all-numbers --normalize",
                        File("contacts.csv"), File("cli-out.csv")),
            0);
  const std::string command_line = ReadAll(File("cli-out.csv"));
  EXPECT_EQ(window, command_line);
  EXPECT_TRUE(window.starts_with("Name,Phone 1 - Type,"));
  EXPECT_NE(window.find("Saburo,,,,"), std::string::npos);

  // Remembered in the user's application data, and offered by the next
  // dialog.
  EXPECT_NE(GetFileAttributesW(platform::win32::Wide(dir_ + "\\appdata\\nomvex\\annotate.ini").c_str()),
            INVALID_FILE_ATTRIBUTES);
  TCsvConvF next;
  ASSERT_TRUE(next.Create(main_->hwnd(), 96));
  AnnotationOptions again;
  ASSERT_TRUE(next.Choices(again));
  EXPECT_TRUE(again.records.header && again.records.all && again.all_numbers && again.normalize);
  EXPECT_EQ(ColumnText(again), "Phone 1 - Value");
}

// 060 is examined as 070, 080 and 090 are.
TEST_F(Win32Annotation, SixtyIsAMobilePrefix) {
  SetWindowTextW(main_->TelType, L"060");
  SetWindowTextW(main_->TelNo, L"12003456");
  SendMessageW(main_->hwnd(), WM_COMMAND, kExamineBtn, 0);
  EXPECT_EQ(platform::FromCp932(Cp932Of(main_->Com)), "楽天モバイル");
  EXPECT_EQ(platform::FromCp932(Cp932Of(main_->Where)), "全国");
}

// A file dropped on the main window opens the dialog with it as the
// source; one dropped on the dialog fills its source box.
HDROP DropOf(const std::wstring& name) {
  const size_t bytes = sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::copy(name.begin(), name.end(), reinterpret_cast<wchar_t*>(drop + 1));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST_F(Win32Annotation, FilesDroppedOnTheWindows) {
  Write("dropped.csv", "Name,Mobile\r\nHanako,090-1234-5678\r\n");
  const std::wstring name = platform::win32::Wide(File("dropped.csv"));
  std::wstring shown;
  RunWithSteps(
      {
          [&] { return IsWindowVisible(csv_.hwnd()) == TRUE; },
          [&] {
            shown = TextOfW(csv_.SrcFile);
            SetWindowTextW(csv_.SrcFile, L"");
            SendMessageW(csv_.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(name)), 0);
            return true;
          },
          [&] {
            PostMessageW(csv_.hwnd(), WM_COMMAND, kCancelBtn, 0);
            return true;
          },
      },
      [&] {
        SendMessageW(main_->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(name)), 0);
        for (int i = 0; i < 100 && next_step < steps.size(); ++i) Pump();
      });
  EXPECT_EQ(next_step, steps.size()) << "the script stopped at step " << next_step;
  EXPECT_EQ(shown, name);
  EXPECT_EQ(TextOfW(csv_.SrcFile), name);
  EXPECT_EQ(SendMessageW(csv_.ColumnCmb, CB_GETCOUNT, 0, 0), 2);
}

}  // namespace
}  // namespace nomvex::win32ui
