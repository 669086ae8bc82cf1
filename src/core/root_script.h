// A script that root runs: its text, the words it takes as "$1"..., and the
// clean shell it runs in. Whatever started root's shell (the AppleScript
// runner, sudo) may have left anything in its environment: a PATH that leads
// to another user's programs, exported shell functions named like the
// commands. So the script's text only ever runs in /bin/sh started afresh with
// kRootShellEnvironment and nothing else, and names every command it runs by
// its absolute path.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kravo {

// The whole environment of root's shell.
inline constexpr std::array<std::string_view, 2> kRootShellEnvironment = {
    "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
    "LC_ALL=C",
};

struct RootScript {
  std::string name;               // the shell's $0, for its messages
  std::string body;               // the script itself
  std::vector<std::string> args;  // "$1", "$2", ...
};

// The one command line that runs `script` from any shell, for the runner:
//   exec /usr/bin/env -i PATH=... LC_ALL=C /bin/sh -c '<body>' '<name>' '<arg>'...
// Every word after -c is single-quoted, so nothing in the body or the
// arguments is read as shell syntax by the outer shell. exec is a special
// builtin, which no function imported by the outer shell can replace, and it
// is that shell's only command.
[[nodiscard]] std::string RootCommandLine(const RootScript& script);

// {"/bin/sh", "-c", body, name, args...}: what to start directly, with
// kRootShellEnvironment as the whole environment, when this process is
// already root.
[[nodiscard]] std::vector<std::string> RootShellArgv(const RootScript& script);

// kRootShellEnvironment as strings, for platform::RunProcessInEnvironment.
[[nodiscard]] std::vector<std::string> RootShellEnvironment();

}  // namespace kravo
