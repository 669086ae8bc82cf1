#include "main.h"

#include <QPushButton>

#include "click_dispatch.h"
#include "core/install_script.h"
#include "core/installed_version.h"
#include "core/path.h"
#include "core/probe.h"
#include "core/quoting.h"
#include "message_box.h"
#include "platform/host.h"
#include "ui_main.h"

namespace kravo {

TForm1* Form1 = nullptr;

InstalledView ViewInstalled(const DriverLayout& layout, const QueryRunner& runner) {
  const InstalledCheck check = CheckInstalledDrivers(layout, runner);
  // Files that could not be read for their digest are not known to be
  // broken: the rule for what is there stands.
  const bool in_place = (InstalledInPlace(check) || check.unverified) && !check.version.empty();
  return {.in_place = in_place,
          .version = check.version,
          .problem = in_place ? "" : InstalledProblem(check, BundledVersion(layout))};
}

DriverActions RealDriverActions() {
  // kravo-drivers lies beside the window's program in the bundle.
  const std::string here = platform::ExecutablePath();
  const std::string kravo_drivers =
      here.empty() ? "kravo-drivers" : std::string(ParentPath(here)) + "/kravo-drivers";
  return DriverActions{
      .check_driver_files = [] { return CheckDriverFiles(); },
      .installed = [kravo_drivers] { return ViewInstalled(FixedDriverLayout(), {kravo_drivers}); },
      .can_load_d2xx = [] { return CanLoadD2XX(); },
      .install_drivers = [] { return InstallDrivers(); },
      .doctor_command = ShellQuote(kravo_drivers) + " doctor",
  };
}

TForm1::TForm1(QWidget* parent) : TForm1(RealDriverActions(), nullptr, parent) {}

TForm1::TForm1(DriverActions actions, MessageBoxes* boxes, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), actions_(std::move(actions)) {
  if (boxes == nullptr) {
    own_boxes_ = std::make_unique<QtMessageBoxes>(this);
    boxes = own_boxes_.get();
  }
  boxes_ = boxes;

  ui_->setupUi(this);
  btnCkeckIfFileExists = ui_->btnCkeckIfFileExists;
  btnD2XXCanLoad = ui_->btnD2XXCanLoad;
  btnInstall = ui_->btnInstall;

  // A single border: close and minimise, no maximise; the size is fixed in
  // main.ui. Placed at the top left of the screen, not centred.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  setFixedSize(size());
  move(0, 0);

  ConnectClick(
      btnCkeckIfFileExists, [this](QObject* sender) { btnCkeckIfFileExistsClick(sender); },
      *boxes_);
  ConnectClick(
      btnD2XXCanLoad, [this](QObject* sender) { btnD2XXCanLoadClick(sender); }, *boxes_);
  ConnectClick(
      btnInstall, [this](QObject* sender) { btnInstallClick(sender); }, *boxes_);
}

TForm1::~TForm1() = default;

void TForm1::btnInstallClick(QObject* /*sender*/) {
  if (const InstalledView view = actions_.installed(); view.in_place) {
    boxes_->ShowMessage(QStringLiteral("USB drivers are already installed"));
    ShowVersion(view.version);
    return;
  }
  boxes_->ShowMessage(
      QStringLiteral("Press OK to install USB drivers. Admin privileges will be required."));
  const std::string reason = actions_.install_drivers();
  const InstalledView after = actions_.installed();
  if (after.in_place) {
    boxes_->ShowMessage(QStringLiteral("USB drivers installed successfully"));
    ShowVersion(after.version);
    return;
  }
  // What the program knows of the failure, and where to learn more.
  const std::string why = reason.empty() ? after.problem : reason;
  boxes_->ShowFailure(QString::fromStdString(why), QString::fromStdString(actions_.doctor_command));
}

void TForm1::btnCkeckIfFileExistsClick(QObject* /*sender*/) {
  boxes_->ShowMessage(actions_.check_driver_files() ? QStringLiteral("File Exists")
                                                    : QStringLiteral("Error"));
}

void TForm1::btnD2XXCanLoadClick(QObject* /*sender*/) {
  boxes_->ShowMessage(actions_.can_load_d2xx() ? QStringLiteral("D2XX can load")
                                               // "Errore", not "Error": kept deliberately,
                                               // the text this diagnostic has always shown.
                                               : QStringLiteral("Errore"));
}

// The version of the judgement just made, never an empty one.
void TForm1::ShowVersion(const std::string& version) {
  if (version.empty()) return;
  boxes_->ShowMessage(QStringLiteral("Drivers version: ") + QString::fromStdString(version));
}

}  // namespace kravo
