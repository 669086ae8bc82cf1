#include "core/admin_runner.h"

#include <gtest/gtest.h>

#include "core/install_script.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

TEST(AppleScriptTest, LiteralAndSource) {
  const struct {
    std::string_view script, literal;
  } cases[] = {
      {"echo hi", "\"echo hi\""},  // plain input stays plain
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"'$`\n\t", "\"'$`\n\t\""},  // only \ and " are escaped
  };
  for (const auto& c : cases) EXPECT_EQ(AppleScriptStringLiteral(c.script), c.literal);
  EXPECT_EQ(AdministratorShellSource("ls"), "do shell script \"ls\" with administrator privileges");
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
                     testing::kStandinRunner);
  EXPECT_EQ(ReadFile(dir / "out"), payload);
}

TEST(RunAsAdministratorTest, CancelledPromptOrMissingRunnerReturnsNormally) {
  TempDir dir;
  const std::string script = "touch " + ShellQuote(dir / "ran");
  {
    ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");
    RunAsAdministrator(script, testing::kStandinRunner);
  }
  RunAsAdministrator(script, dir / "no-such-runner");
  EXPECT_EQ(ReadFile(dir / "ran"), "<missing>");
}

}  // namespace
}  // namespace kravo
