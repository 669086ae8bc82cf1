#include "main.h"

#include <QPushButton>

#include "click_dispatch.h"
#include "core/install_script.h"
#include "core/probe.h"
#include "message_box.h"
#include "ui_main.h"

namespace kravo {

TForm1* Form1 = nullptr;

DriverActions RealDriverActions() {
  return DriverActions{
      .check_driver_files = [] { return CheckDriverFiles(); },
      .get_drivers_version = [] { return GetDriversVersion(); },
      .can_load_d2xx = [] { return CanLoadD2XX(); },
      .install_drivers = [] { InstallDrivers(); },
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
  if (actions_.check_driver_files()) {
    boxes_->ShowMessage(QStringLiteral("USB drivers are already installed"));
    ShowVersion();
    return;
  }
  boxes_->ShowMessage(
      QStringLiteral("Press OK to install USB drivers. Admin privileges will be required."));
  actions_.install_drivers();
  if (actions_.check_driver_files()) {
    boxes_->ShowMessage(QStringLiteral("USB drivers installed successfully"));
    ShowVersion();
  } else {
    boxes_->ShowMessage(QStringLiteral("Error"));
  }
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

// The version is read afresh for every version message.
void TForm1::ShowVersion() {
  boxes_->ShowMessage(QStringLiteral("Drivers version: ") +
                      QString::fromStdString(actions_.get_drivers_version()));
}

}  // namespace kravo
