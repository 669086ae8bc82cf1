// What root's scripts run: the commands whose spelling differs between
// macOS's BSD userland and GNU coreutils, whether a directory carries an
// access control list, and what the administrator runner may be handed
// besides its fixed environment. One implementation per platform:
// root_shell-linux.cc and root_shell-mac.cc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kravo::platform {

// Commands of the install script, each an absolute path with its fixed
// options, ready to be followed by more words.
struct RootCommands {
  // Copies its sources into a directory, a link as a link and a special file
  // as a special file. macOS adds -X, so that no extended attribute (the
  // quarantine mark above all) travels with the copy.
  std::string_view copy;
  // Reads "<sha-256 hex>  <path>" lines on standard input; with "-c
  // --status" appended it prints nothing and succeeds only when every file
  // matches.
  std::string_view sha256;
};

inline constexpr RootCommands kMacRootCommands = {
    .copy = "/bin/cp -R -P -X",
    .sha256 = "/usr/bin/shasum -a 256",
};
inline constexpr RootCommands kLinuxRootCommands = {
    .copy = "/bin/cp -R -P",
    .sha256 = "/usr/bin/sha256sum",
};

// kMacRootCommands on macOS, kLinuxRootCommands elsewhere.
[[nodiscard]] const RootCommands& HostRootCommands();

// True when `path` itself (a link is not followed) carries an access control
// list that can grant anyone more than its mode bits show: on macOS any
// "allow" entry of an extended ACL, inherited ones included; on Linux any
// named user or group entry, or a default ACL. False when there is none, when
// the file system has no ACLs, or when `path` is missing. `error` is set, and
// true returned, when the list exists but cannot be read.
[[nodiscard]] bool AclMayGrantMore(const std::string& path, std::string* error);

// The command, as a user pastes it after `sudo`, that removes every ACL
// entry of the directory named after it, leaving the mode bits: "chmod -N"
// on macOS, "setfacl -b" on Linux (which also removes a default ACL).
[[nodiscard]] const char* RemoveAclCommand();

// Entries ("NAME=value") of this process's environment that the osascript
// runner gets beside the fixed environment it starts with
// (core/admin_runner.h); pkexec gets none. macOS: none; the runner is the
// system's osascript.
// Linux: OSASCRIPT_PROMPT when it is set and not empty, the program that the
// stand-in runner runs in place of its password prompt (the stand-in then
// runs the script with the caller's own rights, so the variable grants
// nothing).
[[nodiscard]] std::vector<std::string> AdministratorRunnerHooks();

}  // namespace kravo::platform
