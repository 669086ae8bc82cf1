#include "uninstall_script.h"

#include "install_script.h"
#include "platform/digest.h"
#include "quoting.h"

namespace kravo {

RootScript ComposeUninstall(const DriverLayout& layout, const platform::RootCommands& commands) {
  std::string remove = "/bin/rm -f --";
  for (const InstalledPath& installed : kInstalledPaths) {
    remove.append(" ").append(ShellQuote(layout.*installed.path));
  }
  std::string body = ComposePrefixGuards(layout, kNothingRemoved) + " && ";
  if (layout.kind == LayoutKind::kLinux) {
    // The rule goes with the files. The drop-in goes only when it is the
    // install's own, byte for byte: an administrator may have laid one of
    // that name, or added to it. Then the loader's cache and udev's rules
    // are read again, whatever rm said, and the status is rm's first.
    const std::string drop_in = ShellQuote(layout.loader_drop_in);
    body += ComposeSystemDirGuards(layout, kNothingRemoved) + " && { " + remove + " " +
            ShellQuote(layout.udev_rule) + "; r=$?; if [ -f " + drop_in + " ] && [ ! -h " +
            drop_in + " ] && printf '%s  %s\\n' " +
            ShellQuote(platform::Sha256Hex(LoaderDropInText(layout))) + " " + drop_in + " | " +
            std::string(commands.sha256) + " -c --status; then /bin/rm -f -- " + drop_in +
            " || r=1; fi; " + ComposeLoaderCache(layout) + " || r=1; if [ -e " +
            ShellQuote(layout.udev_control) + " ]; then " + ComposeUdevReload(layout) +
            " || printf 'kravo: udev did not read its rules again\\n' >&2; fi; [ \"$r\" = 0 ]; }";
  } else {
    body += remove;
  }
  return RootScript{.name = "kravo-uninstall", .body = body, .args = {}};
}

std::string ComposeUninstallScript(const DriverLayout& layout) {
  return RootCommandLine(ComposeUninstall(layout));
}

}  // namespace kravo
