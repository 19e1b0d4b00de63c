#include "app/win32/forms.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <iostream>

#include "app/cli/cli.h"
#include "annotate/convert.h"
#include "annotate/dialog.h"
#include "annotate/options.h"
#include "app/author.h"
#include "app/window_entry.h"
#include "examine/rules.h"
#include "sstp/client.h"
#include "platform/codepage.h"
#include "platform/win32/wide.h"
#include "table/number_kinds.h"
#include "table/number_table.h"

namespace nomvex::win32ui {
namespace {

using platform::win32::Wide;

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kDialogExStyle = WS_EX_DLGMODALFRAME;

void CenterOnScreen(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  SetWindowPos(w, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

HWND OkButton(Form& form, int x, int y) {
  return form.AddControl(L"Button", L"OK", WS_TABSTOP | BS_PUSHBUTTON, x, y, 121, 21, kOkButton);
}

void MailLink(Form& form, int x, int y, int w, int h) {
  const std::wstring mail = Wide(author::kMail);
  HWND link = AddUrlLabel(form, mail.c_str(), L"mailto:" + mail, x, y, w, h, -1);
  AddTip(form, link, L"メール");
}

void Banner(Form& form, const char* url, int x, int y) {
  HWND banner = AddUrlImage(form, Wide(url), x, y, -1);
  AddTip(form, banner, L"ホームページ");
}

// The application's message box: OK and the stop icon (flags 0x10).
void StopBox(HWND owner, std::string_view utf8, std::string_view caption) {
  MessageBoxW(owner, Wide(utf8).c_str(), Wide(caption).c_str(),
              MB_OK | MB_ICONSTOP | (IsTopmost(owner) ? MB_TOPMOST : 0));
}

// The simple message dialog: OK, the application title, no icon.
void ShowMessage(HWND owner, std::string_view utf8) {
  MessageBoxW(owner, Wide(utf8).c_str(), L"Nomvex", MB_OK | (IsTopmost(owner) ? MB_TOPMOST : 0));
}

}  // namespace

// --- About -----------------------------------------------------------------

bool TAboutF::Create(HWND owner, int dpi) {
  if (!Form::Create(L"バージョン情報", kDialogStyle, kDialogExStyle, 280, 90, owner, nullptr,
                    CW_USEDEFAULT, CW_USEDEFAULT, dpi))
    return false;
  OkButton(*this, 152, 62);  // first in the tab order
  // SS_REALSIZECONTROL: the icon fills its rectangle, at every DPI.
  image_ = AddControl(L"Static", nullptr, SS_ICON | SS_REALSIZECONTROL, 8, 12, 32, 32, -1);
  OnDpiChanged();
  AddExLabel(*this, L"Nomvex    Version 1.57", 40, 6, 233, 12, -1);
  ExLabel2 = AddExLabel(*this, L"No Data", 40, 20, 233, 12, -1);
  AddExLabel(*this, Wide(author::kCopyright).c_str(), 40, 34, 233, 12, -1);
  MailLink(*this, 154, 47, 119, 12);
  Banner(*this, author::kHomepage, 56, 50);
  FitTexts();
  return true;
}

void TAboutF::OnShow() { CenterOnScreen(hwnd_); }

void TAboutF::OnDpiChanged() {
  SendMessageW(image_, STM_SETICON, reinterpret_cast<WPARAM>(ProgramIcon(Scale(32))), 0);
}

LRESULT TAboutF::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND && LOWORD(wp) == kOkButton) {
    Close(IDCANCEL);  // Button1Click closes the form: modal result 2
    return 0;
  }
  return Form::Handle(msg, wp, lp);
}

// --- Unknown number ------------------------------------------------------------

bool TUnknownF::Create(HWND owner, int dpi) {
  if (!Form::Create(L"未知の電話番号", kDialogStyle, kDialogExStyle, 304, 157, owner, nullptr,
                    CW_USEDEFAULT, CW_USEDEFAULT, dpi))
    return false;
  OkButton(*this, 176, 130);  // tab order 0, the number box 1
  // Designed at 16, 12, 45 x 18 for 6-pixel digits; reaching into the
  // margin to its left, right-aligned so that the number ends where
  // designed, it holds all seven digits of a face with wider ones too.
  TelNo = AddControl(L"Edit", L"0901234", WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL | ES_RIGHT, 6, 12, 55,
                     18, -1);
  SendMessageW(TelNo, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);  // borderless: all of it is room
  // One line, however wide the face draws it (the dialog has room).
  AddControl(L"Static", L"未知の電話番号です。", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 64, 12, 130, 12, -1);
  static const wchar_t* const lines[] = {
      L"ホームページで最新版が公開されているか",
      L"確認してください。",
      L"最新版でも同じ様に未知の番号になった場合、",
      L"事業者などが分かりましたら、左の番号",
      L"（電話番号の上7桁）と事業者名・契約された",
      L"都道府県名を、メールor掲示板で教えて",
      L"いただけると幸いです。",
  };
  std::wstring text;
  for (const wchar_t* line : lines) {
    if (!text.empty()) text += L"\r\n";
    text += L"\u3000";
    text += line;
  }
  AddLinesLabel(*this, text.c_str(), 60, 28, 244, 84);
  MailLink(*this, 178, 115, 117, 12);
  Banner(*this, author::kReportPage, 80, 118);
  FitTexts();
  return true;
}

void TUnknownF::OnShow() {
  CenterOnScreen(hwnd_);
  last_focus_ = nullptr;  // OK has the focus at every showing
}

LRESULT TUnknownF::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND && LOWORD(wp) == kOkButton) {
    Close(IDCANCEL);
    return 0;
  }
  return Form::Handle(msg, wp, lp);
}

// --- Annotation dialog -------------------------------------------------------

// The dialog of 358 x 88 with the options' group between the file rows and
// the buttons, which keep their distances from the bottom right corner.
constexpr int kConvWidth = 358, kGroupTop = 58, kGroupHeight = 86;
constexpr int kConvHeight = kGroupTop + kGroupHeight + 8 + 21 + 7;

bool TCsvConvF::Create(HWND owner, int dpi) {
  // Shown at its stored place on the screen, not centred.
  if (!Form::Create(L"CSVファイルの一括解析", kDialogStyle, kDialogExStyle, kConvWidth, kConvHeight, owner,
                    nullptr, 278, 358, dpi))
    return false;
  // The labels may reach to their boxes, on one line.
  AddControl(L"Static", L"変換元:", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 12, 12, 40, 12, -1);
  AddControl(L"Static", L"変換先:", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 12, 36, 40, 12, -1);
  // Created in tab order: the options after 参照(&2), then OK and キャンセル.
  SrcFile = AddControl(L"Edit", L"", WS_TABSTOP | ES_AUTOHSCROLL, 52, 8, 233, 20, kSrcFile, FontRole::kUi,
                       WS_EX_CLIENTEDGE);
  AddControl(L"Button", L"参照(&1)...", WS_TABSTOP | BS_PUSHBUTTON, 288, 8, 61, 21, kBrowseSrc);
  DstFile = AddControl(L"Edit", L"", WS_TABSTOP | ES_AUTOHSCROLL, 52, 32, 233, 20, kDstFile, FontRole::kUi,
                       WS_EX_CLIENTEDGE);
  AddControl(L"Button", L"参照(&2)...", WS_TABSTOP | BS_PUSHBUTTON, 288, 32, 61, 21, kBrowseDst);
  const int left = 22, right = 182, group = kGroupTop;
  HeaderChk = AddControl(L"Button", L"見出し行を残す(&H)", WS_TABSTOP | BS_AUTOCHECKBOX, left, group + 16,
                         158, 18, kHeaderChk);
  AllChk = AddControl(L"Button", L"すべての行を残す(&A)", WS_TABSTOP | BS_AUTOCHECKBOX, right, group + 16, 158,
                      18, kAllChk);
  // The label's key moves to the box that follows it.
  AddControl(L"Static", L"電話番号の列(&L):", SS_LEFTNOWORDWRAP, left + 2, group + 42, 98, 12, -1);
  ColumnCmb = AddControl(L"ComboBox", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                         left + 102, group + 38, kConvWidth - 12 - 10 - (left + 102), 160, kColumnCmb);
  AllNumbersChk = AddControl(L"Button", L"すべての種類の番号(&N)", WS_TABSTOP | BS_AUTOCHECKBOX, left,
                             group + 62, 158, 18, kAllNumbersChk);
  NormalizeChk = AddControl(L"Button", L"ほかの書き方も読む(&Z)", WS_TABSTOP | BS_AUTOCHECKBOX, right,
                            group + 62, 158, 18, kNormalizeChk);
  // After what it frames, so that it lies beneath them.
  AddControl(L"Button", L"オプション", BS_GROUPBOX, 12, kGroupTop, kConvWidth - 24, kGroupHeight, -1);
  AddControl(L"Button", L"OK", WS_TABSTOP | BS_PUSHBUTTON, kConvWidth - 166, kConvHeight - 28, 77, 21,
             kConvBtn);
  AddControl(L"Button", L"キャンセル", WS_TABSTOP | BS_PUSHBUTTON, kConvWidth - 86, kConvHeight - 28, 77, 21,
             kCancelBtn);
  FitTexts();
  OnDpiChanged();
  DragAcceptFiles(hwnd_, TRUE);
  SetChoices(ReadDialogChoices(DialogChoicesPath()));
  return true;
}

void TCsvConvF::OnDpiChanged() {
  // A combo box is as high as its font makes its box, whatever it is given
  // (that height is the dropped list's), and a font's height does not
  // scale exactly: the box is made 22 design pixels at every DPI, so that
  // it scales as the rest of the form does.
  // (What a height set becomes is the system's: measured until it fits.)
  LRESULT item = SendMessageW(ColumnCmb, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  for (int round = 0; round < 4; ++round) {
    RECT r;
    GetWindowRect(ColumnCmb, &r);
    const int off = Scale(22) - (r.bottom - r.top);
    if (off == 0) break;
    item += off;
    SendMessageW(ColumnCmb, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), item);
  }
}

bool TCsvConvF::Choices(AnnotationOptions& options) const {
  auto checked = [](HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; };
  AnnotationOptions chosen;
  chosen.records.header = checked(HeaderChk);
  chosen.records.all = checked(AllChk);
  if (const std::string column = TextOf(ColumnCmb); !column.empty())
    if (!SetColumn(chosen, column)) return false;
  chosen.all_numbers = checked(AllNumbersChk);
  chosen.normalize = checked(NormalizeChk);
  options = chosen;
  return true;
}

void TCsvConvF::SetChoices(const AnnotationOptions& options) {
  auto check = [](HWND box, bool on) { SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); };
  check(HeaderChk, options.records.header);
  check(AllChk, options.records.all);
  SetText(ColumnCmb, ColumnText(options));
  check(AllNumbersChk, options.all_numbers);
  check(NormalizeChk, options.normalize);
}

void TCsvConvF::SourceNamed() {
  const std::string typed = TextOf(ColumnCmb);
  SendMessageW(ColumnCmb, CB_RESETCONTENT, 0, 0);
  AnnotationOptions options;
  Choices(options);
  for (const std::string& field : HeaderFields(TextOf(SrcFile), options))
    SendMessageW(ColumnCmb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(field).c_str()));
  SetText(ColumnCmb, typed);
}

void TCsvConvF::OnShow() {
  SetWindowTextW(SrcFile, first_source.c_str());
  SetWindowTextW(DstFile, L"");
  first_source.clear();
  SourceNamed();
}

void TCsvConvF::Browse(bool save) {
  std::wstring& last = save ? last_save_ : last_open_;
  // Once a source is named, both dialogs start in its folder, offering the
  // last name chosen there by its name alone.
  const std::wstring folder = Wide(StartFolder(TextOf(SrcFile)));
  std::wstring offered = last;
  if (!folder.empty()) offered = offered.substr(offered.find_last_of(L"\\/:") + 1);
  std::wstring name(32768, L'\0');
  offered.copy(name.data(), std::min(offered.size(), name.size() - 1));
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter =
      L"CSV・テキストファイル (*.csv;*.txt)\0*.csv;*.txt\0CSVファイル (*.csv)\0*.csv\0"
      L"テキストファイル (*.txt)\0*.txt\0Excel ブック (*.xlsx)\0*.xlsx\0"
      L"すべてのファイル (*.*)\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrDefExt = L"csv";
  // The open dialog takes only an existing file; the save dialog asks
  // before it replaces one, which would otherwise be lost.
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
              (save ? OFN_OVERWRITEPROMPT : OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
  if (!(save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn))) return;
  name.resize(wcslen(name.c_str()));
  last = name;
  SetWindowTextW(save ? DstFile : SrcFile, name.c_str());
  if (!save) SourceNamed();
}

std::string DroppedFile(HDROP drop) {
  std::string name;
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
    std::wstring wide(DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
    wide.resize(DragQueryFileW(drop, 0, wide.data(), static_cast<UINT>(wide.size())));
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      name = platform::win32::Utf8(wide);
  }
  DragFinish(drop);
  return name;
}

LRESULT TCsvConvF::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND) {
    switch (LOWORD(wp)) {
      case kBrowseSrc:
        Browse(false);
        return 0;
      case kBrowseDst:
        Browse(true);
        return 0;
      case kSrcFile:
        if (HIWORD(wp) == EN_KILLFOCUS) SourceNamed();
        break;
      case kConvBtn: {
        AnnotationOptions options;
        if (!Choices(options)) {
          // The dialog stays, with the names typed, for the column to be mended.
          StopBox(hwnd_, "電話番号の列は、見出しの名前か 1 からの番号です。", "エラー");
          SetFocus(ColumnCmb);
          return 0;
        }
        Close(1);
        return 0;
      }
      case kCancelBtn:
        Close(2);
        return 0;
    }
  } else if (msg == WM_DROPFILES) {
    if (const std::string name = DroppedFile(reinterpret_cast<HDROP>(wp)); !name.empty()) {
      SetText(SrcFile, name);
      SourceNamed();
    }
    return 0;
  }
  return Form::Handle(msg, wp, lp);
}

// --- Main window -------------------------------------------------------------

bool TNomvexF::Create(int dpi) {
  menu = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, kCsvConvMnu, L"C&SVファイルの一括解析...\tCtrl+S");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"ファイル(&F)");
  HMENU edit = CreatePopupMenu();
  AppendMenuW(edit, MF_STRING, kClearMnu, L"クリア(&C)\tCtrl+Q");
  AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(edit, MF_STRING, kKeitaiMnu, L"携帯の番号にクリア(&K)\tCtrl+K");
  AppendMenuW(edit, MF_STRING, kPhsMnu, L"070の番号にクリア(&P)\tCtrl+P");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"編集(&E)");
  // N2 and ConvIdoMnu are hidden: not in the menu, yet Ctrl+I works.
  HMENU view = CreatePopupMenu();
  AppendMenuW(view, MF_STRING, kAlwaysTopMnu, L"常に前面に表示(&T)\tCtrl+T");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(view), L"表示(&V)");
  HMENU help = CreatePopupMenu();
  AppendMenuW(help, MF_STRING, kAboutMnu, L"バージョン情報(&A)");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"ヘルプ(&H)");

  ACCEL keys[] = {
      {FCONTROL | FVIRTKEY, 'S', kCsvConvMnu},   {FCONTROL | FVIRTKEY, 'Q', kClearMnu},
      {FCONTROL | FVIRTKEY, 'K', kKeitaiMnu},    {FCONTROL | FVIRTKEY, 'P', kPhsMnu},
      {FCONTROL | FVIRTKEY, 'T', kAlwaysTopMnu}, {FCONTROL | FVIRTKEY, 'I', kConvIdoMnu},
  };
  accel_ = CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));

  // Fixed border, minimise but no maximise box.
  if (!Form::Create(L"Nomvex", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 302, 90,
                    nullptr, menu, CW_USEDEFAULT, CW_USEDEFAULT, dpi))
    return false;

  // Created in the tab order: TelNo, ExamineBtn, Com, Where, TelType.
  TelNo = AddControl(L"Edit", L"", WS_TABSTOP | ES_AUTOHSCROLL, 126, 8, 77, 21, kTelNo, FontRole::kNumber,
                     WS_EX_CLIENTEDGE);
  SendMessageW(TelNo, EM_SETLIMITTEXT, 8, 0);
  ExamineBtn = AddControl(L"Button", L"解析(&X)", WS_TABSTOP | BS_DEFPUSHBUTTON, 208, 8, 81, 22,
                          kExamineBtn);
  // The result boxes lie in the group box; their places are its own plus
  // their offsets in it (12, 36).
  Com = AddControl(L"Edit", L"", WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, 12 + 64, 36 + 14, 97, 18, kCom,
                   FontRole::kUi, WS_EX_CLIENTEDGE);
  Where = AddControl(L"Edit", L"", WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, 12 + 196, 36 + 14, 73, 18,
                     kWhere, FontRole::kUi, WS_EX_CLIENTEDGE);
  TelType = AddControl(L"Edit", L"090", WS_TABSTOP | ES_AUTOHSCROLL, 80, 8, 33, 21, kTelType, FontRole::kNumber,
                       WS_EX_CLIENTEDGE);
  SendMessageW(TelType, EM_SETLIMITTEXT, 3, 0);
  AddMarkedLabel(*this, L"電話番号(&T):", 12, 12, 65, 12);
  AddControl(L"Static", L"-", SS_LEFT | SS_NOPREFIX, 116, 10, 8, 18, -1, FontRole::kNumber);
  // A label may reach to the box it names: a face wider than the designed
  // one then still shows its whole text, on one line.
  AddControl(L"Static", L"事業者名:", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 12 + 12, 36 + 16, 52, 12, -1);
  AddControl(L"Static", L"地方:", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 12 + 168, 36 + 16, 28, 12, -1);
  // Last, so that it lies beneath the boxes it frames.
  AddControl(L"Button", L"結果", BS_GROUPBOX, 12, 36, 277, 41, -1);
  FitTexts();
  DragAcceptFiles(hwnd_, TRUE);
  return true;
}

TNomvexF::~TNomvexF() = default;

void TNomvexF::SetForms(TAboutF* about, TUnknownF* unknown, TCsvConvF* csv_conv) {
  AboutF = about;
  UnknownF = unknown;
  CsvConvF = csv_conv;
}

void TNomvexF::Notify(int kind) {
  notifier_.Post(kind, {Cp932Of(TelType), Cp932Of(TelNo), Cp932Of(Com), Cp932Of(Where)}, exe_dir_);
}

void TNomvexF::FormCreate() { Notify(kNotifyStart); }

void TNomvexF::FormShow() {
  if (data_version_.empty()) {
    StopBox(hwnd_, "データファイルが存在しないか、内容が異常です。", "エラー");
    EnableWindow(ExamineBtn, FALSE);
    EnableMenuItem(menu, kCsvConvMnu, MF_BYCOMMAND | MF_GRAYED);
  } else if (AboutF) {
    SetText(AboutF->ExLabel2, "Data : " + platform::FromCp932(data_version_));
    // A table cut short: the line's tooltip says so.
    if (const std::string note = ShortTableNote(*table_); !note.empty())
      AddTip(*AboutF, AboutF->ExLabel2, platform::win32::Wide(note).c_str());
  }
}

void TNomvexF::ClearTo(const wchar_t* prefix) {
  SetWindowTextW(TelType, prefix);
  SetWindowTextW(TelNo, L"");
  SetWindowTextW(Com, L"");
  SetWindowTextW(Where, L"");
  SetColor(Com, Color(kWhite));
  SetColor(Where, Color(kWhite));
}

HBRUSH TNomvexF::Brush(COLORREF color) {
  // One brush for each box's colour, remade when it changes.
  for (HBRUSH& b : brushes_) {
    LOGBRUSH lb;
    if (b && GetObjectW(b, sizeof lb, &lb) && lb.lbColor == color) return b;
  }
  if (brushes_[1]) DeleteObject(brushes_[1]);
  brushes_[1] = brushes_[0];
  brushes_[0] = CreateSolidBrush(color);
  return brushes_[0];
}

void TNomvexF::SetColor(HWND box, COLORREF color) {
  if (!colored_) {
    colored_ = true;
    com_color_ = where_color_ = GetSysColor(COLOR_WINDOW);
  }
  (box == Com ? com_color_ : where_color_) = color;
  InvalidateRect(box, nullptr, TRUE);
}

void TNomvexF::AlwaysTopMnuClick() {
  const bool on = !(GetMenuState(menu, kAlwaysTopMnu, MF_BYCOMMAND) & MF_CHECKED);
  CheckMenuItem(menu, kAlwaysTopMnu, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
  // The main window alone: the dialogs take its state when they are shown
  // (Form::ShowModal).
  SetTopmost(hwnd_, on);
}

void TNomvexF::AboutClick() {
  if (AboutF) AboutF->ShowModal(hwnd_);
}

void TNomvexF::ExamineBtnClick() {
  if (!IsWindowEnabled(ExamineBtn)) return;
  const Examination e = Examine(*table_, Cp932Of(TelType), Cp932Of(TelNo), conv_ido);
  if (e.error != InputError::kNone) {
    StopBox(hwnd_, InputErrorMessage(e.error), kInputErrorCaption);
    return;
  }
  SetCp932(Com, e.carrier);
  SetCp932(Where, e.region);
  SetColor(Where, Color(e.color));
  SetColor(Com, Color(e.color));
  if (!e.unknown) {
    Notify(kNotifyKnown);
  } else {
    Notify(kNotifyUnknown);  // before the dialog opens
    if (UnknownF) {
      SetCp932(UnknownF->TelNo, e.dialog_number);
      UnknownF->ShowModal(hwnd_);
    }
  }
  SetFocus(TelNo);
}

void TNomvexF::CsvConvMnuClick() {
  if ((GetMenuState(menu, kCsvConvMnu, MF_BYCOMMAND) & MF_GRAYED) || !CsvConvF) return;
  if (CsvConvF->ShowModal(hwnd_) != 1) return;
  AnnotationOptions choices;
  CsvConvF->Choices(choices);  // OK takes only choices that hold
  // Kept for the next run, whatever this one gives.
  WriteDialogChoices(DialogChoicesPath(), choices);
  // The names as they stand in the boxes, but a destination without a
  // folder goes beside the source.
  const std::string src = TextOf(CsvConvF->SrcFile);
  const std::string dst = DestinationBeside(src, TextOf(CsvConvF->DstFile));
  if (choices.all_numbers) {
    if (const std::string error = LoadKindsOnce(kinds_, kinds_path_); !error.empty()) {
      StopBox(hwnd_, error, "エラー");
      return;
    }
  }

  // The window takes no input meanwhile; a long run shows how far it is in
  // the title and keeps the window painted.
  HCURSOR cursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  int shown = -1;
  ConvertOptions options = ConvertOptionsFor(choices, kinds_.get());
  options.count_lines = true;  // for the end box
  options.progress = [&](uint64_t done, uint64_t total) {
    if (total < (64u << 20)) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == shown) return;
    shown = percent;
    SetText(hwnd_, "Nomvex - " + std::to_string(percent) + "%");
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&m);
  };
  const ConvertReport report = ConvertCsvFile(*table_, src, dst, options);
  SetWindowTextW(hwnd_, L"Nomvex");
  SetCursor(cursor);
  if (report.result != ConvertResult::kDone) {
    ShowMessage(hwnd_, ConvertOutcome(report));
    return;
  }
  // The destination whole, and the offer to open its folder as a question
  // (a Windows message box has no buttons of its own choosing).
  std::wstring full(32768, L'\0');
  full.resize(GetFullPathNameW(Wide(dst).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  const std::string dest = full.empty() ? dst : platform::win32::Utf8(full);
  const std::string text = EndMessage(report, dest) + "\n\n" + std::string(kOpenFolderQuestion);
  if (MessageBoxW(hwnd_, Wide(text).c_str(), L"Nomvex",
                  MB_YESNO | MB_DEFBUTTON2 | (IsTopmost(hwnd_) ? MB_TOPMOST : 0)) == IDYES) {
    const std::wstring folder = Wide(platform::FolderOf(dest));
    ShellExecuteW(hwnd_, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

bool TNomvexF::PreTranslate(MSG& msg) {
  if (TranslateAcceleratorW(hwnd_, accel_, &msg)) return true;
  const bool done = Form::PreTranslate(msg);
  // 解析 is the only push button here, so it is always the default one.
  // The dialog manager takes the look from it when Tab passes it and, in
  // a window that is not a dialog box, may not give it back.
  if ((GetWindowLongPtrW(ExamineBtn, GWL_STYLE) & 0xF) != BS_DEFPUSHBUTTON)
    SendMessageW(ExamineBtn, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  return done;
}

LRESULT TNomvexF::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:  // Enter in any box: the default button
        case kExamineBtn:
          ExamineBtnClick();
          return 0;
        case kCsvConvMnu:
          CsvConvMnuClick();
          return 0;
        case kClearMnu:
          ClearTo(L"");
          return 0;
        case kKeitaiMnu:
          ClearTo(L"090");
          return 0;
        case kPhsMnu:
          ClearTo(L"070");
          return 0;
        case kAlwaysTopMnu:
          AlwaysTopMnuClick();
          return 0;
        case kConvIdoMnu:
          conv_ido = !conv_ido;
          return 0;
        case kAboutMnu:
          AboutClick();
          return 0;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      // Read-only boxes ask here for their colours.
      HWND box = reinterpret_cast<HWND>(lp);
      if (box == Com || box == Where) {
        const COLORREF color =
            !colored_ ? GetSysColor(COLOR_WINDOW) : box == Com ? com_color_ : where_color_;
        SetBkColor(reinterpret_cast<HDC>(wp), color);
        SetTextColor(reinterpret_cast<HDC>(wp), RGB(0, 0, 0));
        return reinterpret_cast<LRESULT>(colored_ ? Brush(color) : GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    }
    case WM_DROPFILES:
      // A file dropped here opens the annotation dialog with it, once the
      // drop is over (the program it came from waits for it).
      if (const std::string name = DroppedFile(reinterpret_cast<HDROP>(wp));
          !name.empty() && CsvConvF && !(GetMenuState(menu, kCsvConvMnu, MF_BYCOMMAND) & MF_GRAYED)) {
        CsvConvF->first_source = Wide(name);
        PostMessageW(hwnd_, WM_COMMAND, kCsvConvMnu, 0);
      }
      return 0;
    case DM_GETDEFID:
      // The dialog manager asks for the default button each time the focus
      // leaves a push button: 解析 takes its default look back, and Enter
      // in any box presses it.
      return MAKELRESULT(kExamineBtn, DC_HASDEFID);
    case DM_SETDEFID:
      return TRUE;  // 解析 stays the default
    case WM_CLOSE:  // FormClose
      Notify(kNotifyExit);
      // Waited for no longer than one step's bound.
      notifier_.Finish(kSstpBound);
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return Form::Handle(msg, wp, lp);
}

}  // namespace nomvex::win32ui

// Start-up of the window: the four forms in order, the start notification,
// the table check, the main window shown, the message loop.
extern "C" int nomvex_window_main(const nomvex::WindowStart* start) {
  using namespace nomvex::win32ui;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  TNomvexF NomvexF(start->table, *start->data_version, *start->exe_dir);
  NomvexF.SetKindsPath(nomvex::NumberKinds::PathBeside(*start->table_path));
  if (!NomvexF.Create()) {
    std::cerr << "nomvex: the window cannot start: no window can be opened here\n";
    return nomvex::kExitNoWindow;
  }
  // The start notification is the last step of the main window's creation,
  // before the dialogs exist.
  NomvexF.FormCreate();
  TAboutF AboutF;
  TUnknownF UnknownF;
  TCsvConvF CsvConvF;
  AboutF.Create(NomvexF.hwnd());
  UnknownF.Create(NomvexF.hwnd());
  CsvConvF.Create(NomvexF.hwnd());
  NomvexF.SetForms(&AboutF, &UnknownF, &CsvConvF);
  NomvexF.FormShow();
  ShowWindow(NomvexF.hwnd(), SW_SHOWDEFAULT);
  UpdateWindow(NomvexF.hwnd());
  SetFocus(NomvexF.TelNo);
  // Opened for a file (the shell's "Open with"): the annotation dialog at
  // once, with the file as its source.
  if (start->annotate_dialog) {
    CsvConvF.first_source = nomvex::platform::win32::Wide(*start->annotate_dialog);
    PostMessageW(NomvexF.hwnd(), WM_COMMAND, kCsvConvMnu, 0);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!NomvexF.PreTranslate(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return 0;
}
