#include "message_box.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <algorithm>

namespace kravo {
namespace {

// Shows `box` with `text` as its message and one "OK" button as its default
// and returns once the user has pressed it. A message is never rich text,
// whatever it holds. Screen readers announce a box by its title, with
// `description` (or, when that is empty, the message) as its description; a
// box without a title by its message.
void RunOkBox(QMessageBox& box, const QString& text, const QString& description = QString()) {
  box.setText(text);
  box.setTextFormat(Qt::PlainText);
  if (box.windowTitle().isEmpty()) {
    box.setAccessibleName(text);
  } else {
    box.setAccessibleName(box.windowTitle());
    box.setAccessibleDescription(description.isEmpty() ? text : description);
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

// A sheet on `window` when that is the active window, application-modal
// otherwise.
void AttachTo(QMessageBox& box, QWidget* window) {
  const bool attached = window != nullptr && window->isActiveWindow();
  box.setWindowModality(attached ? Qt::WindowModal : Qt::ApplicationModal);
}

// The widest a line of a box's informative text can be without being broken:
// QMessageBox keeps itself within the whole width of a screen up to 1024
// pixels wide, and within 480 pixels less, at most 1000, on a wider one; its
// margins take their share.
int WidestLine(const QMessageBox& box, const QWidget* window) {
  const QScreen* screen = window != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return 0;
  const int screen_width = screen->availableGeometry().width();
  const int box_width = screen_width <= 1024 ? screen_width : std::min(screen_width - 480, 1000);
  const QMargins margins = box.layout() != nullptr ? box.layout()->contentsMargins() : QMargins();
  return std::max(0, box_width - margins.left() - margins.right() -
                         2 * box.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
}

}  // namespace

void ShowMessage(const QString& message, QWidget* window) {
  QMessageBox box(window);
  box.setWindowTitle(QString());
  box.setIcon(QMessageBox::NoIcon);
  AttachTo(box, window);
  RunOkBox(box, message);
}

void ShowFailureBox(const QString& reason, const QString& command, QWidget* window) {
  QMessageBox box(window);
  box.setWindowTitle(QStringLiteral("Error"));
  box.setIcon(QMessageBox::NoIcon);
  AttachTo(box, window);
  const QString informative = reason + u'\n' + QString::fromUtf16(kDoctorPointer) + u'\n' + command;
  box.setInformativeText(informative);
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    // Text from the system is never rich text either.
    label->setTextFormat(Qt::PlainText);
    // The command is pasted whole: the box is as wide as its line, so that
    // it is read and copied on one line rather than broken at the spaces in
    // the app's path. +1: the advance is rounded, and a line exactly as
    // wide as its label may still wrap.
    label->setMinimumWidth(
        std::min(label->fontMetrics().horizontalAdvance(command) + 1, WidestLine(box, window)));
  }
  RunOkBox(box, QStringLiteral("Error"), informative);
}

void ShowErrorBox(const QString& text, QWidget* window) {
  QMessageBox box(window);
  box.setWindowTitle(QStringLiteral("Error"));
  box.setIcon(QMessageBox::Critical);
  box.setWindowModality(Qt::ApplicationModal);
  RunOkBox(box, text);
}

void QtMessageBoxes::ShowMessage(const QString& message) { kravo::ShowMessage(message, window_); }

void QtMessageBoxes::ShowFailure(const QString& reason, const QString& command) {
  ShowFailureBox(reason, command, window_);
}

void QtMessageBoxes::ShowError(const QString& text) { ShowErrorBox(text, window_); }

}  // namespace kravo
