#include "doctor.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace kravo
