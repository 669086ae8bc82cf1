#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "command.h"
#include "doctor.h"
#include "help.h"
#include "installer_commands.h"
#include "one_line.h"
#include "output_buffer.h"
#include "query.h"

namespace kravo::cli {

namespace {

// The item of `items` called `name`; nullptr when there is none.
template <typename Named>
const Named* FindByName(const std::vector<Named>& items, std::string_view name) {
  const auto it = std::find_if(items.begin(), items.end(),
                               [name](const Named& item) { return item.name == name; });
  return it == items.end() ? nullptr : &*it;
}

}  // namespace

// The command table: every command with its options, its help and its exit
// statuses. The parser, the usage, `help` and `help COMMAND` all read it.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {
          .name = "status",
          .summary = "show what is installed, beside the version the app carries",
          .description =
              "Shows what is at each of the four installed paths, whether the drivers count as\n"
              "present, the installed version beside the bundled one, whether the library\n"
              "loads (as root: checked as another user) and, for the bundled version, whether\n"
              "its files are byte for byte the bundled ones. Changes nothing.",
          .options = {{"--json", "", "one JSON object on one line"}},
          .exits = {{kExitOk,
                     "the bundled version is installed and intact, or a newer one whose library\n"
                     "     loads (or whose load could not be checked)"},
                    {kExitFailure,
                     "it is not: missing, incomplete, not intact, older, or a newer one that\n"
                     "     does not load; the reason is one line on stderr"},
                    {kExitTrouble, "a path cannot be examined"}},
          .run = StatusCommand,
      },
      {
          .name = "install",
          .summary = "install the bundled drivers; keeps the same or a newer version",
          .description =
              "Installs the bundled drivers into /usr/local/lib and /usr/local/include when\n"
              "they are missing or older, when the library link names nothing or a library\n"
              "outside /usr/local/lib, or when a regular file stands where the link belongs;\n"
              "repairs the bundled version when its files are not the bundled bytes.\n"
              "Leaves the bundled version intact and a newer version alone. Run as root it\n"
              "asks nothing; otherwise it asks for an administrator password once.",
          .options = {{"--force", "", "install even when the same or a newer version is there"}},
          .exits = {{kExitOk,
                     "the bundled version, intact, or a newer one left alone, is in place"},
                    {kExitFailure,
                     "nothing was installed: cancelled prompt, failed script, unusable payload"}},
          .run = InstallCommand,
      },
      {
          .name = "uninstall",
          .summary = "remove the installed driver files",
          .description =
              "Removes the library link, the versioned library and both headers, never a\n"
              "directory. Asks for an administrator password once unless run as root, and not\n"
              "at all when there is nothing to remove.",
          .exits = {{kExitOk, "none of the four paths is left"},
                    {kExitFailure, "a path is left; each is named on stderr"}},
          .run = UninstallCommand,
      },
      {
          .name = "doctor",
          .operand = "CHECK",
          .operand_repeats = true,
          .summary = "check why D2XX may fail and how to fix it; changes nothing",
          .description =
              "Checks the installed files and link, the library's architecture, whether it\n"
              "loads and which version it reports, permissions, quarantine, the USB devices\n"
              "and the serial drivers that hold them, other copies of the library, and\n"
              "the app's own payload, and prints the fix for each problem and a verdict. With\n"
              "--app, also whether that program (an .app bundle or a Mach-O file) can load the\n"
              "library; a file that is no macOS program is a usage error. CHECK ids: only\n"
              "those and what they need. Needs no root; changes nothing.",
          .options = {{"--json", "", "the checks as one JSON object on one line"},
                      {"--report", "", "a Markdown report to paste into a support request"},
                      {"--app", "PATH", "also check that the program at PATH can load the library"},
                      {"--list-checks", "", "list the checks"}},
          .exclusive = {{"--json", "--report"}, {"--list-checks", "--app"}},
          .exits = {{kExitOk, "no check failed (warnings are allowed)"},
                    {kExitFailure, "a check failed"}},
          .run = DoctorCommand,
      },
      {
          .name = "help",
          .operand = "COMMAND",
          .summary = "the commands, or one command's options and exit statuses",
          .description = "Describes the commands, or COMMAND with its options and exit statuses.",
          .exits = {{kExitOk, "the help was printed"}},
          .run = HelpCommand,
      },
      {
          .name = "version",
          .summary = "the program's version and the version of the drivers it carries",
          .description =
              "Prints the program's version and the version of the drivers the app carries,\n"
              "from the payload's file name; nothing is loaded.",
          .exits = {{kExitOk, "the versions were printed"}},
          .run = VersionCommand,
      },
  };
  return commands;
}

const Command* FindCommand(std::string_view name) { return FindByName(Commands(), name); }

const Option* FindOption(const Command& command, std::string_view name) {
  return FindByName(command.options, name);
}

namespace {

// Parses `args` (the command's name first) and runs the command.
int Dispatch(const std::vector<std::string>& args, const CliContext& context, std::ostream& out,
             std::ostream& err) {
  if (args.empty()) return UsageError("no command given", err);
  std::string_view name = args[0];
  if (name == "--help" || name == "-h") name = "help";
  if (name == "--version" || name == "-V") name = "version";
  const Command* command = FindCommand(name);
  if (command == nullptr) return UsageError("unknown command '" + OneLine(args[0]) + "'", err);

  Invocation in{.context = context, .out = out, .err = err};
  const std::string prefix = std::string(command->name) + ": ";
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out << CommandHelp(*command);
      return kExitOk;
    }
    if (arg.starts_with("-") && arg != "-") {
      const size_t equals = arg.find('=');
      const std::string_view given = std::string_view(arg).substr(0, equals);
      const Option* option = FindOption(*command, given);
      if (option == nullptr)
        return UsageError(prefix + "unknown option '" + OneLine(arg) + "'", err);
      if (in.options.contains(option->name)) {
        return UsageError(prefix + std::string(option->name) + " given twice", err);
      }
      std::string value;
      if (option->value.empty()) {
        if (equals != std::string::npos) {
          return UsageError(prefix + std::string(option->name) + " takes no value", err);
        }
      } else if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      }
      if (!option->value.empty() && value.empty()) {
        return UsageError(
            prefix + std::string(option->name) + " needs " + std::string(option->value), err);
      }
      in.options.emplace(option->name, std::move(value));
      continue;
    }
    if (command->operand.empty() || (!in.operands.empty() && !command->operand_repeats)) {
      return UsageError(prefix + "unexpected argument '" + OneLine(arg) + "'", err);
    }
    if (in.operands.empty()) in.operand = arg;
    in.operands.push_back(arg);
  }
  for (const auto& [a, b] : command->exclusive) {
    if (in.Has(a) && in.Has(b)) {
      return UsageError(prefix + std::string(a) + " and " + std::string(b) + " exclude each other",
                        err);
    }
  }
  return command->run(in);
}

}  // namespace
}  // namespace kravo::cli

namespace kravo {

int RunCli(const std::vector<std::string>& args, const CliContext& context, std::ostream& out,
           std::ostream& err) {
  if (!args.empty() && args[0] == kQueryCommand) return RunQueryCommand(args, err);
  const int status = cli::Dispatch(args, context, out, err);
  // As GNU tools do: output that never arrived is a failure, whatever the
  // command did. A write that failed earlier leaves errno stale, so only a
  // failure seen by this flush gives a reason.
  errno = 0;
  out.flush();
  if (!out) {
    int error = errno;
    // A write that failed before this flush is named by the buffer that saw it.
    if (const auto* buffer = dynamic_cast<const FdOutputBuffer*>(out.rdbuf());
        buffer != nullptr && buffer->error() != 0) {
      error = buffer->error();
    }
    err << "kravo-drivers: write error" << (error != 0 ? ": " : "")
        << (error != 0 ? std::strerror(error) : "") << "\n";
    return kExitTrouble;
  }
  return status;
}

}  // namespace kravo
