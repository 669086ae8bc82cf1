#include "platform/unprivileged.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kravo::platform {
namespace {

// A user and a group that no account has here, as the program names them.
const uid_t kUser = test_support::UnnamedId(0);
const gid_t kGroup = test_support::UnnamedId(1);
const std::string kUserName = "uid " + std::to_string(kUser);

// Sets or clears SUDO_UID and SUDO_GID for one case.
void SetSudo(const char* uid, const char* gid) {
  for (const auto& [name, value] : {std::pair{"SUDO_UID", uid}, std::pair{"SUDO_GID", gid}}) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
}

TEST(UnprivilegedIdentityTest, TakesWhoeverRanSudoOnlyWhenTheNumbersAreClean) {
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const struct {
    const char* uid;
    const char* gid;
    uid_t expected_uid;
    gid_t expected_gid;
  } cases[] = {
      {"4242", "4343", 4242, 4343},
      {nullptr, nullptr, nobody->pw_uid, nobody->pw_gid},
      {"0", "0", nobody->pw_uid, nobody->pw_gid},     // sudo from root is still root
      {"4242", "0", nobody->pw_uid, nobody->pw_gid},  // group 0 is as good as root
      {"4242", nullptr, nobody->pw_uid, nobody->pw_gid},
      {"", "", nobody->pw_uid, nobody->pw_gid},
      {"42x", "42", nobody->pw_uid, nobody->pw_gid},
      {"-1", "42", nobody->pw_uid, nobody->pw_gid},
      {" 42", "42", nobody->pw_uid, nobody->pw_gid},
      {"99999999999999999999", "42", nobody->pw_uid, nobody->pw_gid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uid ? c.uid : "(unset)") + "/" + (c.gid ? c.gid : "(unset)"));
    SetSudo(c.uid, c.gid);
    const auto who = UnprivilegedIdentity();
    ASSERT_TRUE(who);
    EXPECT_EQ(who->uid, c.expected_uid);
    EXPECT_EQ(who->gid, c.expected_gid);
  }
  SetSudo(nullptr, nullptr);
}

TEST(RunAsIdentityTest, TheWorkRunsWithoutRootAndCannotRegainIt) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping privileges needs root";
  const Identity who = {kUser, kGroup, kUserName};
  const auto seen = RunAsIdentity(who, [] {
    gid_t groups[4];
    const int count = getgroups(4, groups);
    const bool regained = setuid(0) == 0 || seteuid(0) == 0;
    return std::to_string(getuid()) + " " + std::to_string(geteuid()) + " " +
           std::to_string(getgid()) + " " + std::to_string(getegid()) + " groups " +
           std::to_string(count) + ":" + std::to_string(count > 0 ? groups[0] : 0) +
           (regained ? " regained root" : "");
  });
  const std::string user = std::to_string(kUser);
  const std::string group = std::to_string(kGroup);
  EXPECT_EQ(seen, user + " " + user + " " + group + " " + group + " groups 1:" + group);
  EXPECT_EQ(geteuid(), 0u) << "the caller keeps its own rights";
}

TEST(RunAsIdentityTest, AFailingOrCrashingBodyGivesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping privileges needs root";
  const Identity who = {kUser, kUser, kUserName};
  EXPECT_EQ(RunAsIdentity(who, []() -> std::string { throw 1; }), std::nullopt);
  EXPECT_EQ(RunAsIdentity(who, []() -> std::string { std::abort(); }), std::nullopt);
}

// The clean child's outcomes with plain programs every user can run; what it
// holds is shown with a planted library in tests/root_child_attacks_test.cc.
TEST(RunProgramAsTest, GivesTheAnswerOrSaysWhyNot) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping privileges needs root";
  const Identity who = {kUser, kGroup, kUserName};
  using Outcome = ChildRun::Outcome;
  const struct {
    std::string program;
    std::vector<std::string> arguments;
    ChildRun run;
  } cases[] = {
      // Builtins and an exec: the child may start no process.
      {"/bin/sh",
       {"-c", "pwd >&3; echo \"[$KRAVO_ROOT_SECRET]\" >&3; exec /usr/bin/id >&3"},
       {Outcome::kAnswered,
        "/\n[]\nuid=" + std::to_string(kUser) + " gid=" + std::to_string(kGroup) +
            " groups=" + std::to_string(kGroup) + "\n",
        ""}},
      {"/bin/sh", {"-c", "exit 3"}, {Outcome::kFailed, "", "it exited with status 3"}},
      {"/bin/sh", {"-c", "kill -SEGV $$"}, {Outcome::kFailed, "", "it was ended by signal 11 ("}},
      {"/bin/sh",
       {"-c", "exec /usr/bin/head -c 65537 /dev/zero >&3"},
       {Outcome::kFailed, "", "its answer was longer than 64 KiB"}},
      {"/nonexistent/kravo-drivers",
       {},
       {Outcome::kNotRun, "",
        kUserName + " cannot run /nonexistent/kravo-drivers (No such file or directory)"}},
      {"kravo-drivers", {}, {Outcome::kNotRun, "", "no absolute path to run (\"kravo-drivers\")"}},
  };
  const test_support::ScopedEnv secret("KRAVO_ROOT_SECRET", "root's");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + ::testing::PrintToString(c.arguments));
    const ChildRun run = RunProgramAs(who, c.program, c.arguments);
    EXPECT_EQ(run.outcome, c.run.outcome);
    EXPECT_EQ(run.answer, c.run.answer);
    EXPECT_TRUE(run.reason.starts_with(c.run.reason)) << run.reason;
    EXPECT_EQ(run.reason.empty(), c.run.reason.empty()) << run.reason;
  }
  for (const Identity& root : {Identity{0, kGroup, "root"}, Identity{kUser, 0, "group 0"}}) {
    EXPECT_EQ(RunProgramAs(root, "/bin/true", {}).reason,
              "refusing to run it with user or group id 0");
  }
}

}  // namespace
}  // namespace kravo::platform
