#include "library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/driver_layout.h"
#include "devices.h"
#include "doctor.h"
#include "doctor_test_util.h"
#include "platform/digest.h"
#include "platform/unprivileged.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using doctor_test_util::Contains;
using doctor_test_util::kProgram;
using doctor_test_util::kQuotedProgram;
using doctor_test_util::OpenTempDir;
using doctor_test_util::ThinMachO;
using doctor_test_util::UniversalX86Arm;
using test_support::MakeSymlink;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

const std::string kPayloadLibrary = test_support::PayloadPath("libftd2xx.1.4.30.dylib");

// ---- architecture ----------------------------------------------------------

TEST(DoctorArchitectureTest, ComparesEverySliceWithThisProcessAndTheMachine) {
  const std::string x86 = ThinMachO(0x01000007);
  const std::string arm = ThinMachO(0x0100000c);
  const struct {
    const char* name;
    std::string contents;
    const char* process;
    const char* native;
    const char* loader;
    CheckStatus status;
    const char* summary_part;
  } cases[] = {
      {"thin x86_64 on Intel", x86, "x86_64", "x86_64", "Mach-O", CheckStatus::kOk,
       "x86_64 Mach-O library; this process x86_64, the machine x86_64"},
      {"thin arm64 for an x86_64 process", arm, "x86_64", "x86_64", "Mach-O", CheckStatus::kFail,
       "an arm64 Mach-O library, which an x86_64 process cannot load"},
      {"thin x86_64 under Rosetta", x86, "x86_64", "arm64", "Mach-O", CheckStatus::kWarn,
       "need a arm64 slice"},
      {"universal under Rosetta", UniversalX86Arm(), "x86_64", "arm64", "Mach-O", CheckStatus::kOk,
       "x86_64 + arm64 Mach-O universal library; this process x86_64, the machine arm64"},
      {"universal natively on arm64", UniversalX86Arm(), "arm64", "arm64", "Mach-O",
       CheckStatus::kOk, "x86_64 + arm64"},
      {"Mach-O where the loader takes ELF", x86, "x86_64", "x86_64", "ELF", CheckStatus::kFail,
       "an x86_64 Mach-O library, but this system loads ELF"},
      {"truncated", x86.substr(0, 9), "x86_64", "x86_64", "Mach-O", CheckStatus::kFail,
       "not a library: truncated Mach-O header"},
      {"garbage", "this is not a library at all", "x86_64", "x86_64", "Mach-O", CheckStatus::kFail,
       "not a library: neither ELF nor Mach-O"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const DriverLayout layout = DriverLayoutUnder(dir.path());
    WriteFile(layout.versioned_library, c.contents);
    MakeSymlink(layout.versioned_library, layout.library_link);
    const std::string library = LibraryToLoad(layout);
    const DoctorCheck check = CheckArchitecture(library, {ReadBinaryHeader(library), "", "", true},
                                                c.process, c.native, c.loader, kProgram);
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary_part)) << c.name << ": " << check.summary;
    EXPECT_EQ(check.details["process"], c.process) << c.name;
    EXPECT_EQ(check.details["native"], c.native) << c.name;
  }
}

TEST(DoctorArchitectureTest, TheBuiltPayloadSuitsThisMachine) {
  const OpenTempDir dir;
  const DriverLayout layout = DriverLayoutUnder(dir.path());
  WriteFile(layout.versioned_library, ReadFile(kPayloadLibrary));
  const std::vector<DoctorCheck> checks =
      RunDoctor({.layout = layout, .runner = test_support::ReachableQueryRunner()});
  EXPECT_EQ(checks[2].id, "architecture");
  EXPECT_EQ(checks[2].status, CheckStatus::kOk) << checks[2].summary;
}

// ---- load, library-version, d2xx-devices -----------------------------------

struct LibraryChecks {
  DoctorCheck load;
  DoctorCheck version;
  DoctorCheck devices;
};

LibraryChecks CheckLibrary(const std::string& library) {
  // As root the query runs as another user, who must be able to reach the
  // library wherever the build tree is (a clone in a 0700 home folder, say).
  const OpenTempDir dir;
  const std::string copy = dir / "libftd2xx.1.4.30.dylib";
  fs::copy_file(library, copy);
  // As root the library runs as the account that owns it, here nobody.
  if (geteuid() == 0) {
    const platform::Identity nobody = platform::NobodyIdentity().value();
    EXPECT_EQ(lchown(copy.c_str(), nobody.uid, nobody.gid), 0);
  }
  const D2xxQuery query = QueryD2xx(copy, "", test_support::ReachableQueryRunner());
  return {CheckLoad(query), CheckLibraryVersion(query, "1.04.30", kProgram),
          CheckD2xxDevices(query)};
}

TEST(DoctorLibraryTest, ThePayloadLoadsReportsItsOwnVersionAndSeesNoDevices) {
  const LibraryChecks checks = CheckLibrary(kPayloadLibrary);
  EXPECT_EQ(checks.load.status, CheckStatus::kOk) << checks.load.summary;
  EXPECT_EQ(checks.version.status, CheckStatus::kOk) << checks.version.summary;
  EXPECT_EQ(checks.version.details["reported"], "0x00010430");
  EXPECT_EQ(checks.version.details["decoded"], "1.4.30");
  EXPECT_EQ(checks.devices.status, CheckStatus::kOk) << checks.devices.summary;
  EXPECT_EQ(checks.devices.details["count"], 0);
}

TEST(DoctorLibraryTest, AFixtureWithAnotherVersionAndTwoDevices) {
  const LibraryChecks checks = CheckLibrary(D2XX_FIXTURE);
  EXPECT_EQ(checks.load.status, CheckStatus::kOk) << checks.load.summary;
  EXPECT_EQ(checks.version.status, CheckStatus::kWarn);
  EXPECT_EQ(checks.version.summary, "the library reports 1.4.24, its link's name says 1.04.30");
  EXPECT_EQ(HintText(checks.version), kQuotedProgram + " install --force");

  EXPECT_EQ(checks.devices.status, CheckStatus::kWarn) << checks.devices.summary;
  EXPECT_EQ(checks.devices.summary, "D2XX sees 2 devices; open in another process: device 1");
  const auto& devices = checks.devices.details["devices"];
  ASSERT_EQ(devices.size(), 2U);
  EXPECT_EQ(devices[0]["type"], "232H");
  EXPECT_EQ(devices[0]["vendor_id"], "0403");
  EXPECT_EQ(devices[0]["product_id"], "6014");
  EXPECT_EQ(devices[0]["serial"], "FT4KX9Q1");
  EXPECT_EQ(devices[0]["description"], "Single RS232-HS");
  EXPECT_EQ(devices[0]["opened"], false);
  EXPECT_EQ(devices[0]["high_speed"], true);
  EXPECT_EQ(devices[1]["type"], "232R");
  EXPECT_EQ(devices[1]["opened"], true);
}

TEST(DoctorLibraryTest, ALibraryTheLoaderRefusesShowsTheLoadersMessage) {
  const LibraryChecks checks = CheckLibrary(D2XX_UNRESOLVED);
  EXPECT_EQ(checks.load.status, CheckStatus::kFail);
  // The loader's own words name the missing function.
  EXPECT_TRUE(Contains(checks.load.summary, "kravo_fixture_nowhere")) << checks.load.summary;
  EXPECT_TRUE(Contains(checks.load.details["error"], "kravo_fixture_nowhere"))
      << checks.load.details.dump();
  EXPECT_EQ(checks.version.status, CheckStatus::kSkip);
  EXPECT_EQ(checks.devices.status, CheckStatus::kSkip);
}

TEST(DoctorLibraryTest, RootNeverRunsTheLibrarysCode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (CI runs as root)";
  const OpenTempDir dir;
  DriverLayout layout = DriverLayoutUnder(dir.path());
  WriteFile(layout.versioned_library, ReadFile(D2XX_FIXTURE));
  MakeSymlink(layout.versioned_library, layout.library_link);
  // Root's own copy of the library this layout carries: it runs as nobody.
  layout.payload_library_sha256 = platform::Sha256Hex(ReadFile(D2XX_FIXTURE));
  // The fixture records each loader's user in this file, which anyone may
  // write.
  const std::string trace = layout.library_dir + "/kravo-fixture-trace";
  WriteFile(trace, "");
  chmod(trace.c_str(), 0666);

  const std::vector<DoctorCheck> checks =
      RunDoctor({.layout = layout, .runner = test_support::ReachableQueryRunner()});
  ASSERT_EQ(checks[4].id, "load");
  EXPECT_EQ(checks[4].status, CheckStatus::kOk) << checks[4].summary;
  EXPECT_EQ(checks[9].details["count"], 2);  // the findings came back from the child

  // Every load of the library happened in a process that was not root.
  const std::string loads = ReadFile(trace);
  ASSERT_NE(loads, "<missing>");
  EXPECT_FALSE(loads.empty());
  EXPECT_FALSE(loads.starts_with("0\n") || Contains(loads, "\n0\n")) << loads;
}

// ---- payload -----------------------------------------------------------------

// Whose the installed library is, files says from its signature where it
// was read; payload then does not call it untellable.
TEST(DoctorPayloadTest, LeavesWhoSignedTheInstalledLibraryToFiles) {
  const OpenTempDir dir;
  const DriverLayout layout = DriverLayoutUnder(dir.path());
  WriteFile(layout.versioned_library, "another library");
  const PayloadOrigin standin = {PayloadKind::kStandin, std::string(64, '0')};
  const QueryRunner runner = test_support::ReachableQueryRunner();
  const DoctorCheck untold = CheckPayload(layout, standin, runner);
  EXPECT_TRUE(Contains(untold.summary, "whether it is FTDI's cannot be told")) << untold.summary;
  const DoctorCheck told = CheckPayload(layout, standin, runner, true);
  EXPECT_EQ(told.status, CheckStatus::kWarn);
  EXPECT_TRUE(Contains(told.summary, "not the bundled stand-in; files says who signed it"))
      << told.summary;
  EXPECT_FALSE(Contains(told.summary, "cannot be told")) << told.summary;
}

}  // namespace
}  // namespace kravo
