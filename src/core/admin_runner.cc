#include "admin_runner.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "platform/bundle.h"
#include "platform/root_shell.h"
#include "platform/subprocess.h"
#include "quoting.h"

namespace kravo {

std::string AdministratorShellSource(std::string_view script) {
  return "do shell script " + AppleScriptStringLiteral(script) + " with administrator privileges";
}

namespace {

// PATH, then HOME, USER and LOGNAME from the user database.
std::vector<std::string> UserEnvironment() {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  // The reentrant form: the window's process has threads of its own.
  struct passwd entry {};
  struct passwd* user = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user != nullptr) {
    environment.push_back(std::string("HOME=") + user->pw_dir);
    environment.push_back(std::string("USER=") + user->pw_name);
    environment.push_back(std::string("LOGNAME=") + user->pw_name);
  }
  return environment;
}

// The lines pkexec prints, before it exits with kPkexecRefused, when it could
// show no prompt or polkit refused the request.
constexpr std::array<std::string_view, 5> kPkexecRefusals = {
    "Error executing command as another user: ",
    "Error creating textual authentication agent: ",
    "Error registering local authentication agent: ",
    "Error checking for authorization ",
    "Error getting authority: ",
};

// The first line of `messages` for which `matches` holds, or "".
template <typename Matches>
std::string_view FirstLine(std::string_view messages, Matches matches) {
  while (!messages.empty()) {
    const size_t end = messages.find('\n');
    const std::string_view line = messages.substr(0, end);
    if (matches(line)) return line;
    if (end == std::string_view::npos) break;
    messages.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

AdministratorRunner AdministratorRunnerFor(LayoutKind layout) {
  switch (layout) {
    case LayoutKind::kLinux:
      return {.kind = RunnerKind::kPkexec, .path = std::string(kPkexecPath)};
    case LayoutKind::kMacos:
      break;
  }
  return {.kind = RunnerKind::kOsascript, .path = platform::AdministratorRunnerPath()};
}

AdministratorRunner FixedAdministratorRunner() {
  return AdministratorRunnerFor(FixedDriverLayout().kind);
}

std::vector<std::string> AdministratorArgv(const RootScript& script,
                                           const AdministratorRunner& runner) {
  switch (runner.kind) {
    case RunnerKind::kPkexec: {
      std::vector<std::string> argv = {runner.path, "/usr/bin/env", "-i"};
      argv.insert(argv.end(), kRootShellEnvironment.begin(), kRootShellEnvironment.end());
      std::vector<std::string> shell = RootShellArgv(script);
      argv.insert(argv.end(), std::make_move_iterator(shell.begin()),
                  std::make_move_iterator(shell.end()));
      return argv;
    }
    case RunnerKind::kOsascript:
      break;
  }
  return {runner.path, "-e", AdministratorShellSource(RootCommandLine(script))};
}

std::vector<std::string> AdministratorRunnerEnvironment() {
  std::vector<std::string> environment = UserEnvironment();
  std::vector<std::string> hooks = platform::AdministratorRunnerHooks();
  environment.insert(environment.end(), std::make_move_iterator(hooks.begin()),
                     std::make_move_iterator(hooks.end()));
  return environment;
}

bool IsCancelledPrompt(int status, std::string_view messages) {
  if (status == 0) return false;
  while (messages.ends_with('\n')) messages.remove_suffix(1);
  const size_t line_start = messages.rfind('\n');
  const std::string_view last_line =
      line_start == std::string_view::npos ? messages : messages.substr(line_start + 1);
  return last_line.ends_with("(-128)");
}

AdministratorRun RunAsAdministratorReporting(const std::string& script, const std::string& runner) {
  platform::ErrorCapture capture = platform::RunProcessCapturingErrors(
      {runner, "-e", AdministratorShellSource(script)}, AdministratorRunnerEnvironment());
  AdministratorRun run;
  run.status = capture.status;
  run.cancelled = IsCancelledPrompt(capture.status, capture.error_output);
  run.messages = std::move(capture.error_output);
  return run;
}

AdministratorRun RunAsAdministratorReporting(const RootScript& script,
                                             const AdministratorRunner& runner) {
  if (runner.kind == RunnerKind::kOsascript) {
    return RunAsAdministratorReporting(RootCommandLine(script), runner.path);
  }
  platform::ErrorCapture capture =
      platform::RunProcessCapturingErrors(AdministratorArgv(script, runner), UserEnvironment());
  AdministratorRun run;
  run.status = capture.status;
  run.cancelled = IsDismissedPkexecPrompt(capture.status, capture.error_output);
  if (capture.status == platform::kNotStarted) {
    run.prompt_failure = runner.path + " could not be started";
  } else if (const std::string_view line =
                 PkexecPromptFailure(capture.status, capture.error_output);
             !line.empty()) {
    run.prompt_failure = "pkexec: " + std::string(line);
  }
  run.messages = std::move(capture.error_output);
  return run;
}

bool IsDismissedPkexecPrompt(int status, std::string_view messages) {
  if (status != kPkexecDismissed) return false;
  return !FirstLine(messages, [](std::string_view line) {
            return line == "Error executing command as another user: Request dismissed";
          }).empty();
}

std::string_view PkexecPromptFailure(int status, std::string_view messages) {
  if (status != kPkexecRefused) return {};
  return FirstLine(messages, [](std::string_view line) {
    return std::any_of(kPkexecRefusals.begin(), kPkexecRefusals.end(),
                       [line](std::string_view start) { return line.starts_with(start); });
  });
}

void RunAsAdministrator(const std::string& script, const std::string& runner) {
  // The outcome is deliberately not read: a cancelled prompt, a failed
  // script and a missing runner all look alike, and the caller probes the
  // file system afterwards.
  (void)platform::RunProcessInEnvironment({runner, "-e", AdministratorShellSource(script)},
                                          AdministratorRunnerEnvironment());
}

}  // namespace kravo
