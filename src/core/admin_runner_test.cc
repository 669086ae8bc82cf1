#include "core/admin_runner.h"

#include <gtest/gtest.h>

#include "core/quoting.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(AdministratorShellSourceTest, WrapsTheScriptAsOneLiteral) {
  EXPECT_EQ(AdministratorShellSource("ls"), "do shell script \"ls\" with administrator privileges");
  EXPECT_EQ(AdministratorShellSource("say \"hi\""),
            "do shell script \"say \\\"hi\\\"\" with administrator privileges");
}

// The script travels through the AppleScript literal, the runner and
// /bin/sh -c; what the shell prints must be exactly what the script says.
TEST(RunAsAdministratorTest, TortureScriptReachesTheShellUnchanged) {
  TempDir dir;
  const std::string payload =
      "double \" back \\ single ' dollar $HOME $(id) backquote `id` \\\" \\\\ \\n tab\t"
      "newline\n \"' '\" end\\";
  ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  RunAsAdministrator("printf '%s' " + ShellQuote(payload) + " > " + ShellQuote(dir / "out"),
                     test_support::kStandinRunner);
  EXPECT_EQ(ReadFile(dir / "out"), payload);
}

TEST(RunAsAdministratorTest, CancelledPromptOrMissingRunnerReturnsNormally) {
  TempDir dir;
  const std::string script = "touch " + ShellQuote(dir / "ran");
  {
    ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");
    RunAsAdministrator(script, test_support::kStandinRunner);
  }
  RunAsAdministrator(script, dir / "no-such-runner");
  EXPECT_EQ(ReadFile(dir / "ran"), "<missing>");
}

}  // namespace
}  // namespace kravo
