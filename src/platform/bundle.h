// What the program asks of the application bundle it runs from.
// One implementation per platform: bundle-mac.mm and bundle-linux.cc.
#pragma once

#include <optional>
#include <string>

namespace kravo::platform {

// The running application bundle's resources directory as UTF-8, or the
// empty string when the bundle reports none. Never fails otherwise. As
// NSBundle has it: <app>/Contents/Resources for a program in
// <app>/Contents/MacOS, and the program's own directory for one that lies
// loose, such as the copy in the installer package's Scripts folder.
[[nodiscard]] std::string GetResourcesPath();

// Path of the AppleScript runner that runs a script with administrator
// privileges, the macos layout's runner (core/admin_runner.h):
// "/usr/bin/osascript" on macOS, the stand-in runner next to the executable
// elsewhere. The file may be missing; starting it then fails.
[[nodiscard]] std::string AdministratorRunnerPath();

// The executable of the application bundle at `bundle` (a directory such as
// "/Applications/X.app") as its Contents/Info.plist names it in
// CFBundleExecutable. macOS asks NSBundle; elsewhere the XML property list is
// read, and a binary one is reported as unreadable. nullopt, with `error`
// set, when the bundle names no executable. The file itself may be missing.
[[nodiscard]] std::optional<std::string> BundleExecutablePath(const std::string& bundle,
                                                              std::string& error);

}  // namespace kravo::platform
