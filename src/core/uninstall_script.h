// The script that takes away what the install script laid down.
#pragma once

#include <string>

#include "driver_layout.h"
#include "platform/root_shell.h"
#include "root_script.h"

namespace kravo {

// The uninstall script for `layout`, named "kravo-uninstall", taking no
// arguments, run in the clean shell of root_script.h. It starts with the
// install script's own guards, ComposePrefixGuards(layout, kNothingRemoved)
// (install_script.h): a prefix that is not root's, or a library or include
// directory that is a link, removes nothing and says so on standard error.
// Then one `/bin/rm -f --` of exactly the four installed paths (library
// link, versioned library, header, types header), each quoted as one literal
// word. The directories are never
// removed. rm without -r refuses a directory at one of the paths, reports it
// and fails, but still removes the other paths; a symbolic link is removed
// itself, never what it points at. Removing a path that is not there
// succeeds.
//
// The Linux layout adds ComposeSystemDirGuards(layout, kNothingRemoved) to
// the guards, removes the device rule with the four paths, and the loader
// drop-in only when it is a regular file holding exactly LoaderDropInText
// (checked with `commands`' digest command); then, whatever rm said, runs
// ldconfig -X and, where udev's control socket exists, udevadm control
// --reload within its time limit (a failure of that is a "kravo: " line, not
// a failed uninstall). The status is non-zero when a removal or ldconfig
// failed.
[[nodiscard]] RootScript ComposeUninstall(
    const DriverLayout& layout,
    const platform::RootCommands& commands = platform::HostRootCommands());

// RootCommandLine(ComposeUninstall(layout)), for the administrator runner.
[[nodiscard]] std::string ComposeUninstallScript(const DriverLayout& layout);

}  // namespace kravo
