// The one place where the window dispatches clicks. An error that escapes a
// click handler stops there: it is shown in the "Error" box, the rest of the
// handler is skipped and the application keeps running. No exception ever
// unwinds through Qt's own frames.
#pragma once

#include <QString>
#include <exception>
#include <functional>

class QAbstractButton;
class QObject;

namespace kravo {

class MessageBoxes;

// The message of a caught error, decoded from UTF-8: InvalidPathError's
// message() (all of it, a NUL included), what() for any other
// std::exception, "Unknown error" for anything else.
[[nodiscard]] QString ErrorMessage(const std::exception_ptr& error);

// The "Error" box's text: `message`, followed by "." when it is not empty
// and its last character's code is above that of ".".
[[nodiscard]] QString ErrorBoxText(const QString& message);

// Calls handler(sender). An error escaping it is reported through
// boxes.ShowError(ErrorBoxText(...)) and goes no further.
void DispatchClick(const std::function<void(QObject*)>& handler, QObject* sender,
                   MessageBoxes& boxes);

// Routes every click of `button` through DispatchClick, with the button as
// the sender. `boxes` must outlive the button.
void ConnectClick(QAbstractButton* button, std::function<void(QObject*)> handler,
                  MessageBoxes& boxes);

}  // namespace kravo
