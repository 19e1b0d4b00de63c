// The pieces the Windows forms are built from: a form (a top-level window
// with its own message handler and a modal loop), the program's fonts and
// icon, and stand-ins for the ready-made components the dialogs use: the
// raised 3-D label, the mail link and the banner link.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nomvex::win32ui {

// Text of a window as UTF-8, and set from UTF-8.
std::string TextOf(HWND w);
void SetText(HWND w, std::string_view utf8);
// The same through code page 932, the core's bytes.
std::string Cp932Of(HWND w);
void SetCp932(HWND w, std::string_view cp932);

// The pixels per inch a window is shown at: its monitor's, where Windows
// tells it (10 and later), else the system's.
int WindowDpi(HWND w);
bool IsTopmost(HWND w);
// Puts a window above all that are not topmost, or back among them; its
// owned windows are left as they are.
void SetTopmost(HWND w, bool on);
// `v` design pixels (at 96 per inch) at `dpi`.
inline int ScaleTo(int v, int dpi) { return MulDiv(v, dpi, 96); }

// The fonts by role, at a DPI: "ＭＳ Ｐゴシック" 9 pt (12 px at 96) where
// installed, otherwise a Japanese proportional face of similar metrics;
// FixedSys 19 px for the number boxes at 96 per inch, otherwise (FixedSys
// is a bitmap that does not scale) a fixed-pitch face that fits them.
enum class FontRole { kUi, kNumber };
HFONT UiFont(int dpi = 96);
HFONT NumberFont(int dpi = 96);
HFONT RoleFont(FontRole role, int dpi);
// The width of `text` in `font`, as GetTextExtentPoint32W gives it.
int TextWidth(HFONT font, std::wstring_view text);
// `base` where `text` fits `width` pixels, else the same face condensed as
// far as needed, down to 80 %; past that the text is clipped.
HFONT FittedFont(HFONT base, std::wstring_view text, int width);
// The program's icon (resource 1) at `size` pixels square.
HICON ProgramIcon(int size = 32);

// A colour as GDI takes it; the core's colours are laid out the same way.
inline COLORREF Color(uint32_t bbggrr) { return static_cast<COLORREF>(bbggrr); }

class Form {
 public:
  virtual ~Form();
  HWND hwnd() const { return hwnd_; }
  int dpi() const { return dpi_; }
  int Scale(int v) const { return ScaleTo(v, dpi_); }

  // Creates the window hidden, with a client area of the given design size
  // scaled to `dpi` (0: the DPI the window gets from its monitor).
  bool Create(const wchar_t* caption, DWORD style, DWORD ex_style, int client_w, int client_h,
              HWND owner, HMENU menu = nullptr, int x = CW_USEDEFAULT, int y = CW_USEDEFAULT,
              int dpi = 0);
  // Shows the form modally above `owner` and gives its modal result.
  int ShowModal(HWND owner);
  // Ends a modal showing with this result.
  void Close(int result) { modal_result_ = result; }

  // A control at its design place and size, scaled to the form's DPI, in
  // the font of its role; laid out again when the DPI changes.
  HWND AddControl(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h,
                  int id, FontRole font = FontRole::kUi, DWORD ex_style = 0);
  // Lays the form out for another DPI, as when it moves to another monitor.
  void SetDpi(int dpi, const RECT* window = nullptr);
  // Gives every text its role's font, condensed where the text would not
  // fit its control otherwise.
  void FitTexts();
  void FitText(HWND control);

  // The message loop's turn: keys of the dialog manager (Tab, Enter,
  // access keys).
  virtual bool PreTranslate(MSG& msg);

 protected:
  virtual LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  virtual void OnShow() {}  // each time before it becomes visible
  virtual void OnDpiChanged() {}  // after the controls were laid out anew
  // Enter without a default button: presses the focused button, if any.
  void PressFocusedButton();
  // The focus back where it was when the form last went inactive or was
  // minimised; else to the first control in the tab order.
  void RestoreFocus();

  HWND hwnd_ = nullptr;
  int modal_result_ = 0;
  HWND last_focus_ = nullptr;

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
  void SizeClient();

  struct Placed {
    HWND control;
    RECT design;  // left, top, width, height at 96 per inch
    FontRole font;
  };
  std::vector<Placed> placed_;
  int dpi_ = 96;
  int client_w_ = 0, client_h_ = 0;  // at 96 per inch
  bool has_menu_ = false;
};

// The room a control gives its text, in pixels: what a text must fit.
int TextRoom(HWND control);
// The text a control shows: without the "&" marks of its access key, and,
// for lines joined by CR LF, the widest of them.
std::wstring ShownText(HWND control, HFONT font);

// Raised text: drawn in white one pixel right and down, then in the window
// text colour; centred.  An owner-drawn static: its parent passes
// WM_DRAWITEM here.
HWND AddExLabel(Form& form, const wchar_t* text, int x, int y, int w, int h, int id);
void DrawExLabel(const DRAWITEMSTRUCT& item);
// A label whose "&" underlines the next letter without giving it a key:
// no control is attached to it.
HWND AddMarkedLabel(Form& form, const wchar_t* text, int x, int y, int w, int h);
// Lines (joined by CR LF) one below the other at a pitch of 12 pixels, as
// designed, whatever leading the face has; never wrapped.
HWND AddLinesLabel(Form& form, const wchar_t* text, int x, int y, int w, int h);

// A link: blue, red while the button is held on it, navy once used, for the
// rest of the run; opens its address only when the button is released over
// it.  The banner: the 88 x 31 homepage picture; a click opens its address.
HWND AddUrlLabel(Form& form, const wchar_t* caption, const std::wstring& url, int x, int y, int w,
                 int h, int id);
HWND AddUrlImage(Form& form, const std::wstring& url, int x, int y, int id);
void DrawBanner(const DRAWITEMSTRUCT& item);
// The colour a link's text is drawn in now.
COLORREF UrlLabelColor(HWND label);
// A tooltip over a control.
void AddTip(Form& form, HWND control, const wchar_t* tip);

}  // namespace nomvex::win32ui
