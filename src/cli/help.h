// The usage, `help`, `COMMAND --help` and `version`: text made from the
// command table (command.h).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "command.h"

namespace kravo::cli {

// "usage: kravo-drivers ..." with one line per listed command, each line
// ending in a line break.
[[nodiscard]] std::string Usage();

// `command`'s help: its synopsis, its description, its listed options and
// `--help`, and its exit statuses with the usage error and the failed write
// that every command shares.
[[nodiscard]] std::string CommandHelp(const Command& command);

// Prints "kravo-drivers: <problem>" and the usage to `err`; gives kExitUsage.
// `problem` is printed as it is: text from the command line goes through
// OneLine first.
int UsageError(std::string_view problem, std::ostream& err);

// `help`: every listed command with its summary, the options and exit
// statuses every command shares, and what the program installs where; or,
// given an operand, that command's CommandHelp. An operand that names no
// listed command is a usage error.
[[nodiscard]] int HelpCommand(const Invocation& in);

// `version`: the program's version and the bundled drivers' version, from the
// payload's file name, with the stand-in notice for a stand-in build. Loads
// nothing; kExitOk.
[[nodiscard]] int VersionCommand(const Invocation& in);

}  // namespace kravo::cli
