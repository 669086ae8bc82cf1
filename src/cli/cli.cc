#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/admin_runner.h"
#include "core/install_script.h"
#include "core/load_check.h"
#include "core/path.h"
#include "core/probe.h"
#include "core/sha256.h"
#include "core/uninstall_script.h"
#include "doctor.h"
#include "platform/host.h"
#include "platform/links.h"
#include "platform/subprocess.h"

namespace kravo {
namespace {

constexpr std::string_view kUsage =
    "usage: kravo-drivers status [--json]\n"
    "       kravo-drivers install [--force]\n"
    "       kravo-drivers uninstall\n"
    "       kravo-drivers doctor [--json | --report] [--app PATH]\n";

constexpr size_t kInstalledPathCount = kInstalledPaths.size();

using PathStates = std::array<PathState, kInstalledPathCount>;

PathStates ExamineAll(const DriverLayout& layout) {
  PathStates states;
  for (size_t i = 0; i < kInstalledPathCount; ++i) {
    states[i] = ExaminePath(layout.*kInstalledPaths[i].path);
  }
  return states;
}

// `text` on one line: control characters and DEL become \xNN.
std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      line += escaped;
    } else {
      line += c;
    }
  }
  return line;
}

std::string VersionText(const std::string& version) { return version.empty() ? "(none)" : version; }

int UsageError(std::string_view problem, std::ostream& err) {
  err << "kravo-drivers: " << problem << "\n" << kUsage;
  return kExitUsage;
}

// Runs `script` as root the way the context says, with the streams flushed
// first so that the script's output follows ours. Returns the exit status of
// the script, or of the runner that stood in for it.
int RunPrivileged(const std::string& script, const CliContext& context, std::ostream& out,
                  std::ostream& err) {
  out.flush();
  err.flush();
  switch (context.privilege) {
    case Privilege::kAlreadyRoot:
      return platform::RunProcess({"/bin/sh", "-c", script});
    case Privilege::kAskAdministrator:
      break;
  }
  return RunAsAdministratorForStatus(script, context.runner);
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

int Status(bool json, const CliContext& context, std::ostream& out) {
  const DriverLayout& layout = context.layout;
  const PathStates states = ExamineAll(layout);
  const bool present = CheckDriverFiles(layout);
  const std::string version = GetDriversVersion(layout);
  const LoadCheck load = CheckLoadWithoutRoot(layout);

  if (json) {
    nlohmann::ordered_json status = {
        {"present", present},
        {"version", version},
        {"loads", load.result == LoadCheck::Result::kSkipped
                      ? nlohmann::ordered_json(nullptr)
                      : nlohmann::ordered_json(load.result == LoadCheck::Result::kLoads)},
        {"loads_detail", load.detail},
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
    // Paths and link text may hold any byte; what is not UTF-8 becomes U+FFFD
    // instead of failing the whole report.
    out << status.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  } else {
    for (size_t i = 0; i < kInstalledPathCount; ++i) {
      const PathState& state = states[i];
      out << layout.*kInstalledPaths[i].path << ": " << PathKindName(state.kind);
      if (state.kind == PathKind::kLink) out << " -> " << state.target;
      if (state.kind == PathKind::kUnknown) out << " (" << state.error << ")";
      out << "\n";
    }
    out << "present: " << (present ? "yes" : "no") << "\n"
        << "version: " << VersionText(version) << "\n"
        << "loads: " << LoadText(load) << "\n";
  }
  return present ? kExitOk : kExitFailure;
}

int Install(bool force, const CliContext& context, std::ostream& out, std::ostream& err) {
  const DriverLayout& layout = context.layout;
  if (!force && CheckDriverFiles(layout)) {
    out << "drivers already present, version " << VersionText(GetDriversVersion(layout))
        << "; nothing done (--force installs anyway)\n";
    return kExitOk;
  }
  // Without a bundle the install script would copy from a relative "d2xx"
  // in whatever the working directory happens to be.
  if (context.resources_dir.empty()) {
    err << "kravo-drivers: install: not running from the app bundle, no payload to install\n";
    return kExitFailure;
  }
  std::string script;
  std::string payload;
  try {
    script = ComposeInstallScript(layout, context.resources_dir);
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

  const int status = RunPrivileged(script, context, out, err);
  if (status != 0) {
    err << "kravo-drivers: install failed: the install script did not complete (exit status "
        << status << ")\n";
    return kExitFailure;
  }
  if (!CheckDriverFiles(layout)) {
    err << "kravo-drivers: install failed: the driver files are not present afterwards\n";
    return kExitFailure;
  }
  out << "drivers present, version " << VersionText(GetDriversVersion(layout)) << "\n";
  return kExitOk;
}

int Uninstall(const CliContext& context, std::ostream& out, std::ostream& err) {
  const DriverLayout& layout = context.layout;
  const PathStates before = ExamineAll(layout);
  const bool anything = std::any_of(before.begin(), before.end(), [](const PathState& state) {
    return state.kind != PathKind::kNothing;
  });
  if (!anything) {
    out << "nothing to remove\n";
    return kExitOk;
  }

  // What is left afterwards is reported path by path, whatever the status.
  (void)RunPrivileged(ComposeUninstallScript(layout), context, out, err);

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

// `doctor [--json | --report] [--app PATH]`.
int Doctor(const std::vector<std::string>& args, const CliContext& context, std::ostream& out,
           std::ostream& err) {
  std::optional<DoctorFormat> format;
  std::optional<std::string> app;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--json" || arg == "--report") {
      const DoctorFormat wanted = arg == "--json" ? DoctorFormat::kJson : DoctorFormat::kReport;
      if (format == wanted) return UsageError("doctor: " + arg + " given twice", err);
      if (format) return UsageError("doctor: --json and --report exclude each other", err);
      format = wanted;
    } else if (arg == "--app") {
      if (app) return UsageError("doctor: --app given twice", err);
      if (i + 1 == args.size() || args[i + 1].empty()) {
        return UsageError("doctor: --app needs a path", err);
      }
      app = args[++i];
    } else {
      return UsageError("doctor: unexpected argument '" + OneLine(arg) + "'", err);
    }
  }
  DoctorInputs inputs = {.layout = context.layout};
  // Hints name this program by its full path, which pastes from anywhere.
  inputs.program = platform::ExecutablePath();
  if (inputs.program.empty()) inputs.program = "kravo-drivers";
  if (!context.resources_dir.empty()) {
    try {
      const std::string payload =
          CombinePath(context.resources_dir, context.layout.payload_dir_name);
      const auto digest = [&payload](const std::string& name) {
        return Sha256FileHex(CombinePath(payload, name)).value_or("");
      };
      inputs.payload_digests = {digest(context.layout.payload_header_name),
                                digest(context.layout.payload_types_header_name)};
    } catch (const InvalidPathError&) {
      // No digests: the headers are reported as not compared.
    }
  }
  if (app && !app->starts_with('/')) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) app = CombinePath(cwd, *app);
  }
  inputs.app = app;
  return RunDoctorCommand(format.value_or(DoctorFormat::kText), inputs, out);
}

}  // namespace

int RunCli(const std::vector<std::string>& args, const CliContext& context, std::ostream& out,
           std::ostream& err) {
  if (args.empty()) return UsageError("no command given", err);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return kExitOk;
  }

  const std::string& command = args[0];
  std::string_view option;  // the one option the command takes, if any
  if (command == "doctor") return Doctor(args, context, out, err);
  if (command == "status") {
    option = "--json";
  } else if (command == "install") {
    option = "--force";
  } else if (command != "uninstall") {
    return UsageError("unknown command '" + OneLine(command) + "'", err);
  }
  bool option_given = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (option.empty() || args[i] != option) {
      return UsageError(command + ": unexpected argument '" + OneLine(args[i]) + "'", err);
    }
    if (option_given) return UsageError(command + ": " + args[i] + " given twice", err);
    option_given = true;
  }

  if (command == "status") return Status(option_given, context, out);
  if (command == "install") return Install(option_given, context, out, err);
  return Uninstall(context, out, err);
}

}  // namespace kravo
