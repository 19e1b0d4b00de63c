// The annotation dialog: a source and a destination name, typed or chosen,
// and the choices the command line's options give.
#pragma once

#include <QDialog>

#include "annotate/options.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLineEdit;
class QMimeData;
class QPushButton;

namespace nomvex::ui {

class TCsvConvF : public QDialog {
  Q_OBJECT
 public:
  explicit TCsvConvF(QWidget* parent = nullptr);
  // The next showing starts with this source (and an empty destination).
  void PresetSource(const QString& name) { preset_source_ = name; }

  // The choices as the boxes hold them; false (and the options as they
  // were) when the column box holds what no column can be ("0").
  bool Choices(AnnotationOptions& options) const;
  void SetChoices(const AnnotationOptions& options);
  // The source's header fields into the column box, the typed text kept.
  void SourceNamed();

  QLineEdit* SrcFile;
  QLineEdit* DstFile;
  QPushButton* Button1;
  QPushButton* Button2;
  QGroupBox* OptionsBox;
  QCheckBox* HeaderChk;
  QCheckBox* AllChk;
  QComboBox* ColumnCmb;
  QCheckBox* AllNumbersChk;
  QCheckBox* NormalizeChk;
  QPushButton* ConvBtn;
  QPushButton* Button3;
  QFileDialog* OpenDialog1;
  QFileDialog* SaveDialog1;

 protected:
  void showEvent(QShowEvent* e) override;  // FormShow
  void keyPressEvent(QKeyEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void Browse(QFileDialog* dialog, QLineEdit* box);
  QString preset_source_;
};

// The one local file a drag carries, or empty.
QString DroppedFile(const QMimeData* data);

}  // namespace nomvex::ui
