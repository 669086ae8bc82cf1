#include "application.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/quoting.h"
#include "main.h"
#include "platform/display.h"
#include "platform/host.h"

namespace kravo {
namespace {

constexpr const char kNoDisplay[] = "No display to open the window on: ";

// What to do instead, naming this program by its absolute path, quoted for
// the shell, so that it works from any working directory.
std::string DisplayAdvice() {
  std::string program = platform::ExecutablePath();
  if (program.empty()) program = "KRAVO USB drivers.app/Contents/MacOS/kravo-usb-drivers";
  return "Start it from a desktop session, or on a virtual X server with\n  xvfb-run -a " +
         ShellQuote(program);
}

// Made before Qt starts: the handler that prints it must not allocate much.
std::string display_advice;

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt ends the process in its platform plugin when there is no display;
// say instead what to do about it.
void CheckForDisplay(int argc, char** argv) {
  if (!platform::WindowNeedsDisplayVariable()) return;
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "-platform") return;
  }
  throw std::runtime_error(std::string(kNoDisplay) +
                           "neither DISPLAY nor WAYLAND_DISPLAY is set.\n" + display_advice);
}

QtMessageHandler qt_handler = nullptr;

// Passes Qt's messages on, except the fatal one that Qt sends when its
// platform plugin cannot open the display (DISPLAY names a server that is
// not there, or QT_QPA_PLATFORM asks for one that cannot start): instead of
// Qt's abort, the advice and the status of a failed start-up.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
  if (type != QtFatalMsg) {
    if (qt_handler != nullptr) qt_handler(type, context, message);
    return;
  }
  const char* display = std::getenv("DISPLAY");
  const std::string where = display != nullptr && *display != '\0'
                                ? "DISPLAY is " + std::string(display)
                                : std::string("DISPLAY is not set");
  std::fprintf(stderr, "%sthe window system did not start (%s).\n%s\n", kNoDisplay, where.c_str(),
               display_advice.c_str());
  std::fflush(stderr);
  std::_Exit(kStartupErrorStatus);
}

// Builds the application object; a display that cannot be opened ends the
// process as a failed start-up (see StartupMessageHandler).
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
  qt_handler = qInstallMessageHandler(StartupMessageHandler);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(qt_handler);
  return app;
}

}  // namespace

int RunApplication(int& argc, char** argv) {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<TForm1> form;
  try {
    display_advice = DisplayAdvice();
    CheckForDisplay(argc, argv);
    app = MakeApplication(argc, argv);
    form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->show();
  } catch (const std::exception& error) {
    Form1 = nullptr;
    std::fprintf(stderr, "%s\n", error.what());
    return kStartupErrorStatus;
  } catch (...) {
    Form1 = nullptr;
    std::fprintf(stderr, "Unknown error during start-up\n");
    return kStartupErrorStatus;
  }
  const int status = QApplication::exec();
  Form1 = nullptr;
  return status;
}

}  // namespace kravo
