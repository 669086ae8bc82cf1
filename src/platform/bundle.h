// What the program asks of the application bundle it runs from.
// One implementation per platform: bundle-mac.mm and bundle-linux.cc.
#pragma once

#include <string>

namespace kravo::platform {

// The running application bundle's resources directory as UTF-8, or the
// empty string when the bundle reports none. Never fails otherwise. As
// NSBundle has it: <app>/Contents/Resources for a program in
// <app>/Contents/MacOS, and the program's own directory for one that lies
// loose, such as the copy in the installer package's Scripts folder.
[[nodiscard]] std::string GetResourcesPath();

// Path of the AppleScript runner that runs a script with administrator
// privileges: "/usr/bin/osascript" on macOS, the stand-in runner next to the
// executable elsewhere. The file may be missing; starting it then fails.
[[nodiscard]] std::string AdministratorRunnerPath();

}  // namespace kravo::platform
