#include "doctor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "doctor_test_util.h"
#include "platform/host.h"
#include "support/elf_fixture.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using doctor_test_util::OpenTempDir;

// kDoctorChecks is how a reader finds a check by its id: it must name every
// check RunDoctor gives, in its order, and a file that holds the check.
TEST(DoctorChecksTest, TheListNamesEveryCheckInOrderAndTheFileThatHoldsIt) {
  const OpenTempDir dir;
  // Each layout's own checks: loader is FTDI's Linux layout's only.
  for (const LayoutKind kind : {LayoutKind::kMacos, LayoutKind::kLinux}) {
    SCOPED_TRACE(kind == LayoutKind::kLinux ? "linux" : "macos");
    const DriverLayout layout =
        kind == FixedDriverLayout().kind
            ? DriverLayoutUnder(dir.path())
            : DriverLayoutUnder(
                  MakeDriverLayout(kind, kind == LayoutKind::kLinux ? "libftd2xx.so.1.4.30"
                                                                    : "libftd2xx.1.4.30.dylib"),
                  dir.path());
    const std::vector<DoctorCheck> checks =
        RunDoctor({.layout = layout,
                   .sysfs_root = dir / "sys",
                   .dev_root = dir / "dev",
                   .runner = test_support::ReachableQueryRunner(),
                   .library_dirs = std::vector<std::string>(),
                   .app = dir / "no-such-program"});
    std::vector<std::string> given;
    std::transform(checks.begin(), checks.end(), std::back_inserter(given),
                   [](const DoctorCheck& check) { return check.id; });
    std::vector<std::string> listed;
    const std::vector<CheckPlace> places = DoctorChecksFor(kind);
    std::transform(places.begin(), places.end(), std::back_inserter(listed),
                   [](const CheckPlace& place) { return std::string(place.id); });
    EXPECT_EQ(given, listed);
    EXPECT_EQ(std::count(given.begin(), given.end(), "loader"), kind == LayoutKind::kLinux);
  }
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
  for (const CheckPlace& place : DoctorChecksFor(LayoutKind::kMacos)) {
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
  ASSERT_EQ(checks.size(), DoctorChecksFor(LayoutKind::kMacos).size());
  EXPECT_EQ(checks[0].id, "files");
  EXPECT_EQ(checks[0].status, CheckStatus::kOk) << checks[0].summary;
  for (size_t i = 2; i < checks.size(); ++i) {
    SCOPED_TRACE(checks[i].id);
    EXPECT_EQ(checks[i].status, CheckStatus::kSkip);
    EXPECT_EQ(checks[i].summary, "not run: the doctor's time limit of 0 s was reached");
  }
}

// A library whose glibc needs this system cannot meet is refused by the
// loader before any of its code runs: glibc says so before load, and load,
// library-version and d2xx-devices are not judged, so that the one cause is
// one problem. A library this system's glibc covers is loaded as before.
TEST(DoctorGlibcTest, ALibraryThatNeedsANewerGlibcIsNotLoaded) {
  if (platform::GlibcVersion().empty()) GTEST_SKIP() << "no glibc here";
  if (platform::ProcessArchitecture() != "x86_64") GTEST_SKIP() << "the fixture is x86_64";
  const std::string not_judged =
      "not judged: the library needs a newer glibc than this system has (see glibc)";
  const struct {
    const char* name;
    const char* highest;
    CheckStatus glibc;
  } cases[] = {
      {"above this system's", "GLIBC_99.0", CheckStatus::kFail},
      {"below this system's", "GLIBC_2.2.5", CheckStatus::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenTempDir dir;
    DriverLayout layout = DriverLayoutUnder(dir.path());
    const std::string payload = dir / "payload";
    test_support::ElfFixture library{.needs = {{"libc.so.6", {"GLIBC_2.2.5", c.highest}}}};
    library.Build();
    test_support::WriteFile(payload + "/" + layout.payload_library_name,
                            std::string(library.bytes.begin(), library.bytes.end()));
    test_support::WriteFile(payload + "/" + layout.payload_header_name, "// ftd2xx.h\n");
    test_support::WriteFile(payload + "/" + layout.payload_types_header_name, "// WinTypes.h\n");
    layout = test_support::WithDigestsOf(layout, payload);
    std::filesystem::create_directories(layout.library_dir);
    std::filesystem::create_directories(layout.include_dir);
    for (const auto& [name, path] :
         {std::pair{&layout.payload_library_name, &layout.versioned_library},
          std::pair{&layout.payload_header_name, &layout.header},
          std::pair{&layout.payload_types_header_name, &layout.types_header}}) {
      std::filesystem::copy_file(payload + "/" + *name, *path);
    }
    test_support::MakeSymlink(layout.versioned_library, layout.library_link);

    const std::vector<DoctorCheck> checks =
        RunDoctor({.layout = layout,
                   .sysfs_root = dir / "sys",
                   .dev_root = dir / "dev",
                   .runner = test_support::ReachableQueryRunner(),
                   .library_dirs = std::vector<std::string>(),
                   .checks = {"library-version", "d2xx-devices"}});
    const auto find = [&checks](const char* id) {
      const auto found = std::find_if(checks.begin(), checks.end(),
                                      [id](const DoctorCheck& check) { return check.id == id; });
      EXPECT_NE(found, checks.end()) << id;
      return found == checks.end() ? DoctorCheck{} : *found;
    };
    EXPECT_EQ(find("files").status, CheckStatus::kOk) << find("files").summary;
    const DoctorCheck glibc = find("glibc");
    EXPECT_EQ(glibc.status, c.glibc) << glibc.summary;
    EXPECT_TRUE(glibc.summary.starts_with(std::string("libftd2xx needs ") + c.highest))
        << glibc.summary;
    // glibc is given before load, which needs it.
    const auto at = [&checks](const char* id) {
      return std::find_if(checks.begin(), checks.end(),
                          [id](const DoctorCheck& check) { return check.id == id; }) -
             checks.begin();
    };
    EXPECT_LT(at("glibc"), at("load"));
    EXPECT_EQ(glibc.needed_by, std::vector<std::string>({"library-version", "d2xx-devices"}));
    for (const char* id : {"load", "library-version", "d2xx-devices"}) {
      const DoctorCheck check = find(id);
      if (c.glibc == CheckStatus::kFail) {
        EXPECT_EQ(check.status, CheckStatus::kSkip) << id;
        EXPECT_EQ(check.summary, not_judged) << id;
      } else {
        EXPECT_NE(check.summary, not_judged) << id;
      }
    }
    if (c.glibc == CheckStatus::kFail) {
      const auto failed = std::count_if(checks.begin(), checks.end(), [](const DoctorCheck& check) {
        return check.status == CheckStatus::kFail && check.same_cause.empty() &&
               check.id != "permissions";
      });
      EXPECT_EQ(failed, 1);
    }
  }
}

}  // namespace
}  // namespace kravo
