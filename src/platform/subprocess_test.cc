#include "platform/subprocess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "support/test_support.h"

namespace kravo::platform {
namespace {

using test_support::ReadFile;
using test_support::TempDir;

TEST(RunProcessTest, GivesTheExitCodeTheSignalOrNotStarted) {
  const struct {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 0},        {{"/bin/sh", "-c", "exit 7"}, 7},
      {{"/bin/sh", "-c", "exit 255"}, 255},    {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"sh", "-c", "exit 0"}, kNotStarted},  // PATH is not searched
      {{"/nonexistent/program"}, kNotStarted}, {{}, kNotStarted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunProcess(c.argv), c.status) << (c.argv.empty() ? "(empty)" : c.argv.back());
  }
}

TEST(RunProcessTest, ArgumentsArriveAsTheyAreAndOutputGoesToTheFiles) {
  TempDir dir;
  const ChildOutput files = {.stdout_path = dir / "out", .stderr_path = dir / "err"};
  EXPECT_EQ(RunProcess({"/bin/sh", "-c", "printf '%s|' \"$@\"; printf oops >&2", "sh", "a b",
                        "'$HOME'", ""},
                       files),
            0);
  EXPECT_EQ(ReadFile(files.stdout_path), "a b|'$HOME'||");
  EXPECT_EQ(ReadFile(files.stderr_path), "oops");
}

// More than a pipe holds, so the reading must go on while the child writes.
TEST(RunProcessTest, CapturedErrorOutputComesBackWithTheStatus) {
  const ErrorCapture failed =
      RunProcessCapturingErrors({"/bin/sh", "-c", "printf 'one\\ntwo' >&2; exit 3"});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.error_output, "one\ntwo");
  const ErrorCapture large =
      RunProcessCapturingErrors({"/bin/sh", "-c", "head -c 300000 /dev/zero >&2"});
  EXPECT_EQ(large.status, 0);
  EXPECT_EQ(large.error_output, std::string(300000, '\0'));
  const ErrorCapture missing = RunProcessCapturingErrors({"/nonexistent/program"});
  EXPECT_EQ(missing.status, kNotStarted);
  EXPECT_EQ(missing.error_output, "");
}

// With SIGCHLD ignored the kernel reaps the child itself and waitpid fails
// with ECHILD: the outcome is unknown, which must not read as success.
TEST(RunProcessTest, AFailedWaitIsNotSuccess) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  const int status = RunProcess({"/bin/sh", "-c", "exit 0"});
  const test_support::ProcessOutput captured =
      test_support::RunCaptured({"/bin/sh", "-c", "exit 0"});
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(status, kNotStarted);
  EXPECT_EQ(captured.status, kNotStarted);
}

// The environment given is the child's whole environment: a variable of
// this process's own (here one set for the test) does not reach it.
TEST(RunProcessTest, InEnvironmentTheChildGetsOnlyThatEnvironment) {
  const test_support::ScopedEnv leaked("KRAVO_LEAKED", "from the parent");
  const TempDir dir;
  const std::string out = dir / "env";
  EXPECT_EQ(
      RunProcessInEnvironment({"/bin/sh", "-c", "/usr/bin/env > \"$0\"", out}, {"A=1", "LC_ALL=C"}),
      0);
  std::string seen = ReadFile(out);
  // dash exports PWD itself.
  if (const size_t pwd = seen.find("PWD="); pwd != std::string::npos) {
    seen.erase(pwd, seen.find('\n', pwd) + 1 - pwd);
  }
  EXPECT_EQ(seen, "A=1\nLC_ALL=C\n");
}

// A system command for the doctor: only the environment it is given, its
// output up to the limit, and killed with everything it started once its
// time is up.
TEST(RunBoundedCommandTest, FixedEnvironmentBoundedOutputAndATimeLimit) {
  const std::chrono::seconds ample(20);
  const struct {
    const char* name;
    std::vector<std::string> argv;
    size_t limit;
    CommandOutput expected;
  } cases[] = {
      {"the environment it is given and nothing else",
       {"/usr/bin/env"},
       1000,
       {0, false, false, "A=1\nLC_ALL=C\n"}},
      {"its status", {"/bin/sh", "-c", "echo x; exit 3"}, 1000, {3, false, false, "x\n"}},
      {"output beyond the limit dropped",
       {"/bin/sh", "-c", "echo 0123456789"},
       4,
       {0, false, true, "0123"}},
      {"standard input is empty", {"/bin/cat"}, 1000, {0, false, false, ""}},
      {"PATH is not searched", {"env"}, 1000, {kNotStarted, false, false, ""}},
  };
  for (const auto& c : cases) {
    const CommandOutput got = RunBoundedCommand(c.argv, {"A=1", "LC_ALL=C"}, ample, c.limit);
    EXPECT_EQ(got.status, c.expected.status) << c.name;
    EXPECT_EQ(got.timed_out, c.expected.timed_out) << c.name;
    EXPECT_EQ(got.truncated, c.expected.truncated) << c.name;
    EXPECT_EQ(got.output, c.expected.output) << c.name;
  }

  // A command that never ends, and one whose child keeps its output open
  // after it has exited: both stop at the limit, and what they started goes
  // with them (the child would write `late` a second later).
  const TempDir dir;
  const std::string late = dir / "late";
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"/bin/sh", "-c", "exec sleep 60"},
        std::vector<std::string>{"/bin/sh", "-c",
                                 "(sleep 1; echo late > " + late + ") & echo started"}}) {
    const CommandOutput got =
        RunBoundedCommand(argv, {"PATH=/usr/bin:/bin"}, std::chrono::milliseconds(300), 1000);
    EXPECT_TRUE(got.timed_out) << argv.back();
    EXPECT_EQ(got.status, kNotStarted) << argv.back();
  }
  sleep(2);
  EXPECT_FALSE(std::filesystem::exists(late));
}

}  // namespace
}  // namespace kravo::platform
