#include "app/qt/csv_conv_form.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <iterator>

#include "app/qt/seam.h"
#include "app/qt/widgets.h"

namespace nomvex::ui {
namespace {

// The filters as the user reads them, and as Qt matches them: Qt takes the
// patterns from the text in brackets, separated by blanks, and its "*.*"
// leaves out names without a dot.
struct Filter {
  const char* shown;
  const char* qt;
};
constexpr Filter kFilters[] = {
    {"CSV・テキストファイル (*.csv;*.txt)", "CSV・テキストファイル (*.csv *.txt)"},
    {"CSVファイル (*.csv)", "CSVファイル (*.csv)"},
    {"テキストファイル (*.txt)", "テキストファイル (*.txt)"},
    {"すべてのファイル (*.*)", "すべてのファイル (*)"},
};

QFileDialog* MakeFileDialog(QWidget* parent, bool save) {
  auto* d = new QFileDialog(parent);
  QStringList filters;
  for (const Filter& f : kFilters) filters << QString::fromUtf8(f.qt);
  d->setNameFilters(filters);
  // Qt's own dialog picks the patterns by the entry's index, so its list
  // may show other texts.  (A desktop's dialog shows Qt's.)
  if (auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
    for (int i = 0; i < types->count() && i < int(std::size(kFilters)); ++i)
      types->setItemText(i, QString::fromUtf8(kFilters[i].shown));
  }
  d->setDefaultSuffix(QStringLiteral("csv"));
  d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // The open dialog takes only an existing file; the save dialog asks nothing.
  d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (save) d->setOption(QFileDialog::DontConfirmOverwrite);
  // A name typed and confirmed with Enter can leave the name box's
  // completion list open after the dialog has gone, and that list would
  // take the next keystroke.
  QObject::connect(d, &QDialog::finished, d, [d] {
    for (QCompleter* c : d->findChildren<QCompleter*>())
      if (c->popup()) c->popup()->hide();
  });
  return d;
}

}  // namespace

TCsvConvF::TCsvConvF(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CsvConvF"));
  setWindowTitle(QStringLiteral("CSVファイルの一括解析"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(UiFont());
  setFixedSize(358, 88);
  move(278, 358);

  auto label = [this](const QString& text, int top) {
    auto* l = new QLabel(text, this);
    l->setGeometry(12, top, 38, 12);
    FitLabel(l);
  };
  label(QStringLiteral("変換元:"), 12);
  label(QStringLiteral("変換先:"), 36);
  SrcFile = new QLineEdit(this);
  SrcFile->setGeometry(52, 8, 233, 20);
  Button1 = new Button(QStringLiteral("参照(&1)..."), this);
  Button1->setGeometry(288, 8, 61, 21);
  DstFile = new QLineEdit(this);
  DstFile->setGeometry(52, 32, 233, 20);
  Button2 = new Button(QStringLiteral("参照(&2)..."), this);
  Button2->setGeometry(288, 32, 61, 21);
  ConvBtn = new Button(QStringLiteral("OK"), this);
  ConvBtn->setGeometry(192, 60, 77, 21);
  Button3 = new Button(QStringLiteral("キャンセル"), this);
  Button3->setGeometry(272, 60, 77, 21);
  setTabOrder(SrcFile, Button1);
  setTabOrder(Button1, DstFile);
  setTabOrder(DstFile, Button2);
  setTabOrder(Button2, ConvBtn);
  setTabOrder(ConvBtn, Button3);

  OpenDialog1 = MakeFileDialog(this, false);
  SaveDialog1 = MakeFileDialog(this, true);
  connect(Button1, &QPushButton::clicked, this, [this] { Browse(OpenDialog1, SrcFile); });
  connect(Button2, &QPushButton::clicked, this, [this] { Browse(SaveDialog1, DstFile); });
  connect(ConvBtn, &QPushButton::clicked, this, [this] { done(1); });
  connect(Button3, &QPushButton::clicked, this, [this] { done(2); });
}

void TCsvConvF::Browse(QFileDialog* dialog, QLineEdit* box) {
  QString name = Seam::chooseFile(dialog);
  if (name.isEmpty()) return;
  box->setText(name);
  dialog->selectFile(name);  // offered again next time
}

void TCsvConvF::showEvent(QShowEvent* e) {
  SrcFile->setText(preset_source_);
  DstFile->clear();
  if (!preset_source_.isEmpty()) DstFile->setFocus();  // what is left to fill in
  preset_source_.clear();
  QDialog::showEvent(e);
}

void TCsvConvF::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) return;  // Escape does not close it
  QDialog::keyPressEvent(e);
}

}  // namespace nomvex::ui
