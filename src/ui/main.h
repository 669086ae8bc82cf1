// The window module: the application's one window, TForm1, and its click
// handlers, which turn the probe and the installer into a short dialogue of
// modal messages.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/child_query.h"
#include "core/driver_layout.h"

class QPushButton;

namespace Ui {
class TForm1;
}

namespace kravo {

class MessageBoxes;

// What the window makes of the installed drivers (core's one judgement).
struct InstalledView {
  // Nothing to do: the bundled version intact, or a complete install of
  // another version (InstalledInPlace).
  bool in_place = false;
  std::string version;  // the installed version; "" when there is none
  std::string problem;  // what is wrong, one line (InstalledProblem); "" when in place
};

// What the window asks of the system. Each is called afresh on every use.
struct DriverActions {
  std::function<bool()> check_driver_files;  // are the driver files present?
  std::function<InstalledView()> installed;  // what is installed, judged
  std::function<bool()> can_load_d2xx;       // does the library load?
  // Runs the install; gives "" or why it did not install, one line (a
  // refusal before the prompt, a cancelled prompt, the script's reason, the
  // last line the runner or a command printed). May throw InvalidPathError.
  std::function<std::string()> install_drivers;
  // The command that explains a failure: the bundle's kravo-drivers doctor,
  // quoted for the shell.
  std::string doctor_command = "kravo-drivers doctor";
};

// The window's InstalledView of `layout`: CheckInstalledDrivers as this
// process's user (as root, hashing in `runner`'s unprivileged child).
InstalledView ViewInstalled(const DriverLayout& layout, const QueryRunner& runner);

// The actions on the real system with the fixed layout: CheckDriverFiles(),
// ViewInstalled(), CanLoadD2XX(), InstallDrivers(), and the kravo-drivers
// beside this program.
DriverActions RealDriverActions();

// The main window, built from main.ui: caption "KRAVO USB drivers", a fixed
// 240x68 client area at the top left, close and minimise but no maximise,
// and the install button. The two diagnostic buttons are hidden.
// Kept deliberately: the names TForm1 and Form1 (and the buttons' names
// below) are the ones the stored window layout, main.ui, gives them; the
// layout, the tests and the accessibility tree that screen readers and the
// end-to-end run read know the window by them. Do not rename them.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // The window on the real system, with real message boxes.
  explicit TForm1(QWidget* parent = nullptr);
  // The window on `actions`, showing its messages through `boxes` (which
  // must outlive it), or through real message boxes when `boxes` is null.
  TForm1(DriverActions actions, MessageBoxes* boxes, QWidget* parent = nullptr);
  ~TForm1() override;

  // The install dialogue: for an install in place (InstalledView), "USB
  // drivers are already installed" and the version; otherwise (nothing
  // there, a missing or dangling link, the bundled version's files not the
  // bundled bytes) a notice, the privileged install, and then either "USB
  // drivers installed successfully" and the version, or the one failure box
  // (MessageBoxes::ShowFailure): "Error", the reason, and the doctor
  // command. An install refused before the prompt ends in the same box.
  // Never a version message without a version. Errors from the installer
  // leave it (ConnectClick reports them).
  void btnInstallClick(QObject* sender);
  // "File Exists" when the driver files are present, otherwise "Error".
  void btnCkeckIfFileExistsClick(QObject* sender);
  // "D2XX can load" when the library loads, otherwise "Errore" (kept
  // deliberately: the text the users of this diagnostic have always seen).
  void btnD2XXCanLoadClick(QObject* sender);

  // Spelled "Ckeck" on purpose: the stored window layout and its users know
  // the button by exactly this name. Do not correct it.
  QPushButton* btnCkeckIfFileExists;
  QPushButton* btnD2XXCanLoad;
  QPushButton* btnInstall;

 private:
  void ShowVersion(const std::string& version);

  std::unique_ptr<Ui::TForm1> ui_;
  DriverActions actions_;
  std::unique_ptr<MessageBoxes> own_boxes_;
  MessageBoxes* boxes_;
};

// The application's window while the event loop runs; null otherwise.
// Named as the stored window layout names the window; kept deliberately.
extern TForm1* Form1;

}  // namespace kravo
