// Errors that escape a click handler: the text of the "Error" box, and that
// nothing of the handler runs after the error.
#include "click_dispatch.h"

#include <QPushButton>
#include <QTest>
#include <new>
#include <stdexcept>
#include <string>

#include "core/path.h"
#include "message_box.h"
#include "recording_boxes_test_util.h"

namespace kravo {
namespace {

using Recorder = test_support::RecordingBoxes;

enum class Thrown { kNothing, kPathError, kRuntimeError, kBadAlloc, kNotAnException };

void Throw(Thrown what) {
  switch (what) {
    case Thrown::kNothing:
      return;
    case Thrown::kPathError:
      throw InvalidPathError(std::string("/Apps/a\nb\0c", 11));
    case Thrown::kRuntimeError:
      throw std::runtime_error("Ends in a dot.");
    case Thrown::kBadAlloc:
      throw std::bad_alloc();
    case Thrown::kNotAnException:
      throw 42;
  }
}

}  // namespace

class ClickDispatchTest : public QObject {
  Q_OBJECT

 private slots:
  void errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("letter") << "Out of memory"
                            << "Out of memory.";
    QTest::newRow("already a dot") << "Done."
                                   << "Done.";
    QTest::newRow("hyphen, below the dot") << "a-"
                                           << "a-";
    QTest::newRow("slash, just above") << "a/"
                                       << "a/.";
    QTest::newRow("closing bracket") << "[x]"
                                     << "[x].";
    QTest::newRow("line feed") << "x\n"
                               << "x\n";
    QTest::newRow("space") << "x "
                           << "x ";
    QTest::newRow("beyond ASCII") << "Téléchargé"
                                  << "Téléchargé.";
    QTest::newRow("beyond 16 bits")
        << QString::fromUtf8("\xF0\x9F\x98\x80") << QString::fromUtf8("\xF0\x9F\x98\x80.");
  }

  void errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(ErrorBoxText(message), text);
  }

  void clickErrors_data() {
    QTest::addColumn<int>("thrown");
    QTest::addColumn<QStringList>("log");
    const QString notice = "message: before";
    QTest::newRow("no error") << int(Thrown::kNothing) << QStringList{notice, "message: after"};
    // The whole message, past the NUL, with a "." after the "]".
    QTest::newRow("path error") << int(Thrown::kPathError)
                                << QStringList{notice,
                                               "error: Invalid characters in path\n[/Apps/a\nb" +
                                                   QString(QChar(0)) + "c]."};
    QTest::newRow("runtime error")
        << int(Thrown::kRuntimeError) << QStringList{notice, "error: Ends in a dot."};
    QTest::newRow("out of memory")
        << int(Thrown::kBadAlloc) << QStringList{notice, "error: std::bad_alloc."};
    QTest::newRow("not an exception")
        << int(Thrown::kNotAnException) << QStringList{notice, "error: Unknown error."};
  }

  void clickErrors() {
    QFETCH(int, thrown);
    QFETCH(QStringList, log);

    Recorder boxes;
    QPushButton button;
    QObject* sender = nullptr;
    ConnectClick(
        &button,
        [&](QObject* clicked) {
          sender = clicked;
          boxes.ShowMessage("before");
          Throw(static_cast<Thrown>(thrown));
          boxes.ShowMessage("after");
        },
        boxes);

    button.click();
    QCOMPARE(boxes.log, log);
    QCOMPARE(sender, &button);

    // The next click runs the handler again from the start.
    boxes.log.clear();
    button.click();
    QCOMPARE(boxes.log, log);
  }
};

}  // namespace kravo

QTEST_MAIN(kravo::ClickDispatchTest)
#include "click_dispatch_test.moc"
