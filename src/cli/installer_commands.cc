#include "installer_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <compare>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/admin_runner.h"
#include "core/install_script.h"
#include "core/installed_version.h"
#include "core/load_check.h"
#include "core/loader_check.h"
#include "core/path.h"
#include "core/probe.h"
#include "core/root_script.h"
#include "core/uninstall_script.h"
#include "one_line.h"
#include "platform/subprocess.h"

namespace kravo::cli {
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

// How a privileged script ended.
struct PrivilegedRun {
  int status = 0;
  bool cancelled = false;           // the administrator prompt was dismissed
  std::string prompt_failure = {};  // why pkexec showed no prompt (AdministratorRun)
  std::string messages;             // the error output, as captured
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
// otherwise the runner starts it, after its prompt (AdministratorArgv). Either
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
      return {.status = run.status, .messages = run.error_output};
    }
    case Privilege::kAskAdministrator:
      break;
  }
  const AdministratorRun run =
      RunAsAdministratorReporting(script, {.kind = context.runner_kind, .path = context.runner});
  PassOnLines(run.messages, err);
  return {.status = run.status,
          .cancelled = run.cancelled,
          .prompt_failure = run.prompt_failure,
          .messages = run.messages};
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

// "finds libftd2xx.so", or why not: what the loader gives a program that
// names the library by its bare name, and for a check run as root whom it
// ran as.
std::string LoaderText(const LoaderCheck& check) {
  using Result = LoaderCheck::Result;
  const std::string as = check.ran_as.empty() ? "" : " (checked as " + check.ran_as + ")";
  switch (check.result) {
    case Result::kFinds:
      return "finds " + check.name + as;
    case Result::kFindsOther:
      return "does not find " + check.name + ": it leads to " +
             (check.found.empty() ? "another file" : check.found) + ", not to " + check.installed +
             as;
    case Result::kNotFound:
      return "does not find " + check.name + ": " + check.detail + as;
    case Result::kSkipped:
      break;
  }
  return "skipped (" + check.detail + ")";
}

// Why `status` does not count the drivers as in place, as one line; "" when
// it does: the bundled version intact, or a newer one whose header does not
// show that it cannot load here and that loads wherever the load could be
// checked.
std::string StatusProblem(const InstalledCheck& installed, const LoadCheck& load,
                          const std::string& bundled) {
  // Another version whose header shows it cannot load here: the core's
  // reason, which the window, install and doctor give too.
  if ((installed.state == InstalledDrivers::kNewer ||
       installed.state == InstalledDrivers::kOlder) &&
      !installed.problems.empty()) {
    return InstalledProblem(installed, bundled);
  }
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

}  // namespace

int StatusCommand(const Invocation& in) {
  const DriverLayout& layout = in.context.layout;
  std::ostream& out = in.out;
  const PathStates states = ExamineAll(layout);
  const bool present = CheckDriverFiles(layout);
  const InstalledCheck installed = CheckInstalledDrivers(layout, in.context.query);
  const std::string bundled = BundledVersion(layout);
  const LoadCheck load = CheckLoadWithoutRoot(layout, in.context.query);
  const std::string problem = StatusProblem(installed, load, bundled);
  // FTDI's Linux layout: whether programs get the library by its bare name.
  std::optional<LoaderCheck> loader;
  if (layout.kind == LayoutKind::kLinux) {
    if (load.result == LoadCheck::Result::kLoads) {
      loader =
          CheckLoaderFindsLibrary(layout, ExpectedLibrary(layout, installed), in.context.query);
    } else {
      loader = LoaderCheck{};
      loader->name = std::string(BaseName(layout.library_link));
      loader->detail = load.result == LoadCheck::Result::kSkipped ? "the load was not checked"
                                                                  : "the library does not load";
    }
  }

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
    if (loader) {
      status["loader"] =
          loader->result == LoaderCheck::Result::kSkipped
              ? nlohmann::ordered_json(nullptr)
              : nlohmann::ordered_json(loader->result == LoaderCheck::Result::kFinds);
      status["loader_detail"] = LoaderText(*loader);
    }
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
    if (loader) out << "loader: " << OneLine(LoaderText(*loader)) << "\n";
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
              : InstalledLibraryIsStandin(InstalledLibraryFile(layout), in.context.payload,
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

int InstallCommand(const Invocation& in) {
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

  // What can be known before the prompt is refused before it, in the
  // window's words: a prefix whoever can change could swap lib or include for
  // a link while root writes below them, a lib or include that is not a
  // real directory, and a payload library this system's glibc cannot load.
  // The script checks the folders again, and the rest.
  if (const std::string refusal = InstallRefusal(layout, context.resources_dir, context.query);
      !refusal.empty()) {
    err << "kravo-drivers: install: " << OneLine(refusal) << "\n";
    return kExitFailure;
  }

  const PrivilegedRun run = RunPrivileged(script, context, out, err);
  if (run.cancelled || !run.prompt_failure.empty()) {
    // The window's words for it.
    err << "kravo-drivers: "
        << InstallFailureReason(run.status, run.cancelled, run.messages, run.prompt_failure)
        << "\n";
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

int UninstallCommand(const Invocation& in) {
  const DriverLayout& layout = in.context.layout;
  std::ostream& out = in.out;
  std::ostream& err = in.err;
  const PathStates before = ExamineAll(layout);
  // The Linux layout's device rule goes like the four files; its loader
  // drop-in only when it is the install's own, which the script decides.
  const bool linux_layout = layout.kind == LayoutKind::kLinux;
  const PathKind rule_before =
      linux_layout ? ExaminePath(layout.udev_rule).kind : PathKind::kNothing;
  const PathKind drop_in_before =
      linux_layout ? ExaminePath(layout.loader_drop_in).kind : PathKind::kNothing;
  const bool anything =
      std::any_of(before.begin(), before.end(),
                  [](const PathState& state) { return state.kind != PathKind::kNothing; }) ||
      rule_before != PathKind::kNothing || drop_in_before != PathKind::kNothing;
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
  if (linux_layout) {
    const PathKind rule_after = ExaminePath(layout.udev_rule).kind;
    if (rule_after == PathKind::kNothing) {
      if (rule_before != PathKind::kNothing) out << "removed " << layout.udev_rule << "\n";
    } else {
      err << "kravo-drivers: uninstall: not removed: " << layout.udev_rule << " ("
          << PathKindName(rule_after) << ")\n";
      ++left;
    }
    if (drop_in_before != PathKind::kNothing &&
        ExaminePath(layout.loader_drop_in).kind == PathKind::kNothing) {
      out << "removed " << layout.loader_drop_in << "\n";
    }
  }
  return left == 0 ? kExitOk : kExitFailure;
}

}  // namespace kravo::cli
