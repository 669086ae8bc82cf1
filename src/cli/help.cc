#include "help.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/installed_version.h"
#include "core/payload_origin.h"
#include "core/version.h"
#include "one_line.h"

namespace kravo::cli {
namespace {

// "status [--json]", "doctor [--json | --report] [--app PATH]".
std::string Synopsis(const Command& command) {
  std::string text(command.name);
  std::vector<std::string_view> done;
  const auto usage = [](const Option& option) {
    std::string word(option.name);
    if (!option.value.empty()) word += " " + std::string(option.value);
    return word;
  };
  for (const Option& option : command.options) {
    if (option.hidden || std::find(done.begin(), done.end(), option.name) != done.end()) continue;
    text += " [" + usage(option);
    for (const auto& [a, b] : command.exclusive) {
      if (a != option.name && b != option.name) continue;
      const Option* other = FindOption(command, a == option.name ? b : a);
      if (other == nullptr || other->hidden) continue;
      text += " | " + usage(*other);
      done.push_back(other->name);
    }
    text += "]";
  }
  if (!command.operand.empty()) {
    text += " [" + std::string(command.operand) + (command.operand_repeats ? "..." : "") + "]";
  }
  return text;
}

// Two columns: `left` padded to `width`, then `right`.
std::string Row(std::string_view left, size_t width, std::string_view right) {
  std::string line = "  " + std::string(left);
  line.resize(std::max(line.size() + 2, width + 4), ' ');
  return line + std::string(right) + "\n";
}

std::string GeneralHelp(const DriverLayout& layout) {
  std::string text = Usage();
  text += "\nInstalls FTDI's D2XX driver files (libftd2xx " + BundledVersion(layout) + ", " +
          layout.payload_header_name + ", " + layout.payload_types_header_name +
          "),\nwhich the KRAVO USB drivers app carries, into " + layout.library_dir + " and\n" +
          layout.include_dir +
          ", and tells what is installed and why D2XX may fail.\n\ncommands:\n";
  for (const Command& command : Commands()) {
    if (!command.hidden) text += Row(command.name, 9, command.summary);
  }
  text += "\noptions:\n" +
          Row("-h, --help", 13, "this help; after a command, that command's help") +
          Row("-V, --version", 13, "the same as `version`") + "\nexit statuses:\n" +
          Row("0", 1, "done (each command's help says what that means)") +
          Row("1", 1, "not done; the reason is one line on stderr") + Row("2", 1, "usage error") +
          Row("3", 1, "a path cannot be examined (status), or the output could not be written") +
          "\nRun 'kravo-drivers help COMMAND' for a command's options and exit statuses.\n";
  return text;
}

}  // namespace

std::string Usage() {
  std::string text;
  for (const Command& command : Commands()) {
    if (command.hidden) continue;
    text += (text.empty() ? "usage: kravo-drivers " : "       kravo-drivers ") + Synopsis(command) +
            "\n";
  }
  return text;
}

std::string CommandHelp(const Command& command) {
  std::string text = "usage: kravo-drivers " + Synopsis(command) + "\n\n" +
                     std::string(command.description) + "\n\noptions:\n";
  size_t width = std::string_view("-h, --help").size();
  for (const Option& option : command.options) {
    if (!option.hidden) width = std::max(width, option.name.size() + 1 + option.value.size());
  }
  for (const Option& option : command.options) {
    if (option.hidden) continue;
    std::string left(option.name);
    if (!option.value.empty()) left += " " + std::string(option.value);
    text += Row(left, width, option.help);
  }
  text += Row("-h, --help", width, "this help");
  text += "\nexit statuses:\n";
  std::string trouble;
  for (const ExitStatus& status : command.exits) {
    if (status.code == kExitTrouble) {
      trouble = std::string(status.meaning) + ", or ";
    } else {
      text += Row(std::to_string(status.code), 1, status.meaning);
    }
  }
  text += Row(std::to_string(kExitUsage), 1, "usage error");
  trouble += "the output could not be written";
  text += Row(std::to_string(kExitTrouble), 1, trouble);
  return text;
}

int UsageError(std::string_view problem, std::ostream& err) {
  err << "kravo-drivers: " << problem << "\n" << Usage();
  return kExitUsage;
}

int HelpCommand(const Invocation& in) {
  if (in.operand.empty()) {
    in.out << GeneralHelp(in.context.layout);
    return kExitOk;
  }
  const Command* command = FindCommand(in.operand);
  if (command == nullptr || command->hidden) {
    return UsageError("help: unknown command '" + OneLine(in.operand) + "'", in.err);
  }
  in.out << CommandHelp(*command);
  return kExitOk;
}

int VersionCommand(const Invocation& in) {
  in.out << "kravo-drivers " << kProgramVersion << "\n"
         << "bundled drivers: libftd2xx " << BundledVersion(in.context.layout);
  if (in.context.payload.kind == PayloadKind::kStandin) in.out << "; " << kStandinPayloadNotice;
  in.out << "\n";
  return kExitOk;
}

}  // namespace kravo::cli
