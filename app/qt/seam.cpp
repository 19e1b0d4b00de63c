#include "app/qt/seam.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace nomvex::ui {
namespace {
bool test_mode = false;
}

int CaptionWidth(const QString& caption, const QWidget* parent) {
  QFont font = QApplication::font();
  font.setBold(true);  // as window managers draw titles
  const QFontMetrics metrics(font);
  // The title bar's height, as the window manager framed the parent (at
  // least a line of the caption's text), stands for the size of its icon
  // and of each of its three buttons.
  int bar = metrics.height() + 8;
  if (const QWidget* w = parent ? parent->window() : nullptr)
    bar = std::max(bar, w->geometry().top() - w->frameGeometry().top());
  return metrics.horizontalAdvance(caption) + 5 * bar;
}

std::vector<Shown> Seam::shown;
std::function<void()> Seam::onMessage;
std::function<int(QDialog*)> Seam::onExec;
std::deque<QString> Seam::nextFileNames;
std::vector<QString> Seam::fileDialogFolders;
std::deque<bool> Seam::nextOffers;
std::vector<QString> Seam::openedUrls;

void Seam::setTestMode(bool on) { test_mode = on; }
bool Seam::testMode() { return test_mode; }

void Seam::messageBox(QWidget* parent, const QString& text, const QString& caption, Icon icon) {
  if (test_mode) {
    shown.push_back({caption, text, icon});
    if (onMessage) onMessage();
    return;
  }
  std::unique_ptr<QMessageBox> box(makeMessageBox(parent, text, caption, icon));
  box->exec();
}

QMessageBox* Seam::makeMessageBox(QWidget* parent, const QString& text, const QString& caption,
                                  Icon icon) {
  auto* box = new QMessageBox(icon == Icon::kStop ? QMessageBox::Critical : QMessageBox::NoIcon,
                              caption, text, QMessageBox::Ok, parent);
  // Qt sizes a box by its text alone, and a short one leaves the title bar
  // too narrow for the caption beside the window manager's buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    grid->addItem(new QSpacerItem(CaptionWidth(caption, parent), 0, QSizePolicy::Fixed,
                                  QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  return box;
}

void Seam::showMessage(QWidget* parent, const QString& text) {
  messageBox(parent, text, QString::fromUtf8(kAppTitle), Icon::kNone);
}

bool Seam::offerButton(QWidget* parent, const QString& text, const QString& button) {
  const QString caption = QString::fromUtf8(kAppTitle);
  if (test_mode) {
    shown.push_back({caption, text, Icon::kNone});
    if (onMessage) onMessage();
    if (nextOffers.empty()) return false;
    const bool pressed = nextOffers.front();
    nextOffers.pop_front();
    return pressed;
  }
  std::unique_ptr<QMessageBox> box(makeMessageBox(parent, text, caption, Icon::kNone));
  QPushButton* second = box->addButton(button, QMessageBox::ActionRole);
  box->setDefaultButton(QMessageBox::Ok);
  box->exec();
  return box->clickedButton() == second;
}

int Seam::exec(QDialog* dialog) {
  if (test_mode) {
    // Shown for real (its show handler runs), answered by the test, hidden.
    dialog->show();
    int result = onExec ? onExec(dialog) : QDialog::Rejected;
    dialog->hide();
    return result;
  }
  return dialog->exec();
}

QString Seam::chooseFile(QFileDialog* dialog) {
  if (test_mode) {
    fileDialogFolders.push_back(dialog->directory().absolutePath());
    if (nextFileNames.empty()) return {};
    QString name = nextFileNames.front();
    nextFileNames.pop_front();
    return name;
  }
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  return dialog->selectedFiles().first();
}

void Seam::openUrl(const QString& url) {
  if (test_mode) {
    openedUrls.push_back(url);
    return;
  }
  QDesktopServices::openUrl(QUrl(url));
}

}  // namespace nomvex::ui
