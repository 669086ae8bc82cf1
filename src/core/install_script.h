// The script that lays the bundled driver files into the system, and the
// routine that runs it as root.
#pragma once

#include <string>
#include <string_view>

#include "driver_layout.h"

namespace kravo {

// `word` as one POSIX shell word that the shell takes literally: in single
// quotes, each single quote inside written as '\''.
std::string ShellQuote(std::string_view word);

// The install script for the payload below `resources_dir`: one and-list of
// six steps (make both directories, copy the library, link it, copy both
// headers), each step running only when every step before it succeeded.
// Each file is copied to a temporary name beside its destination and then
// renamed over it, so a destination is either left as it was or replaced
// whole. Throws InvalidPathError when `resources_dir` holds a control
// character.
std::string ComposeInstallScript(const DriverLayout& layout, std::string_view resources_dir);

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
