#include "application.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "main.h"

namespace kravo {
namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt ends the process in its platform plugin when there is no display;
// say instead what to do about it.
void CheckForDisplay(int argc, char** argv) {
#if defined(__APPLE__)
  (void)argc;
  (void)argv;
#else
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "-platform") return;
  }
  throw std::runtime_error(
      "No display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
      "Start it from a desktop session, or on a virtual X server with\n"
      "  xvfb-run -a \"KRAVO USB drivers.app/Contents/MacOS/kravo-usb-drivers\"");
#endif
}

}  // namespace

int RunApplication(int& argc, char** argv) {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<TForm1> form;
  try {
    CheckForDisplay(argc, argv);
    app = std::make_unique<QApplication>(argc, argv);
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
