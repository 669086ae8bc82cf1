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

// The runner fails the same way for a cancel and for a failed script; only
// AppleScript's error number at the end of its last line tells them apart.
TEST(RunAsAdministratorTest, ACancelIsToldFromAFailedScript) {
  const struct {
    int status;
    const char* messages;
    bool cancelled;
  } cases[] = {
      {1, "0:98: execution error: User canceled. (-128)\n", true},  // osascript's own form
      {1, "execution error: User canceled. (-128)", true},
      {0, "execution error: User canceled. (-128)\n", false},
      {1, "execution error: The command exited with a non-zero status. (1)\n", false},
      {1,
       "the script said (-128)\nexecution error: The command exited with a non-zero status. (1)\n",
       false},
      {1, "execution error: (-128) is not the end of the line\n", false},
      {1, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCancelledPrompt(c.status, c.messages), c.cancelled)
        << c.status << " " << c.messages;
  }

  TempDir dir;
  {
    ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");
    const AdministratorRun run = RunAsAdministratorReporting("touch " + ShellQuote(dir / "ran"),
                                                             test_support::kStandinRunner);
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.cancelled);
    EXPECT_EQ(run.messages, "execution error: User canceled. (-128)\n");
  }
  ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  const AdministratorRun run =
      RunAsAdministratorReporting("echo failing >&2; exit 4", test_support::kStandinRunner);
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(run.cancelled);
  EXPECT_EQ(run.messages,
            "failing\nexecution error: The command exited with a non-zero status. (4)\n");
  EXPECT_EQ(ReadFile(dir / "ran"), "<missing>");
}

}  // namespace
}  // namespace kravo
