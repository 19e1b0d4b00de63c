// The four forms of the Windows program.  They read their boxes, call the
// core and show what it answers; they decide nothing.
#pragma once

#include <memory>
#include <string>

#include "annotate/options.h"
#include "app/win32/widgets.h"

#include <shellapi.h>  // HDROP
#include "sstp/notify.h"
#include "table/number_kinds.h"

namespace nomvex {
class NumberTable;
}

namespace nomvex::win32ui {

// Menu commands and controls, by number.
enum : int {
  kExamineBtn = 100,
  kTelType,
  kTelNo,
  kCom,
  kWhere,
  kCsvConvMnu = 200,
  kClearMnu,
  kKeitaiMnu,
  kPhsMnu,
  kAlwaysTopMnu,
  kConvIdoMnu,
  kAboutMnu,
  kOkButton = 300,
  kSrcFile,
  kDstFile,
  kBrowseSrc,
  kBrowseDst,
  kConvBtn,
  kCancelBtn,
  kHeaderChk,
  kAllChk,
  kColumnCmb,
  kAllNumbersChk,
  kNormalizeChk,
};

// `dpi` 0: laid out at the DPI of the monitor the form appears on.
class TAboutF : public Form {
 public:
  bool Create(HWND owner, int dpi = 0);
  HWND ExLabel2 = nullptr;  // the data line

 protected:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnShow() override;
  void OnDpiChanged() override;  // the icon at the new size

 private:
  HWND image_ = nullptr;
};

class TUnknownF : public Form {
 public:
  bool Create(HWND owner, int dpi = 0);
  HWND TelNo = nullptr;

 protected:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnShow() override;
};

class TCsvConvF : public Form {
 public:
  bool Create(HWND owner, int dpi = 0);
  // The choices as the controls hold them; false (and the options as they
  // were) when the column box holds what no column can be ("0").
  bool Choices(AnnotationOptions& options) const;
  void SetChoices(const AnnotationOptions& options);
  // The source's header fields into the column box, the typed text kept.
  void SourceNamed();

  HWND SrcFile = nullptr;
  HWND DstFile = nullptr;
  HWND HeaderChk = nullptr, AllChk = nullptr, ColumnCmb = nullptr, AllNumbersChk = nullptr,
       NormalizeChk = nullptr;
  std::wstring first_source;  // shown once as the source (--annotate-dialog, a drop)

 protected:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnShow() override;  // FormShow: both boxes emptied
  void OnDpiChanged() override;

 private:
  void Browse(bool save);
  std::wstring last_open_, last_save_;  // offered again by each file dialog
};

// The one file a drop carries (UTF-8), or empty; the drop is finished.
std::string DroppedFile(HDROP drop);

class TNomvexF : public Form {
 public:
  TNomvexF(const NumberTable* table, std::string data_version, std::string exe_dir)
      : table_(table), data_version_(std::move(data_version)), exe_dir_(std::move(exe_dir)) {}
  bool Create(int dpi = 0);
  ~TNomvexF() override;
  void SetForms(TAboutF* about, TUnknownF* unknown, TCsvConvF* csv_conv);
  // Where the kinds' table is read from when the dialog asks for every
  // kind of number (once, at the first such run).
  void SetKindsPath(const std::string& path) { kinds_path_ = path; }

  void FormCreate();  // the start notification
  void FormShow();    // the table check, before the window first shows
  void ExamineBtnClick();
  void CsvConvMnuClick();
  void ClearTo(const wchar_t* prefix);
  void AlwaysTopMnuClick();
  void AboutClick();

  bool PreTranslate(MSG& msg) override;

  HWND TelType = nullptr, TelNo = nullptr, ExamineBtn = nullptr, Com = nullptr, Where = nullptr;
  HMENU menu = nullptr;
  bool conv_ido = false;  // the hidden switch: IDO and セルラー shown apart

 protected:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Notify(int kind);
  void SetColor(HWND box, COLORREF color);
  HBRUSH Brush(COLORREF color);

  const NumberTable* table_;
  std::string data_version_;
  std::string exe_dir_;
  std::string kinds_path_;
  std::unique_ptr<NumberKinds> kinds_;
  SstpNotifier notifier_;  // last: gone before what it may still read
  HACCEL accel_ = nullptr;
  COLORREF com_color_, where_color_;
  bool colored_ = false;  // before any colour is set, the edit box's own
  HBRUSH brushes_[2] = {};
  TAboutF* AboutF = nullptr;
  TUnknownF* UnknownF = nullptr;
  TCsvConvF* CsvConvF = nullptr;
};

}  // namespace nomvex::win32ui
