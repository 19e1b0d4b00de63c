// The Win32 forms in this process, under Wine on an X server: the layout at
// 96 and 144 pixels per inch, every text measured against its rectangle in
// the font the control actually has, the focus after a minimise, the
// default button's look, and Ctrl+T with the dialogs.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/win32/forms.h"
#include "platform/codepage.h"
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

}  // namespace
}  // namespace nomvex::win32ui
