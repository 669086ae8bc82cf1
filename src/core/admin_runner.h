// Running a shell script as root through the administrator runner, which asks
// the user for administrator credentials in the operating system's prompt:
// macOS's osascript (or, in tests, its stand-in in src/platform/osascript),
// or polkit's pkexec on Linux.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver_layout.h"
#include "root_script.h"

namespace kravo {

// How a runner is handed root's script.
enum class RunnerKind {
  // osascript -e 'do shell script "<RootCommandLine>" with administrator
  // privileges': macOS's /usr/bin/osascript, or the stand-in that tests run.
  kOsascript,
  // polkit's pkexec with the clean shell's argument vector, no shell line in
  // between: pkexec /usr/bin/env -i <kRootShellEnvironment> /bin/sh -c
  // <body> <name> <args>. The prompt is the desktop's polkit agent, or
  // pkexec's own on a terminal.
  //
  // No polkit policy of ours goes with it, so the request is polkit's
  // org.freedesktop.policykit.exec, which asks for an administrator. A policy
  // can only name the program pkexec starts (org.freedesktop.policykit.exec.path),
  // here /usr/bin/env, which runs /bin/sh with a script in its arguments: a
  // policy for either would cover whatever command line any other program
  // hands pkexec with them. That program could borrow our message to ask for
  // the password, and any looser default would apply to its code.
  kPkexec,
};

// Where pkexec is, on every Linux distribution that has it.
inline constexpr std::string_view kPkexecPath = "/usr/bin/pkexec";

// The program that runs root's scripts after the prompt, and how it is
// handed them.
struct AdministratorRunner {
  RunnerKind kind = RunnerKind::kOsascript;
  std::string path;
};

// The runner of a build whose layout is `layout`: pkexec at kPkexecPath for
// the Linux layout; for the macOS layout osascript at
// platform::AdministratorRunnerPath() (/usr/bin/osascript on macOS, the
// stand-in next to the executable elsewhere).
[[nodiscard]] AdministratorRunner AdministratorRunnerFor(LayoutKind layout);

// AdministratorRunnerFor(FixedDriverLayout().kind): what the program uses.
[[nodiscard]] AdministratorRunner FixedAdministratorRunner();

// The argument vector that runs `script` as root through `runner`:
//   {path, "-e", AdministratorShellSource(RootCommandLine(script))}   osascript
//   {path, "/usr/bin/env", "-i", <kRootShellEnvironment>..., "/bin/sh", "-c",
//    body, name, args...}                                            pkexec
[[nodiscard]] std::vector<std::string> AdministratorArgv(const RootScript& script,
                                                         const AdministratorRunner& runner);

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
  // pkexec showed no prompt, or polkit refused the request without running
  // anything (PkexecPromptFailure): what it said, as "pkexec: <its line>",
  // unescaped. "" otherwise, and always for osascript, whose own error line
  // says so.
  std::string prompt_failure;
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

// RunAsAdministratorReporting for a RootScript through either kind of
// runner, started with AdministratorArgv(script, runner). The environment is
// AdministratorRunnerEnvironment(), without platform::AdministratorRunnerHooks()
// for pkexec, which clears its environment anyway. For osascript this is
// RunAsAdministratorReporting(RootCommandLine(script), runner.path).
[[nodiscard]] AdministratorRun RunAsAdministratorReporting(const RootScript& script,
                                                           const AdministratorRunner& runner);

// pkexec's exit statuses for a request that ran nothing (polkit's pkexec.c):
// 126 when the user dismissed the prompt, 127 when no prompt could be shown
// or polkit refused. A script that ran gives its own status, which may be
// either of these too ("not found" is 127 in sh), so pkexec's own line on
// standard error decides.
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecRefused = 127;

// True when pkexec exited with `status` because the user dismissed its
// prompt: kPkexecDismissed, and the line
//   "Error executing command as another user: Request dismissed".
[[nodiscard]] bool IsDismissedPkexecPrompt(int status, std::string_view messages);

// pkexec's own line when it exited with `status` without running anything
// because no prompt could be shown or polkit refused: kPkexecRefused and the
// first line of `messages` that starts as one of pkexec's for that:
//   "Error executing command as another user: " (No authentication agent
//     found. / Not authorized)
//   "Error creating textual authentication agent: " (no agent, and no
//     terminal for pkexec's own)
//   "Error registering local authentication agent: "
//   "Error checking for authorization " (no polkit daemon, no system bus)
//   "Error getting authority: "
// "" for anything else, the script's own failures among them.
[[nodiscard]] std::string_view PkexecPromptFailure(int status, std::string_view messages);

}  // namespace kravo
