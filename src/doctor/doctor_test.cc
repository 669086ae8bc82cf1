#include "doctor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "doctor_test_util.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using doctor_test_util::OpenTempDir;

// kDoctorChecks is how a reader finds a check by its id: it must name every
// check RunDoctor gives, in its order, and a file that holds the check.
TEST(DoctorChecksTest, TheListNamesEveryCheckInOrderAndTheFileThatHoldsIt) {
  const OpenTempDir dir;
  const std::vector<DoctorCheck> checks = RunDoctor({.layout = DriverLayoutUnder(dir.path()),
                                                     .sysfs_root = dir / "sys",
                                                     .dev_root = dir / "dev",
                                                     .runner = test_support::ReachableQueryRunner(),
                                                     .library_dirs = std::vector<std::string>(),
                                                     .app = dir / "no-such-program"});
  std::vector<std::string> given;
  std::transform(checks.begin(), checks.end(), std::back_inserter(given),
                 [](const DoctorCheck& check) { return check.id; });
  std::vector<std::string> listed;
  std::transform(kDoctorChecks.begin(), kDoctorChecks.end(), std::back_inserter(listed),
                 [](const CheckPlace& place) { return std::string(place.id); });
  EXPECT_EQ(given, listed);
  for (const CheckPlace& place : kDoctorChecks) {
    const std::string file =
        std::string(test_support::kSourceDir) + "/src/doctor/" + std::string(place.file);
    const std::string quoted = "\"" + std::string(place.id) + "\"";
    EXPECT_NE(test_support::ReadFile(file).find(quoted), std::string::npos)
        << place.id << " is not in " << file;
  }
}

// Asked for alone, each check runs and is given, whatever else is left out.
TEST(DoctorChecksTest, EachCheckAskedForAloneIsGiven) {
  const OpenTempDir dir;
  for (const CheckPlace& place : kDoctorChecks) {
    const std::string id(place.id);
    const std::vector<DoctorCheck> checks =
        RunDoctor({.layout = DriverLayoutUnder(dir.path()),
                   .sysfs_root = dir / "sys",
                   .dev_root = dir / "dev",
                   .runner = test_support::ReachableQueryRunner(),
                   .library_dirs = std::vector<std::string>(),
                   .app = dir / "no-such-program",
                   .checks = {id}});
    EXPECT_TRUE(std::any_of(checks.begin(), checks.end(),
                            [&id](const DoctorCheck& check) { return check.id == id; }))
        << id << " was not given";
  }
}

// The run is bounded: once its time is up, each check that would start
// then is skipped and says so; files and link come from the first look.
TEST(DoctorTimeLimitTest, ChecksThatWouldStartAfterTheTimeLimitAreSkippedWithTheReason) {
  const OpenTempDir dir;
  const DriverLayout layout = test_support::WithDigestsOf(
      DriverLayoutUnder(dir.path()),
      std::filesystem::path(test_support::PayloadPath("ftd2xx.h")).parent_path().string());
  test_support::InstallPayload(layout);
  const std::vector<DoctorCheck> checks = RunDoctor({.layout = layout,
                                                     .sysfs_root = dir / "sys",
                                                     .dev_root = dir / "dev",
                                                     .runner = test_support::ReachableQueryRunner(),
                                                     .library_dirs = std::vector<std::string>(),
                                                     .app = dir / "no-such-program",
                                                     .time_limit = std::chrono::milliseconds(0)});
  ASSERT_EQ(checks.size(), kDoctorChecks.size());
  EXPECT_EQ(checks[0].id, "files");
  EXPECT_EQ(checks[0].status, CheckStatus::kOk) << checks[0].summary;
  for (size_t i = 2; i < checks.size(); ++i) {
    SCOPED_TRACE(checks[i].id);
    EXPECT_EQ(checks[i].status, CheckStatus::kSkip);
    EXPECT_EQ(checks[i].summary, "not run: the doctor's time limit of 0 s was reached");
  }
}

}  // namespace
}  // namespace kravo
