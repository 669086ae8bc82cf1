#include "admin_runner.h"

#include "platform/bundle.h"
#include "platform/subprocess.h"
#include "quoting.h"

namespace kravo {

std::string AdministratorShellSource(std::string_view script) {
  return "do shell script " + AppleScriptStringLiteral(script) + " with administrator privileges";
}

int RunAsAdministratorForStatus(const std::string& script, const std::string& runner) {
  return platform::RunProcess({runner, "-e", AdministratorShellSource(script)});
}

void RunAsAdministrator(const std::string& script, const std::string& runner) {
  // The outcome is deliberately not read: a cancelled prompt, a failed
  // script and a missing runner all look alike, and the caller probes the
  // file system afterwards.
  (void)RunAsAdministratorForStatus(script, runner);
}

void RunAsAdministrator(const std::string& script) {
  RunAsAdministrator(script, platform::AdministratorRunnerPath());
}

}  // namespace kravo
