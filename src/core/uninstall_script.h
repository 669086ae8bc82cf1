// The script that takes away what the install script laid down.
#pragma once

#include <string>

#include "driver_layout.h"

namespace kravo {

// The uninstall script for `layout`: one `rm -f --` of exactly the four
// installed paths (library link, versioned library, header, types header),
// each quoted as one literal word. The directories are never removed. rm
// without -r refuses a directory at one of the paths, reports it and fails,
// but still removes the other paths; a symbolic link is removed itself,
// never what it points at. Removing a path that is not there succeeds.
[[nodiscard]] std::string ComposeUninstallScript(const DriverLayout& layout);

}  // namespace kravo
