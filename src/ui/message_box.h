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

  // The one box for an install that failed or was refused: "Error", why, and
  // the command that explains it (ShowFailureBox).
  virtual void ShowFailure(const QString& reason, const QString& command) = 0;

  // The critical box titled "Error" that reports an error escaping a click
  // handler; `text` is shown as it is (see ErrorBoxText).
  virtual void ShowError(const QString& text) = 0;
};

// Shows `message` in a box with no title, the message as plain text and one
// "OK" button that is also the default, so Return dismisses it. The box is
// window-modal (a sheet on macOS) when `window` is the active window and
// application-modal otherwise. Returns only after OK.
void ShowMessage(const QString& message, QWidget* window);

// The first line of the pointer to the command in ShowFailureBox.
inline constexpr char16_t kDoctorPointer[] = u"For the cause and its fix, run in Terminal:";

// Shows the box for an install that failed or was refused: titled "Error",
// with "Error" as its message and, as its informative text (plain text),
//   <reason>
//   For the cause and its fix, run in Terminal:
//   <command>
// and one "OK" button that is also the default. Screen readers announce it
// as "Error" with the informative text as its description. The box is made
// wide enough for `command` to stay whole on its line (as far as the screen
// allows), since a path with spaces would otherwise wrap inside its quotes.
// Modal as ShowMessage. Returns only after OK.
void ShowFailureBox(const QString& reason, const QString& command, QWidget* window);

// Shows `text` as plain text in an application-modal critical box titled
// "Error" with one "OK" button. Returns only after OK.
void ShowErrorBox(const QString& text, QWidget* window);

// MessageBoxes on real QMessageBoxes, attached to `window` (may be null).
class QtMessageBoxes : public MessageBoxes {
 public:
  explicit QtMessageBoxes(QWidget* window) : window_(window) {}
  void ShowMessage(const QString& message) override;
  void ShowFailure(const QString& reason, const QString& command) override;
  void ShowError(const QString& text) override;

 private:
  QWidget* window_;
};

}  // namespace kravo
