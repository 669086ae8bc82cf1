#include "uninstall_script.h"

#include "install_script.h"

namespace kravo {

std::string ComposeUninstallScript(const DriverLayout& layout) {
  std::string script = "rm -f --";
  for (const std::string* path :
       {&layout.library_link, &layout.versioned_library, &layout.header, &layout.types_header}) {
    script += " " + ShellQuote(*path);
  }
  return script;
}

}  // namespace kravo
