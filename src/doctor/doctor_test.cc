#include "doctor/doctor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "core/driver_layout.h"
#include "core/sha256.h"
#include "platform/unprivileged.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using test_support::MakeDirs;
using test_support::MakeSymlink;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

const std::string kPayloadLibrary = test_support::PayloadPath("libftd2xx.1.4.30.dylib");

// Hints run this program by its full path, which has spaces in it.
const std::string kProgram = "/Applications/KRAVO USB drivers.app/Contents/MacOS/kravo-drivers";
const std::string kQuotedProgram =
    "'/Applications/KRAVO USB drivers.app/Contents/MacOS/kravo-drivers'";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A throwaway directory that the unprivileged user a root process hands
// work to can look into.
class OpenTempDir : public TempDir {
 public:
  OpenTempDir() { chmod(path().c_str(), 0755); }
};

// ---- link ------------------------------------------------------------------

TEST(DoctorLinkTest, NamesWhatTheLinkPointsAtAndWhatLiesBesideIt) {
  const struct {
    const char* name;
    std::function<void(const DriverLayout&)> make;
    CheckStatus status;
    const char* summary_part;
    const char* hint;  // the whole hint, <program> for the quoted program; "" for none
  } cases[] = {
      {"absolute link to the versioned library",
       [](const DriverLayout& l) {
         WriteFile(l.versioned_library, "lib");
         MakeSymlink(l.versioned_library, l.library_link);
       },
       CheckStatus::kOk, "libftd2xx.dylib -> ", ""},
      {"relative link",
       [](const DriverLayout& l) {
         WriteFile(l.versioned_library, "lib");
         MakeSymlink("libftd2xx.1.4.30.dylib", l.library_link);
       },
       CheckStatus::kOk, "-> libftd2xx.1.4.30.dylib", ""},
      // Programs that link by the unversioned name fail.
      {"link missing, library present",
       [](const DriverLayout& l) { WriteFile(l.versioned_library, "lib"); }, CheckStatus::kFail,
       "libftd2xx.dylib missing: programs that link by that name fail",
       "<program> install --force"},
      // One cause, one problem: files reports the missing library.
      {"nothing at all", [](const DriverLayout&) {}, CheckStatus::kSkip,
       "not judged: the library is missing", ""},
      {"dangling link to the versioned name",
       [](const DriverLayout& l) {
         MakeDirs(l.library_dir);
         MakeSymlink(l.versioned_library, l.library_link);
       },
       CheckStatus::kSkip, "not judged: the library is missing", ""},
      {"dangling link beside the library",
       [](const DriverLayout& l) {
         WriteFile(l.versioned_library, "lib");
         MakeSymlink("libftd2xx.1.4.24.dylib", l.library_link);
       },
       CheckStatus::kFail, "names nothing that loads", "<program> install --force"},
      {"link to an older library",
       [](const DriverLayout& l) {
         WriteFile(l.library_dir + "/libftd2xx.1.4.24.dylib", "old");
         MakeSymlink("libftd2xx.1.4.24.dylib", l.library_link);
       },
       CheckStatus::kWarn, "links libftd2xx.1.4.24.dylib, not libftd2xx.1.4.30.dylib",
       "<program> install --force"},
      // Never a downgrade: the way back is only shown.
      {"link to a newer library",
       [](const DriverLayout& l) {
         WriteFile(l.library_dir + "/libftd2xx.1.4.31.dylib", "new");
         MakeSymlink("libftd2xx.1.4.31.dylib", l.library_link);
       },
       CheckStatus::kOk,
       "libftd2xx.dylib -> libftd2xx.1.4.31.dylib: 1.4.31, newer than the bundled 1.4.30, is "
       "kept",
       "# 1.4.31 is newer than the bundled 1.4.30 and is kept; to go back to 1.4.30 on "
       "purpose:\n# <program> install --force"},
      {"link pointing elsewhere",
       [](const DriverLayout& l) {
         WriteFile(l.library_dir + "/../elsewhere/libftd2xx.1.4.30.dylib", "lib");
         MakeSymlink("../elsewhere/libftd2xx.1.4.30.dylib", l.library_link);
       },
       CheckStatus::kWarn, "points outside", "<program> install --force"},
      {"other versions beside a good link (other-copies reports them)",
       [](const DriverLayout& l) {
         WriteFile(l.versioned_library, "lib");
         MakeSymlink(l.versioned_library, l.library_link);
         WriteFile(l.library_dir + "/libftd2xx.1.4.24.dylib", "old");
       },
       CheckStatus::kOk, "libftd2xx.dylib -> ", ""},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const DriverLayout layout = DriverLayoutUnder(dir.path());
    c.make(layout);
    const DoctorCheck check = CheckLink(
        layout, CheckInstalledDrivers(layout, test_support::ReachableQueryRunner()), kProgram);
    EXPECT_EQ(check.id, "link");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary_part)) << c.name << ": " << check.summary;
    std::string hint = c.hint;
    if (const size_t at = hint.find("<program>"); at != std::string::npos) {
      hint.replace(at, 9, kQuotedProgram);
    }
    EXPECT_EQ(HintText(check).value_or(""), hint) << c.name;
  }
}

// ---- architecture ----------------------------------------------------------

std::string ThinMachO(uint32_t cpu) {
  std::string bytes = {'\xcf', '\xfa', '\xed', '\xfe'};
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(cpu >> (8 * i));
  bytes.append(24, '\0');
  return bytes;
}

std::string UniversalX86Arm() {
  std::string bytes = {'\xca', '\xfe', '\xba', '\xbe', 0, 0, 0, 2};
  for (const uint32_t cpu : {0x01000007U, 0x0100000cU}) {
    for (int i = 3; i >= 0; --i) bytes += static_cast<char>(cpu >> (8 * i));
    bytes.append(16, '\0');
  }
  return bytes;
}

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
       "arm64 Mach-O library cannot load here"},
      {"thin x86_64 under Rosetta", x86, "x86_64", "arm64", "Mach-O", CheckStatus::kWarn,
       "need a arm64 slice"},
      {"universal under Rosetta", UniversalX86Arm(), "x86_64", "arm64", "Mach-O", CheckStatus::kOk,
       "x86_64 + arm64 Mach-O universal library; this process x86_64, the machine arm64"},
      {"universal natively on arm64", UniversalX86Arm(), "arm64", "arm64", "Mach-O",
       CheckStatus::kOk, "x86_64 + arm64"},
      {"Mach-O where the loader takes ELF", x86, "x86_64", "x86_64", "ELF", CheckStatus::kFail,
       "but this system loads ELF"},
      {"truncated", x86.substr(0, 9), "x86_64", "x86_64", "Mach-O", CheckStatus::kFail,
       "unreadable (truncated Mach-O header)"},
      {"garbage", "this is not a library at all", "x86_64", "x86_64", "Mach-O", CheckStatus::kFail,
       "unreadable (neither ELF nor Mach-O)"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const DriverLayout layout = DriverLayoutUnder(dir.path());
    WriteFile(layout.versioned_library, c.contents);
    MakeSymlink(layout.versioned_library, layout.library_link);
    const std::string library = LibraryToLoad(layout);
    const DoctorCheck check = CheckArchitecture(library, {ReadBinaryHeader(library), "", ""},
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

// ---- other-copies ------------------------------------------------------------

std::string Sha256Of(const std::string& text) { return Sha256Hex(text); }

// As root other-copies reads the copies and the headers only in the
// unprivileged child, which must be able to reach them.
void LetNobodyRead(const TempDir& dir) { ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0); }
QueryRunner Reachable() { return test_support::ReachableQueryRunner(); }

TEST(DoctorOtherCopiesTest, ListsEveryOtherLibraryAndComparesTheHeaders) {
  const std::string thin_arm = ThinMachO(0x0100000c);
  const PayloadDigests bundled = {Sha256Of("ftd2xx.h\n"), Sha256Of("WinTypes.h\n")};
  const struct {
    const char* name;
    std::function<void(const DriverLayout&, const std::string& root)> make;
    PayloadDigests digests;
    bool homebrew;
    CheckStatus status;
    const char* summary;  // the whole summary, with <root> for the tree
    const char* hint;     // the whole hint; "" for none
  } cases[] = {
      {"only the installed files", [](const DriverLayout&, const std::string&) {}, bundled, false,
       CheckStatus::kOk,
       "no other libftd2xx in <root>/usr/local/lib, <root>/opt/homebrew/lib; the headers are the "
       "bundled ones",
       ""},
      {"digests unknown",
       [](const DriverLayout&, const std::string&) {},
       {},
       false,
       CheckStatus::kOk,
       "no other libftd2xx in <root>/usr/local/lib, <root>/opt/homebrew/lib",
       ""},
      // One header matched and the other could not be read: each is named.
      {"a header that cannot be read",
       [](const DriverLayout& l, const std::string&) {
         std::filesystem::remove(l.types_header);
         ASSERT_EQ(mkfifo(l.types_header.c_str(), 0644), 0);
       },
       bundled, false, CheckStatus::kOk,
       "no other libftd2xx in <root>/usr/local/lib, <root>/opt/homebrew/lib; "
       "<root>/usr/local/include/ftd2xx.h is the bundled one; "
       "<root>/usr/local/include/WinTypes.h could not be checked",
       ""},
      {"old versions beside, a Homebrew copy and a link",
       [&](const DriverLayout& l, const std::string& root) {
         WriteFile(l.library_dir + "/libftd2xx.1.4.24.dylib", UniversalX86Arm());
         WriteFile(l.library_dir + "/libftd2xx.a", "!<arch>\n");
         WriteFile(l.library_dir + "/.libftd2xx.1.4.30.dylib.kravo-new", "partial");
         WriteFile(root + "/opt/homebrew/lib/libftd2xx.so.1.4.27", thin_arm);
         MakeSymlink("libftd2xx.so.1.4.27", root + "/opt/homebrew/lib/libftd2xx.dylib");
       },
       bundled, true, CheckStatus::kWarn,
       // An older versioned file beside the installed one was left by an
       // upgrade: harmless, and kept for programs that link that name.
       "other D2XX libraries: <root>/usr/local/lib/libftd2xx.a, "
       "<root>/opt/homebrew/lib/libftd2xx.dylib (arm64, -> libftd2xx.so.1.4.27), "
       "<root>/opt/homebrew/lib/libftd2xx.so.1.4.27 (1.4.27, arm64); left by an upgrade, "
       "harmless: <root>/usr/local/lib/libftd2xx.1.4.24.dylib (1.4.24, x86_64 + arm64)",
       "# a program may load one of these instead of <root>/usr/local/lib/libftd2xx.dylib; remove "
       "one only when no program needs it\n"
       "# `brew doctor` warns of \"unbrewed dylibs\" for <root>/usr/local/lib/libftd2xx.dylib and "
       "<root>/usr/local/lib/libftd2xx.1.4.30.dylib: that is expected; do not delete them"},
      {"a header out of step",
       [](const DriverLayout& l, const std::string&) { WriteFile(l.types_header, "older\n"); },
       bundled, false, CheckStatus::kWarn,
       "not the bundled headers: <root>/usr/local/include/WinTypes.h", "<program> install --force"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    LetNobodyRead(dir);
    const DriverLayout layout = DriverLayoutUnder(dir.path());
    WriteFile(layout.versioned_library, "lib");
    MakeSymlink(layout.versioned_library, layout.library_link);
    WriteFile(layout.header, "ftd2xx.h\n");
    WriteFile(layout.types_header, "WinTypes.h\n");
    MakeDirs(dir / "opt/homebrew/lib");
    c.make(layout, dir.path());
    // The same directory twice, and one that does not exist, count once
    // and not at all.
    const std::vector<std::string> dirs = {layout.library_dir, dir / "opt/homebrew/lib",
                                           dir / "usr/local/lib/../lib", dir / "opt/local/lib"};
    const DoctorCheck check =
        CheckOtherCopies(layout, dirs, c.digests, c.homebrew, kProgram, Reachable());
    const auto fill = [&](std::string text) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"<root>", dir.path()},
                                     {"<program>", kQuotedProgram}}) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
          text.replace(at, from.size(), to);
          at += to.size();
        }
      }
      return text;
    };
    EXPECT_EQ(check.id, "other-copies");
    EXPECT_EQ(check.status, c.status) << c.name;
    EXPECT_EQ(check.summary, fill(c.summary)) << c.name;
    EXPECT_EQ(HintText(check).value_or(""), fill(c.hint)) << c.name;
  }
}

TEST(DoctorOtherCopiesTest, DetailsNameVersionsArchitecturesAndDigests) {
  const TempDir dir;
  LetNobodyRead(dir);
  const DriverLayout layout = DriverLayoutUnder(dir.path());
  WriteFile(layout.header, "changed\n");
  WriteFile(layout.library_dir + "/libftd2xx.1.4.24.dylib", ThinMachO(0x01000007));
  const DoctorCheck check = CheckOtherCopies(
      layout, {layout.library_dir}, {Sha256Of("ftd2xx.h\n"), ""}, false, kProgram, Reachable());
  const auto& copy = check.details["copies"][0];
  EXPECT_EQ(copy["path"], layout.library_dir + "/libftd2xx.1.4.24.dylib");
  EXPECT_EQ(copy["kind"], "file");
  EXPECT_EQ(copy["version"], "1.4.24");
  EXPECT_EQ(copy["format"], "Mach-O");
  EXPECT_EQ(copy["architectures"], std::vector<std::string>{"x86_64"});
  const auto& header = check.details["headers"][0];
  EXPECT_EQ(header["sha256"], Sha256Of("changed\n"));
  EXPECT_EQ(header["expected"], Sha256Of("ftd2xx.h\n"));
  EXPECT_EQ(header["bundled"], false);
  // Missing, with nothing to compare against.
  EXPECT_EQ(check.details["headers"][1]["sha256"], nullptr);
  EXPECT_EQ(check.details["headers"][1]["bundled"], nullptr);
}

TEST(DoctorOtherCopiesTest, AFifoInPlaceOfALibraryOrAHeaderIsNeverWaitedOn) {
  const TempDir dir;
  LetNobodyRead(dir);
  const DriverLayout layout = DriverLayoutUnder(dir.path());
  MakeDirs(layout.library_dir);
  MakeDirs(layout.include_dir);
  ASSERT_EQ(mkfifo((layout.library_dir + "/libftd2xx.1.4.24.dylib").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(layout.header.c_str(), 0644), 0);
  // Opening either for reading without O_NONBLOCK would wait for a writer.
  const DoctorCheck check = CheckOtherCopies(
      layout, {layout.library_dir}, {Sha256Of("ftd2xx.h\n"), ""}, false, kProgram, Reachable());
  EXPECT_EQ(check.details["copies"][0]["format"], "unreadable");
  EXPECT_EQ(check.details["headers"][0]["sha256"], nullptr);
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
  layout.payload_library_sha256 = Sha256Hex(ReadFile(D2XX_FIXTURE));
  // The fixture records each loader's user in this file, which anyone may
  // write.
  const std::string trace = layout.library_dir + "/kravo-fixture-trace";
  WriteFile(trace, "");
  chmod(trace.c_str(), 0666);

  const std::vector<DoctorCheck> checks =
      RunDoctor({.layout = layout, .runner = test_support::ReachableQueryRunner()});
  ASSERT_EQ(checks[3].id, "load");
  EXPECT_EQ(checks[3].status, CheckStatus::kOk) << checks[3].summary;
  EXPECT_EQ(checks[8].details["count"], 2);  // the findings came back from the child

  // Every load of the library happened in a process that was not root.
  const std::string loads = ReadFile(trace);
  ASSERT_NE(loads, "<missing>");
  EXPECT_FALSE(loads.empty());
  EXPECT_FALSE(loads.starts_with("0\n") || Contains(loads, "\n0\n")) << loads;
}

// ---- permissions -----------------------------------------------------------

class DoctorPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why_not = test_support::EnterPrivateUsrLocal();
    if (!why_not.empty()) GTEST_SKIP() << "private /usr/local unavailable: " << why_not;
  }
};

TEST_F(DoctorPermissionsTest, FailsWhereTheInstallRefusesAndWarnsWhereOthersCanWrite) {
  const DriverLayout& layout = FixedDriverLayout();
  const uid_t nobody = 65534;
  const std::string force_install = kQuotedProgram + " install --force";
  const char* kForceInstall = force_install.c_str();
  const struct {
    const char* name;
    std::function<void()> make;
    CheckStatus status;
    const char* summary_part;
    const char* hint_part;
  } cases[] = {
      {"root's own directories", [] {}, CheckStatus::kOk, "only root can change", ""},
      {"library directory owned by another user",
       [&] { ASSERT_EQ(chown(layout.library_dir.c_str(), nobody, 0), 0); }, CheckStatus::kWarn,
       "/usr/local/lib (owner nobody, group root, mode 0755)",
       "sudo chown root '/usr/local/lib' && sudo chmod go-w '/usr/local/lib'"},
      {"header directory writable by its group",
       [&] {
         ASSERT_EQ(chown(layout.include_dir.c_str(), 0, nobody), 0);
         ASSERT_EQ(chmod(layout.include_dir.c_str(), 0775), 0);
       },
       CheckStatus::kWarn, "/usr/local/include (owner root, group nogroup, mode 0775)",
       "sudo chmod go-w '/usr/local/include'"},
      {"world-writable directory owned by root",
       [&] { ASSERT_EQ(chmod(layout.library_dir.c_str(), 01777), 0); }, CheckStatus::kWarn,
       "mode 1777", ""},
      // The install puts fresh copies in place; no hint widens a mode.
      {"installed file only its owner can read",
       [&] { ASSERT_EQ(chmod(layout.header.c_str(), 0600), 0); }, CheckStatus::kFail,
       "not readable by other users: /usr/local/include/ftd2xx.h", kForceInstall},
      // In a directory its user owns, a link to a root-only file: judged by
      // what is at the name, never by what it names.
      {"installed file that is a link to a root-only file",
       [&] {
         WriteFile(layout.prefix_dir + "/secret", "root's");
         ASSERT_EQ(chmod((layout.prefix_dir + "/secret").c_str(), 0600), 0);
         std::filesystem::remove(layout.versioned_library);
         MakeSymlink(layout.prefix_dir + "/secret", layout.versioned_library);
         ASSERT_EQ(chown(layout.library_dir.c_str(), nobody, 0), 0);
       },
       CheckStatus::kFail,
       "/usr/local/lib/libftd2xx.1.4.30.dylib is a link, not the installed file", kForceInstall},
      {"header that is a link to a readable file",
       [&] {
         std::filesystem::remove(layout.types_header);
         MakeSymlink("ftd2xx.h", layout.types_header);
       },
       CheckStatus::kFail, "/usr/local/include/WinTypes.h is a link, not the installed file",
       kForceInstall},
      // Where the install refuses, the doctor fails.
      {"prefix owned by another user",
       [&] { ASSERT_EQ(chown(layout.prefix_dir.c_str(), nobody, 0), 0); }, CheckStatus::kFail,
       "the install refuses: /usr/local is not a directory only root can change (owner nobody, "
       "group root, mode 0755)",
       "sudo chown root '/usr/local' && sudo chmod go-w '/usr/local'"},
      {"prefix writable by root's own group",
       [&] { ASSERT_EQ(chmod(layout.prefix_dir.c_str(), 0775), 0); }, CheckStatus::kFail,
       "(owner root, group root, mode 0775)", "sudo chmod go-w '/usr/local'"},
      {"library directory that is a link",
       [&] {
         std::filesystem::rename(layout.library_dir, layout.prefix_dir + "/elsewhere");
         MakeSymlink(layout.prefix_dir + "/elsewhere", layout.library_dir);
       },
       CheckStatus::kFail,
       "the install refuses: /usr/local/lib is a link (to /usr/local/elsewhere), not a real "
       "directory",
       ""},
      // Where others can change /usr/local, nothing is removed through it.
      {"library directory that is a link, in a prefix others can write",
       [&] {
         std::filesystem::rename(layout.library_dir, layout.prefix_dir + "/elsewhere");
         MakeSymlink(layout.prefix_dir + "/elsewhere", layout.library_dir);
         ASSERT_EQ(chmod(layout.prefix_dir.c_str(), 0777), 0);
       },
       CheckStatus::kFail, "/usr/local/lib is a link (to /usr/local/elsewhere)",
       "# the install writes only into a real directory: move /usr/local/lib aside first"},
      {"header directory that is a link",
       [&] {
         std::filesystem::rename(layout.include_dir, layout.prefix_dir + "/elsewhere");
         MakeSymlink("elsewhere", layout.include_dir);
       },
       CheckStatus::kFail, "/usr/local/include is a link (to elsewhere), not a real directory", ""},
  };
  for (const auto& c : cases) {
    for (const std::string* dir : {&layout.library_dir, &layout.include_dir}) {
      std::filesystem::remove_all(*dir);  // a link goes, not what it names
    }
    std::filesystem::remove_all(layout.prefix_dir + "/elsewhere");
    ASSERT_EQ(chown(layout.prefix_dir.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(layout.prefix_dir.c_str(), 0755), 0);
    WriteFile(layout.versioned_library, "lib");
    WriteFile(layout.header, "h");
    WriteFile(layout.types_header, "h");
    chmod(layout.library_dir.c_str(), 0755);
    chmod(layout.include_dir.c_str(), 0755);
    c.make();
    const DoctorCheck check = CheckPermissions(layout, kProgram);
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary_part)) << c.name << ": " << check.summary;
    const std::string hint = HintText(check).value_or("");
    EXPECT_TRUE(Contains(hint, c.hint_part)) << c.name << ": " << hint;
    // No hint widens a mode or removes anything.
    for (const char* never : {"chmod a+", "chmod +", "chmod o+", "chmod g+", "xattr -d", "rm -"}) {
      EXPECT_FALSE(Contains(hint, never)) << c.name << ": " << hint;
    }
    // What a link names is never described: not its owner, not its mode.
    for (const auto& file : check.details["files"]) {
      if (file["kind"] != "link") continue;
      EXPECT_FALSE(file.contains("mode")) << c.name << ": " << file.dump();
      EXPECT_FALSE(file.contains("owner")) << c.name << ": " << file.dump();
      EXPECT_FALSE(Contains(check.details.dump(), "0600")) << c.name;
    }
  }
}

// ---- devices: sysfs --------------------------------------------------------

struct FakeDevice {
  const char* name;  // "1-1"
  const char* vendor;
  const char* product;
  const char* serial;
  int bus;
  int address;
  const char* driver;  // bound to interface <name>:1.0; "" for none
  mode_t node_mode;    // of /dev/bus/usb/BBB/DDD; 0 for no node
};

// A sysfs tree laid out as the kernel does: the devices under
// devices/pci…/usb1, reached through links in bus/usb/devices, and each
// interface's driver as a link into bus/usb/drivers.
void MakeUsbTree(const std::string& sys, const std::string& dev,
                 const std::vector<FakeDevice>& devices) {
  const std::string hub = "devices/pci0000:00/0000:00:14.0/usb1";
  WriteFile(sys + "/" + hub + "/idVendor", "1d6b\n");
  MakeDirs(sys + "/bus/usb/devices");
  MakeDirs(sys + "/bus/usb/drivers/ftdi_sio");
  MakeDirs(sys + "/bus/usb/drivers/usbfs");
  MakeSymlink("../../../" + hub, sys + "/bus/usb/devices/usb1");
  const fs::path links = fs::path(sys) / "bus/usb/devices";
  const fs::path up = fs::path("../../..") / hub;  // from a link in `links` to the hub
  const auto line = [](const auto& value) {
    std::ostringstream text;
    text << value << "\n";
    return text.str();
  };
  for (const FakeDevice& d : devices) {
    const fs::path dir = fs::path(sys) / hub / d.name;
    WriteFile(dir / "idVendor", line(d.vendor));
    WriteFile(dir / "idProduct", line(d.product));
    if (*d.serial != '\0') WriteFile(dir / "serial", line(d.serial));
    WriteFile(dir / "busnum", line(d.bus));
    WriteFile(dir / "devnum", line(d.address));
    const std::string interface = std::string(d.name).append(":1.0");
    MakeDirs(dir / interface);
    if (*d.driver != '\0') {
      MakeSymlink(fs::path("../../../../../../bus/usb/drivers") / d.driver,
                  dir / interface / "driver");
    }
    MakeSymlink(up / d.name, links / d.name);
    MakeSymlink(up / d.name / interface, links / interface);
    if (d.node_mode != 0) {
      char node[32];
      std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", d.bus, d.address);
      const std::string path = std::string(dev).append(node);
      WriteFile(path, "");
      chmod(path.c_str(), d.node_mode);
    }
  }
}

TEST(DoctorDevicesTest, ReadsFtdiDevicesAndTheirDriversFromSysfs) {
  const FakeDevice held = {"1-1", "0403", "6001", "A50285BI", 1, 2, "ftdi_sio", 0666};
  const FakeDevice free = {"1-2", "0403", "6014", "FT4KX9Q1", 1, 3, "", 0666};
  const FakeDevice other = {"1-3", "046d", "c52b", "", 1, 4, "usbhid", 0666};
  const struct {
    const char* name;
    bool bus;
    std::vector<FakeDevice> devices;
    CheckStatus status;
    const char* summary;
    size_t listed;
  } cases[] = {
      {"FTDI device held by ftdi_sio",
       true,
       {held, other},
       CheckStatus::kWarn,
       "1 FTDI device on the USB bus; ftdi_sio holds 1-1:1.0",
       1},
      {"FTDI device nobody holds",
       true,
       {free},
       CheckStatus::kOk,
       "1 FTDI device on the USB bus, none held by a serial driver",
       1},
      {"only a device from another vendor",
       true,
       {other},
       CheckStatus::kOk,
       "no FTDI device on the USB bus",
       0},
      {"no USB bus", false, {}, CheckStatus::kSkip, "no USB bus: ", 0},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    if (c.bus) MakeUsbTree(dir / "sys", dir / "dev", c.devices);
    const DoctorCheck check = CheckSysfsDevices(dir / "sys", dir / "dev");
    EXPECT_EQ(check.id, "devices");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(check.summary.starts_with(c.summary)) << c.name << ": " << check.summary;
    EXPECT_EQ(check.details["devices"].size(), c.listed) << c.name;
  }

  // The held device in detail: what was read, and a hint ready to paste.
  const TempDir dir;
  MakeUsbTree(dir / "sys", dir / "dev", {held});
  const DoctorCheck check = CheckSysfsDevices(dir / "sys", dir / "dev");
  const auto& device = check.details["devices"][0];
  EXPECT_EQ(device["name"], "1-1");
  EXPECT_EQ(device["product_id"], "6001");
  EXPECT_EQ(device["serial"], "A50285BI");
  EXPECT_EQ(device["node"], dir / "dev/bus/usb/001/002");
  EXPECT_EQ(device["interfaces"][0]["name"], "1-1:1.0");
  EXPECT_EQ(device["interfaces"][0]["driver"], "ftdi_sio");
  ASSERT_TRUE(HintText(check));
  EXPECT_TRUE(HintText(check)->starts_with(
      "echo '1-1:1.0' | sudo tee /sys/bus/usb/drivers/ftdi_sio/unbind\n"))
      << *HintText(check);
  EXPECT_TRUE(Contains(*HintText(check), "DRIVER==\"ftdi_sio\"")) << *HintText(check);
}

TEST(DoctorDevicesTest, AsksTheKernelWhetherTheSudoUserCanOpenEachNode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (CI runs as root)";
  const OpenTempDir dir;
  MakeUsbTree(dir / "sys", dir / "dev",
              {{"1-1", "0403", "6001", "A", 1, 2, "", 0600},
               {"1-2", "0403", "6001", "B", 1, 3, "", 0666},
               {"1-4", "0403", "6001", "C", 1, 5, "", 0}});
  // As root every node opens; as the user who ran sudo only what the kernel
  // allows them.
  const ScopedEnv uid("SUDO_UID", "65534");
  const ScopedEnv gid("SUDO_GID", "65534");
  const DoctorCheck check = CheckSysfsDevices(dir / "sys", dir / "dev");
  EXPECT_EQ(check.status, CheckStatus::kWarn) << check.summary;
  const auto& devices = check.details["devices"];
  ASSERT_EQ(devices.size(), 3U);
  EXPECT_EQ(devices[0]["node_access"], "denied");
  EXPECT_EQ(devices[1]["node_access"], "ok");
  EXPECT_EQ(devices[2]["node_access"], "missing");
  EXPECT_TRUE(Contains(check.summary, "you cannot open " + (dir / "dev/bus/usb/001/002") + ", "))
      << check.summary;
  EXPECT_FALSE(Contains(check.summary, "001/003")) << check.summary;
  EXPECT_TRUE(Contains(HintText(check).value_or(""), "ATTR{idVendor}==\"0403\", MODE=\"0666\""))
      << HintText(check).value_or("");
}

// ---- devices: ioreg --------------------------------------------------------

// A device dict as ioreg prints it, with the keys the parser reads and a few
// it ignores. `driver` is the body of the dict below interface 0 ("" for no
// driver).
std::string IoregDevice(int vendor, int product, const std::string& serial,
                        const std::string& driver) {
  std::string xml =
      "<dict><key>IOObjectClass</key><string>IOUSBHostDevice</string>"
      "<key>USB Product Name</key><string>FT232R USB UART</string>"
      "<key>USB Serial Number</key><string>";
  xml.append(serial).append("</string><key>idProduct</key><integer>");
  xml.append(std::to_string(product)).append("</integer><key>idVendor</key><integer>");
  xml.append(std::to_string(vendor)).append("</integer>");
  xml.append(
      "<key>locationID</key><integer>336592896</integer>"
      "<key>IORegistryEntryChildren</key><array>"
      "<dict><key>IOObjectClass</key><string>IOUSBHostInterface</string>"
      "<key>bInterfaceNumber</key><integer>0</integer>"
      "<key>IORegistryEntryChildren</key><array>");
  if (!driver.empty()) xml.append("<dict>").append(driver).append("</dict>");
  xml.append("</array></dict></array></dict>");
  return xml;
}

// The keys of a driver's node: its class, and the bundle-identifier keys
// that are given (empty ones left out).
std::string DriverNode(const std::string& object_class, const std::string& bundle,
                       const std::string& user_server = "", const std::string& user_class = "") {
  std::string xml = "<key>IOObjectClass</key><string>" + object_class + "</string>";
  if (!bundle.empty()) xml += "<key>CFBundleIdentifier</key><string>" + bundle + "</string>";
  if (!user_server.empty()) {
    xml += "<key>IOUserServerName</key><string>" + user_server + "</string>";
  }
  if (!user_class.empty()) xml += "<key>IOUserClass</key><string>" + user_class + "</string>";
  return xml;
}

std::string IoregPlist(const std::string& dicts) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><array>";
  xml.append(dicts).append("</array></plist>\n");
  return xml;
}

TEST(DoctorDevicesTest, NamesTheDriverThatHoldsEachFtdiInterfaceFromIoreg) {
  // Driver nodes as the kexts and DriverKit extensions leave them; checked
  // against these fixtures only, never against ioreg on real hardware.
  const std::string apple_kext = DriverNode("AppleUSBFTDI", "");
  const std::string ftdi_kext =
      DriverNode("com_FTDI_driver_FTDIUSBSerialDriver", "com.FTDI.driver.FTDIUSBSerialDriver");
  const std::string apple_dext = DriverNode("IOUserSerial", "com.apple.DriverKit-AppleUSBFTDI",
                                            "com.apple.DriverKit-AppleUSBFTDI", "AppleUSBFTDI");
  const std::string ftdi_dext =
      DriverNode("IOUserSerial", "com.ftdi.vcp.dext", "com.ftdi.vcp.dext", "FTDIUSBSerial");
  const std::string helper = DriverNode("IOService", "com.FTDI.driver.D2xxHelper");
  const std::string other = IoregDevice(1133, 50475, "", DriverNode("AppleUSBHostHIDDevice", ""));
  const std::string kChoices = "# lasting choices, each with its cost:";
  const struct {
    const char* name;
    std::optional<std::string> xml;
    CheckStatus status;
    const char* summary;
    const char* kind;      // driver_kind of the first interface; "" for no device
    const char* hint_has;  // "" for no hint
    bool kextunload;       // whether the hint may unload a kext
  } cases[] = {
      {"Apple's kext", IoregPlist(IoregDevice(1027, 24577, "A50285BI", apple_kext) + other),
       CheckStatus::kWarn,
       "1 FTDI device on the USB bus; a serial driver holds 6001 A50285BI interface 0 (kext "
       "com.apple.driver.AppleUSBFTDI)",
       "kext", "sudo kextunload -b 'com.apple.driver.AppleUSBFTDI'", true},
      {"FTDI's kext", IoregPlist(IoregDevice(1027, 24577, "B1", ftdi_kext)), CheckStatus::kWarn,
       "1 FTDI device on the USB bus; a serial driver holds 6001 B1 interface 0 (kext "
       "com.FTDI.driver.FTDIUSBSerialDriver)",
       "kext", "sudo kextunload -b 'com.FTDI.driver.FTDIUSBSerialDriver'", true},
      {"Apple's DriverKit extension", IoregPlist(IoregDevice(1027, 24577, "C1", apple_dext)),
       CheckStatus::kWarn,
       "1 FTDI device on the USB bus; a serial driver holds 6001 C1 interface 0 (DriverKit "
       "extension com.apple.DriverKit-AppleUSBFTDI)",
       "dext",
       "# com.apple.DriverKit-AppleUSBFTDI is a DriverKit extension: kextunload does not apply",
       false},
      {"FTDI's DriverKit extension", IoregPlist(IoregDevice(1027, 24592, "D1", ftdi_dext)),
       CheckStatus::kWarn,
       "1 FTDI device on the USB bus; a serial driver holds 6010 D1 interface 0 (DriverKit "
       "extension com.ftdi.vcp.dext)",
       "dext", "removing that app removes the extension", false},
      {"D2xxHelper", IoregPlist(IoregDevice(1027, 24577, "E1", helper)), CheckStatus::kOk,
       "1 FTDI device on the USB bus, none held by a serial driver; D2xxHelper keeps 6001 E1 "
       "interface 0 free for D2XX",
       "d2xxhelper", "", false},
      {"free", IoregPlist(IoregDevice(1027, 24596, "FT4KX9Q1", "")), CheckStatus::kOk,
       "1 FTDI device on the USB bus, none held by a serial driver", "none", "", false},
      {"another vendor only", IoregPlist(other), CheckStatus::kOk, "no FTDI device on the USB bus",
       "", "", false},
      {"not XML", std::string("<plist><array><dict>"), CheckStatus::kSkip,
       "ioreg output is not well-formed XML", "", "", false},
      {"no array", IoregPlist("").replace(IoregPlist("").find("<array>"), 15, "<dict/>"),
       CheckStatus::kSkip, "ioreg output is not a property list holding an array", "", "", false},
      {"ioreg missing", std::nullopt, CheckStatus::kSkip, "cannot list USB devices: gone", "", "",
       false},
  };
  for (const auto& c : cases) {
    const DoctorCheck check = CheckIoregDevices(c.xml, "gone");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(check.summary.starts_with(c.summary)) << c.name << ": " << check.summary;
    const std::string hint = HintText(check).value_or("");
    if (*c.hint_has == '\0') {
      EXPECT_EQ(hint, "") << c.name;
    } else {
      EXPECT_TRUE(Contains(hint, c.hint_has)) << c.name << ":\n" << hint;
      // Every held device gets both lasting choices with their costs.
      EXPECT_TRUE(Contains(hint, kChoices + "\n#  - FTDI's D2xxHelper")) << c.name;
      EXPECT_TRUE(Contains(hint, "FT_SetVIDPID(0x0403, <id>)")) << c.name;
    }
    EXPECT_EQ(Contains(hint, "kextunload -b"), c.kextunload) << c.name << ":\n" << hint;
    if (*c.kind != '\0') {
      EXPECT_EQ(check.details["devices"][0]["interfaces"][0]["driver_kind"], c.kind) << c.name;
    }
  }
  const DoctorCheck check =
      CheckIoregDevices(IoregPlist(IoregDevice(1027, 24596, "FT4KX9Q1", "")), "");
  const auto& device = check.details["devices"][0];
  EXPECT_EQ(device["product_id"], "6014");
  EXPECT_EQ(device["serial"], "FT4KX9Q1");
  EXPECT_EQ(device["product"], "FT232R USB UART");
  EXPECT_EQ(device["location_id"], 336592896);
  EXPECT_EQ(device["interfaces"][0]["driver"], nullptr);
}

}  // namespace
}  // namespace kravo
