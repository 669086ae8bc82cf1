// The window as the program builds it, with its default actions on the real
// probe and installer, against the real /usr/local paths in a private mount
// namespace with a tmpfs over /usr/local. This program runs from a bundle of
// its own (Wiring test.app) that holds the stand-in runner and the payload,
// so that Install finds them as the app does. Needs root; skipped otherwise.
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>

#include "core/driver_layout.h"
#include "main.h"
#include "modal_box_test_util.h"
#include "platform/bundle.h"
#include "support/test_support.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;

const DriverLayout& Fixed() { return FixedDriverLayout(); }

std::string BundlePayload(const std::string& name) {
  return platform::GetResourcesPath() + "/" + Fixed().payload_dir_name + "/" + name;
}

// The library where it belongs, under its versioned name.
void PlaceLibrary() {
  fs::create_directories(Fixed().library_dir);
  fs::copy_file(BundlePayload("libftd2xx.1.4.30.dylib"), Fixed().versioned_library);
}

void PlaceHeaders() {
  test_support::WriteFile(Fixed().header, "/* header */\n");
  test_support::WriteFile(Fixed().types_header, "/* types */\n");
}

// The texts of the real boxes that clicking `button` brings up, each
// answered with Return.
QStringList ClickAndRead(QPushButton* button) {
  QStringList shown;
  test_support::ModalBoxAnswerer answerer([&shown](QMessageBox* box) { shown << box->text(); });
  button->click();
  return shown;
}

}  // namespace

class MainWiringTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string why_not = test_support::EnterPrivateUsrLocal();
    if (!why_not.empty())
      QSKIP(qPrintable(QString::fromStdString("private /usr/local unavailable: " + why_not)));
    QVERIFY2(!platform::GetResourcesPath().empty(), "this test must run from its bundle");
  }

  void init() {
    for (const char* entry : {"lib", "include"}) fs::remove_all(std::string("/usr/local/") + entry);
  }

  // The two hidden diagnostics, in the states that tell them apart.
  void diagnostics_data() {
    QTest::addColumn<std::function<void()>>("make");
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("load");
    QTest::newRow("files present, no link to load") << std::function<void()>([] {
      PlaceLibrary();
      PlaceHeaders();
    }) << "File Exists"
                                                    << "Errore";
    QTest::newRow("the library loads, no headers") << std::function<void()>([] {
      PlaceLibrary();
      test_support::MakeSymlink(Fixed().versioned_library, Fixed().library_link);
    }) << "Error"
                                                   << "D2XX can load";
  }

  void diagnostics() {
    QFETCH(std::function<void()>, make);
    QFETCH(QString, files);
    QFETCH(QString, load);
    make();
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.btnCkeckIfFileExists->isHidden());
    QVERIFY(form.btnD2XXCanLoad->isHidden());
    QCOMPARE(ClickAndRead(form.btnCkeckIfFileExists), QStringList{files});
    QCOMPARE(ClickAndRead(form.btnD2XXCanLoad), QStringList{load});
  }

  void install() {
    test_support::ScopedEnv approve("OSASCRIPT_PROMPT", "/bin/true");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(ClickAndRead(form.btnInstall),
             (QStringList{"Press OK to install USB drivers. Admin privileges will be required.",
                          "USB drivers installed successfully", "Drivers version: 1.4.30"}));
    QCOMPARE(test_support::ReadFile(Fixed().versioned_library),
             test_support::ReadFile(BundlePayload("libftd2xx.1.4.30.dylib")));
    QCOMPARE(test_support::ReadFile(Fixed().header),
             test_support::ReadFile(BundlePayload("ftd2xx.h")));
    QCOMPARE(test_support::ReadFile(Fixed().types_header),
             test_support::ReadFile(BundlePayload("WinTypes.h")));
    QCOMPARE(test_support::LinkText(Fixed().library_link), Fixed().versioned_library);
    QCOMPARE(ClickAndRead(form.btnInstall),
             (QStringList{"USB drivers are already installed", "Drivers version: 1.4.30"}));
  }
};

}  // namespace kravo

QTEST_MAIN(kravo::MainWiringTest)
#include "main_wiring_test.moc"
