#include "message_box.h"

#include <QLabel>
#include <QMessageBox>

namespace kravo {
namespace {

// Shows `box` with one "OK" button as its default and returns once the user
// has pressed it. A message is never rich text, whatever it holds. Screen
// readers announce a box by its title, with the message as its description;
// a box without a title by its message.
void RunOkBox(QMessageBox& box, const QString& text) {
  box.setText(text);
  box.setTextFormat(Qt::PlainText);
  if (box.windowTitle().isEmpty()) {
    box.setAccessibleName(text);
  } else {
    box.setAccessibleName(box.windowTitle());
    box.setAccessibleDescription(text);
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

}  // namespace

void ShowMessage(const QString& message, QWidget* window) {
  ShowMessage(message, QString(), window);
}

void ShowMessage(const QString& message, const QString& informative, QWidget* window) {
  QMessageBox box(window);
  box.setWindowTitle(QString());
  box.setIcon(QMessageBox::NoIcon);
  const bool attached = window != nullptr && window->isActiveWindow();
  box.setWindowModality(attached ? Qt::WindowModal : Qt::ApplicationModal);
  if (!informative.isEmpty()) {
    box.setInformativeText(informative);
    // Text from the system is never rich text either.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
      label->setTextFormat(Qt::PlainText);
    }
    box.setAccessibleDescription(informative);
  }
  RunOkBox(box, message);
}

void ShowErrorBox(const QString& text, QWidget* window) {
  QMessageBox box(window);
  box.setWindowTitle(QStringLiteral("Error"));
  box.setIcon(QMessageBox::Critical);
  box.setWindowModality(Qt::ApplicationModal);
  RunOkBox(box, text);
}

void QtMessageBoxes::ShowMessage(const QString& message) { kravo::ShowMessage(message, window_); }

void QtMessageBoxes::ShowMessage(const QString& message, const QString& informative) {
  kravo::ShowMessage(message, informative, window_);
}

void QtMessageBoxes::ShowError(const QString& text) { ShowErrorBox(text, window_); }

}  // namespace kravo
