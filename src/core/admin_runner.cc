#include "admin_runner.h"

#include <pwd.h>
#include <unistd.h>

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

std::vector<std::string> AdministratorRunnerEnvironment() {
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

void RunAsAdministrator(const std::string& script, const std::string& runner) {
  // The outcome is deliberately not read: a cancelled prompt, a failed
  // script and a missing runner all look alike, and the caller probes the
  // file system afterwards.
  (void)platform::RunProcessInEnvironment({runner, "-e", AdministratorShellSource(script)},
                                          AdministratorRunnerEnvironment());
}

void RunAsAdministrator(const std::string& script) {
  RunAsAdministrator(script, platform::AdministratorRunnerPath());
}

}  // namespace kravo
