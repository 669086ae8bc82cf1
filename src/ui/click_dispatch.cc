#include "click_dispatch.h"

#include <QAbstractButton>
#include <string>

#include "core/path.h"
#include "message_box.h"

namespace kravo {

QString ErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const InvalidPathError& e) {
    return QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("Unknown error");
}

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

void DispatchClick(const std::function<void(QObject*)>& handler, QObject* sender,
                   MessageBoxes& boxes) {
  QString text;
  try {
    handler(sender);
    return;
  } catch (...) {
    text = ErrorBoxText(ErrorMessage(std::current_exception()));
  }
  // Shown outside the catch block: the box runs an event loop of its own.
  boxes.ShowError(text);
}

void ConnectClick(QAbstractButton* button, std::function<void(QObject*)> handler,
                  MessageBoxes& boxes) {
  QObject::connect(
      button, &QAbstractButton::clicked, button,
      [button, handler = std::move(handler), &boxes] { DispatchClick(handler, button, boxes); });
}

}  // namespace kravo
