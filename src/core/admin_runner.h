// Running a shell script as root through the AppleScript runner, which asks
// the user for administrator credentials in the operating system's prompt.
#pragma once

#include <string>
#include <string_view>

namespace kravo {

// The AppleScript source that runs `script` as root:
//   do shell script "<script>" with administrator privileges
[[nodiscard]] std::string AdministratorShellSource(std::string_view script);

// Runs `runner` -e AdministratorShellSource(script) directly (no shell) and
// waits for it with no time limit. The runner's output goes to this process's
// standard streams. Whether the user cancels, authentication fails, the
// script fails or the runner cannot be started, the call returns the same
// way: callers check the effect instead.
void RunAsAdministrator(const std::string& script, const std::string& runner);

// RunAsAdministrator for callers that report the outcome: the runner's exit
// status as platform::RunProcess gives it. 0 means the script ran and
// succeeded; a cancelled prompt, a failed script and a runner that could not
// start are all non-zero.
[[nodiscard]] int RunAsAdministratorForStatus(const std::string& script, const std::string& runner);

// RunAsAdministrator with the platform's runner.
void RunAsAdministrator(const std::string& script);

}  // namespace kravo
