// Test helper: answers the real modal message boxes as they come up, the way
// a user would, so that code which calls QMessageBox::exec() can run in a
// test. Header-only; used by the *_test.cc files here.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

namespace kravo::test_support {

// While alive, watches for a modal QMessageBox; for each one it calls
// `inspect` with the box and then presses Return on it.
class ModalBoxAnswerer {
 public:
  explicit ModalBoxAnswerer(std::function<void(QMessageBox*)> inspect)
      : inspect_(std::move(inspect)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { AnswerActiveBox(); });
    timer_.start(10);
  }

  int answered() const { return answered_; }

 private:
  void AnswerActiveBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Boxes live on the stack, so a new one may reuse an old one's address:
    // mark each box answered rather than remember where it was.
    if (box == nullptr || !box->isVisible() || box->property(kAnswered).toBool()) return;
    box->setProperty(kAnswered, true);
    ++answered_;
    inspect_(box);
    QTest::keyClick(box, Qt::Key_Return);
  }

  static constexpr const char* kAnswered = "kravoAnswered";

  std::function<void(QMessageBox*)> inspect_;
  QTimer timer_;
  int answered_ = 0;
};

}  // namespace kravo::test_support
