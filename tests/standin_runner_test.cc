// The stand-in osascript as a program: what a caller sees of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/admin_runner.h"
#include "core/quoting.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using test_support::kStandinRunner;
using test_support::ReadFile;
using test_support::RunCaptured;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(StandinRunnerTest, RunsTheScriptAndPassesItsOutputThrough) {
  const auto result =
      RunCaptured({kStandinRunner, "-e", "do shell script \"echo out; echo err >&2\""});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "out\n");
  EXPECT_EQ(result.err, "err\n");
}

TEST(StandinRunnerTest, ApprovedPromptRunsWithTheCallersRights) {
  ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  const auto result = RunCaptured({kStandinRunner, "-e", AdministratorShellSource("id -u")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::to_string(geteuid()) + "\n");
}

TEST(StandinRunnerTest, FailingScriptExitsOneWithItsStatus) {
  const auto result = RunCaptured({kStandinRunner, "-e", "do shell script \"exit 3\""});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "execution error: The command exited with a non-zero status. (3)\n");
}

TEST(StandinRunnerTest, CancelledPromptRunsNothing) {
  TempDir dir;
  ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");
  const auto result = RunCaptured(
      {kStandinRunner, "-e", AdministratorShellSource("touch " + ShellQuote(dir / "ran"))});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "execution error: User canceled. (-128)\n");
  EXPECT_EQ(ReadFile(dir / "ran"), "<missing>");
}

TEST(StandinRunnerTest, MalformedSourceOrArgumentsRunNothing) {
  TempDir dir;
  const std::string touch = "touch " + ShellQuote(dir / "ran");
  const std::vector<std::vector<std::string>> cases = {
      {kStandinRunner, "-e", "do shell script \"" + touch + "\\q\""},
      {kStandinRunner, "-e", "do shell script \"" + touch},
      {kStandinRunner, "-e", "do shell script \"" + touch + "\" please"},
  };
  for (const auto& argv : cases) {
    const auto result = RunCaptured(argv);
    EXPECT_EQ(result.status, 1) << argv[2];
    EXPECT_NE(result.err.find("syntax error"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("(-2741)"), std::string::npos) << result.err;
  }
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{kStandinRunner},
        std::vector<std::string>{kStandinRunner, "-x", "do shell script \"" + touch + "\""},
        std::vector<std::string>{kStandinRunner, "-e", "do shell script \"" + touch + "\"", "-e",
                                 "x"}}) {
    EXPECT_EQ(RunCaptured(argv).status, 1);
  }
  EXPECT_EQ(ReadFile(dir / "ran"), "<missing>");
}

}  // namespace
}  // namespace kravo

namespace kravo {
namespace {

// A user with no polkit agent to ask: no prompt was shown, so the runner
// says that, not that a password was wrong, and runs nothing.
TEST(StandinRunnerTest, WithoutAPromptToShowItSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the runner as nobody";
  const test_support::WorldReadableBundle bundle({"osascript"});
  const TempDir dir;
  const auto result =
      RunCaptured({"/usr/bin/env", "-u", "OSASCRIPT_PROMPT", "/usr/bin/setpriv", "--reuid=65534",
                   "--regid=65534", "--clear-groups", "--", bundle.macos_dir() + "/osascript", "-e",
                   AdministratorShellSource("touch " + ShellQuote(dir / "ran"))});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.ends_with(
      "execution error: No administrator prompt could be shown (no polkit authentication agent "
      "answered). (-60007)\n"))
      << result.err;
  EXPECT_EQ(ReadFile(dir / "ran"), "<missing>");
}

}  // namespace
}  // namespace kravo
