// The window: its stored layout, the install dialogue and the diagnostics on
// a scripted system, and the whole dialogue on the real core (probe, install
// script, stand-in runner) below a throwaway root.
#include "main.h"

#include <sys/stat.h>

#include <QAccessible>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "core/install_script.h"
#include "core/path.h"
#include "core/probe.h"
#include "message_box.h"
#include "modal_box_test_util.h"
#include "platform/file_time.h"
#include "recording_boxes_test_util.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

const QString kAlready = "message: USB drivers are already installed";
const QString kNotice =
    "message: Press OK to install USB drivers. Admin privileges will be required.";
const QString kSuccess = "message: USB drivers installed successfully";
const QString kDoctor = "'/A/kravo-drivers' doctor";

// The failure box for `reason`, as RecordingBoxes logs it.
QString Failure(const QString& reason) { return "failure: " + reason + " | " + kDoctor; }

// Records every message, and every call the window makes, in one sequence.
using Recorder = test_support::RecordingBoxes;

// A scripted system that logs each question asked of it.
struct FakeSystem {
  explicit FakeSystem(QStringList& log_to) : log(log_to) {}

  DriverActions Actions() {
    return DriverActions{
        .check_driver_files =
            [this] {
              log << "files";
              return present;
            },
        .installed =
            [this] {
              log << "check";
              return InstalledView{
                  .in_place = present, .version = version, .problem = present ? "" : problem};
            },
        .can_load_d2xx =
            [this] {
              log << "load";
              return loads;
            },
        .install_drivers =
            [this] {
              log << "install";
              if (install_error) throw InvalidPathError("/Apps/a\nb");
              present = present_after_install;
              return install_reason;
            },
        .doctor_command = "'/A/kravo-drivers' doctor",
    };
  }

  QStringList& log;
  bool present = false;
  bool present_after_install = true;
  bool install_error = false;
  bool loads = false;
  std::string version = "1.4.30";
  std::string problem = "the drivers are not installed";
  std::string install_reason;
};

// The real probe and installer on a layout below a temporary root, with the
// app (and its payload) in `app_folder` and the stand-in runner.
struct RealCore {
  explicit RealCore(const std::string& app_folder = "Applications")
      : resources(
            test_support::MakeBundleResources(dir / (app_folder + "/KRAVO USB drivers.app"))) {}

  DriverActions Actions() const {
    return DriverActions{
        .check_driver_files = [this] { return CheckDriverFiles(layout); },
        .installed = [this] { return ViewInstalled(layout, test_support::ReachableQueryRunner()); },
        .can_load_d2xx = [this] { return CanLoadD2XX(layout); },
        .install_drivers =
            [this] { return InstallDrivers(layout, resources, test_support::kStandinRunner); },
        .doctor_command = "'/A/kravo-drivers' doctor",
    };
  }

  // Every path below the root with its inode and modification time, so that
  // a rewritten file shows even when its contents are the same.
  QStringList Snapshot() const {
    QStringList entries;
    for (const std::string& relative : test_support::ListTree(root)) {
      struct stat st {};
      lstat((root + "/" + relative).c_str(), &st);
      entries << QString("%1 %2 %3")
                     .arg(QString::fromStdString(relative))
                     .arg(st.st_ino)
                     .arg(platform::ModificationTimeNs(st));
    }
    return entries;
  }

  test_support::TempDir dir;
  // As root the installed files are read for their digests as another user,
  // who must be able to reach them.
  bool reachable = [this] {
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    return true;
  }();
  std::string root = dir / "root";
  DriverLayout layout = DriverLayoutUnder(root);
  std::string resources;
};

QString AccessibleName(QObject* object) {
  return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void window() {
    QStringList log;
    FakeSystem system(log);
    TForm1 form(system.Actions(), nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("KRAVO USB drivers"));
    QCOMPARE(AccessibleName(&form), QStringLiteral("KRAVO USB drivers"));
    QCOMPARE(form.pos(), QPoint(0, 0));
    QCOMPARE(form.size(), QSize(240, 68));
    form.resize(400, 300);
    QCOMPARE(form.size(), QSize(240, 68));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    // Only the install button can be seen, reached with Tab or operated.
    QList<QWidget*> visible;
    for (QWidget* child : form.findChildren<QWidget*>()) {
      if (child->isVisible()) visible << child;
    }
    QCOMPARE(visible, QList<QWidget*>{form.btnInstall});
    QCOMPARE(QApplication::focusWidget(), form.btnInstall);
    QTest::keyClick(&form, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.btnInstall);
    QCOMPARE(log, QStringList{});  // nothing is probed before a click
  }

  void buttons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("nextInTabOrder");
    QTest::newRow("btnCkeckIfFileExists")
        << "btnCkeckIfFileExists"
        << "Check if Files Exist" << QRect(55, 76, 103, 22) << false << "btnD2XXCanLoad";
    QTest::newRow("btnD2XXCanLoad")
        << "btnD2XXCanLoad"
        << "D2XX can load" << QRect(55, 106, 103, 22) << false << "btnInstall";
    QTest::newRow("btnInstall") << "btnInstall"
                                << "Install USB Drivers" << QRect(8, 8, 220, 45) << true << "Form1";
  }

  void buttons() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);
    QFETCH(bool, visible);
    QFETCH(QString, nextInTabOrder);

    QStringList log;
    FakeSystem system(log);
    TForm1 form(system.Actions(), nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    auto* button = form.findChild<QPushButton*>(name);
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(), text);
    QCOMPARE(button->geometry(), geometry);
    QCOMPARE(button->isVisible(), visible);
    QCOMPARE(button->nextInFocusChain()->objectName(), nextInTabOrder);
    QCOMPARE(button->font().family(), QStringLiteral("Arial"));
    // Size and style come from the platform.
    QCOMPARE(button->font().pointSizeF(), QApplication::font(button).pointSizeF());
    QVERIFY(!button->isDefault());
    QVERIFY(!button->autoDefault());
    if (visible) QCOMPARE(AccessibleName(button), text);
    QCOMPARE(log, QStringList{});
  }

  void installDialogue_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("presentAfterInstall");
    QTest::addColumn<std::string>("version");
    QTest::addColumn<std::string>("installReason");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("already installed")
        << true << true << std::string("1.4.30") << std::string()
        << QStringList{"check", kAlready, "message: Drivers version: 1.4.30"};
    QTest::newRow("installed now")
        << false << true << std::string("1.4.30") << std::string()
        << QStringList{"check", kNotice,  "install",
                       "check", kSuccess, "message: Drivers version: 1.4.30"};
    // "Error" stays the message; what is known comes below it.
    QTest::newRow("still absent after installing")
        << false << false << std::string("1.4.30") << std::string()
        << QStringList{"check", kNotice, "install", "check",
                       Failure("the drivers are not installed")};
    QTest::newRow("the install's own reason")
        << false << false << std::string("1.4.30")
        << std::string("cancelled at the administrator prompt; nothing was installed")
        << QStringList{"check", kNotice, "install", "check",
                       Failure("cancelled at the administrator prompt; nothing was installed")};
  }

  void installDialogue() {
    QFETCH(bool, present);
    QFETCH(bool, presentAfterInstall);
    QFETCH(std::string, version);
    QFETCH(std::string, installReason);
    QFETCH(QStringList, log);

    Recorder boxes;
    FakeSystem system(boxes.log);
    system.present = present;
    system.present_after_install = presentAfterInstall;
    system.version = version;
    system.install_reason = installReason;
    TForm1 form(system.Actions(), &boxes);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(form.btnInstall, Qt::LeftButton);
    QCOMPARE(boxes.log, log);
  }

  void eachClickStartsAfresh() {
    Recorder boxes;
    FakeSystem system(boxes.log);
    TForm1 form(system.Actions(), &boxes);

    form.btnInstall->click();
    QCOMPARE(boxes.log.mid(4), QStringList{kSuccess} << "message: Drivers version: 1.4.30");
    boxes.log.clear();
    // cppcheck-suppress unreadVariable ; read by the fake's judgement
    system.version = "1.4.31";
    form.btnInstall->click();
    QCOMPARE(boxes.log, (QStringList{"check", kAlready, "message: Drivers version: 1.4.31"}));
  }

  void diagnostics_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("files present")
        << "btnCkeckIfFileExists" << true << QStringList{"files", "message: File Exists"};
    QTest::newRow("files absent") << "btnCkeckIfFileExists" << false
                                  << QStringList{"files", "message: Error"};
    QTest::newRow("library loads")
        << "btnD2XXCanLoad" << true << QStringList{"load", "message: D2XX can load"};
    QTest::newRow("library does not load")
        << "btnD2XXCanLoad" << false << QStringList{"load", "message: Errore"};
  }

  void diagnostics() {
    QFETCH(QString, button);
    QFETCH(bool, answer);
    QFETCH(QStringList, log);

    Recorder boxes;
    FakeSystem system(boxes.log);
    system.present = answer;
    system.loads = answer;
    TForm1 form(system.Actions(), &boxes);
    form.findChild<QPushButton*>(button)->click();
    QCOMPARE(boxes.log, log);
  }

  void installErrorEndsTheClick() {
    Recorder boxes;
    FakeSystem system(boxes.log);
    system.install_error = true;
    TForm1 form(system.Actions(), &boxes);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(form.btnInstall, Qt::LeftButton);
    QCOMPARE(boxes.log, (QStringList{"check", kNotice, "install",
                                     "error: Invalid characters in path\n[/Apps/a\nb]."}));

    // The window keeps working.
    boxes.log.clear();
    // cppcheck-suppress unreadVariable ; read by the fake's probe action
    system.present = true;
    QTest::mouseClick(form.btnInstall, Qt::LeftButton);
    QCOMPARE(boxes.log.size(), 3);
  }

  // Each way an install can fail or be refused, through the real core and
  // the stand-in runner, with the real message boxes answered by Return:
  // after the notice, one box for all of them ("Error", the reason, the
  // doctor command), and the error box of its own for the app's path. A
  // refusal shows no prompt, and nothing is changed.
  void realCore_data() {
    QTest::addColumn<std::string>("appFolder");
    QTest::addColumn<bool>("approve");
    QTest::addColumn<QString>("plant");
    QTest::addColumn<bool>("prompted");
    QTest::addColumn<QStringList>("boxes");
    const QString notice = "Press OK to install USB drivers. Admin privileges will be required.";
    const auto failure = [](const QString& reason) {
      return "[Error] Error | " + reason + "\nFor the cause and its fix, run in Terminal:\n" +
             kDoctor;
    };
    QTest::newRow("prompt cancelled")
        << std::string("Applications") << false << "" << true
        << QStringList{notice,
                       failure("cancelled at the administrator prompt; nothing was installed")};
    QTest::newRow("control character in the app's folder")
        << std::string("Apps\nx") << true << "" << false
        << QStringList{notice, "[Error] Invalid characters in path\n[<resources>]. (critical)"};
    QTest::newRow("prefix others can change")
        << std::string("Applications") << true << "prefix group-writable" << false
        << QStringList{notice, failure("<prefix> is not a directory that only root can change; "
                                       "nothing was installed")};
    QTest::newRow("library folder a link")
        << std::string("Applications") << true << "library folder a link" << false
        << QStringList{notice, failure("<root>/usr/local/lib is not a real directory; nothing was "
                                       "installed")};
    QTest::newRow("include folder a file")
        << std::string("Applications") << true << "include folder a file" << false
        << QStringList{notice, failure("<root>/usr/local/include is not a real directory; "
                                       "nothing was installed")};
    QTest::newRow("app's payload changed")
        << std::string("Applications") << true << "payload changed" << true
        << QStringList{notice, failure("the payload does not match what this app was built "
                                       "with; nothing was installed")};
    // The script's own line, found before anything changes.
    QTest::newRow("a folder where the header belongs")
        << std::string("Applications") << true << "folder at the header" << true
        << QStringList{notice, failure("<root>/usr/local/include/ftd2xx.h is a directory; nothing "
                                       "was installed")};
  }

  void realCore() {
    QFETCH(std::string, appFolder);
    QFETCH(bool, approve);
    QFETCH(QString, plant);
    QFETCH(bool, prompted);
    QFETCH(QStringList, boxes);

    RealCore core(appFolder);
    const DriverLayout& l = core.layout;
    // The prompt leaves a mark when it is asked.
    const std::string prompt = core.dir / "prompt";
    test_support::WriteFile(prompt, std::string("#!/bin/sh\n: > \"$0.asked\"\nexec ") +
                                        (approve ? "/usr/bin/true" : "/usr/bin/false") + "\n");
    QCOMPARE(chmod(prompt.c_str(), 0755), 0);
    test_support::ScopedEnv answer("OSASCRIPT_PROMPT", prompt);
    if (plant == "prefix group-writable") {
      test_support::MakeDirs(l.prefix_dir);
      QCOMPARE(chmod(l.prefix_dir.c_str(), 0775), 0);
    }
    if (plant == "payload changed") test_support::WriteFile(core.resources + "/d2xx/ftd2xx.h", "x");
    if (plant == "folder at the header") {
      test_support::InstallPayload(l);
      std::filesystem::remove(l.header);
      test_support::MakeDirs(l.header);
    }
    if (plant == "library folder a link") {
      test_support::InstallPayload(l);
      test_support::MakeDirs(core.root + "/opt");
      std::filesystem::rename(l.library_dir, core.root + "/opt/lib");
      test_support::MakeSymlink(core.root + "/opt/lib", l.library_dir);
    }
    if (plant == "include folder a file") {
      test_support::MakeDirs(l.library_dir);
      test_support::WriteFile(l.include_dir, "");
    }
    const QStringList before = core.Snapshot();
    const std::vector<std::string> names_before = test_support::ListTree(core.root);
    TForm1 form(core.Actions(), nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QStringList shown;
    test_support::ModalBoxAnswerer answerer([&shown](QMessageBox* box) {
      QString seen = box->windowTitle().isEmpty() ? "" : "[" + box->windowTitle() + "] ";
      seen += box->text();
      if (!box->informativeText().isEmpty()) seen += " | " + box->informativeText();
      if (box->icon() == QMessageBox::Critical) seen += " (critical)";
      if (box->icon() != QMessageBox::NoIcon && box->icon() != QMessageBox::Critical) {
        seen += " (icon " + QString::number(box->icon()) + ")";
      }
      shown << seen;
    });
    QTest::mouseClick(form.btnInstall, Qt::LeftButton);
    boxes.replaceInStrings("<resources>", QString::fromStdString(core.resources));
    boxes.replaceInStrings("<prefix>", QString::fromStdString(l.prefix_dir));
    boxes.replaceInStrings("<root>", QString::fromStdString(core.root));
    QCOMPARE(shown, boxes);
    QCOMPARE(test_support::ReadFile(prompt + ".asked") != "<missing>", prompted);
    if (plant == "folder at the header") {
      // The script's staging folder came and went, which touched its
      // parent's time; no name was added, removed or replaced.
      QCOMPARE(test_support::ListTree(core.root), names_before);
      QVERIFY(std::filesystem::is_directory(l.header));
    } else if (plant == "payload changed") {
      // The script makes the two folders before it stages the payload, and
      // puts nothing in them.
      QCOMPARE(
          test_support::ListTree(core.root),
          (std::vector<std::string>{"usr", "usr/local", "usr/local/include", "usr/local/lib"}));
    } else {
      QCOMPARE(core.Snapshot(), before);
    }
  }

  // Each planted state through the real core: what is in place keeps the
  // rule ("already installed" and its version); a missing or dangling link
  // and the bundled version's files not the bundled bytes take the install
  // path, which repairs them. No version message is ever empty.
  void realCoreJudgesTheInstall_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("repairs");
    const QStringList repaired = {kNotice, kSuccess, "message: Drivers version: 1.4.30"};
    QTest::newRow("nothing installed") << "nothing" << repaired << true;
    QTest::newRow("link missing, library present") << "no link" << repaired << true;
    QTest::newRow("link dangling") << "dangling" << repaired << true;
    QTest::newRow("1.4.30 of 0 bytes") << "empty library" << repaired << true;
    QTest::newRow("1.4.30 garbage") << "garbage library" << repaired << true;
    QTest::newRow("a header changed") << "changed header" << repaired << true;
    QTest::newRow("an older version, complete")
        << "older" << QStringList{kAlready, "message: Drivers version: 1.4.24"} << false;
    QTest::newRow("a newer version, complete")
        << "newer" << QStringList{kAlready, "message: Drivers version: 1.4.31"} << false;
  }

  void realCoreJudgesTheInstall() {
    QFETCH(QString, state);
    QFETCH(QStringList, messages);
    QFETCH(bool, repairs);
    RealCore core;
    const DriverLayout& l = core.layout;
    test_support::ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
    if (state != "nothing") test_support::InstallPayload(l);
    const auto other_version = [&l](const std::string& version) {
      const std::string name = "libftd2xx." + version + ".dylib";
      test_support::WriteFile(l.library_dir + "/" + name,
                              test_support::Payload("libftd2xx.1.4.30.dylib"));
      std::filesystem::remove(l.library_link);
      test_support::MakeSymlink(name, l.library_link);
      std::filesystem::remove(l.versioned_library);
    };
    if (state == "no link") std::filesystem::remove(l.library_link);
    if (state == "dangling") std::filesystem::remove(l.versioned_library);
    if (state == "empty library") test_support::WriteFile(l.versioned_library, "");
    if (state == "garbage library") test_support::WriteFile(l.versioned_library, "garbage");
    if (state == "changed header") test_support::WriteFile(l.header, "changed");
    if (state == "older") other_version("1.4.24");
    if (state == "newer") other_version("1.4.31");
    const QStringList before = core.Snapshot();
    Recorder boxes;
    TForm1 form(core.Actions(), &boxes);

    form.btnInstall->click();
    QCOMPARE(boxes.log, messages);
    if (repairs) {
      QCOMPARE(test_support::ReadFile(l.versioned_library),
               test_support::Payload("libftd2xx.1.4.30.dylib"));
      QCOMPARE(test_support::ReadFile(l.header), test_support::Payload("ftd2xx.h"));
      QVERIFY(core.Actions().installed().in_place);
    } else {
      // Snapshot() reads the tree again after the click; cppcheck takes it
      // for the same value.
      // cppcheck-suppress knownConditionTrueFalse
      QCOMPARE(core.Snapshot(), before);
    }
  }

  void realCoreTwice() {
    RealCore core;
    test_support::ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
    Recorder boxes;
    TForm1 form(core.Actions(), &boxes);

    form.btnInstall->click();
    QCOMPARE(boxes.log, (QStringList{kNotice, kSuccess, "message: Drivers version: 1.4.30"}));
    const QStringList installed = core.Snapshot();
    QCOMPARE(installed.size(), 8);  // usr, usr/local, lib, include and the four files

    boxes.log.clear();
    form.btnInstall->click();
    QCOMPARE(boxes.log, (QStringList{kAlready, "message: Drivers version: 1.4.30"}));
    // cppcheck-suppress knownConditionTrueFalse ; Snapshot() reads the disk afresh
    QCOMPARE(core.Snapshot(), installed);
  }

  // The dialogue once more, with the real message boxes answered by Return.
  void realMessageBoxes() {
    RealCore core;
    test_support::ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
    TForm1 form(core.Actions(), nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QStringList shown;
    test_support::ModalBoxAnswerer answerer([&](QMessageBox* box) {
      shown << box->text();
      QCOMPARE(box->parentWidget(), &form);
    });
    QTest::mouseClick(form.btnInstall, Qt::LeftButton);
    QCOMPARE(shown,
             (QStringList{"Press OK to install USB drivers. Admin privileges will be required.",
                          "USB drivers installed successfully", "Drivers version: 1.4.30"}));
    QVERIFY(CheckDriverFiles(core.layout));
  }
};

}  // namespace kravo

QTEST_MAIN(kravo::MainWindowTest)
#include "main_test.moc"
