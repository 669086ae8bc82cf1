// The installer's commands: `status`, `install` and `uninstall`, on the
// core's one judgement of the installed drivers (CheckInstalledDrivers) and
// its scripts. What each prints and gives is in cli.h, under RunCli.
#pragma once

#include "command.h"

namespace kravo::cli {

// `status [--json]`: what is at each of the four installed paths, the
// installed and the bundled version, whether the library loads (as root,
// only in a child that has given up root) and whose library the bundle
// carries. Changes nothing. kExitOk when the drivers are in place,
// kExitFailure with one line on `err` naming why not, kExitTrouble when a
// path cannot be examined.
[[nodiscard]] int StatusCommand(const Invocation& in);

// `install [--force]`: runs the install script as root, the way the context
// says, unless the bundled version intact or a newer one is there and
// --force is not given. Checks the payload and the prefix before any prompt.
// kExitOk only when the bundled version is in place afterwards; every
// failure is kExitFailure with one line on `err`.
[[nodiscard]] int InstallCommand(const Invocation& in);

// `uninstall`: runs the uninstall script as root when any of the four paths
// holds something, after the prefix check install makes; reports each path
// removed on `out` and each left on `err`. kExitOk when none is left. The
// Linux layout's device rule counts as a fifth path; its loader drop-in
// counts as something to remove and is reported when it went, but left
// where it is not the install's own (the script's decision), without error.
[[nodiscard]] int UninstallCommand(const Invocation& in);

}  // namespace kravo::cli
