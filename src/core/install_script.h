// The script that lays the bundled driver files into the system, and the
// routine that runs it as root.
#pragma once

#include <string>
#include <string_view>

#include "driver_layout.h"

namespace kravo {

// The fixed part of the install script: everything but the three payload
// paths, which it takes as "$1" (library), "$2" (header) and "$3" (types
// header). It depends only on `layout`, never on where the app is kept.
//
// Run as root, it refuses to go on unless the layout's prefix directory is
// missing or a real directory owned by the running user that nobody else
// can write. Then it makes both install directories, copies the payload into
// a fresh private staging directory inside the prefix (links are copied as
// links, never followed), checks that each copy is a regular file, caps the
// modes (0755 through the umask; headers also lose any execute bit), creates
// the library link there, and renames the library, the link, the header and
// the types header into place, in that order: one mv for the library and its
// link, then, when both went, one for the headers. rename replaces a file or
// link at a destination without following it and refuses a directory, so a
// destination is either left as it was or replaced whole. The staging directory, and any left by a
// run that was killed, is removed at the end; the exit status is that of the first step that
// failed. Throws std::invalid_argument for a layout whose payload names differ from its
// destinations' names or whose directories do not nest as the fixed layout's do.
[[nodiscard]] std::string ComposeInstallBody(const DriverLayout& layout);

// The whole install script for the payload below `resources_dir`:
//   set -- <library> <header> <types header> && <ComposeInstallBody(layout)>
// with each payload path one single-quoted word, so nothing in the app's
// location is ever read as shell syntax. Throws InvalidPathError when
// `resources_dir` holds a control character.
[[nodiscard]] std::string ComposeInstallScript(const DriverLayout& layout,
                                               std::string_view resources_dir);

// Composes the install script for `layout` and `resources_dir` and runs it
// through RunAsAdministrator with `runner`. Does not read the outcome.
// Throws InvalidPathError before running anything when `resources_dir` holds
// a control character.
void InstallDrivers(const DriverLayout& layout, std::string_view resources_dir,
                    const std::string& runner);

// Installs the bundle's payload into the fixed layout with the platform's
// runner. Throws InvalidPathError as above.
void InstallDrivers();

}  // namespace kravo
