#include "app/qt/csv_conv_form.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <iterator>

#include "annotate/dialog.h"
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
    {"Excel ブック (*.xlsx)", "Excel ブック (*.xlsx)"},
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
  // The open dialog takes only an existing file; the save dialog asks
  // before it replaces one (Qt's default), which would otherwise be lost.
  d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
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

// The dialog of 358 x 88 with the options' group between the file rows and
// the buttons, which keep their distances from the bottom right corner.
constexpr int kWidth = 358, kGroupTop = 58, kGroupHeight = 86;
constexpr int kHeight = kGroupTop + kGroupHeight + 8 + 21 + 7;

TCsvConvF::TCsvConvF(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CsvConvF"));
  setWindowTitle(QStringLiteral("CSVファイルの一括解析"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(UiFont());
  setFixedSize(kWidth, kHeight);
  move(278, 358);
  setAcceptDrops(true);

  auto label = [](QWidget* parent, const QString& text, int left, int top, int width) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(left, top, width, 12);
    FitLabel(l);
    return l;
  };
  label(this, QStringLiteral("変換元:"), 12, 12, 38);
  label(this, QStringLiteral("変換先:"), 12, 36, 38);
  SrcFile = new QLineEdit(this);
  SrcFile->setObjectName(QStringLiteral("SrcFile"));
  SrcFile->setGeometry(52, 8, 233, 20);
  Button1 = new Button(QStringLiteral("参照(&1)..."), this);
  Button1->setGeometry(288, 8, 61, 21);
  DstFile = new QLineEdit(this);
  DstFile->setObjectName(QStringLiteral("DstFile"));
  DstFile->setGeometry(52, 32, 233, 20);
  Button2 = new Button(QStringLiteral("参照(&2)..."), this);
  Button2->setGeometry(288, 32, 61, 21);

  OptionsBox = new GroupBox(QStringLiteral("オプション"), this);
  OptionsBox->setGeometry(12, kGroupTop, kWidth - 24, kGroupHeight);
  auto check = [this](const char* name, const QString& text, int left, int top) {
    auto* c = new QCheckBox(text, OptionsBox);
    c->setObjectName(QString::fromUtf8(name));
    c->setGeometry(left, top, 158, 18);
    return c;
  };
  HeaderChk = check("HeaderChk", QStringLiteral("見出し行を残す(&H)"), 10, 16);
  AllChk = check("AllChk", QStringLiteral("すべての行を残す(&A)"), 170, 16);
  QLabel* column = label(OptionsBox, QStringLiteral("電話番号の列(&L):"), 12, 42, 98);
  ColumnCmb = new QComboBox(OptionsBox);
  ColumnCmb->setObjectName(QStringLiteral("ColumnCmb"));
  ColumnCmb->setEditable(true);
  ColumnCmb->setInsertPolicy(QComboBox::NoInsert);
  // A field's name is matched exactly: completion keeps the typed case.
  ColumnCmb->completer()->setCaseSensitivity(Qt::CaseSensitive);
  ColumnCmb->setGeometry(112, 38, kWidth - 24 - 112 - 10, 20);
  ColumnCmb->setToolTip(QStringLiteral("見出しの名前か、左から数えた列の番号。空なら行のどこでも"));
  column->setBuddy(ColumnCmb);
  AllNumbersChk = check("AllNumbersChk", QStringLiteral("すべての種類の番号(&N)"), 10, 62);
  NormalizeChk = check("NormalizeChk", QStringLiteral("ほかの書き方も読む(&Z)"), 170, 62);

  ConvBtn = new Button(QStringLiteral("OK"), this);
  ConvBtn->setGeometry(kWidth - 166, kHeight - 28, 77, 21);
  Button3 = new Button(QStringLiteral("キャンセル"), this);
  Button3->setGeometry(kWidth - 86, kHeight - 28, 77, 21);
  QWidget* order[] = {SrcFile, Button1,   DstFile,       Button2,      HeaderChk, AllChk,
                      ColumnCmb, AllNumbersChk, NormalizeChk, ConvBtn, Button3};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  OpenDialog1 = MakeFileDialog(this, false);
  SaveDialog1 = MakeFileDialog(this, true);
  connect(Button1, &QPushButton::clicked, this, [this] { Browse(OpenDialog1, SrcFile); });
  connect(Button2, &QPushButton::clicked, this, [this] { Browse(SaveDialog1, DstFile); });
  connect(SrcFile, &QLineEdit::editingFinished, this, &TCsvConvF::SourceNamed);
  connect(ConvBtn, &QPushButton::clicked, this, [this] {
    AnnotationOptions options;
    if (!Choices(options)) {
      // The dialog stays, with the names typed, for the column to be mended.
      Seam::messageBox(this, QStringLiteral("電話番号の列は、見出しの名前か 1 からの番号です。"),
                       QStringLiteral("エラー"), Icon::kStop);
      ColumnCmb->setFocus();
      return;
    }
    done(1);
  });
  connect(Button3, &QPushButton::clicked, this, [this] { done(2); });
  SetChoices(ReadDialogChoices(DialogChoicesPath()));
}

bool TCsvConvF::Choices(AnnotationOptions& options) const {
  AnnotationOptions chosen;
  chosen.records.header = HeaderChk->isChecked();
  chosen.records.all = AllChk->isChecked();
  if (const std::string column = ColumnCmb->currentText().toStdString(); !column.empty())
    if (!SetColumn(chosen, column)) return false;
  chosen.all_numbers = AllNumbersChk->isChecked();
  chosen.normalize = NormalizeChk->isChecked();
  options = chosen;
  return true;
}

void TCsvConvF::SetChoices(const AnnotationOptions& options) {
  HeaderChk->setChecked(options.records.header);
  AllChk->setChecked(options.records.all);
  ColumnCmb->setEditText(QString::fromStdString(ColumnText(options)));
  AllNumbersChk->setChecked(options.all_numbers);
  NormalizeChk->setChecked(options.normalize);
}

void TCsvConvF::SourceNamed() {
  const QString typed = ColumnCmb->currentText();
  ColumnCmb->clear();
  AnnotationOptions options;
  Choices(options);
  for (const std::string& field : HeaderFields(SrcFile->text().toStdString(), options))
    ColumnCmb->addItem(QString::fromStdString(field));
  ColumnCmb->setEditText(typed);
}

void TCsvConvF::Browse(QFileDialog* dialog, QLineEdit* box) {
  // Once a source is named, both dialogs start in its folder.
  if (const std::string folder = StartFolder(SrcFile->text().toStdString()); !folder.empty())
    dialog->setDirectory(QString::fromStdString(folder));
  QString name = Seam::chooseFile(dialog);
  if (name.isEmpty()) return;
  box->setText(name);
  dialog->selectFile(name);  // offered again next time
  if (box == SrcFile) SourceNamed();
}

void TCsvConvF::showEvent(QShowEvent* e) {
  SrcFile->setText(preset_source_);
  DstFile->clear();
  SourceNamed();
  if (!preset_source_.isEmpty()) DstFile->setFocus();  // what is left to fill in
  preset_source_.clear();
  QDialog::showEvent(e);
}

void TCsvConvF::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) return;  // Escape does not close it
  QDialog::keyPressEvent(e);
}

QString DroppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().first();
  if (!url.isLocalFile() || QFileInfo(url.toLocalFile()).isDir()) return {};
  return url.toLocalFile();
}

void TCsvConvF::dragEnterEvent(QDragEnterEvent* e) {
  if (!DroppedFile(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void TCsvConvF::dropEvent(QDropEvent* e) {
  const QString name = DroppedFile(e->mimeData());
  if (name.isEmpty()) return;
  SrcFile->setText(name);
  SourceNamed();
  e->acceptProposedAction();
}

}  // namespace nomvex::ui
