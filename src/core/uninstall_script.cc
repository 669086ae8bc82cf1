#include "uninstall_script.h"

#include "quoting.h"

namespace kravo {

std::string ComposeUninstallScript(const DriverLayout& layout) {
  std::string script = "rm -f --";
  for (const InstalledPath& installed : kInstalledPaths) {
    script += " " + ShellQuote(layout.*installed.path);
  }
  return script;
}

}  // namespace kravo
