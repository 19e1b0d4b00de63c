#include "app/win32/widgets.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

#include "platform/codepage.h"
#include "platform/win32/wide.h"

namespace nomvex::win32ui {
namespace {

using platform::win32::Utf8;
using platform::win32::Wide;

constexpr wchar_t kFormClass[] = L"NomvexForm";
constexpr wchar_t kUrlProp[] = L"NomvexUrl";  // a link's state

// What an owner-drawn static is, kept in its user data.
enum Kind : LONG_PTR { kPlain = 0, kExLabel = 1, kBanner = 2, kMarked = 3, kLines = 4 };

struct UrlState {
  std::wstring url;
  bool pressed = false;
  bool visited = false;
};

bool FaceInstalled(const wchar_t* face) {
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(
      dc, &lf,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
        *reinterpret_cast<bool*>(found) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

// The first face of the list that is installed; the first of all when none
// is, and the system then finds the nearest for the character set.
const wchar_t* FirstInstalled(std::initializer_list<const wchar_t*> faces) {
  for (const wchar_t* f : faces)
    if (FaceInstalled(f)) return f;
  return *faces.begin();
}

HFONT MakeFont(const wchar_t* face, int height, BYTE charset, BYTE pitch, int width = 0) {
  return CreateFontW(-height, width, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitch, face);
}

// A function of user32 that older Windows lacks, or nothing.
template <class F>
F FromUser32(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

int SystemDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// AdjustWindowRectEx at a DPI: the frame and the menu bar of that DPI.
void AdjustForDpi(RECT& r, DWORD style, bool menu, DWORD ex_style, int dpi) {
  using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const Adjust for_dpi = FromUser32<Adjust>("AdjustWindowRectExForDpi");
  if (!for_dpi || !for_dpi(&r, style, menu, ex_style, static_cast<UINT>(dpi)))
    AdjustWindowRectEx(&r, style, menu, ex_style);
}

std::wstring WindowText(HWND w) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A text as DrawText shows it with prefix processing: "&x" is x underlined.
std::wstring WithoutMarks(std::wstring_view text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

bool IsClass(HWND w, const wchar_t* name) {
  wchar_t cls[32] = {};
  GetClassNameW(w, cls, 32);
  return lstrcmpiW(cls, name) == 0;
}

LRESULT CALLBACK UrlProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  auto* state = reinterpret_cast<UrlState*>(data);
  switch (msg) {
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      return TRUE;
    case WM_LBUTTONDOWN:
      SetCapture(w);
      state->pressed = true;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      if (!state->pressed) return 0;
      ReleaseCapture();
      state->pressed = false;
      RECT r;
      GetClientRect(w, &r);
      POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (PtInRect(&r, at) && !state->url.empty()) {
        state->visited = true;
        ShellExecuteW(GetAncestor(w, GA_ROOT), L"open", state->url.c_str(), nullptr, nullptr, SW_SHOW);
      }
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(w, UrlProc, 0);
      RemovePropW(w, kUrlProp);
      delete state;
      break;
  }
  return DefSubclassProc(w, msg, wp, lp);
}

void MakeUrl(HWND w, const std::wstring& url) {
  auto* state = new UrlState{url};
  SetPropW(w, kUrlProp, state);
  SetWindowSubclass(w, UrlProc, 0, reinterpret_cast<DWORD_PTR>(state));
}

// The text of an owner-drawn label in its font on the dialog's face: one
// line with its marked letter underlined, or, with a `pitch`, a line every
// `pitch` pixels as written.
void DrawLabelText(const DRAWITEMSTRUCT& item, int pitch) {
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
  const std::wstring text = WindowText(item.hwndItem);
  HGDIOBJ old = SelectObject(
      item.hDC, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(COLOR_WINDOWTEXT));
  if (pitch == 0) {
    RECT r = item.rcItem;
    DrawTextW(item.hDC, text.c_str(), -1, &r, DT_LEFT | DT_TOP | DT_SINGLELINE);
  } else {
    size_t start = 0;
    for (int line = 0; start <= text.size(); ++line) {
      size_t end = text.find(L"\r\n", start);
      if (end == std::wstring::npos) end = text.size();
      RECT r = item.rcItem;
      r.top += line * pitch;
      DrawTextW(item.hDC, text.c_str() + start, static_cast<int>(end - start), &r,
                DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
      start = end + 2;
    }
  }
  SelectObject(item.hDC, old);
}

}  // namespace

std::string TextOf(HWND w) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

void SetText(HWND w, std::string_view utf8) { SetWindowTextW(w, Wide(utf8).c_str()); }
std::string Cp932Of(HWND w) { return platform::ToCp932(TextOf(w)); }
void SetCp932(HWND w, std::string_view cp932) { SetText(w, platform::FromCp932(cp932)); }

bool IsTopmost(HWND w) { return w && (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST); }

void SetTopmost(HWND w, bool on) {
  const HWND band = on ? HWND_TOPMOST : HWND_NOTOPMOST;
  const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER;
  SetWindowPos(w, band, 0, 0, 0, 0, flags);
  if (IsTopmost(w) == on) return;
  // Wine moves the hidden windows a window owns into the band instead of
  // the window itself, and keeps an owned window in its owner's band: the
  // window's owner and its hidden owned windows are let go of for the move.
  std::pair<HWND, std::vector<HWND>> hidden{w, {}};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND x, LPARAM all) -> BOOL {
        auto& list = *reinterpret_cast<std::pair<HWND, std::vector<HWND>>*>(all);
        if (GetWindow(x, GW_OWNER) == list.first && !IsWindowVisible(x)) list.second.push_back(x);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&hidden));
  const HWND owner = GetWindow(w, GW_OWNER);
  for (HWND x : hidden.second) SetWindowLongPtrW(x, GWLP_HWNDPARENT, 0);
  if (owner) SetWindowLongPtrW(w, GWLP_HWNDPARENT, 0);
  SetWindowPos(w, band, 0, 0, 0, 0, flags);
  if (owner) SetWindowLongPtrW(w, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  for (HWND x : hidden.second) SetWindowLongPtrW(x, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(w));
}

int WindowDpi(HWND w) {
  using ForWindow = UINT(WINAPI*)(HWND);
  static const ForWindow for_window = FromUser32<ForWindow>("GetDpiForWindow");
  if (for_window && w)
    if (const UINT dpi = for_window(w)) return static_cast<int>(dpi);
  return SystemDpi();
}

HFONT UiFont(int dpi) {
  static const wchar_t* face = FirstInstalled(
      {L"ＭＳ Ｐゴシック", L"MS PGothic", L"IPAPGothic", L"IPA Pゴシック", L"MS UI Gothic", L"Meiryo UI"});
  static std::map<int, HFONT> fonts;
  HFONT& font = fonts[dpi];
  if (!font) font = MakeFont(face, ScaleTo(12, dpi), SHIFTJIS_CHARSET, DEFAULT_PITCH);
  return font;
}

HFONT NumberFont(int dpi) {
  static const bool fixedsys = FaceInstalled(L"FixedSys");
  static const wchar_t* stand_in =
      FirstInstalled({L"ＭＳ ゴシック", L"MS Gothic", L"IPAGothic", L"Courier New"});
  static std::map<int, HFONT> fonts;
  HFONT& font = fonts[dpi];
  if (font) return font;
  font = fixedsys && dpi == 96 ? MakeFont(L"FixedSys", 19, SHIFTJIS_CHARSET, FIXED_PITCH)
                               // A scalable stand-in fits the box at 15 pixels a line.
                               : MakeFont(stand_in, ScaleTo(15, dpi), SHIFTJIS_CHARSET, FIXED_PITCH);
  return font;
}

HFONT RoleFont(FontRole role, int dpi) { return role == FontRole::kNumber ? NumberFont(dpi) : UiFont(dpi); }

int TextWidth(HFONT font, std::wstring_view text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size.cx;
}

HFONT FittedFont(HFONT base, std::wstring_view text, int width) {
  const int natural = TextWidth(base, text);
  if (natural <= width || natural <= 0 || width <= 0) return base;
  LOGFONTW lf{};
  GetObjectW(base, sizeof lf, &lf);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, base);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // A width for the average character narrows a scalable face; advances
  // round, so step down from the estimate until the text fits.
  static std::map<std::pair<HFONT, int>, HFONT> condensed;
  HFONT font = base;
  for (int percent = std::min(99, 100 * width / natural); percent >= 80; --percent) {
    HFONT& made = condensed[{base, percent}];
    if (!made) {
      LOGFONTW narrow = lf;
      narrow.lfWidth = MulDiv(tm.tmAveCharWidth, percent, 100);
      made = CreateFontIndirectW(&narrow);
    }
    font = made;
    if (TextWidth(font, text) <= width) break;
  }
  return font;
}

HICON ProgramIcon(int size) {
  static std::map<int, HICON> icons;
  HICON& icon = icons[size];
  if (!icon)
    icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR));
  return icon;
}

int TextRoom(HWND control) {
  RECT r{};
  GetClientRect(control, &r);
  const int dpi = WindowDpi(GetParent(control));
  const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
  if (IsClass(control, L"Edit")) {
    // The formatting rectangle, less a pixel for the caret.
    SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
    return r.right - r.left - 1;
  }
  if (IsClass(control, L"Button")) {
    // A group box's caption starts a few pixels in; a push button's text
    // keeps clear of its edges and focus rectangle.
    return (style & 0xF) == BS_GROUPBOX ? r.right - ScaleTo(16, dpi) : r.right - ScaleTo(8, dpi);
  }
  if (GetWindowLongPtrW(control, GWLP_USERDATA) == kExLabel) return r.right - 1;  // the raised copy
  return r.right;
}

std::wstring ShownText(HWND control, HFONT font) {
  const std::wstring text = WindowText(control);
  const LONG_PTR kind = GetWindowLongPtrW(control, GWLP_USERDATA);
  if (IsClass(control, L"Static") && kind == kLines) {
    std::wstring widest;
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find(L"\r\n", start);
      if (end == std::wstring::npos) end = text.size();
      std::wstring line = text.substr(start, end - start);
      if (TextWidth(font, line) > TextWidth(font, widest)) widest = line;
      start = end + 2;
    }
    return widest;
  }
  const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
  const bool marks = IsClass(control, L"Button") ||
                     (IsClass(control, L"Static") && (kind == kMarked || !(style & SS_NOPREFIX)));
  return marks && kind != kExLabel ? WithoutMarks(text) : text;
}

Form::~Form() {
  if (hwnd_) DestroyWindow(hwnd_);
}

bool Form::Create(const wchar_t* caption, DWORD style, DWORD ex_style, int client_w, int client_h,
                  HWND owner, HMENU menu, int x, int y, int dpi) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Form::Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hIcon = ProgramIcon(GetSystemMetrics(SM_CXICON));
    wc.hIconSm = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
    wc.lpszClassName = kFormClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return false;
  hwnd_ = CreateWindowExW(ex_style | WS_EX_CONTROLPARENT, kFormClass, caption, style, x, y, client_w,
                          client_h, owner, menu, GetModuleHandleW(nullptr), this);
  if (!hwnd_) return false;
  // Where it was created, the window knows its monitor's DPI.
  dpi_ = dpi ? dpi : WindowDpi(hwnd_);
  client_w_ = client_w;
  client_h_ = client_h;
  has_menu_ = menu != nullptr;
  SizeClient();
  return true;
}

void Form::SizeClient() {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  RECT r{0, 0, Scale(client_w_), Scale(client_h_)};
  AdjustForDpi(r, style, has_menu_, ex_style, dpi_);
  SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A menu bar that wraps, or a frame of other metrics, takes from the
  // client area: give it back.
  RECT client;
  GetClientRect(hwnd_, &client);
  const int dw = Scale(client_w_) - client.right, dh = Scale(client_h_) - client.bottom;
  if (dw || dh) {
    GetWindowRect(hwnd_, &r);
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left + dw, r.bottom - r.top + dh,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

HWND Form::AddControl(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h,
                      int id, FontRole font, DWORD ex_style) {
  HWND c = CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, Scale(x), Scale(y),
                           Scale(w), Scale(h), hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
  SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(RoleFont(font, dpi_)), FALSE);
  placed_.push_back({c, {x, y, w, h}, font});
  return c;
}

void Form::SetDpi(int dpi, const RECT* window) {
  dpi_ = dpi;
  for (const Placed& p : placed_) {
    SetWindowPos(p.control, nullptr, Scale(p.design.left), Scale(p.design.top), Scale(p.design.right),
                 Scale(p.design.bottom), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(p.control, WM_SETFONT, reinterpret_cast<WPARAM>(RoleFont(p.font, dpi_)), FALSE);
  }
  if (window)
    SetWindowPos(hwnd_, nullptr, window->left, window->top, window->right - window->left,
                 window->bottom - window->top, SWP_NOZORDER | SWP_NOACTIVATE);
  SizeClient();
  FitTexts();
  OnDpiChanged();
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void Form::FitTexts() {
  for (const Placed& p : placed_) FitText(p.control);
}

void Form::FitText(HWND control) {
  const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
  // What the user types scrolls in its box; pictures have no text.
  if (IsClass(control, L"Edit") && !(style & ES_READONLY)) return;
  if (GetWindowLongPtrW(control, GWLP_USERDATA) == kBanner) return;
  for (const Placed& p : placed_) {
    if (p.control != control) continue;
    HFONT base = RoleFont(p.font, dpi_);
    HFONT font = FittedFont(base, ShownText(control, base), TextRoom(control));
    if (reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)) != font)
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
}

int Form::ShowModal(HWND owner) {
  modal_result_ = 0;
  OnShow();
  // Above an owner that stays on top, so as not to open behind it.
  SetTopmost(hwnd_, IsTopmost(owner));
  EnableWindow(owner, FALSE);
  ShowWindow(hwnd_, SW_SHOW);
  SetFocus(last_focus_ ? last_focus_ : GetNextDlgTabItem(hwnd_, nullptr, FALSE));
  MSG msg;
  bool quit = false;
  while (modal_result_ == 0) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
      quit = true;
      break;
    }
    if (!PreTranslate(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  HWND focus = GetFocus();
  if (focus && IsChild(hwnd_, focus)) last_focus_ = focus;
  // The owner first, so that activation goes back to it.
  EnableWindow(owner, TRUE);
  ShowWindow(hwnd_, SW_HIDE);
  SetActiveWindow(owner);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  return modal_result_ ? modal_result_ : IDCANCEL;
}

bool Form::PreTranslate(MSG& msg) {
  return IsDialogMessageW(hwnd_, &msg) != 0;
}

void Form::PressFocusedButton() {
  HWND focus = GetFocus();
  wchar_t cls[16] = {};
  if (!focus || !IsChild(hwnd_, focus)) return;
  GetClassNameW(focus, cls, 16);
  if (lstrcmpiW(cls, L"Button") == 0) SendMessageW(focus, BM_CLICK, 0, 0);
}

void Form::RestoreFocus() {
  HWND to = last_focus_ && IsWindow(last_focus_) && IsWindowEnabled(last_focus_)
                ? last_focus_
                : GetNextDlgTabItem(hwnd_, nullptr, FALSE);
  if (to) SetFocus(to);
}

LRESULT Form::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NEXTDLGCTL: {
      // A label's access key: the dialog manager asks the form to move the
      // focus to the label, then on to the control after it, as a dialog
      // box's own procedure does.
      HWND to = LOWORD(lp) ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(hwnd_, GetFocus(), wp != 0);
      if (to && IsChild(hwnd_, to)) SetFocus(to);
      return 0;
    }
    case WM_COMMAND:
      // Enter and Escape as the dialog manager turns them into commands:
      // no form has a default or cancel button but the main window.
      if (LOWORD(wp) == IDOK && lp == 0) {
        PressFocusedButton();
        return 0;
      }
      if (LOWORD(wp) == IDCANCEL && lp == 0) return 0;
      // A read-only box shows what the program puts there: keep it whole.
      if (HIWORD(wp) == EN_CHANGE && lp) FitText(reinterpret_cast<HWND>(lp));
      break;
    case WM_ACTIVATE:
      // The control that has the focus when the form goes inactive (a
      // message box, another program) gets it back, as in a dialog.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) last_focus_ = focus;
      } else if (!HIWORD(wp)) {
        RestoreFocus();
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      // Minimised, a window may stay active with no focus at all; the
      // restore below gives it back to the control that had it.
      if ((wp & 0xFFF0) == SC_MINIMIZE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) last_focus_ = focus;
      }
      break;
    case WM_SIZE:
      if (wp == SIZE_RESTORED && GetActiveWindow() == hwnd_) {
        HWND focus = GetFocus();
        if (!focus || !IsChild(hwnd_, focus)) RestoreFocus();
      }
      break;
    case WM_SETFOCUS:
      // The system gives an activated form the focus itself: pass it on.
      RestoreFocus();
      return 0;
    case WM_DPICHANGED:
      // Moved to a monitor of another DPI: the suggested rectangle keeps
      // the window where it was, at the new scale.
      SetDpi(HIWORD(wp), reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_CLOSE:
      Close(IDCANCEL);  // the close box: modal result 2
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      const LONG_PTR kind = GetWindowLongPtrW(item.hwndItem, GWLP_USERDATA);
      if (kind == kExLabel) DrawExLabel(item);
      if (kind == kBanner) DrawBanner(item);
      if (kind == kLines) DrawLabelText(item, Scale(12));
      if (kind == kMarked) DrawLabelText(item, 0);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      HWND control = reinterpret_cast<HWND>(lp);
      if (GetPropW(control, kUrlProp)) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, UrlLabelColor(control));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    }
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT CALLBACK Form::Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    form->hwnd_ = w;
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  if (!form) return DefWindowProcW(w, msg, wp, lp);
  const LRESULT result = form->Handle(msg, wp, lp);
  if (msg == WM_NCDESTROY) form->hwnd_ = nullptr;
  return result;
}

HWND AddExLabel(Form& form, const wchar_t* text, int x, int y, int w, int h, int id) {
  HWND label = form.AddControl(L"Static", text, SS_OWNERDRAW, x, y, w, h, id);
  SetWindowLongPtrW(label, GWLP_USERDATA, kExLabel);
  return label;
}

HWND AddMarkedLabel(Form& form, const wchar_t* text, int x, int y, int w, int h) {
  // Owner-drawn and without prefix processing, the dialog manager finds no
  // access key in it; DrawText still underlines the marked letter.
  HWND label = form.AddControl(L"Static", text, SS_OWNERDRAW | SS_NOPREFIX, x, y, w, h, -1);
  SetWindowLongPtrW(label, GWLP_USERDATA, kMarked);
  return label;
}

HWND AddLinesLabel(Form& form, const wchar_t* text, int x, int y, int w, int h) {
  HWND label = form.AddControl(L"Static", text, SS_OWNERDRAW | SS_NOPREFIX, x, y, w, h, -1);
  SetWindowLongPtrW(label, GWLP_USERDATA, kLines);
  return label;
}

void DrawExLabel(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  const std::wstring text = WindowText(item.hwndItem);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
  SetBkMode(dc, TRANSPARENT);
  const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  RECT shadow = r;
  OffsetRect(&shadow, 1, 1);
  SetTextColor(dc, RGB(255, 255, 255));
  DrawTextW(dc, text.c_str(), -1, &shadow, format);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawTextW(dc, text.c_str(), -1, &r, format);
  SelectObject(dc, old);
}

namespace {

// The label's font, condensed when its text is wider than the label: the
// mail address is the builder's setting, and a static control would break
// a long one into a second line that its height hides.
void CondenseToWidth(HWND label, const wchar_t* text, int width) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  TEXTMETRICW tm{};
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  if (size.cx <= width || size.cx == 0) return;
  LOGFONTW lf{};
  GetObjectW(font, sizeof lf, &lf);
  lf.lfWidth = std::max<LONG>(1, tm.tmAveCharWidth * width / size.cx);
  // Lives as long as the dialog, which lives as long as the program.
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(CreateFontIndirectW(&lf)), FALSE);
}

}  // namespace

HWND AddUrlLabel(Form& form, const wchar_t* caption, const std::wstring& url, int x, int y, int w, int h,
                 int id) {
  HWND label = form.AddControl(L"Static", caption, SS_CENTER | SS_NOTIFY | SS_NOPREFIX, x, y, w, h, id);
  CondenseToWidth(label, caption, w);
  MakeUrl(label, url);
  return label;
}

HWND AddUrlImage(Form& form, const std::wstring& url, int x, int y, int id) {
  HWND banner = form.AddControl(L"Static", L"Nomvex", SS_OWNERDRAW | SS_NOTIFY, x, y, 88, 31, id);
  SetWindowLongPtrW(banner, GWLP_USERDATA, kBanner);
  MakeUrl(banner, url);
  return banner;
}

void DrawBanner(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT r = item.rcItem;
  const int h = r.bottom - r.top;
  for (int y = 0; y < h; ++y) {  // from light blue at the top to dark blue
    const int t = h > 1 ? y * 255 / (h - 1) : 0;
    HBRUSH band = CreateSolidBrush(RGB(0x40 - (0x30 * t) / 255, 0x70 - (0x40 * t) / 255, 0xC0 - (0x50 * t) / 255));
    RECT line{r.left, r.top + y, r.right, r.top + y + 1};
    FillRect(dc, &line, band);
    DeleteObject(band);
  }
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  static std::map<int, HFONT> fonts;
  HFONT& bold = fonts[h];  // by the banner's height: the same at every DPI
  if (!bold)
    bold = CreateFontW(-MulDiv(14, h, 31), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
  HGDIOBJ old = SelectObject(dc, bold);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT text = r;
  DrawTextW(dc, L"Nomvex", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
}

COLORREF UrlLabelColor(HWND label) {
  const auto* state = static_cast<const UrlState*>(GetPropW(label, kUrlProp));
  if (!state) return RGB(0, 0, 255);
  if (state->pressed) return RGB(255, 0, 0);
  return state->visited ? RGB(0, 0, 0x80) : RGB(0, 0, 255);
}

void AddTip(Form& form, HWND control, const wchar_t* tip) {
  HWND tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form.hwnd(),
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  TOOLINFOW info{};
  info.cbSize = sizeof info;
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = form.hwnd();
  info.uId = reinterpret_cast<UINT_PTR>(control);
  info.lpszText = const_cast<wchar_t*>(tip);
  SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

}  // namespace nomvex::win32ui
