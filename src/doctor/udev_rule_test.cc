// udev: what the doctor says of the device rule and udev, and the command
// each finding gets. The rule itself is laid and removed by the install's
// and uninstall's scripts in their own tests.
#include "udev_rule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hints.h"
#include "support/test_support.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;

TEST(UdevRuleTest, ReadsTheRuleWithoutFollowingALink) {
  test_support::TempDir dir;
  const std::string rule = dir / "60-kravo-ftdi.rules";
  const std::string text = "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", TAG+=\"uaccess\"\n";
  std::string error;
  EXPECT_EQ(RuleAt(rule, text, error), RuleState::kMissing);
  test_support::WriteFile(rule, text);
  EXPECT_EQ(RuleAt(rule, text, error), RuleState::kOurs);
  test_support::WriteFile(rule, text + "# and more\n");
  EXPECT_EQ(RuleAt(rule, text, error), RuleState::kOther);
  // Same length, other bytes.
  test_support::WriteFile(rule, std::string(text.size() - 1, '#') + "\n");
  EXPECT_EQ(RuleAt(rule, text, error), RuleState::kOther);
  // A link to the very text is another file: the rule is a file the install
  // renamed into place.
  const std::string elsewhere = dir / "elsewhere.rules";
  test_support::WriteFile(elsewhere, text);
  fs::remove(rule);
  fs::create_symlink(elsewhere, rule);
  EXPECT_EQ(RuleAt(rule, text, error), RuleState::kOther);
  fs::remove(rule);
  fs::create_directory(rule);
  EXPECT_EQ(RuleAt(rule, text, error), RuleState::kOther);
}

TEST(UdevRuleTest, SaysWhatStandsThereAndWhatFixesIt) {
  const std::string program = "/opt/KRAVO USB drivers/kravo-drivers";
  const std::string rule = "/etc/udev/rules.d/60-kravo-ftdi.rules";
  const struct {
    const char* name;
    RuleState state;
    bool udev_running;
    bool installed;
    CheckStatus status;
    std::string summary;
    std::vector<std::string> hint;
  } cases[] = {
      {"in place",
       RuleState::kOurs,
       true,
       true,
       CheckStatus::kOk,
       rule + " gives the logged-in user FTDI's devices (vendor 0403)",
       {}},
      {"missing",
       RuleState::kMissing,
       true,
       true,
       CheckStatus::kWarn,
       rule + " is missing, so D2XX opens FTDI's devices only as root",
       {ForceInstall(program)}},
      {"another file",
       RuleState::kOther,
       true,
       true,
       CheckStatus::kWarn,
       rule + " is not the install's rule, so D2XX opens FTDI's devices only as root",
       {ForceInstall(program)}},
      {"no udev",
       RuleState::kOurs,
       false,
       true,
       CheckStatus::kWarn,
       "udev does not run here (a container or a chroot?), so " + rule +
           " gives nobody FTDI's devices until it does",
       {}},
      {"nothing installed",
       RuleState::kMissing,
       true,
       false,
       CheckStatus::kSkip,
       "not judged: the drivers are not installed (see files)",
       {}},
  };
  for (const auto& c : cases) {
    const DoctorCheck check =
        CheckUdevRule(rule, c.state, "", c.udev_running, c.installed, program);
    EXPECT_EQ(check.id, "udev") << c.name;
    EXPECT_EQ(check.status, c.status) << c.name;
    EXPECT_EQ(check.summary, c.summary) << c.name;
    EXPECT_EQ(check.hint, c.hint) << c.name;
    EXPECT_EQ(check.details["udev_running"], c.udev_running) << c.name;
  }
}

}  // namespace
}  // namespace kravo
