#include "uninstall_script.h"

#include "quoting.h"

namespace kravo {

RootScript ComposeUninstall(const DriverLayout& layout) {
  std::string body = "/bin/rm -f --";
  for (const InstalledPath& installed : kInstalledPaths) {
    body.append(" ").append(ShellQuote(layout.*installed.path));
  }
  return RootScript{.name = "kravo-uninstall", .body = body, .args = {}};
}

std::string ComposeUninstallScript(const DriverLayout& layout) {
  return RootCommandLine(ComposeUninstall(layout));
}

}  // namespace kravo
