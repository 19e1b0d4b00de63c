// The real widgets, driven by the keyboard, under the offscreen platform and
// at a real X server with a window manager (tests/app/on_x.sh), where focus,
// titles, placement and fonts are what users meet.  The dialog seam answers
// every modal before it opens.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QCheckBox>
#include <QGroupBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTextDocumentFragment>
#include <QtTest>

#include <filesystem>
#include <memory>

#include "app/qt/csv_conv_form.h"
#include "app/qt/forms.h"
#include "app/qt/seam.h"
#include "app/qt/widgets.h"
#include "platform/codepage.h"
#include "platform/transcode.h"
#include "table/number_table.h"
#include "tests/test_util.h"

using namespace nomvex;
using namespace nomvex::ui;

namespace {

bool OnX() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

// A window property as the window manager reads it.
QString XProperty(QWidget* window, const char* property) {
  QProcess xprop;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  xprop.setProcessEnvironment(env);
  xprop.start(QStringLiteral("xprop"), {QStringLiteral("-notype"), QStringLiteral("-id"),
                                        QString::number(window->winId()), QString::fromUtf8(property)});
  xprop.waitForFinished();
  return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
}

// Where a box lays its text out: the style's contents less the text margins
// and the box's two pixels a side.
QRect LineEditTextRect(QLineEdit* box) {
  QStyleOptionFrame opt;
  opt.initFrom(box);
  opt.rect = box->rect();
  opt.lineWidth = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, box) : 0;
  QRect r = box->style()->subElementRect(QStyle::SE_LineEditContents, &opt, box);
  return r.marginsRemoved(box->textMargins()).adjusted(2, 0, -2, 0);
}

// Why a widget's text does not fit its rectangle, or nothing.  `width` is
// the room across; `band` the rows the text may use; `baseline` where the
// widget puts the baseline (as it draws: a line box centred in the rows).
QString Overflow(QWidget* w) {
  auto check = [w](const QString& text, const QFont& font, qreal width, QRect band, int baseline = -1) {
    const QFontMetricsF fm(font);
    if (baseline < 0) baseline = band.top() + (band.height() - QFontMetrics(font).height()) / 2 + QFontMetrics(font).ascent();
    const QRect ink = QFontMetrics(font).tightBoundingRect(text).translated(0, baseline);
    QString why;
    // Condensed a little to stand in for a narrower face, never squeezed.
    if (font.stretch() != QFont::AnyStretch && font.stretch() < 80)
      why += QStringLiteral(" condensed to %1%").arg(font.stretch());
    if (fm.horizontalAdvance(text) > width)
      why += QStringLiteral(" %1 px wide in %2").arg(fm.horizontalAdvance(text)).arg(width);
    if (ink.top() < band.top() || ink.bottom() > band.bottom())
      why += QStringLiteral(" ink on rows %1-%2 of %3-%4").arg(ink.top()).arg(ink.bottom()).arg(band.top()).arg(band.bottom());
    return why.isEmpty() ? why : QStringLiteral("%1 \"%2\":%3").arg(w->objectName(), text, why);
  };
  if (auto* l = qobject_cast<LinesLabel*>(w)) {
    QString why;
    if (l->pitch() != 12) why += QStringLiteral(" line pitch %1").arg(l->pitch());
    for (int i = 0; i < l->lines().size(); ++i)
      why += check(l->lines()[i], l->lineFont(i), l->width(), l->rect(), l->baseline(i));
    return why;
  }
  if (auto* l = qobject_cast<ExLabel*>(w))  // less a pixel for the raised copy
    return check(l->shownText(), l->font(), l->width() - 1, l->rect().adjusted(0, 0, 0, -1), l->baseline());
  if (auto* l = qobject_cast<QLabel*>(w)) {
    if (l->text().isEmpty() || !l->pixmap().isNull()) return {};
    return check(QTextDocumentFragment::fromHtml(l->text()).toPlainText(), l->font(), l->contentsRect().width(),
                 l->contentsRect());
  }
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    const QRect r = LineEditTextRect(e);
    return check(e->text(), e->font(), r.width() - 1, r);  // and a pixel for the caret
  }
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.rect = b->rect();
    return check(QString(b->text()).remove(QLatin1Char('&')), b->font(),
                 b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width(), b->rect());
  }
  return {};
}

// Keys as the X server gets them from the keyboard: to the window that has
// the focus, through the window manager, as a user's keys come.
// The functions whose names end in AtX need an X server (and xdotool): the
// offscreen run leaves them out (offscreen.sh).  Where one runs and cannot,
// it is skipped on a developer's machine but fails under CI=true.
#define SKIP_OR_FAIL(reason)                                              \
  do {                                                                    \
    if (qgetenv("CI") == "true") QFAIL(reason " (CI=true: nothing passes by skipping)"); \
    QSKIP(reason);                                                        \
  } while (0)

bool CanPressKeys() { return OnX() && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(); }
void XKeys(const QStringList& args) { QProcess::execute(QStringLiteral("xdotool"), args); }

// Steps run by a timer from whatever event loop is running, a modal
// dialog's too: each waits for its condition, then acts.  Past the deadline
// every popup and modal still open is closed, so that the test goes on and
// tells which step never came.
class Script : public QObject {
 public:
  struct Step {
    const char* waits_for;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    clock_.start();
    timer_.start(20);
  }
  bool Over() const { return next_ == steps_.size() || (timed_out_ && !QApplication::activeModalWidget()); }
  QString Stuck() const {
    return next_ == steps_.size() ? QString() : QStringLiteral("still waiting for: ") + steps_[next_].waits_for;
  }

 private:
  void Tick() {
    if (next_ == steps_.size()) return;
    if (timed_out_ || clock_.elapsed() > 60000) {
      timed_out_ = true;
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
      return;
    }
    if (!steps_[next_].ready()) return;
    steps_[next_++].act();
  }
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool timed_out_ = false;
  QTimer timer_;
  QElapsedTimer clock_;
};

// Counts the times a window is shown.
struct ShowCounter : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) ++count;
    return false;
  }
};

// Modal forms and file dialogs open for real while it lives.
struct RealDialogs {
  RealDialogs() { Seam::setTestMode(false); }
  ~RealDialogs() { Seam::setTestMode(true); }
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  NumberTable table_;
  Forms f_{};
  test::TempDir dir_;

  // The forms as start-up makes them; the user's settings start empty
  // unless kept from the forms before.
  void Start(const std::string& version, const NumberTable* table = nullptr, bool keep_settings = false) {
    Seam::shown.clear();
    Seam::openedUrls.clear();
    Seam::fileDialogFolders.clear();
    Seam::nextOffers.clear();
    Seam::onExec = nullptr;
    const std::string config = dir_ / "config";
    if (!keep_settings) std::filesystem::remove_all(config);
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
    f_ = CreateForms(table ? table : &table_, version, dir_.path().string() + "/");
    f_.NomvexF->FormCreate();
    f_.NomvexF->show();
    QVERIFY(QTest::qWaitForWindowExposed(f_.NomvexF));
    Activate(f_.NomvexF);
  }
  // At a desktop the window manager gives the focus; offscreen, Qt is told.
  void Activate(QWidget* window) {
    if (OnX()) {
      // (QWindow::isActive counts a dialog active while its parent is.)
      window->activateWindow();
      QTRY_COMPARE(QApplication::activeWindow(), window);
    } else {
      QApplication::setActiveWindow(window);
    }
  }
  // A key as the user presses it: to whatever has the focus.
  void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(focus, "nothing has the focus");
    QTest::keyClick(focus, static_cast<Qt::Key>(key), mods);
  }
  // A key through the window system, as a keyboard's comes: access keys
  // (shortcuts) are looked up on the way, offscreen too.
  void PressAtWindow(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(focus && focus->window()->windowHandle(), "nothing has the focus");
    QTest::keyClick(focus->window()->windowHandle(), static_cast<Qt::Key>(key), mods);
  }
  void Examine(const QString& prefix, const QString& number, QLineEdit* where_enter = nullptr) {
    f_.NomvexF->TelType->setText(prefix);
    f_.NomvexF->TelNo->setText(number);
    QTest::keyClick(where_enter ? where_enter : f_.NomvexF->TelNo, Qt::Key_Return);
  }
  QColor Base(QLineEdit* box) { return box->palette().color(QPalette::Base); }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
    QApplication::setActiveWindow(f_.NomvexF);  // a modal may have taken it
    QTest::keyClick(f_.NomvexF, static_cast<Qt::Key>(key), mods);
  }

 private slots:
  void initTestCase() {
    Seam::setTestMode(true);
    SetUpApplication();
    auto sj = [](const char* s) { return platform::ToCp932(s); };
    table_.Assign({{"hdr", "test 1"},
                   {"hd2", ""},
                   {"0901234", sj("DoCoMo 関東")},
                   {"0801234", sj("IDO 首都")},
                   {"0701234", sj("セルラー 九州")},
                   {"0801111", sj("DoCoMo ")},
                   {"0902000", sj("SoftBank 全国")},
                   {"0709000", sj("楽天モバイル 全国")},
                   {"0601200", sj("楽天モバイル 全国")},
                   {"0903800", sj("セルラー 沖縄")},
                   {"0905555", sj("DoCoMo 北海道東北関東甲信")}});
  }
  void cleanup() {
    delete f_.NomvexF;
    f_ = {};
  }

  void startsWithTheTableAndItsVersion() {
    Start("test 1");
    QVERIFY(Seam::shown.empty());
    QCOMPARE(f_.AboutF->ExLabel2->text(), QStringLiteral("Data : test 1"));
    QCOMPARE(f_.NomvexF->windowTitle(), QStringLiteral("Nomvex"));
    QCOMPARE(f_.NomvexF->centralWidget()->size(), QSize(302, 90));
    QCOMPARE(QApplication::focusWidget(), f_.NomvexF->TelNo);
    QVERIFY(!(f_.NomvexF->windowFlags() & Qt::WindowMaximizeButtonHint));
    // Tab order: TelNo, ExamineBtn, Com, Where, TelType, TelNo.
    QWidget* order[] = {f_.NomvexF->ExamineBtn, f_.NomvexF->Com, f_.NomvexF->Where,
                        f_.NomvexF->TelType, f_.NomvexF->TelNo};
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
  }

  void withoutTableTheCommandsAreDisabled() {
    Start("");
    QCOMPARE(Seam::shown.size(), size_t{1});
    QCOMPARE(Seam::shown[0].text, QStringLiteral("データファイルが存在しないか、内容が異常です。"));
    QCOMPARE(Seam::shown[0].caption, QStringLiteral("エラー"));
    QVERIFY(Seam::shown[0].icon == Icon::kStop);
    QVERIFY(!f_.NomvexF->ExamineBtn->isEnabled());
    QVERIFY(!f_.NomvexF->CsvConvMnu->isEnabled());
    QCOMPARE(f_.AboutF->ExLabel2->text(), QStringLiteral("No Data"));
    int opened = 0;
    Seam::onExec = [&](QDialog*) { return ++opened, 1; };
    Examine("090", "12345678");
    Key(Qt::Key_S);
    QCOMPARE(opened, 0);
    QVERIFY(f_.NomvexF->Com->text().isEmpty());
    Key(Qt::Key_K);  // the rest still works
    QCOMPARE(f_.NomvexF->TelType->text(), QStringLiteral("090"));
  }

  void examinesFromEveryBox() {
    Start("test 1");
    for (QLineEdit* box : {f_.NomvexF->TelType, f_.NomvexF->TelNo, f_.NomvexF->Com, f_.NomvexF->Where}) {
      f_.NomvexF->Com->clear();
      Examine("090", "12345678", box);
      QCOMPARE(f_.NomvexF->Com->text(), QStringLiteral("DoCoMo"));
      QCOMPARE(f_.NomvexF->Where->text(), QStringLiteral("関東"));
      QCOMPARE(Base(f_.NomvexF->Com), QColor(255, 255, 191));
      QCOMPARE(Base(f_.NomvexF->Where), QColor(255, 255, 191));
      QCOMPARE(QApplication::focusWidget(), f_.NomvexF->TelNo);
    }
  }

  void inputErrorsInOrder() {
    Start("test 1");
    Examine("090", "12345678");
    Examine("050", "");
    Examine("080", "");
    QCOMPARE(Seam::shown.size(), size_t{2});
    QCOMPARE(Seam::shown[0].text, QStringLiteral("携帯は \"090/080/070/060\" です。"));
    QCOMPARE(Seam::shown[1].text, QStringLiteral("電話番号が入力されていません。"));
    QCOMPARE(Seam::shown[1].caption, QStringLiteral("番号エラー"));
    QCOMPARE(f_.NomvexF->Com->text(), QStringLiteral("DoCoMo"));  // left as it was
  }

  void mergeSwitchAndColours() {
    Start("test 1");
    Examine("080", "1234");
    QCOMPARE(f_.NomvexF->Com->text(), QStringLiteral("au"));
    QCOMPARE(f_.NomvexF->Where->text(), QStringLiteral("関東"));
    QCOMPARE(Base(f_.NomvexF->Com), QColor(191, 255, 191));
    Key(Qt::Key_I);  // hidden, yet it answers its shortcut
    QVERIFY(f_.NomvexF->ConvIdoMnu->isChecked());
    Examine("070", "1234");
    QCOMPARE(f_.NomvexF->Com->text(), QStringLiteral("セルラー"));
    QCOMPARE(Base(f_.NomvexF->Where), QColor(191, 191, 255));
    Examine("080", "1234");
    QCOMPARE(f_.NomvexF->Com->text(), QStringLiteral("IDO"));
    QCOMPARE(f_.NomvexF->Where->text(), QStringLiteral("首都"));
    Key(Qt::Key_I);
    QVERIFY(!f_.NomvexF->ConvIdoMnu->isChecked());
  }

  // Today's operators, as the default table names them: each in its colour,
  // its name whole in the box; セルラー merged into au unless Ctrl+I.
  void todaysOperatorsInTheirColours() {
    Start("test 1");
    const struct {
      const char *prefix, *number, *com, *where;
      QColor color;
    } cases[] = {
        {"090", "2000", "SoftBank", "全国", QColor(255, 191, 191)},
        {"070", "9000", "楽天モバイル", "全国", QColor(255, 191, 255)},
        {"060", "12003456", "楽天モバイル", "全国", QColor(255, 191, 255)},
        {"090", "3800", "au", "沖縄", QColor(191, 255, 191)},
    };
    for (const auto& c : cases) {
      Examine(c.prefix, c.number);
      QCOMPARE(f_.NomvexF->Com->text(), QString::fromUtf8(c.com));
      QCOMPARE(f_.NomvexF->Where->text(), QString::fromUtf8(c.where));
      QCOMPARE(Base(f_.NomvexF->Com), c.color);
      QCOMPARE(Base(f_.NomvexF->Where), c.color);
      for (QLineEdit* box : {f_.NomvexF->Com, f_.NomvexF->Where}) {
        QVERIFY2(box->fontMetrics().horizontalAdvance(box->text()) <= box->contentsRect().width() - 4,
                 qPrintable(box->text()));
      }
    }
    Key(Qt::Key_I);
    Examine("090", "3800");
    QCOMPARE(f_.NomvexF->Com->text(), QStringLiteral("セルラー"));
    QCOMPARE(Base(f_.NomvexF->Com), QColor(191, 191, 255));
  }

  // The data line of the table the build makes fits About's label.
  void theDefaultTablesVersionFitsAbout() {
    NumberTable built;
    QCOMPARE(built.LoadNumberTable(NOMVEX_BUILT_TABLE), 0);
    Start(built.GetDataVersion());
    ExLabel* line = f_.AboutF->ExLabel2;
    QVERIFY(line->text().startsWith(QStringLiteral("Data : libphonenumber ")));
    // The raised lettering is drawn one pixel to the right as well.
    QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) + 1 <= line->width(),
             qPrintable(line->text()));
  }

  void unknownNumbersOpenTheDialog() {
    Start("test 1");
    QStringList numbers;
    Seam::onExec = [&](QDialog* d) {
      numbers << static_cast<TUnknownF*>(d)->TelNo->text();
      return 2;
    };
    Examine("090", "99999999");
    Examine("070", "12");
    Examine("080", "1111");  // operator known, region unknown
    QCOMPARE(numbers, (QStringList{"0909999", "07012", "0801111"}));
    QCOMPARE(f_.NomvexF->TelNo->text(), QStringLiteral("1111"));
    QCOMPARE(Base(f_.NomvexF->Com), QColor(255, 255, 191));
    QCOMPARE(QApplication::focusWidget(), f_.NomvexF->TelNo);
  }

  void clearCommandsAndAlwaysOnTop() {
    Start("test 1");
    struct {
      int key;
      QString prefix;
    } cases[] = {{Qt::Key_Q, ""}, {Qt::Key_K, "090"}, {Qt::Key_P, "070"}};
    for (const auto& c : cases) {
      Examine("090", "12345678");
      Key(c.key);
      QCOMPARE(f_.NomvexF->TelType->text(), c.prefix);
      QVERIFY(f_.NomvexF->TelNo->text().isEmpty() && f_.NomvexF->Com->text().isEmpty() &&
              f_.NomvexF->Where->text().isEmpty());
      QCOMPARE(Base(f_.NomvexF->Com), QColor(Qt::white));
      QCOMPARE(Base(f_.NomvexF->Where), QColor(Qt::white));
    }
    Key(Qt::Key_T);
    QVERIFY(f_.NomvexF->AlwaysTopMnu->isChecked());
    QVERIFY(f_.NomvexF->windowFlags() & Qt::WindowStaysOnTopHint);
    Key(Qt::Key_T);
    QVERIFY(!(f_.NomvexF->windowFlags() & Qt::WindowStaysOnTopHint));
  }

  // A focused button is pressed with Enter, keypad Enter or Space, in the
  // main window and in every dialog; Escape closes none of them.
  void focusedButtonsTakeEnterAndSpace() {
    Start("test 1");
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
      struct {
        QDialog* dialog;
        QPushButton* button;
        int result;
      } cases[] = {{f_.AboutF, f_.AboutF->Button1, QDialog::Rejected},
                   {f_.UnknownF, f_.UnknownF->Button1, QDialog::Rejected},
                   {f_.CsvConvF, f_.CsvConvF->ConvBtn, 1},
                   {f_.CsvConvF, f_.CsvConvF->Button3, 2}};
      for (const auto& c : cases) {
        const QString what = QStringLiteral("%1 %2 key %3").arg(c.dialog->objectName(), c.button->text()).arg(key);
        c.dialog->setResult(-1);
        c.dialog->show();
        Activate(c.dialog);
        Press(Qt::Key_Escape);
        QVERIFY2(c.dialog->isVisible(), qPrintable(what));
        c.button->setFocus();
        Press(key);
        QVERIFY2(!c.dialog->isVisible(), qPrintable(what));
        QCOMPARE(c.dialog->result(), c.result);
      }
      Activate(f_.NomvexF);
      f_.NomvexF->Com->clear();
      f_.NomvexF->TelNo->setText(QStringLiteral("12345678"));
      f_.NomvexF->ExamineBtn->setFocus();
      Press(key);
      QCOMPARE(f_.NomvexF->Com->text(), QStringLiteral("DoCoMo"));
      QCOMPARE(QApplication::focusWidget(), f_.NomvexF->TelNo);
    }
    QCOMPARE(platform::ToCp932(f_.UnknownF->Label2->text().toStdString()).size(), size_t{259});
  }

  // Every label and box shows its whole text in its rectangle, in the fonts
  // the program uses here, with the longest texts it is given.
  void textsFitTheirRectangles() {
    Start("lpn 9.0.35 / 26700");
    QCOMPARE(f_.AboutF->ExLabel2->shownText(), QStringLiteral("Data : lpn 9.0.35 / 26700"));
    f_.NomvexF->TelNo->setText(QStringLiteral("12345678"));
    f_.NomvexF->Com->setText(QStringLiteral("デジタルツーカー"));
    f_.NomvexF->Where->setText(QStringLiteral("北海道"));
    f_.UnknownF->TelNo->setText(QStringLiteral("0901234"));
    QStringList overflows;
    for (QWidget* form : std::initializer_list<QWidget*>{f_.NomvexF, f_.AboutF, f_.UnknownF, f_.CsvConvF}) {
      form->show();
      QVERIFY(QTest::qWaitForWindowExposed(form));
      for (QWidget* w : form->findChildren<QWidget*>()) {
        if (w->window() != form || !w->isVisible()) continue;
        if (w->objectName().isEmpty()) w->setObjectName(QString::fromUtf8(w->metaObject()->className()));
        if (QString why = Overflow(w); !why.isEmpty()) overflows << form->objectName() + QStringLiteral(": ") + why;
      }
      if (form != f_.NomvexF) form->hide();
    }
    QVERIFY2(overflows.isEmpty(), qPrintable(overflows.join(QStringLiteral("\n"))));

    // A data version longer than the line is cut, and shown whole on hover.
    const QString longer = QStringLiteral("Data : libphonenumber 8.12.57 (25190 blocks, 2026-12-01 build)");
    f_.AboutF->ExLabel2->setText(longer);
    QVERIFY(f_.AboutF->ExLabel2->shownText().endsWith(QChar(0x2026)));
    QVERIFY(Overflow(f_.AboutF->ExLabel2).isEmpty());
    QCOMPARE(f_.AboutF->ExLabel2->toolTip(), longer);
  }

  // A table holding fewer entries than its data version names still
  // answers; About's data line says so on hover.
  void aTableCutShortIsSaidInAbout() {
    const NumberTable whole = table_;
    table_.Assign({{"hdr", "lpn / 100"}, {"hd2", ""}, {"0901234", "DoCoMo x"}});
    Start("lpn / 100");
    QVERIFY(Seam::shown.empty());
    const QString tip = f_.AboutF->ExLabel2->toolTip();
    QVERIFY2(tip.startsWith(QStringLiteral("Data : lpn / 100\n")) && tip.contains(QStringLiteral(" 100 ")),
             qPrintable(tip));
    table_ = whole;
  }

  // The result group's frame runs through its caption, above the boxes.
  void resultFrameSitsUnderItsCaption() {
    Start("test 1");
    QImage image = f_.NomvexF->GroupBox2->grab().toImage();
    const QColor face = f_.NomvexF->GroupBox2->palette().color(QPalette::Window);
    const int x = image.width() - 3;  // right of the boxes
    int top = -1;
    for (int y = 0; y < image.height() && top < 0; ++y)
      if (image.pixelColor(x, y) != face) top = y;
    QVERIFY2(top >= 0 && top < f_.NomvexF->Com->y(), qPrintable(QString::number(top)));
    // The caption is drawn (dark pixels) above the boxes as well.
    bool caption = false;
    for (int y = 0; y < f_.NomvexF->Com->y(); ++y)
      for (int cx = 8; cx < 40; ++cx) caption |= image.pixelColor(cx, y).lightness() < 100;
    QVERIFY(caption);
  }

  // Window titles are exactly the captions, as the window manager shows them.
  void titlesAreTheCaptionsAtX() {
    if (!OnX()) SKIP_OR_FAIL("titles are the window manager's: on X only");
    Start("test 1");
    std::unique_ptr<QMessageBox> error(Seam::makeMessageBox(f_.NomvexF, QStringLiteral("x"),
                                                            QStringLiteral("番号エラー"), Icon::kStop));
    std::unique_ptr<QMessageBox> done(Seam::makeMessageBox(f_.NomvexF, QStringLiteral("終了しました。"),
                                                           QString::fromUtf8(kAppTitle), Icon::kNone));
    struct {
      QWidget* window;
      QString title;
    } cases[] = {{f_.NomvexF, "Nomvex"},
                 {f_.AboutF, "バージョン情報"},
                 {f_.UnknownF, "未知の電話番号"},
                 {f_.CsvConvF, "CSVファイルの一括解析"},
                 {error.get(), "番号エラー"},
                 {done.get(), "Nomvex"}};
    for (const auto& c : cases) {
      c.window->show();
      QVERIFY(QTest::qWaitForWindowExposed(c.window));
      QCOMPARE(XProperty(c.window, "_NET_WM_NAME"), QStringLiteral("_NET_WM_NAME = \"%1\"").arg(c.title));
      if (c.window != f_.NomvexF) c.window->hide();
    }
  }

  // Always on top is set on the window as it is: the focus and what is typed
  // stay in the number box, also after a dialog was opened and closed.
  void alwaysOnTopKeepsTheFocus() {
    Start("test 1");
    Press(Qt::Key_1);
    const WId before = f_.NomvexF->winId();
    Press(Qt::Key_T, Qt::ControlModifier);
    QVERIFY(f_.NomvexF->AlwaysTopMnu->isChecked());
    QVERIFY(f_.NomvexF->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(f_.NomvexF->winId(), before);
    if (OnX()) QTRY_VERIFY(XProperty(f_.NomvexF, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"));
    QVERIFY(f_.NomvexF->isActiveWindow());
    Press(Qt::Key_2);
    Seam::onExec = [this](QDialog* d) {
      Activate(d);
      Press(Qt::Key_Return);
      return d->result();
    };
    f_.NomvexF->About->trigger();
    // At a desktop the window manager gives the focus back; offscreen, the test.
    if (OnX())
      QTRY_COMPARE(QApplication::activeWindow(), f_.NomvexF);
    else
      Activate(f_.NomvexF);
    Press(Qt::Key_3);
    Press(Qt::Key_T, Qt::ControlModifier);
    QVERIFY(!(f_.NomvexF->windowFlags() & Qt::WindowStaysOnTopHint));
    if (OnX()) QTRY_VERIFY(!XProperty(f_.NomvexF, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"));
    Press(Qt::Key_4);
    QCOMPARE(f_.NomvexF->TelNo->text(), QStringLiteral("1234"));
    QCOMPARE(QApplication::focusWidget(), f_.NomvexF->TelNo);
  }

  // About and the unknown-number dialog open centred on the screen, frame
  // and all, each time (the first one too), wherever the main window is.
  void dialogsOpenCentredOnTheScreen() {
    Start("test 1");
    f_.NomvexF->move(0, 0);
    const QPoint centre = f_.NomvexF->screen()->geometry().center();
    for (QDialog* d : {static_cast<QDialog*>(f_.AboutF), static_cast<QDialog*>(f_.UnknownF)}) {
      for (int time = 0; time < 2; ++time) {
        QPoint shown_at;
        Seam::onExec = [&](QDialog* dialog) {
          if (!QTest::qWaitForWindowExposed(dialog)) return -1;
          shown_at = dialog->frameGeometry().center();
          return 0;
        };
        Seam::exec(d);
        // The window manager's frame is only known once it has been shown;
        // the first time too the frame is centred, within rounding.
        QVERIFY2((shown_at - centre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1 centred at %2,%3").arg(d->objectName()).arg(shown_at.x()).arg(shown_at.y())));
        d->move(0, 0);
      }
    }
  }

  // Menus, message boxes and file dialogs use the forms' proportional face
  // (also where fontconfig names it in Japanese), and Qt's own texts are
  // Japanese.
  void menusAndQtDialogsSpeakTheFormsFace() {
    Start("test 1");
    const QString face = QFontInfo(UiFont()).family();
    QList<QWidget*> windows;
    for (QMenu* m : f_.NomvexF->menuBar()->findChildren<QMenu*>()) windows << m;
    std::unique_ptr<QMessageBox> box(Seam::makeMessageBox(f_.NomvexF, QStringLiteral("x"), QStringLiteral("y"), Icon::kStop));
    windows << box.get();
    QFileDialog files(f_.CsvConvF);
    files.setOption(QFileDialog::DontUseNativeDialog);
    windows << &files;
    windows << f_.NomvexF << f_.AboutF;
    for (QWidget* w : windows) {
      QCOMPARE(QFontInfo(w->font()).family(), face);
      // Proportional: small kana narrower than full width, unlike a
      // fixed-width Japanese face.
      QVERIFY2(QFontMetricsF(w->font()).horizontalAdvance(QStringLiteral("ファイル")) < 44, qPrintable(face));
    }
    auto* look_in = files.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QVERIFY(look_in);
    QVERIFY2(look_in->text() != QStringLiteral("Look in:"), qPrintable(look_in->text()));
  }

  // "Open with": the dialog shows the file as the source and an empty
  // destination, and nothing is written until OK.
  void openWithShowsTheDialogFirst() {
    Start("test 1");
    const std::string src = dir_ / "open.csv", dst = dir_ / "open-out.csv";
    test::WriteFile(src, "a,090-1234-5678\r\n");
    QString shown_src, shown_dst;
    QWidget* focus = nullptr;
    Seam::onExec = [&](QDialog* d) {
      auto* c = static_cast<TCsvConvF*>(d);
      shown_src = c->SrcFile->text();
      shown_dst = c->DstFile->text();
      focus = c->focusWidget();
      return 2;
    };
    f_.NomvexF->AnnotateWithDialog(QString::fromStdString(src));
    QCOMPARE(shown_src, QString::fromStdString(src));
    QCOMPARE(shown_dst, QString());
    QCOMPARE(focus, f_.CsvConvF->DstFile);
    QCOMPARE(test::ReadFile(src), std::string("a,090-1234-5678\r\n"));
    QVERIFY(!std::filesystem::exists(src + ".bak"));
    QVERIFY(Seam::shown.empty());
    // The menu command afterwards starts empty again.
    Seam::onExec = [&](QDialog* d) {
      shown_src = static_cast<TCsvConvF*>(d)->SrcFile->text();
      return 2;
    };
    f_.NomvexF->CsvConvMnuClick();
    QCOMPARE(shown_src, QString());
    // Without a table nothing opens.
    cleanup();
    Start("");
    int opened = 0;
    Seam::onExec = [&](QDialog*) { return ++opened, 1; };
    f_.NomvexF->AnnotateWithDialog(QString::fromStdString(src));
    QCOMPARE(opened, 0);
  }

  void linksOpenOnlyWhenReleasedOnThem() {
    Start("test 1");
    f_.AboutF->show();
    auto* link = f_.AboutF->findChild<UrlLabel*>();
    QTest::mousePress(link, Qt::LeftButton);
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(-5, -5));
    QVERIFY(Seam::openedUrls.empty());
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(Seam::openedUrls.size(), size_t{1});
    QVERIFY(Seam::openedUrls[0].startsWith("mailto:"));
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));
    f_.AboutF->hide();
  }

  void annotationDialog() {
    Start("test 1");
    const std::string src = dir_ / "in.csv", dst = dir_ / "out.csv";
    test::WriteFile(src, "a,090-1234-5678\r\n");
    bool emptied = false;
    Seam::onExec = [&](QDialog* d) {
      auto* c = static_cast<TCsvConvF*>(d);
      emptied = c->SrcFile->text().isEmpty() && c->DstFile->text().isEmpty();
      // Enter in a box and Escape leave it open.
      QTest::keyClick(c->SrcFile, Qt::Key_Return);
      QTest::keyClick(c, Qt::Key_Escape);
      if (!c->isVisible()) return -1;
      Seam::nextFileNames = {QString::fromStdString(src)};
      QApplication::setActiveWindow(c);
      c->Button1->click();  // Alt+1 under a desktop; the offscreen platform routes no mnemonics
      c->DstFile->setText(QString::fromStdString(dst));
      return 1;
    };
    Key(Qt::Key_S);
    QVERIFY(emptied);
    QCOMPARE(Seam::shown.size(), size_t{1});
    QCOMPARE(Seam::shown[0].text.section(u'\n', 0, 0), QStringLiteral("終了しました。"));
    QCOMPARE(Seam::shown[0].caption, QStringLiteral("Nomvex"));
    QVERIFY(Seam::shown[0].icon == Icon::kNone);
    // An ASCII source: the fields in the locale's encoding.
    const std::string region = platform::LocaleIsUtf8() ? "関東" : platform::ToCp932("関東");
    QCOMPARE(QString::fromStdString(test::ReadFile(dst)),
             QString::fromStdString("a,090-1234-5678,DoCoMo," + region + "\r\n"));

    // Cancel writes nothing; an empty source shows the load message only.
    std::filesystem::remove(dst);
    Seam::onExec = [&](QDialog* d) {
      static_cast<TCsvConvF*>(d)->DstFile->setText(QString::fromStdString(dst));
      return 2;
    };
    int asked = Seam::shown.size();
    Key(Qt::Key_S);
    QVERIFY(!std::filesystem::exists(dst));
    QCOMPARE(Seam::shown.size(), size_t(asked));
    Seam::onExec = [&](QDialog* d) {
      static_cast<TCsvConvF*>(d)->DstFile->setText(QString::fromStdString(dst));
      return 1;
    };
    Key(Qt::Key_S);
    QCOMPARE(Seam::shown.back().text, QStringLiteral("ファイルをロードできませんでした。"));
    QCOMPARE(Seam::shown.size(), size_t{2});
  }

  // The progress of a long run leaves with it: hidden before the outcome is
  // told, never shown again once cancelled.  Cancel stops the run; it cleans
  // up as a failure does (no partial destination; in place, the file back
  // under its name) and says so, naming no file: there is none to look at.
  void progressLeavesWithItsRun() {
    Start("test 1");
    const std::string src = dir_ / "long.csv", dst = dir_ / "long-out.csv";
    std::string lines;
    for (int i = 0; i < 120000; ++i) lines += "a name,090-1234-5678,some more text here\r\n";  // 4.8 MB
    test::WriteFile(src, lines);
    const struct {
      bool cancel;
      std::string to;
    } cases[] = {{false, dst}, {true, dst}, {true, src}};
    for (const auto& c : cases) {
      const QString what = QStringLiteral("cancel %1 to %2").arg(c.cancel).arg(QString::fromStdString(c.to));
      std::filesystem::remove(dst);
      QPointer<QProgressDialog> progress;
      bool found = false;
      ShowCounter shows;
      bool visible_at_message = false;
      Seam::onExec = [&](QDialog* d) {
        auto* conv = static_cast<TCsvConvF*>(d);
        conv->SrcFile->setText(QString::fromStdString(src));
        conv->DstFile->setText(QString::fromStdString(c.to));
        // As soon as the run first lets events through: shown, as a long
        // run's progress is, and maybe cancelled.
        QTimer::singleShot(0, f_.NomvexF, [&] {
          progress = f_.NomvexF->findChild<QProgressDialog*>();
          if (!progress) return;
          found = true;
          progress->show();
          if (!c.cancel) return;
          // Cancelled once it has shown for longer than a progress waits
          // before it shows.
          QTest::qWait(progress->minimumDuration() + 100);
          progress->findChild<QPushButton*>()->click();
          progress->installEventFilter(&shows);
        });
        return 1;
      };
      Seam::onMessage = [&] { visible_at_message = progress && progress->isVisible(); };
      const size_t shown = Seam::shown.size();
      Key(Qt::Key_S);
      Seam::onMessage = nullptr;
      QVERIFY2(found, qPrintable(what));
      QVERIFY2(!visible_at_message, qPrintable(what));
      QCOMPARE(shows.count, 0);
      QCOMPARE(Seam::shown.size(), shown + 1);
      if (!c.cancel) {
        QCOMPARE(Seam::shown.back().text.section(u'\n', 0, 0), QStringLiteral("終了しました。"));
        continue;
      }
      QCOMPARE(Seam::shown.back().text, QStringLiteral("中断しました。"));
      QVERIFY(!std::filesystem::exists(dst));
      QVERIFY(test::ReadFile(src) == lines);
      QVERIFY(!std::filesystem::exists(src + ".bak"));
    }
  }

  // Alt with a letter that no access key takes types nothing: Alt+T (the
  // label's key, attached to no box) then Enter in an empty number box
  // reports the missing number instead of examining "t".
  void altWithAnUnusedLetterTypesNothing() {
    Start("test 1");
    int dialogs = 0;
    Seam::onExec = [&](QDialog*) { return ++dialogs, 2; };
    const struct {
      QLineEdit* box;
      QString prefix;
    } cases[] = {{f_.NomvexF->TelNo, "090"}, {f_.NomvexF->TelType, "09"}};
    for (const auto& c : cases) {
      f_.NomvexF->TelType->setText(c.prefix);
      f_.NomvexF->TelNo->clear();
      c.box->setFocus();
      const size_t shown = Seam::shown.size();
      if (CanPressKeys()) {
        XKeys({"key", "alt+t", "alt+z", "Return"});
        QTRY_COMPARE(Seam::shown.size(), shown + 1);
      } else {
        for (Qt::Key key : {Qt::Key_T, Qt::Key_Z}) QTest::keyClick(c.box, key, Qt::AltModifier);
        QTest::keyClick(c.box, Qt::Key_Return);
      }
      QCOMPARE(f_.NomvexF->TelType->text(), c.prefix);
      QCOMPARE(f_.NomvexF->TelNo->text(), QString());
      QCOMPARE(Seam::shown.size(), shown + 1);
      QVERIFY(Seam::shown.back().caption == QStringLiteral("番号エラー"));
    }
    QCOMPARE(dialogs, 0);
    // Alt+1 is still the annotation dialog's access key, and Ctrl+K the menu's.
    if (CanPressKeys()) {
      XKeys({"key", "ctrl+k"});
      QTRY_COMPARE(f_.NomvexF->TelType->text(), QStringLiteral("090"));
    }
  }

  // A file name typed in the file dialog and confirmed with Enter: the
  // keyboard is the annotation dialog's again (Alt+2 opens the save
  // dialog), and nothing of the file dialog stays open to take a key.
  void typedFileNameLeavesNoKeyBehindAtX() {
    if (!CanPressKeys()) SKIP_OR_FAIL("the keyboard as users have it: at an X server with xdotool only");
    Start("test 1");
    const QString list = QString::fromStdString(dir_ / "list.csv");
    test::WriteFile(list.toStdString(), "a,090-1234-5678\r\n");
    QFileDialog *open = nullptr, *save = nullptr;
    for (QFileDialog* d : f_.CsvConvF->findChildren<QFileDialog*>())
      (d->acceptMode() == QFileDialog::AcceptOpen ? open : save) = d;
    QVERIFY(open && save);
    open->setDirectory(QString::fromStdString(dir_.path().string()));
    auto active = [](QWidget* w) { return QApplication::activeWindow() == w && w->isVisible(); };
    auto name_box = [open] { return open->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); };
    RealDialogs real;
    Script script({
        {"the main window", [&] { return active(f_.NomvexF); }, [] { XKeys({"key", "ctrl+s"}); }},
        {"the annotation dialog", [&] { return active(f_.CsvConvF); }, [] { XKeys({"key", "alt+1"}); }},
        {"the open dialog, its folder read",
         [&] {
           auto* view = open->findChild<QListView*>(QStringLiteral("listView"));
           return active(open) && view && view->model()->rowCount(view->rootIndex()) > 0;
         },
         [] { XKeys({"type", "--delay", "30", "list.csv"}); }},
        {"the typed name and its completion list",
         [&] { return name_box()->text() == QStringLiteral("list.csv") && QApplication::activePopupWidget(); },
         [] { XKeys({"key", "Return"}); }},
        {"the annotation dialog with the chosen source",
         [&] { return active(f_.CsvConvF) && f_.CsvConvF->SrcFile->text() == list; },
         [] { XKeys({"key", "alt+2"}); }},
        {"the save dialog", [&] { return active(save); }, [&] { save->reject(); }},
        {"the annotation dialog again", [&] { return active(f_.CsvConvF); }, [&] { f_.CsvConvF->done(2); }},
    });
    QTRY_VERIFY_WITH_TIMEOUT(script.Over(), 90000);
    QVERIFY2(script.Stuck().isEmpty(), qPrintable(script.Stuck()));
    QVERIFY(!QApplication::activePopupWidget());
  }

  // The file dialogs' filters read as the annotation dialog's users know
  // them, and each picks the files its text promises.
  void fileDialogFilters() {
    Start("test 1");
    const struct {
      QString shown;
      QStringList patterns;
    } cases[] = {{"CSV・テキストファイル (*.csv;*.txt)", {"*.csv", "*.txt"}},
                 {"CSVファイル (*.csv)", {"*.csv"}},
                 {"テキストファイル (*.txt)", {"*.txt"}},
                 {"Excel ブック (*.xlsx)", {"*.xlsx"}},
                 {"すべてのファイル (*.*)", {"*"}}};
    const QList<QFileDialog*> dialogs = f_.CsvConvF->findChildren<QFileDialog*>();
    QCOMPARE(dialogs.size(), 2);
    for (QFileDialog* d : dialogs) {
      auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      QVERIFY(types);
      QCOMPARE(types->count(), int(std::size(cases)));
      QCOMPARE(types->currentIndex(), 0);
      auto* model = d->findChild<QFileSystemModel*>();
      for (int i = 0; i < int(std::size(cases)); ++i) {
        QCOMPARE(types->itemText(i), cases[i].shown);
        d->selectNameFilter(cases[i].shown);
        QCOMPARE(model->nameFilters(), cases[i].patterns);
      }
      d->selectNameFilter(cases[0].shown);
    }
  }

  // A focused button shows its focus frame from the start, not only once
  // Tab was pressed: where Enter goes is seen.
  void focusedButtonsShowTheirFrame() {
    Start("test 1");
    const struct {
      QDialog* dialog;
      QPushButton* button;
    } cases[] = {{f_.AboutF, f_.AboutF->Button1}, {f_.UnknownF, f_.UnknownF->Button1}, {f_.CsvConvF, f_.CsvConvF->ConvBtn}};
    for (const auto& c : cases) {
      c.dialog->show();
      QVERIFY(QTest::qWaitForWindowExposed(c.dialog));
      Activate(c.dialog);
      c.button->setFocus();
      QTRY_VERIFY(c.button->hasFocus());
      const QImage focused = c.button->grab().toImage();
      c.button->clearFocus();
      const QImage unfocused = c.button->grab().toImage();
      c.dialog->hide();
      QVERIFY2(focused != unfocused, qPrintable(c.dialog->objectName()));
    }
    Activate(f_.NomvexF);
  }

  // Alt+E opens the Edit menu; Escape closes it and leaves the keyboard on
  // its menu bar item, which shows it; Escape again gives the keyboard back
  // to the number box.
  void menuBarShowsWhenItHasTheKeyboardAtX() {
    if (!CanPressKeys()) SKIP_OR_FAIL("the keyboard as users have it: at an X server with xdotool only");
    Start("test 1");
    QMenuBar* bar = f_.NomvexF->menuBar();
    QMenu* edit = nullptr;
    for (QMenu* m : bar->findChildren<QMenu*>())
      if (m->title() == QStringLiteral("編集(&E)")) edit = m;
    QVERIFY(edit);
    const QRect item = bar->actionGeometry(edit->menuAction());
    const QImage idle = bar->grab(item).toImage();
    XKeys({"key", "alt+e"});
    QTRY_VERIFY(edit->isVisible());
    XKeys({"key", "Escape"});
    QTRY_VERIFY(!edit->isVisible());
    QTRY_VERIFY(bar->hasFocus());
    QVERIFY2(bar->grab(item).toImage() != idle, "the menu bar has the keyboard, and nothing shows it");
    XKeys({"key", "Escape"});
    QTRY_COMPARE(QApplication::focusWidget(), f_.NomvexF->TelNo);
    XKeys({"type", "12"});
    QTRY_COMPARE(f_.NomvexF->TelNo->text(), QStringLiteral("12"));
  }

  // The simple message dialog is wide enough for its caption beside the
  // window manager's icon and buttons, however short its text.
  void messageBoxesFitTheirCaption() {
    Start("test 1");
    std::unique_ptr<QMessageBox> done(Seam::makeMessageBox(f_.NomvexF, QStringLiteral("終了しました。"),
                                                           QString::fromUtf8(kAppTitle), Icon::kNone));
    done->show();
    QVERIFY(QTest::qWaitForWindowExposed(done.get()));
    // The title bar's height stands for its icon and each of its buttons.
    const int bar = OnX() ? f_.NomvexF->geometry().top() - f_.NomvexF->frameGeometry().top() : 24;
    QFont title = QApplication::font();
    title.setBold(true);
    const int need = QFontMetrics(title).horizontalAdvance(done->windowTitle()) + 4 * bar;
    QVERIFY2(done->width() >= need, qPrintable(QStringLiteral("%1 px wide, %2 needed").arg(done->width()).arg(need)));
    done->hide();
  }

  // A region longer than its box shows its start.
  void longRegionShowsItsStart() {
    Start("test 1");
    Examine("090", "5555");
    QLineEdit* where = f_.NomvexF->Where;
    QCOMPARE(where->text(), QStringLiteral("北海道東北関東甲信"));
    QVERIFY(where->fontMetrics().horizontalAdvance(where->text()) > where->width());  // it does not fit
    QCOMPARE(where->cursorPosition(), 0);  // the box scrolls to show the caret
  }

  // The options filled in with their access keys, as a user does it, give
  // the command line's bytes for the same options; the choices are there
  // again at the next run, kept in the user's settings.
  void optionsByTheirKeysGiveTheCommandLinesBytes() {
    NumberTable built;
    QCOMPARE(built.LoadNumberTable(NOMVEX_BUILT_TABLE), 0);
    Start(built.GetDataVersion(), &built);
    f_.NomvexF->SetKindsPath(NOMVEX_BUILT_KINDS);
    // A contacts export: the home number before the mobile, a mobile in
    // full-width digits, a contact without a number.
    const std::string src = dir_ / "contacts.csv";
    test::WriteFile(src,
                    "Name,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value\r\n"
                    "Hanako,Home,03-1234-5678,Mobile,090-1234-5678\r\n"
                    "Taro,Mobile,080-1234-5678,Home,06-1234-5678\r\n"
                    "Jiro,Mobile,０９０－１２３４－５６７８,,\r\n"
                    "Saburo,,,,\r\n");
    std::filesystem::remove(dir_ / "contacts-out.csv");
    auto keys = [this](const QString& text) {
      for (QChar ch : text) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus->window()->windowHandle(), ch.toLatin1());
      }
    };
    QWidget* first_focus = nullptr;
    Seam::onExec = [&](QDialog* d) -> int {
      auto* c = static_cast<TCsvConvF*>(d);
      Activate(c);
      first_focus = QApplication::focusWidget();
      keys(QString::fromStdString(src));
      PressAtWindow(Qt::Key_Tab);  // 参照(&1)
      PressAtWindow(Qt::Key_Tab);
      keys(QStringLiteral("contacts-out.csv"));  // no folder
      // A check box's key clicks it as a short press does: a moment later.
      auto alt = [this](Qt::Key k) {
        PressAtWindow(k, Qt::AltModifier);
        QTest::qWait(250);
      };
      for (Qt::Key k : {Qt::Key_H, Qt::Key_A, Qt::Key_L}) alt(k);
      keys(QStringLiteral("Phone 1 - Value"));
      for (Qt::Key k : {Qt::Key_N, Qt::Key_Z}) alt(k);
      PressAtWindow(Qt::Key_Tab);  // OK
      PressAtWindow(Qt::Key_Return);
      return c->isVisible() ? -1 : c->result();
    };
    Key(Qt::Key_S);
    QCOMPARE(first_focus, static_cast<QWidget*>(f_.CsvConvF->SrcFile));
    QVERIFY(f_.CsvConvF->HeaderChk->isChecked() && f_.CsvConvF->AllChk->isChecked() &&
            f_.CsvConvF->AllNumbersChk->isChecked() && f_.CsvConvF->NormalizeChk->isChecked());
    QCOMPARE(f_.CsvConvF->ColumnCmb->currentText(), QStringLiteral("Phone 1 - Value"));
    // The column box listed the source's fields once the source was named.
    QCOMPARE(f_.CsvConvF->ColumnCmb->count(), 5);
    QCOMPARE(Seam::shown.size(), size_t{1});
    QVERIFY2(Seam::shown[0].text.startsWith(QStringLiteral("終了しました。\n")), qPrintable(Seam::shown[0].text));

    const std::string window = test::ReadFile(dir_ / "contacts-out.csv");
    QProcess cli;
    cli.start(QStringLiteral(NOMVEX_BIN),
              {"--header", "--all", "--column", "Phone 1 - Value", "--all-numbers", "--normalize",
               QString::fromStdString(src), QString::fromStdString(dir_ / "cli-out.csv")});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    const std::string command_line = test::ReadFile(dir_ / "cli-out.csv");
    QCOMPARE(QString::fromStdString(window), QString::fromStdString(command_line));
    QVERIFY(window == command_line);  // byte for byte
    // The options did their part: the header and the contact without a
    // number are there, and Hanako's row speaks of her home.
    QVERIFY(window.starts_with("Name,Phone 1 - Type,"));
    QVERIFY(window.find("Saburo,,,,") != std::string::npos);

    // The next run starts with the same choices, from the user's settings.
    cleanup();
    Start(built.GetDataVersion(), &built, true);
    QVERIFY(std::filesystem::exists(dir_ / "config/nomvex/annotate.ini"));
    QVERIFY(f_.CsvConvF->HeaderChk->isChecked() && f_.CsvConvF->AllChk->isChecked() &&
            f_.CsvConvF->AllNumbersChk->isChecked() && f_.CsvConvF->NormalizeChk->isChecked());
    QCOMPARE(f_.CsvConvF->ColumnCmb->currentText(), QStringLiteral("Phone 1 - Value"));
  }

  // The options come below the file rows, OK and キャンセル keep their
  // distances from the bottom right corner, and Tab goes through the
  // options after 参照(&2).  A column of 0 keeps the dialog open.
  void optionsLayoutAndTabOrder() {
    Start("test 1");
    TCsvConvF* c = f_.CsvConvF;
    QCOMPARE(c->width(), 358);
    QCOMPARE(c->width() - c->ConvBtn->geometry().right() - 1, 89);
    QCOMPARE(c->width() - c->Button3->geometry().right() - 1, 9);
    QCOMPARE(c->height() - c->ConvBtn->geometry().bottom() - 1, 7);
    QCOMPARE(c->height() - c->Button3->geometry().bottom() - 1, 7);
    QCOMPARE(c->SrcFile->geometry(), QRect(52, 8, 233, 20));
    QCOMPARE(c->DstFile->geometry(), QRect(52, 32, 233, 20));
    QVERIFY(c->OptionsBox->geometry().top() > c->Button2->geometry().bottom());
    QVERIFY(c->OptionsBox->geometry().bottom() < c->ConvBtn->geometry().top());
    QList<QWidget*> order;
    Seam::onExec = [&](QDialog* d) -> int {
      Activate(d);
      for (int i = 0; i < 11; ++i) {
        order << QApplication::focusWidget();
        Press(Qt::Key_Tab);
      }
      // A column of 0 is no column: said, and the dialog stays.
      c->ColumnCmb->setEditText(QStringLiteral("0"));
      c->ConvBtn->click();
      return c->isVisible() ? 2 : 1;
    };
    Key(Qt::Key_S);
    const QList<QWidget*> expected = {c->SrcFile, c->Button1,   c->DstFile,       c->Button2,
                                      c->HeaderChk, c->AllChk, c->ColumnCmb, c->AllNumbersChk,
                                      c->NormalizeChk, c->ConvBtn, c->Button3};
    QCOMPARE(order.size(), expected.size());
    for (int i = 0; i < order.size(); ++i)
      QVERIFY2(order[i] == expected[i] || order[i]->parentWidget() == expected[i],
               qPrintable(QStringLiteral("tab stop %1 is %2").arg(i).arg(order[i]->objectName())));
    QCOMPARE(Seam::shown.size(), size_t{1});
    QCOMPARE(Seam::shown[0].caption, QStringLiteral("エラー"));
  }

  // A destination without a folder is written beside the source; both file
  // dialogs start in the source's folder; the end box names the
  // destination, counts the lines and opens its folder when asked.  The
  // save dialog asks before it replaces a file.
  void theResultGoesBesideTheSource() {
    Start("test 1");
    const std::string folder = dir_ / "sources";
    std::filesystem::create_directories(folder);
    const std::string src = folder + "/in.csv";
    test::WriteFile(src, "a,090-1234-5678\r\nb,090-9999-9999\r\nc,none\r\n");
    Seam::onExec = [&](QDialog* d) {
      auto* c = static_cast<TCsvConvF*>(d);
      Seam::nextFileNames = {QString::fromStdString(src), QString()};
      c->Button1->click();
      c->Button2->click();  // cancelled, but it opened in the source's folder
      c->DstFile->setText(QStringLiteral("out.csv"));
      return 1;
    };
    Seam::nextOffers = {true};
    Key(Qt::Key_S);
    QCOMPARE(Seam::fileDialogFolders.size(), size_t{2});
    QCOMPARE(Seam::fileDialogFolders[1], QString::fromStdString(folder));
    QVERIFY(std::filesystem::exists(folder + "/out.csv"));
    QVERIFY(!std::filesystem::exists(dir_ / "out.csv"));
    QCOMPARE(Seam::shown.size(), size_t{1});
    QCOMPARE(Seam::shown[0].text, QStringLiteral("終了しました。\n変換先: ") + QString::fromStdString(folder) +
                                      QStringLiteral("/out.csv\n読み込んだ行 3、書き込んだ行 2、番号表にない行 1"));
    QCOMPARE(Seam::openedUrls, std::vector<QString>{QUrl::fromLocalFile(QString::fromStdString(folder)).toString()});
    // The save dialog confirms a replacement; the open dialog takes only
    // existing files.
    QVERIFY(!f_.CsvConvF->SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(f_.CsvConvF->OpenDialog1->fileMode(), QFileDialog::ExistingFile);
  }

  // Under a dark theme the result boxes keep black text on their light
  // tints; the rest of the window follows the theme.
  void resultTextIsBlackOnTheTints() {
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    Start("test 1");
    Examine("090", "1234");
    for (QLineEdit* box : {f_.NomvexF->Com, f_.NomvexF->Where}) {
      QCOMPARE(box->palette().color(QPalette::Text), QColor(Qt::black));
      QCOMPARE(box->palette().color(QPalette::Base), QColor(255, 255, 191));
      // Drawn so: the darkest pixel of the box is its text's.
      const QImage shot = box->grab().toImage();
      int darkest = 255;
      for (int y = 3; y < shot.height() - 3; ++y)
        for (int x = 3; x < shot.width() - 3; ++x) darkest = std::min(darkest, qGray(shot.pixel(x, y)));
      QVERIFY2(darkest < 64, qPrintable(QString::number(darkest)));
    }
    QCOMPARE(f_.NomvexF->TelNo->palette().color(QPalette::Text), QColor(0xee, 0xee, 0xee));
    Key(Qt::Key_Q);
    QCOMPARE(f_.NomvexF->Com->palette().color(QPalette::Text), QColor(Qt::black));
    QApplication::setPalette(before);
  }

  // A file dropped on the main window opens the annotation dialog with it;
  // one dropped on the dialog fills its source box.
  void filesDroppedOnTheWindows() {
    Start("test 1");
    const std::string src = dir_ / "dropped.csv";
    test::WriteFile(src, "名前,携帯\r\n山田,090-1234-5678\r\n");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(src))});
    auto drop = [&](QWidget* target) {
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      if (!enter.isAccepted()) return false;
      QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &dropped);
      return dropped.isAccepted();
    };
    QString shown_src;
    Seam::onExec = [&](QDialog* d) {
      shown_src = static_cast<TCsvConvF*>(d)->SrcFile->text();
      return 2;
    };
    QVERIFY(drop(f_.NomvexF));
    QTRY_COMPARE(shown_src, QString::fromStdString(src));
    f_.CsvConvF->show();
    f_.CsvConvF->SrcFile->clear();
    QVERIFY(drop(f_.CsvConvF));
    QCOMPARE(f_.CsvConvF->SrcFile->text(), QString::fromStdString(src));
    QCOMPARE(f_.CsvConvF->ColumnCmb->count(), 2);
    QCOMPARE(f_.CsvConvF->ColumnCmb->itemText(1), QStringLiteral("携帯"));
    f_.CsvConvF->hide();
    // A folder is no source.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir_.path().string()))});
    QVERIFY(!drop(f_.NomvexF));
  }

  void annotationDialogFollowsTheSourcesEncoding() {
    Start("test 1");
    const std::string dst = dir_ / "out.csv";
    std::string src;
    Seam::onExec = [&](QDialog* d) {
      auto* c = static_cast<TCsvConvF*>(d);
      c->SrcFile->setText(QString::fromStdString(src));
      c->DstFile->setText(QString::fromStdString(dst));
      return 1;
    };
    // Excel's CSV UTF-8: the fields in UTF-8, the BOM kept.
    src = dir_ / "utf8.csv";
    test::WriteFile(src, "\xEF\xBB\xBF名前,電話\r\n山田,090-1234-5678\r\n");
    Key(Qt::Key_S);
    QCOMPARE(Seam::shown.back().text.section(u'\n', 0, 0), QStringLiteral("終了しました。"));
    QCOMPARE(QString::fromStdString(test::ReadFile(dst)),
             QString::fromUtf8("\xEF\xBB\xBF山田,090-1234-5678,DoCoMo,関東\r\n"));
    // Excel's "Unicode text" (UTF-16LE with its mark, tab-separated) comes
    // back as Unicode text, its fields tab-separated too.
    src = dir_ / "utf16.txt";
    const std::u16string text = u"名前\t携帯\r\n山田\t090-1234-5678\r\n";
    const std::u16string annotated = u"山田\t090-1234-5678\tDoCoMo\t関東\r\n";
    auto le = [](const std::u16string& t) {
      std::string bytes = "\xFF\xFE";
      for (char16_t c : t) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
      return bytes;
    };
    test::WriteFile(src, le(text));
    Key(Qt::Key_S);
    QCOMPARE(Seam::shown.back().text.section(u'\n', 0, 0), QStringLiteral("終了しました。"));
    QVERIFY(test::ReadFile(dst) == le(annotated));
    // UTF-16 without its mark is refused, and nothing is written, in place
    // neither.
    std::filesystem::remove(dst);
    const std::string bare = le(text).substr(2);
    test::WriteFile(src, bare);
    Key(Qt::Key_S);
    QVERIFY(Seam::shown.back().text.startsWith(QStringLiteral("BOM のない UTF-16 と UTF-32 のファイルには対応していません。")));
    QVERIFY(!std::filesystem::exists(dst));
    Seam::onExec = [&](QDialog* d) {
      auto* c = static_cast<TCsvConvF*>(d);
      c->SrcFile->setText(QString::fromStdString(src));
      c->DstFile->setText(QString::fromStdString(src));
      return 1;
    };
    Key(Qt::Key_S);
    QVERIFY(Seam::shown.back().text.startsWith(QStringLiteral("BOM のない UTF-16")));
    QVERIFY(test::ReadFile(src) == bare);
    QVERIFY(!std::filesystem::exists(src + ".bak"));
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
