#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <compare>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "core/admin_runner.h"
#include "core/child_query.h"
#include "core/install_script.h"
#include "core/installed_version.h"
#include "core/load_check.h"
#include "core/path.h"
#include "core/probe.h"
#include "core/root_script.h"
#include "core/uninstall_script.h"
#include "core/version.h"
#include "doctor.h"
#include "doctor/app.h"
#include "one_line.h"
#include "output_buffer.h"
#include "platform/host.h"
#include "platform/links.h"
#include "platform/subprocess.h"
#include "query.h"

namespace kravo {
namespace {

constexpr size_t kInstalledPathCount = kInstalledPaths.size();

using PathStates = std::array<PathState, kInstalledPathCount>;

PathStates ExamineAll(const DriverLayout& layout) {
  PathStates states;
  for (size_t i = 0; i < kInstalledPathCount; ++i) {
    states[i] = ExaminePath(layout.*kInstalledPaths[i].path);
  }
  return states;
}

std::string VersionText(const std::string& version) { return version.empty() ? "(none)" : version; }

// ---------------------------------------------------------------------------
// The command table: every command with its options, its help and its exit
// statuses. The parser, the usage, `help` and `help COMMAND` all read it.

struct Invocation;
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
  std::string operand = {};
  const CliContext& context;
  std::ostream& out;
  std::ostream& err;

  bool Has(std::string_view option) const { return options.contains(option); }
};

const std::vector<Command>& Commands();

const Command* FindCommand(std::string_view name) {
  const auto& commands = Commands();
  const auto it = std::find_if(commands.begin(), commands.end(),
                               [name](const Command& command) { return command.name == name; });
  return it == commands.end() ? nullptr : &*it;
}

const Option* FindOption(const Command& command, std::string_view name) {
  const auto it = std::find_if(command.options.begin(), command.options.end(),
                               [name](const Option& option) { return option.name == name; });
  return it == command.options.end() ? nullptr : &*it;
}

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
  if (!command.operand.empty()) text += " [" + std::string(command.operand) + "]";
  return text;
}

std::string Usage() {
  std::string text;
  for (const Command& command : Commands()) {
    if (command.hidden) continue;
    text += (text.empty() ? "usage: kravo-drivers " : "       kravo-drivers ") + Synopsis(command) +
            "\n";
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

// ---------------------------------------------------------------------------
// The commands.

// How a privileged script ended.
struct PrivilegedRun {
  int status = 0;
  bool cancelled = false;  // the administrator prompt was dismissed
};

// What a script or the runner wrote to its standard error, passed on to
// `err` line by line through OneLine: only the line breaks are kept, so that
// a name cp or the runner prints (which another user may have chosen) cannot
// move the cursor, rewrite a line or forge one. A last line without a line
// break gets one.
void PassOnLines(std::string_view text, std::ostream& err) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    err << OneLine(text.substr(0, end)) << "\n";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Runs `script` as root the way the context says, with the streams flushed
// first so that the script's output follows ours. Already root, this process
// starts root's clean shell itself, with nothing of its own environment;
// otherwise the runner gets the one command line that starts it. Either
// way the error output is captured and passed on to `err` by PassOnLines.
PrivilegedRun RunPrivileged(const RootScript& script, const CliContext& context, std::ostream& out,
                            std::ostream& err) {
  out.flush();
  err.flush();
  switch (context.privilege) {
    case Privilege::kAlreadyRoot: {
      const platform::ErrorCapture run =
          platform::RunProcessCapturingErrors(RootShellArgv(script), RootShellEnvironment());
      PassOnLines(run.error_output, err);
      return {.status = run.status};
    }
    case Privilege::kAskAdministrator:
      break;
  }
  const AdministratorRun run = RunAsAdministratorReporting(RootCommandLine(script), context.runner);
  PassOnLines(run.messages, err);
  return {.status = run.status, .cancelled = run.cancelled};
}

// "yes", "no" or "skipped", and for a check run as root, whom it ran as or
// why it was skipped.
std::string LoadText(const LoadCheck& check) {
  std::string text = check.result == LoadCheck::Result::kLoads         ? "yes"
                     : check.result == LoadCheck::Result::kDoesNotLoad ? "no"
                                                                       : "skipped";
  if (check.result == LoadCheck::Result::kSkipped) return text + " (" + check.detail + ")";
  if (!check.detail.empty()) text += " (checked as " + check.detail + ")";
  return text;
}

// Why `status` does not count the drivers as in place, as one line; "" when
// it does: the bundled version intact, or a newer one that loads wherever
// the load could be checked.
std::string StatusProblem(const InstalledCheck& installed, const LoadCheck& load,
                          const std::string& bundled) {
  switch (installed.state) {
    case InstalledDrivers::kSame:
      if (installed.intact) return "";
      break;
    case InstalledDrivers::kNewer:
      if (load.result != LoadCheck::Result::kDoesNotLoad) return "";
      return installed.version + ", newer than the bundled " + bundled + ", does not load" +
             (load.detail.empty() ? "" : " (checked as " + load.detail + ")");
    case InstalledDrivers::kOlder:
      return installed.version + " is older than the bundled " + bundled;
    case InstalledDrivers::kMissing:
    case InstalledDrivers::kBroken:
      break;
  }
  return InstalledProblem(installed, bundled);
}

int Status(const Invocation& in) {
  const DriverLayout& layout = in.context.layout;
  std::ostream& out = in.out;
  const PathStates states = ExamineAll(layout);
  const bool present = CheckDriverFiles(layout);
  const InstalledCheck installed = CheckInstalledDrivers(layout, in.context.query);
  const std::string bundled = BundledVersion(layout);
  const LoadCheck load = CheckLoadWithoutRoot(layout, in.context.query);
  const std::string problem = StatusProblem(installed, load, bundled);

  if (in.Has("--json")) {
    nlohmann::ordered_json status = {
        {"present", present},
        {"version", installed.version},
        {"bundled_version", bundled},
        {"loads", load.result == LoadCheck::Result::kSkipped
                      ? nlohmann::ordered_json(nullptr)
                      : nlohmann::ordered_json(load.result == LoadCheck::Result::kLoads)},
        {"loads_detail", load.detail},
        {"payload", PayloadKindName(in.context.payload.kind)},
    };
    nlohmann::ordered_json paths = nlohmann::ordered_json::object();
    for (size_t i = 0; i < kInstalledPathCount; ++i) {
      const PathState& state = states[i];
      paths[std::string(kInstalledPaths[i].key)] = {
          {"path", layout.*kInstalledPaths[i].path},
          {"kind", PathKindName(state.kind)},
          {"target", state.kind == PathKind::kLink ? nlohmann::ordered_json(state.target)
                                                   : nlohmann::ordered_json(nullptr)},
      };
    }
    status["paths"] = std::move(paths);
    status["intact"] = installed.state == InstalledDrivers::kSame
                           ? nlohmann::ordered_json(installed.intact)
                           : nlohmann::ordered_json(nullptr);
    status["problem"] =
        problem.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(problem);
    // Paths and link text may hold any byte; what is not UTF-8 becomes U+FFFD
    // instead of failing the whole report.
    out << status.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  } else {
    for (size_t i = 0; i < kInstalledPathCount; ++i) {
      const PathState& state = states[i];
      out << OneLine(layout.*kInstalledPaths[i].path) << ": " << PathKindName(state.kind);
      if (state.kind == PathKind::kLink) out << " -> " << OneLine(state.target);
      if (state.kind == PathKind::kUnknown) out << " (" << OneLine(state.error) << ")";
      out << "\n";
    }
    out << "present: " << (present ? "yes" : "no") << "\n"
        << "version: " << OneLine(VersionText(installed.version)) << "\n"
        << "bundled version: " << bundled << "\n"
        << "loads: " << OneLine(LoadText(load)) << "\n";
    if (installed.state == InstalledDrivers::kSame) {
      out << "intact: " << (installed.intact ? "yes" : "no") << "\n";
    }
    if (in.context.payload.kind == PayloadKind::kStandin) {
      out << "payload: " << kStandinPayloadNotice << "\n";
      // Intact, the installed library is the bundled one, whose digest is
      // known: no second read.
      const bool standin =
          installed.intact
              ? layout.payload_library_sha256 == in.context.payload.standin_library_sha256
              : InstalledLibraryIsStandin(layout.versioned_library, in.context.payload,
                                          in.context.query);
      if (standin) {
        out << "installed library: " << kInstalledStandinNotice << "\n";
      }
    }
  }
  if (!problem.empty()) in.err << "kravo-drivers: status: " << OneLine(problem) << "\n";
  if (installed.unexaminable ||
      std::any_of(states.begin(), states.end(),
                  [](const PathState& state) { return state.kind == PathKind::kUnknown; })) {
    return kExitTrouble;
  }
  return problem.empty() ? kExitOk : kExitFailure;
}

int Install(const Invocation& in) {
  const CliContext& context = in.context;
  const DriverLayout& layout = context.layout;
  std::ostream& out = in.out;
  std::ostream& err = in.err;
  const std::string bundled = BundledVersion(layout);
  const InstalledCheck before = CheckInstalledDrivers(layout, context.query);
  if (!in.Has("--force") && BundledVersionOrNewer(before)) {
    out << OneLine(before.version) << " already present";
    if (before.state == InstalledDrivers::kNewer) out << ", newer than the bundled " << bundled;
    out << "; nothing done\n";
    return kExitOk;
  }
  // Without a bundle the install script would copy from a relative "d2xx"
  // in whatever the working directory happens to be.
  if (context.resources_dir.empty()) {
    err << "kravo-drivers: install: not running from the app bundle, no payload to install\n";
    return kExitFailure;
  }
  RootScript script;
  std::string payload;
  try {
    script = ComposeInstall(layout, context.resources_dir);
    payload = CombinePath(context.resources_dir, layout.payload_dir_name);
  } catch (const InvalidPathError&) {
    err << "kravo-drivers: install: invalid characters in the app's path: "
        << OneLine(context.resources_dir) << "\n";
    return kExitFailure;
  }
  // The script refuses anything but regular files too; checking here first
  // names the culprit and spares a prompt.
  for (const std::string* name : {&layout.payload_library_name, &layout.payload_header_name,
                                  &layout.payload_types_header_name}) {
    const std::string file = CombinePath(payload, *name);
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0) {
      err << "kravo-drivers: install: payload file missing: " << OneLine(file) << "\n";
      return kExitFailure;
    }
    if (!S_ISREG(st.st_mode)) {
      err << "kravo-drivers: install: payload entry is not a regular file: " << OneLine(file)
          << "\n";
      return kExitFailure;
    }
  }

  // Whoever can change the prefix could swap lib or include for a link while
  // root writes below them; the script checks the rest.
  if (const std::string problem = PrefixProblem(layout); !problem.empty()) {
    err << "kravo-drivers: install: " << OneLine(problem) << "\n";
    return kExitFailure;
  }

  const PrivilegedRun run = RunPrivileged(script, context, out, err);
  if (run.cancelled) {
    err << "kravo-drivers: cancelled at the administrator prompt; nothing was installed\n";
    return kExitFailure;
  }
  if (run.status != 0) {
    err << "kravo-drivers: install failed: the install script did not complete (exit status "
        << run.status << ")\n";
    return kExitFailure;
  }
  // The script itself checked the copies it put in place against the
  // build's digests; a file that could not be read for its digest here (as
  // root, by the unprivileged child) does not undo that.
  const InstalledCheck after = CheckInstalledDrivers(layout, context.query);
  if (after.state != InstalledDrivers::kSame || !(after.intact || after.unverified)) {
    const std::string problem = InstalledProblem(after, bundled);
    err << "kravo-drivers: install failed: " << bundled << " is not in place afterwards"
        << (problem.empty() ? "" : ": " + OneLine(problem)) << "\n";
    return kExitFailure;
  }
  const auto order = CompareVersions(before.version, bundled);
  if (before.state == InstalledDrivers::kSame && !before.intact && !before.unverified) {
    out << "repaired " << bundled << "\n";
  } else if (before.version.empty() || (order && std::is_eq(*order))) {
    out << "installed " << bundled << "\n";
  } else {
    out << "replaced " << OneLine(before.version) << " with " << bundled << "\n";
  }
  return kExitOk;
}

int Uninstall(const Invocation& in) {
  const DriverLayout& layout = in.context.layout;
  std::ostream& out = in.out;
  std::ostream& err = in.err;
  const PathStates before = ExamineAll(layout);
  const bool anything = std::any_of(before.begin(), before.end(), [](const PathState& state) {
    return state.kind != PathKind::kNothing;
  });
  if (!anything) {
    out << "nothing to remove\n";
    return kExitOk;
  }

  // The install's own refusal, before any prompt: whoever can change the
  // prefix could swap lib or include for a link to another folder while root
  // removes below them.
  if (const std::string problem = PrefixProblem(layout, kNothingRemoved); !problem.empty()) {
    err << "kravo-drivers: uninstall: " << OneLine(problem) << "\n";
    return kExitFailure;
  }

  // What is left afterwards is reported path by path, whatever the status.
  (void)RunPrivileged(ComposeUninstall(layout), in.context, out, err);

  const PathStates after = ExamineAll(layout);
  int left = 0;
  for (size_t i = 0; i < kInstalledPathCount; ++i) {
    const std::string& path = layout.*kInstalledPaths[i].path;
    if (after[i].kind == PathKind::kNothing) {
      if (before[i].kind != PathKind::kNothing) out << "removed " << path << "\n";
    } else {
      err << "kravo-drivers: uninstall: not removed: " << path << " ("
          << PathKindName(after[i].kind) << ")\n";
      ++left;
    }
  }
  return left == 0 ? kExitOk : kExitFailure;
}

int Doctor(const Invocation& in) {
  const DriverLayout& layout = in.context.layout;
  DoctorInputs inputs = {
      .layout = layout, .runner = in.context.query, .payload = in.context.payload};
  if (in.Has("--app")) {
    std::string app = in.options.at("--app");
    if (app.empty()) return UsageError("doctor: --app needs a path", in.err);
    if (!app.starts_with('/')) {
      // Resolved from the working directory, never from "/" in its place.
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) == nullptr) {
        return UsageError("doctor: --app " + OneLine(app) +
                              ": a relative path, and the working directory cannot be read (" +
                              std::strerror(errno) + "); give the full path",
                          in.err);
      }
      app = CombinePath(cwd, app);
    }
    // Judging a file that is no program would fail every app check for a
    // reason that is the argument's.
    const AppAnalysis analysis = AnalyzeApp(app, in.context.query);
    if (analysis.image.problem == kNotMachO || analysis.image.problem == kTooShortForMachO ||
        analysis.image.problem == kNotARegularFile) {
      return UsageError("doctor: " + OneLine(app) + " is not a macOS program", in.err);
    }
    inputs.app = app;
  }
  inputs.resources_dir = in.context.resources_dir;
  // Hints name this program by its full path, which pastes from anywhere.
  inputs.program = platform::ExecutablePath();
  if (inputs.program.empty()) inputs.program = "kravo-drivers";
  // The headers the build bundled, by the digests it recorded.
  inputs.payload_digests = {layout.payload_header_sha256, layout.payload_types_header_sha256};
  const DoctorFormat format = in.Has("--json")     ? DoctorFormat::kJson
                              : in.Has("--report") ? DoctorFormat::kReport
                                                   : DoctorFormat::kText;
  return RunDoctorCommand(format, inputs, in.out);
}

int Help(const Invocation& in) {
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

int Version(const Invocation& in) {
  in.out << "kravo-drivers " << kProgramVersion << "\n"
         << "bundled drivers: libftd2xx " << BundledVersion(in.context.layout);
  if (in.context.payload.kind == PayloadKind::kStandin) in.out << "; " << kStandinPayloadNotice;
  in.out << "\n";
  return kExitOk;
}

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
          .run = Status,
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
          .run = Install,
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
          .run = Uninstall,
      },
      {
          .name = "doctor",
          .summary = "check why D2XX may fail and how to fix it; changes nothing",
          .description =
              "Checks the installed files and link, the library's architecture, whether it\n"
              "loads and which version it reports, permissions, quarantine, the USB devices\n"
              "and the serial drivers that hold them, other copies of the library, and\n"
              "the app's own payload, and prints the fix for each problem and a verdict. With\n"
              "--app, also whether that program (an .app bundle or a Mach-O file) can load the\n"
              "library; a file that is no macOS program is a usage error. Needs no root;\n"
              "changes nothing.",
          .options = {{"--json", "", "the checks as one JSON object on one line"},
                      {"--report", "", "a Markdown report to paste into a support request"},
                      {"--app", "PATH",
                       "also check that the program at PATH can load the library"}},
          .exclusive = {{"--json", "--report"}},
          .exits = {{kExitOk, "no check failed (warnings are allowed)"},
                    {kExitFailure, "a check failed"}},
          .run = Doctor,
      },
      {
          .name = "help",
          .operand = "COMMAND",
          .summary = "the commands, or one command's options and exit statuses",
          .description = "Describes the commands, or COMMAND with its options and exit statuses.",
          .exits = {{kExitOk, "the help was printed"}},
          .run = Help,
      },
      {
          .name = "version",
          .summary = "the program's version and the version of the drivers it carries",
          .description =
              "Prints the program's version and the version of the drivers the app carries,\n"
              "from the payload's file name; nothing is loaded.",
          .exits = {{kExitOk, "the versions were printed"}},
          .run = Version,
      },
  };
  return commands;
}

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
    if (command->operand.empty() || !in.operand.empty()) {
      return UsageError(prefix + "unexpected argument '" + OneLine(arg) + "'", err);
    }
    in.operand = arg;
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

int RunCli(const std::vector<std::string>& args, const CliContext& context, std::ostream& out,
           std::ostream& err) {
  if (!args.empty() && args[0] == kQueryCommand) return RunQueryCommand(args, err);
  const int status = Dispatch(args, context, out, err);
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
