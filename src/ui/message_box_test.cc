// The real message boxes under Qt's offscreen platform: what the user and a
// screen reader get, and that each call returns only after OK.
#include "message_box.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "modal_box_test_util.h"

namespace kravo {
namespace {

// What a box looked like while it was up.
struct SeenBox {
  QString title;
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  QString informative;
  Qt::TextFormat informative_format = Qt::AutoText;
  // The informative text's label: how wide it is, and the width of the
  // widest line it must show unbroken.
  int informative_width = 0;
  int last_line_width = 0;
  int box_width = 0;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::WindowModality modality = Qt::NonModal;
  QList<QAbstractButton*> buttons;
  bool ok_is_default = false;
  QString accessible_name;
  QString accessible_description;
  QWidget* parent = nullptr;
};

SeenBox Inspect(QMessageBox* box) {
  SeenBox seen;
  seen.title = box->windowTitle();
  seen.text = box->text();
  seen.format = box->textFormat();
  seen.informative = box->informativeText();
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    seen.informative_format = label->textFormat();
    seen.informative_width = label->contentsRect().width();
    seen.last_line_width =
        label->fontMetrics().horizontalAdvance(seen.informative.split(u'\n').last());
  }
  seen.box_width = box->width();
  seen.icon = box->icon();
  seen.modality = box->windowModality();
  seen.buttons = box->buttons();
  seen.ok_is_default = box->defaultButton() != nullptr &&
                       box->defaultButton() == box->button(QMessageBox::Ok) &&
                       box->buttons().size() == 1;
  seen.accessible_name = QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name);
  seen.accessible_description =
      QAccessible::queryAccessibleInterface(box)->text(QAccessible::Description);
  seen.parent = box->parentWidget();
  return seen;
}

// Shows `show` and answers the one box it brings up; `seen` is what the box
// showed, `boxes` how many came up.
void ShowAndAnswer(const std::function<void()>& show, SeenBox* seen, int* boxes) {
  test_support::ModalBoxAnswerer answerer([seen](QMessageBox* box) { *seen = Inspect(box); });
  show();
  *boxes = answerer.answered();
}

}  // namespace

class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void showMessage_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("modality");
    QTest::newRow("sheet on the active window") << "USB drivers are already installed"
                                                << "active" << int(Qt::WindowModal);
    QTest::newRow("no window") << "Drivers version: 1.4.30"
                               << "none" << int(Qt::ApplicationModal);
    QTest::newRow("window not active") << "Drivers version: "
                                       << "hidden" << int(Qt::ApplicationModal);
    QTest::newRow("markup is shown as it is") << "<b>Error</b> &amp; <i>x</i>"
                                              << "active" << int(Qt::WindowModal);
    QTest::newRow("empty") << ""
                           << "active" << int(Qt::WindowModal);
  }

  void showMessage() {
    QFETCH(QString, message);
    QFETCH(QString, parent);
    QFETCH(int, modality);

    QWidget window;
    if (parent == "active") {
      window.show();
      window.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    QWidget* owner = parent == "none" ? nullptr : &window;

    SeenBox seen;
    int boxes = 0;
    ShowAndAnswer([&] { ShowMessage(message, owner); }, &seen, &boxes);

    QCOMPARE(boxes, 1);  // and ShowMessage waited for it
    QCOMPARE(seen.title, QString());
    QCOMPARE(seen.text, message);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(int(seen.modality), modality);
    QCOMPARE(seen.buttons.size(), 1);
    QVERIFY(seen.ok_is_default);
    QCOMPARE(seen.accessible_name, message);
    QCOMPARE(seen.parent, owner);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  // The one box for a failed or refused install: "Error" as title and
  // message, the reason and the doctor command below, the command on one
  // line however long the app's path, within the screen.
  void failureBox_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("fits");
    QTest::newRow("the app where it belongs")
        << "cancelled at the administrator prompt; nothing was installed"
        << "'/Applications/KRAVO USB drivers.app/Contents/MacOS/kravo-drivers' doctor" << true;
    QTest::newRow("a short path") << "the drivers are not installed"
                                  << "'/A/kravo-drivers' doctor" << true;
    QTest::newRow("markup is shown as it is")
        << "/bin/mv: cannot overwrite directory '<b>x</b>' with non-directory"
        << "'/Users/me/Downloads/<i>KRAVO</i> USB drivers.app/Contents/MacOS/kravo-drivers' doctor"
        << true;
    // Wider than any screen: the box stays on the screen, the line breaks.
    QTest::newRow("longer than the screen")
        << "the drivers are not installed"
        << "'/" + QString("very long folder name ").repeated(40) + "/kravo-drivers' doctor"
        << false;
  }

  void failureBox() {
    QFETCH(QString, reason);
    QFETCH(QString, command);
    QFETCH(bool, fits);
    QWidget window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    SeenBox seen;
    int boxes = 0;
    ShowAndAnswer([&] { ShowFailureBox(reason, command, &window); }, &seen, &boxes);

    QCOMPARE(boxes, 1);
    const QString informative =
        reason + "\nFor the cause and its fix, run in Terminal:\n" + command;
    QCOMPARE(seen.title, QStringLiteral("Error"));
    QCOMPARE(seen.text, QStringLiteral("Error"));
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.informative, informative);
    QCOMPARE(seen.informative_format, Qt::PlainText);
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.modality, Qt::WindowModal);
    QCOMPARE(seen.buttons.size(), 1);
    QVERIFY(seen.ok_is_default);
    QCOMPARE(seen.parent, &window);
    // Heard as "Error", then why and what to run.
    QCOMPARE(seen.accessible_name, QStringLiteral("Error"));
    QCOMPARE(seen.accessible_description, informative);
    const int command_width = seen.last_line_width;
    if (fits) {
      QVERIFY2(seen.informative_width >= command_width,
               qPrintable(QString("label %1 px, command %2 px")
                              .arg(seen.informative_width)
                              .arg(command_width)));
    } else {
      QVERIFY(seen.informative_width < command_width);
    }
    QVERIFY(seen.box_width <= window.screen()->availableGeometry().width());
  }

  void errorBox() {
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QString text = QStringLiteral("Invalid characters in path\n[/tmp/a\nb <b>].");

    SeenBox seen;
    int boxes = 0;
    ShowAndAnswer([&] { ShowErrorBox(text, &window); }, &seen, &boxes);

    QCOMPARE(boxes, 1);
    QCOMPARE(seen.title, QStringLiteral("Error"));
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.modality, Qt::ApplicationModal);
    QCOMPARE(seen.buttons.size(), 1);
    QVERIFY(seen.ok_is_default);
    // Announced by its title, with the message as its description.
    QCOMPARE(seen.accessible_name, QStringLiteral("Error"));
    QCOMPARE(seen.accessible_description, text);
  }
};

}  // namespace kravo

QTEST_MAIN(kravo::MessageBoxTest)
#include "message_box_test.moc"
