// The command table's types: each command of kravo-drivers with its options,
// its help and its exit statuses, and one parsed command line. The table, the
// parser and the dispatcher are in cli.cc; each command's body is in the file
// of its group (installer_commands.h, doctor.h, help.h).
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context.h"

namespace kravo::cli {

struct Invocation;

// A command's body: what it prints and its exit status.
using Handler = int (*)(const Invocation&);

struct Option {
  std::string_view name;   // "--json"
  std::string_view value;  // what it takes, such as "PATH"; "" for a flag
  std::string_view help;   // one line
  bool hidden = false;     // accepted, never listed
};

struct ExitStatus {
  int code;
  std::string_view meaning;
};

struct Command {
  std::string_view name;
  std::string_view operand = {};  // the one operand it takes, such as "COMMAND"; "" for none
  bool operand_repeats = false;   // the operand may be given any number of times
  std::string_view summary;       // one line for the list of commands
  std::string_view description;
  std::vector<Option> options = {};
  // Pairs of options that exclude each other.
  std::vector<std::pair<std::string_view, std::string_view>> exclusive = {};
  std::vector<ExitStatus> exits;  // besides usage errors and a failed write
  Handler run;
  bool hidden = false;  // accepted, never listed
};

// One parsed command line.
struct Invocation {
  std::map<std::string_view, std::string> options = {};  // name -> value ("" for a flag)
  std::string operand = {};                              // the first operand
  std::vector<std::string> operands = {};                // every operand, in order
  const CliContext& context;
  std::ostream& out;
  std::ostream& err;

  bool Has(std::string_view option) const { return options.contains(option); }
};

// Every command in the order the usage lists them, hidden ones included.
[[nodiscard]] const std::vector<Command>& Commands();

// The command called `name`, hidden or not; nullptr when there is none.
[[nodiscard]] const Command* FindCommand(std::string_view name);

// `command`'s option called `name`, hidden or not; nullptr when it has none.
[[nodiscard]] const Option* FindOption(const Command& command, std::string_view name);

}  // namespace kravo::cli
