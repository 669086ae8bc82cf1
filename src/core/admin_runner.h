// Running a shell script as root through the AppleScript runner, which asks
// the user for administrator credentials in the operating system's prompt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kravo {

// The AppleScript source that runs `script` as root:
//   do shell script "<script>" with administrator privileges
[[nodiscard]] std::string AdministratorShellSource(std::string_view script);

// The whole environment the runner starts with, whoever started this
// process: PATH=/usr/bin:/bin:/usr/sbin:/sbin, then HOME, USER and LOGNAME of
// this process's real user as the user database has them (left out when it
// has no entry for the user), then platform::AdministratorRunnerHooks().
// Nothing else of this process's environment reaches the runner: macOS's
// /bin/sh, which runs the script as root, is bash, and bash imports
// SHELLOPTS, PS4 and exported functions even as root, so that a variable
// another program set for the user (a start-up file, `launchctl setenv`)
// could run its command as root before the script's first word.
[[nodiscard]] std::vector<std::string> AdministratorRunnerEnvironment();

// Runs `runner` -e AdministratorShellSource(script) directly (no shell), with
// AdministratorRunnerEnvironment() as its environment, and waits for it with
// no time limit. The runner's output goes to this process's standard
// streams. Whether the user cancels, authentication fails, the
// script fails or the runner cannot be started, the call returns the same
// way: callers check the effect instead.
void RunAsAdministrator(const std::string& script, const std::string& runner);

// How one run through the runner ended, for callers that report it.
struct AdministratorRun {
  // The runner's exit status as platform::RunProcess gives it. 0 means the
  // script ran and succeeded; a cancelled prompt, a failed script and a
  // runner that could not start are all non-zero.
  int status = 0;
  // The user dismissed the administrator prompt: nothing ran as root.
  bool cancelled = false;
  // What the runner wrote to its standard error: AppleScript's error, which
  // carries the script's own error output.
  std::string messages;
};

// RunAsAdministrator for callers that report the outcome: the runner's
// standard error is captured into the result instead of inherited; its
// standard output is inherited. The environment is the same.
[[nodiscard]] AdministratorRun RunAsAdministratorReporting(const std::string& script,
                                                           const std::string& runner);

// True when a runner that exited with `status` and wrote `messages` to its
// standard error stopped at a cancelled prompt: it failed, and its last line
// ends in AppleScript's error number for "User canceled.", "(-128)". The
// script's own failures end in the script's exit status instead.
[[nodiscard]] bool IsCancelledPrompt(int status, std::string_view messages);

// RunAsAdministrator with the platform's runner.
void RunAsAdministrator(const std::string& script);

}  // namespace kravo
