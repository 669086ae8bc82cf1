// One install into `root`, either through the stand-in runner or straight
// in /bin/sh, so that `strace -f` can count the processes each way starts.
//   install_once runner|sh <resources dir> <root>
#include <cstdio>
#include <string_view>

#include "core/install_script.h"
#include "platform/subprocess.h"
#include "test_paths.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: install_once runner|sh RESOURCES ROOT\n");
    return 2;
  }
  const kravo::DriverLayout layout = kravo::DriverLayoutUnder(argv[3]);
  if (std::string_view(argv[1]) == "runner") {
    kravo::InstallDrivers(layout, argv[2], kravo::test_support::kStandinRunner);
  } else {
    (void)kravo::platform::RunProcess(
        {"/bin/sh", "-c", kravo::ComposeInstallScript(layout, argv[2])});
  }
  return 0;
}
