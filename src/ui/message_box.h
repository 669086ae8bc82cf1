// The modal message boxes the window shows, behind an interface that tests
// can script.
#pragma once

#include <QString>

class QWidget;

namespace kravo {

// Where the window's messages go. Every call returns only once the user has
// dismissed the box.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;

  // A box with no title, `message` as its body and one "OK" button.
  virtual void ShowMessage(const QString& message) = 0;

  // The same box with `informative` below the message, as plain text.
  virtual void ShowMessage(const QString& message, const QString& informative) = 0;

  // The critical box titled "Error" that reports an error escaping a click
  // handler; `text` is shown as it is (see ErrorBoxText).
  virtual void ShowError(const QString& text) = 0;
};

// Shows `message` in a box with no title, the message as plain text and one
// "OK" button that is also the default, so Return dismisses it. The box is
// window-modal (a sheet on macOS) when `window` is the active window and
// application-modal otherwise. Returns only after OK.
void ShowMessage(const QString& message, QWidget* window);

// ShowMessage with `informative` as the box's informative text, also plain
// text, and part of what screen readers announce.
void ShowMessage(const QString& message, const QString& informative, QWidget* window);

// Shows `text` as plain text in an application-modal critical box titled
// "Error" with one "OK" button. Returns only after OK.
void ShowErrorBox(const QString& text, QWidget* window);

// MessageBoxes on real QMessageBoxes, attached to `window` (may be null).
class QtMessageBoxes : public MessageBoxes {
 public:
  explicit QtMessageBoxes(QWidget* window) : window_(window) {}
  void ShowMessage(const QString& message) override;
  void ShowMessage(const QString& message, const QString& informative) override;
  void ShowError(const QString& text) override;

 private:
  QWidget* window_;
};

}  // namespace kravo
