#include "core/admin_runner.h"

#include <gtest/gtest.h>

#include "core/quoting.h"
#include "core/root_script.h"
#include "platform/bundle.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(AdministratorShellSourceTest, WrapsTheScriptAsOneLiteral) {
  EXPECT_EQ(AdministratorShellSource("ls"), "do shell script \"ls\" with administrator privileges");
  // An unescaped quote would end the AppleScript string early and leave the rest to be read as
  // AppleScript, so say "hi" has to appear as say \"hi\" inside the literal.
  EXPECT_EQ(AdministratorShellSource("say \"hi\""),
            "do shell script \"say \\\"hi\\\"\" with administrator privileges");
}

// The script travels through the AppleScript literal, the runner and
// /bin/sh -c; what the shell prints must be exactly what the script says.
TEST(RunAsAdministratorTest, TortureScriptReachesTheShellUnchanged) {
  TempDir dir;
  // Every piece is special to some layer: double quotes and backslashes to the AppleScript
  // literal, single quotes to ShellQuote, dollars and backquotes to sh. The "\\n" is a backslash
  // and an n that must stay two characters, while "\t" and "\n" are a real tab and newline. The
  // final backslash would swallow a closing quote if it were not escaped.
  const std::string payload =
      "double \" back \\ single ' dollar $HOME $(id) backquote `id` \\\" \\\\ \\n tab\t"
      "newline\n \"' '\" end\\";
  ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  // printf '%s' neither interprets backslashes in its argument nor adds a newline, so the file can
  // be compared byte for byte; sh's echo might do both.
  RunAsAdministrator("printf '%s' " + ShellQuote(payload) + " > " + ShellQuote(dir / "out"),
                     test_support::kStandinRunner);
  EXPECT_EQ(ReadFile(dir / "out"), payload);
}

// RunAsAdministrator returns nothing, so the absence of the script's file is the evidence that
// neither call ran it.
TEST(RunAsAdministratorTest, CancelledPromptOrMissingRunnerReturnsNormally) {
  TempDir dir;
  const std::string script = "touch " + ShellQuote(dir / "ran");
  {
    ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");
    RunAsAdministrator(script, test_support::kStandinRunner);
  }
  // The path lies inside a fresh temporary directory, so no such program can exist. The override
  // above ended with its block and plays no part in this call.
  RunAsAdministrator(script, dir / "no-such-runner");
  EXPECT_EQ(ReadFile(dir / "ran"), "<missing>");
}

// The runner fails the same way for a cancel and for a failed script; only
// AppleScript's error number at the end of its last line tells them apart.
TEST(RunAsAdministratorTest, ACancelIsToldFromAFailedScript) {
  // A cancel needs both a non-zero status and "(-128)" at the end of the last line, with or
  // without a newline after it. The same text with status 0, on an earlier line or in the middle
  // of a line must not count: a script that prints "(-128)" and then fails still ends in "(1)".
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
    // Standard error is captured whole, with its newline. The inherited variant has no such result
    // to check.
    EXPECT_EQ(run.messages, "execution error: User canceled. (-128)\n");
  }
  ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  // The script's status 4 shows up in the message only. The runner exits with a status of its own,
  // so run.status is merely required to be non-zero.
  const AdministratorRun run =
      RunAsAdministratorReporting("echo failing >&2; exit 4", test_support::kStandinRunner);
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(run.cancelled);
  // The script's own error output comes first and the runner's line last, which is why only the
  // last line decides about a cancel.
  EXPECT_EQ(run.messages,
            "failing\nexecution error: The command exited with a non-zero status. (4)\n");
  // This concerns the cancelled run further up, since the failing script never touches the file.
  EXPECT_EQ(ReadFile(dir / "ran"), "<missing>");
}

// Each runner gets the same clean shell: osascript as the one line inside
// the AppleScript statement, pkexec as the argument vector itself.
TEST(AdministratorArgvTest, EachRunnerGetsTheCleanShell) {
  // Both kinds of quote in the body, a space in one argument and a lone quote in the other make
  // any joining, splitting or extra quoting visible.
  const RootScript script = {
      .name = "kravo-test", .body = "echo \"$1\" '$2'", .args = {"a b", "'"}};
  // The expected value is composed with the same two functions, so this checks the order of the
  // pieces and not the quoting itself.
  EXPECT_EQ(
      AdministratorArgv(script, {.kind = RunnerKind::kOsascript, .path = "/usr/bin/osascript"}),
      (std::vector<std::string>{"/usr/bin/osascript", "-e",
                                AdministratorShellSource(RootCommandLine(script))}));
  // No shell parses a command line here, so "a b" stays one element and the lone quote is not
  // escaped. sh -c takes the word after the body as $0, so the name must come before the arguments
  // for "a b" to be $1.
  EXPECT_EQ(AdministratorArgv(script, {.kind = RunnerKind::kPkexec, .path = "/usr/bin/pkexec"}),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/env", "-i",
                                      "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C", "/bin/sh",
                                      "-c", "echo \"$1\" '$2'", "kravo-test", "a b", "'"}));
}

TEST(AdministratorRunnerForTest, TheLinuxLayoutAsksPkexec) {
  const AdministratorRunner linux = AdministratorRunnerFor(LayoutKind::kLinux);
  EXPECT_EQ(linux.kind, RunnerKind::kPkexec);
  EXPECT_EQ(linux.path, "/usr/bin/pkexec");
  const AdministratorRunner mac = AdministratorRunnerFor(LayoutKind::kMacos);
  EXPECT_EQ(mac.kind, RunnerKind::kOsascript);
  // The expected path comes from the platform function because it differs with the system the test
  // is built for.
  EXPECT_EQ(mac.path, platform::AdministratorRunnerPath());
}

// pkexec's statuses and lines (polkit's pkexec.c) against a script's own
// failures, which may end with the same statuses.
TEST(PkexecOutcomeTest, PkexecsOwnLinesDecide) {
  // Status and text must agree. "Request dismissed" counts as a dismissal only with 126; with 127
  // it is reported as a prompt failure because it starts with one of the known prefixes. The
  // expected failure is a single line without its newline, so the "Not authorized" row drops the
  // sentence about the incident.
  const struct {
    int status;
    const char* messages;
    bool dismissed;
    const char* failure;  // PkexecPromptFailure
  } cases[] = {
      {126, "Error executing command as another user: Request dismissed\n", true, ""},
      {126, "Error executing command as another user: Request dismissed", true, ""},
      // sh's "cannot execute" is 126 too.
      {126, "/bin/sh: 1: /sbin/ldconfig: Permission denied\n", false, ""},
      {1, "Error executing command as another user: Request dismissed\n", false, ""},
      {127, "Error executing command as another user: Request dismissed\n", false,
       "Error executing command as another user: Request dismissed"},
      {127, "Error executing command as another user: No authentication agent found.\n", false,
       "Error executing command as another user: No authentication agent found."},
      {127,
       "Error executing command as another user: Not authorized\n\nThis incident has been "
       "reported.\n",
       false, "Error executing command as another user: Not authorized"},
      {127,
       "Error creating textual authentication agent: Error opening current controlling terminal "
       "for the process (`/dev/tty'): No such device or address\n",
       false,
       "Error creating textual authentication agent: Error opening current controlling terminal "
       "for the process (`/dev/tty'): No such device or address"},
      {127, "Error registering local authentication agent: GDBus.Error: denied\n", false,
       "Error registering local authentication agent: GDBus.Error: denied"},
      {127, "Error checking for authorization org.freedesktop.policykit.exec: Could not connect\n",
       false, "Error checking for authorization org.freedesktop.policykit.exec: Could not connect"},
      {127, "Error getting authority: Error initializing authority: Could not connect\n", false,
       "Error getting authority: Error initializing authority: Could not connect"},
      // The script's own 127 ("not found"), and pkexec failing after the
      // prompt: its own line is the reason, not a missing prompt.
      {127, "/bin/sh: 1: /sbin/ldconfig: not found\n", false, ""},
      {127, "Error executing /usr/bin/env: Permission denied\n", false, ""},
      {127, "kravo: Error getting authority: is not at the start of this line\n", false, ""},
      {0, "Error executing command as another user: No authentication agent found.\n", false, ""},
      {127, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.messages);
    // Both functions see every row, and no row satisfies both: a dismissal has an empty failure.
    EXPECT_EQ(IsDismissedPkexecPrompt(c.status, c.messages), c.dismissed);
    EXPECT_EQ(PkexecPromptFailure(c.status, c.messages), c.failure);
  }
}

// A pkexec that cannot be started showed no prompt, and ran nothing.
TEST(PkexecOutcomeTest, AMissingPkexecShowedNoPrompt) {
  TempDir dir;
  // The path is passed as $1 and not pasted into the body, so it needs no ShellQuote.
  const RootScript script = {.name = "kravo-test", .body = "touch \"$1\"", .args = {dir / "ran"}};
  const AdministratorRun run =
      RunAsAdministratorReporting(script, {.kind = RunnerKind::kPkexec, .path = dir / "no-pkexec"});
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(run.cancelled);
  // The division binds tighter than the plus, so this is the runner's full path followed by the
  // text. The reason comes from the failed start, as there is no line of pkexec's to quote.
  EXPECT_EQ(run.prompt_failure, dir / "no-pkexec" + " could not be started");
  EXPECT_EQ(ReadFile(dir / "ran"), "<missing>");
}

}  // namespace
}  // namespace kravo
