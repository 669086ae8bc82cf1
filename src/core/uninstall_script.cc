#include "uninstall_script.h"

#include "install_script.h"
#include "quoting.h"

namespace kravo {

RootScript ComposeUninstall(const DriverLayout& layout) {
  std::string remove = "/bin/rm -f --";
  for (const InstalledPath& installed : kInstalledPaths) {
    remove.append(" ").append(ShellQuote(layout.*installed.path));
  }
  return RootScript{.name = "kravo-uninstall",
                    .body = ComposePrefixGuards(layout, kNothingRemoved) + " && " + remove,
                    .args = {}};
}

std::string ComposeUninstallScript(const DriverLayout& layout) {
  return RootCommandLine(ComposeUninstall(layout));
}

}  // namespace kravo
