// The assembled program started as a user would start it.
#include <QProcess>
#include <QTest>

#include "application.h"

namespace kravo {

class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void noDisplay_data() {
    QTest::addColumn<QString>("display");
    QTest::newRow("unset") << QString();
    QTest::newRow("empty") << QString("");
  }

  // Without a display the program says what to do instead of failing in
  // Qt's platform plugin, and ends as a failed start-up does.
  void noDisplay() {
#if defined(__APPLE__)
    QSKIP("a Mac always has its display");
#endif
    QFETCH(QString, display);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(name);
    }
    if (!display.isNull()) environment.insert("DISPLAY", display);

    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(KRAVO_APP_EXECUTABLE, {});
    QVERIFY(app.waitForFinished(-1));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), kStartupErrorStatus);
    const QString error = QString::fromUtf8(app.readAllStandardError());
    QVERIFY2(error.startsWith("No display to open the window on"), qPrintable(error));
    QVERIFY2(error.contains("xvfb-run"), qPrintable(error));
  }
};

}  // namespace kravo

QTEST_MAIN(kravo::ApplicationTest)
#include "application_test.moc"
