// The assembled program started as a user would start it.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace kravo {

// A display number no server listens on.
const QString kDeadDisplay = ":7913";
// What every start-up without a usable display ends with: the program by its
// absolute path, quoted for the shell, whatever the working directory.
const QString kAdvice =
    ".\nStart it from a desktop session, or on a virtual X server with\n"
    "  xvfb-run -a '" +
    QFileInfo(KRAVO_APP_EXECUTABLE).absoluteFilePath() + "'\n";

class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void noDisplay_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("reason");
    // Without a display named, the program says so before Qt starts;
    // otherwise Qt's platform plugin fails and the program reports that.
    const QString unnamed = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    QTest::newRow("unset") << QString() << QString() << unnamed;
    QTest::newRow("empty") << QString("") << QString() << unnamed;
    QTest::newRow("a server that is not there")
        << kDeadDisplay << QString()
        << "the window system did not start (DISPLAY is " + kDeadDisplay + ")";
    QTest::newRow("xcb asked for, no display")
        << QString() << QString("xcb")
        << QString("the window system did not start (DISPLAY is not set)");
  }

  // Without a usable display the program says what to do instead of ending
  // in Qt's abort, and ends as a failed start-up does.
  void noDisplay() {
#if defined(__APPLE__)
    QSKIP("a Mac always has its display");
#endif
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(QString, reason);
    if (QFile::exists("/tmp/.X11-unix/X" + kDeadDisplay.mid(1))) {
      QSKIP("an X server is listening on the display this test needs to be dead");
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(name);
    }
    if (!display.isNull()) environment.insert("DISPLAY", display);
    if (!platform.isNull()) environment.insert("QT_QPA_PLATFORM", platform);

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setWorkingDirectory("/");
    app.start(KRAVO_APP_EXECUTABLE, {});
    QVERIFY(app.waitForFinished(-1));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    // The number itself, not the program's constant: a failed start-up has
    // always ended with 217, and scripts may test for it.
    QCOMPARE(app.exitCode(), 217);
    const QString error = QString::fromUtf8(app.readAllStandardError());
    QVERIFY2(error.contains("No display to open the window on: " + reason + kAdvice),
             qPrintable(error));
    QVERIFY2(error.endsWith(kAdvice), qPrintable(error));
  }
};

}  // namespace kravo

QTEST_MAIN(kravo::ApplicationTest)
#include "application_test.moc"
