#include "installed_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "doctor_test_util.h"
#include "platform/digest.h"
#include "support/macho_fixture.h"
#include "support/test_support.h"

namespace kravo {
namespace {

using doctor_test_util::Contains;
using doctor_test_util::kProgram;
using doctor_test_util::kQuotedProgram;
using doctor_test_util::ThinMachO;
using doctor_test_util::UniversalX86Arm;
using test_support::MakeDirs;
using test_support::MakeSymlink;
using test_support::TempDir;
using test_support::WriteFile;

// ---- files: the installed library's signature ---------------------------------

// Who signed the installed library is said of each slice; it warns only for
// another version in place that FTDI did not sign. The bundled file (the
// stand-in here) is what this app carries, and a failure already gives the
// install.
TEST(DoctorFilesTest, SaysWhoSignedTheLibraryAndWarnsOnlyForAnotherVersionNotFtdis) {
  using test_support::kCpuArm64;
  using test_support::kFtdiTeamId;
  using test_support::MachOFile;
  using test_support::UniversalFile;
  const std::string ftdi = MachOFile({.code_flags = kCsRuntime, .team_id = kFtdiTeamId});
  const std::string other_team = MachOFile({.code_flags = kCsRuntime, .team_id = "ABCDE12345"});
  const std::string ad_hoc = MachOFile({.code_flags = kCsAdhoc});
  InstalledCheck older;  // a complete install of 1.4.24
  older.state = InstalledDrivers::kOlder;
  older.version = "1.4.24";
  InstalledCheck bundled;
  bundled.state = InstalledDrivers::kSame;
  bundled.version = "1.4.30";
  bundled.intact = true;
  InstalledCheck elsewhere = older;  // its header shows it cannot load here
  elsewhere.problems = {"<lib> is an arm64 Mach-O library, but this system loads ELF"};
  InstalledCheck altered = bundled;
  altered.intact = false;
  altered.problems = {"<lib> is not the bundled file"};
  const struct {
    const char* name;
    std::string bytes;
    const InstalledCheck& installed;
    CheckStatus status;
    const char* summary;  // the whole summary, <lib> for the library's path
    bool force_install;   // the hint is the install, alone
  } cases[] = {
      {"another version, FTDI's", ftdi, older, CheckStatus::kOk,
       "drivers present; signature of <lib>: FTDI (658CPPCMJJ)", false},
      {"another version, another team's", other_team, older, CheckStatus::kWarn,
       "drivers present; <lib> is not signed by FTDI; signature: team ABCDE12345", true},
      {"another version, ad hoc", ad_hoc, older, CheckStatus::kWarn,
       "drivers present; <lib> is not signed by FTDI; signature: ad hoc", true},
      {"another version, unsigned", MachOFile({}), older, CheckStatus::kWarn,
       "drivers present; <lib> is not signed by FTDI; signature: none", true},
      // A CodeDirectory older than teamOffset names no team, whatever its
      // bytes hold after the identifier.
      {"another version, a code directory without the team field",
       MachOFile({.code_flags = 0, .code_directory_version = 0x20100, .team_id = kFtdiTeamId}),
       older, CheckStatus::kWarn,
       "drivers present; <lib> is not signed by FTDI; signature: no Team ID", true},
      {"another version, a Team ID without its NUL",
       MachOFile({.code_flags = 0, .team_id = kFtdiTeamId, .team_id_unterminated = true}), older,
       CheckStatus::kWarn,
       "drivers present; <lib> is not signed by FTDI; signature: unreadable (code directory's "
       "Team ID is not a string inside it)",
       true},
      {"another version, a Team ID beyond its code directory",
       MachOFile({.code_flags = 0, .team_id = kFtdiTeamId, .team_offset = 1U << 20}), older,
       CheckStatus::kWarn,
       "drivers present; <lib> is not signed by FTDI; signature: unreadable (code directory's "
       "Team ID is not a string inside it)",
       true},
      {"another version, one slice FTDI's and one ad hoc",
       UniversalFile({ftdi, MachOFile({.cpu = kCpuArm64, .code_flags = kCsAdhoc})}), older,
       CheckStatus::kWarn,
       "drivers present; <lib> is not signed by FTDI; signature: x86_64 FTDI (658CPPCMJJ), arm64 "
       "ad hoc",
       true},
      {"another version, FTDI's in every slice",
       UniversalFile(
           {ftdi, MachOFile({.cpu = kCpuArm64, .code_flags = 0, .team_id = kFtdiTeamId})}),
       older, CheckStatus::kOk, "drivers present; signature of <lib>: FTDI (658CPPCMJJ)", false},
      // The normal state of this build: the bundled stand-in, not FTDI's.
      {"the bundled file, ad hoc", ad_hoc, bundled, CheckStatus::kOk,
       "drivers present; signature of <lib>: ad hoc", false},
      // One cause, one problem: the failure already gives the install.
      {"another version that cannot load here, another team's", other_team, elsewhere,
       CheckStatus::kFail,
       "1.4.24 cannot load here: <lib> is an arm64 Mach-O library, but this system loads ELF; "
       "signature of <lib>: team ABCDE12345",
       true},
      {"the bundled version altered, another team's", other_team, altered, CheckStatus::kFail,
       "1.4.30 is not intact: <lib> is not the bundled file; signature of <lib>: team ABCDE12345",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const doctor_test_util::OpenTempDir dir;
    const DriverLayout layout = DriverLayoutUnder(dir.path());
    const std::string lib = layout.library_dir + "/libftd2xx.1.4.24.dylib";
    WriteFile(lib, c.bytes);
    InstalledCheck installed = c.installed;
    for (std::string& problem : installed.problems) problem.replace(0, 5, lib);
    const SignatureRead read = ReadLibrarySignature(lib, test_support::ReachableQueryRunner());
    const DoctorCheck check = CheckFiles(layout, installed, kProgram, &read);
    std::string summary = c.summary;
    for (size_t at = summary.find("<lib>"); at != std::string::npos; at = summary.find("<lib>"))
      summary.replace(at, 5, lib);
    EXPECT_EQ(check.status, c.status) << check.summary;
    EXPECT_EQ(check.summary, summary);
    EXPECT_EQ(HintText(check).value_or(""),
              c.force_install ? kQuotedProgram + " install --force" : std::string());
  }
}

TEST(DoctorFilesTest, DetailsNameEachSlicesSignerAndWhyNothingWasRead) {
  const doctor_test_util::OpenTempDir dir;
  const DriverLayout layout = DriverLayoutUnder(dir.path());
  const std::string lib = dir / "libftd2xx.1.4.24.dylib";
  WriteFile(lib, test_support::UniversalFile(
                     {test_support::MachOFile({.code_flags = kCsRuntime,
                                               .identifier = "libftd2xx",
                                               .team_id = test_support::kFtdiTeamId}),
                      test_support::MachOFile({.cpu = 0x0100000c, .code_flags = kCsAdhoc})}));
  InstalledCheck older;
  older.state = InstalledDrivers::kOlder;
  const SignatureRead read = ReadLibrarySignature(lib, test_support::ReachableQueryRunner());
  const DoctorCheck signed_check = CheckFiles(layout, older, kProgram, &read);
  const auto& details = signed_check.details["signature"];
  EXPECT_EQ(details["library"], lib);
  ASSERT_EQ(details["slices"].size(), 2U) << details.dump();
  EXPECT_EQ(details["slices"][0]["signer"], "ftdi");
  EXPECT_EQ(details["slices"][0]["team_id"], test_support::kFtdiTeamId);
  EXPECT_EQ(details["slices"][0]["identifier"], "libftd2xx");
  EXPECT_EQ(details["slices"][0]["hardened_runtime"], true);
  EXPECT_EQ(details["slices"][1]["architecture"], "arm64");
  EXPECT_EQ(details["slices"][1]["signer"], "ad hoc");
  EXPECT_EQ(details["slices"][1]["code_flags"], "0x00000002");

  // Not read (as a child that could not run would leave it): nothing said,
  // and the reason kept.
  const SignatureRead unread = {lib, std::nullopt, "the check could not run as nobody"};
  const DoctorCheck check = CheckFiles(layout, older, kProgram, &unread);
  EXPECT_EQ(check.status, CheckStatus::kOk);
  EXPECT_EQ(check.summary, "drivers present");
  EXPECT_EQ(check.details["signature"]["not_read"], "the check could not run as nobody");
}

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
         WriteFile(l.library_dir + "/libftd2xx.1.4.31.dylib",
                   test_support::ReadFile(test_support::PayloadPath("libftd2xx.1.4.30.dylib")));
         MakeSymlink("libftd2xx.1.4.31.dylib", l.library_link);
       },
       CheckStatus::kOk,
       "libftd2xx.dylib -> libftd2xx.1.4.31.dylib: 1.4.31, newer than the bundled 1.4.30, is "
       "kept",
       "# 1.4.31 is newer than the bundled 1.4.30 and is kept; to go back to 1.4.30 on "
       "purpose:\n# <program> install --force"},
      // A newer file that cannot load here is not kept: files says why.
      {"link to a newer file that is no library",
       [](const DriverLayout& l) {
         WriteFile(l.library_dir + "/libftd2xx.1.4.31.dylib", "new");
         MakeSymlink("libftd2xx.1.4.31.dylib", l.library_link);
         WriteFile(l.header, "h");
         WriteFile(l.types_header, "h");
       },
       CheckStatus::kOk,
       "libftd2xx.dylib -> libftd2xx.1.4.31.dylib: 1.4.31, newer than the bundled 1.4.30", ""},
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
    // As root, headers are read by nobody, who must reach them.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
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

// ---- other-copies ------------------------------------------------------------

std::string Sha256Of(const std::string& text) { return platform::Sha256Hex(text); }

// As root other-copies reads the copies, and the headers wherever another
// account could change their names, in the unprivileged child, which must be
// able to reach them.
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
       "<root>/opt/homebrew/lib/libftd2xx.dylib (1.4.27, arm64, -> libftd2xx.so.1.4.27), "
       "<root>/opt/homebrew/lib/libftd2xx.so.1.4.27 (1.4.27, arm64); those in "
       "<root>/opt/homebrew/lib load only into programs that name that folder: by a full path or "
       "an rpath; left by an upgrade, harmless: <root>/usr/local/lib/libftd2xx.1.4.24.dylib "
       "(1.4.24, x86_64 + arm64)",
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

// MacPorts' port of D2XX (1.2.2 for years) lives in /opt/local/lib, where
// the loader never looks unasked: the copies are named with their version,
// and so are the programs that would load them.
TEST(DoctorOtherCopiesTest, SaysWhichProgramsLoadACopyOutsideTheLoadersOwnFolders) {
  const std::vector<platform::LoaderVariable> dyld = {{"DYLD_LIBRARY_PATH", false, ":"},
                                                      {"DYLD_FALLBACK_LIBRARY_PATH", false, ":"},
                                                      {"DYLD_INSERT_LIBRARIES", true, ":"}};
  const std::string macports =
      "other D2XX libraries: <root>/opt/local/lib/libftd2xx.1.2.2.dylib (1.2.2, x86_64), "
      "<root>/opt/local/lib/libftd2xx.dylib (1.2.2, x86_64, -> libftd2xx.1.2.2.dylib); those in "
      "<root>/opt/local/lib load only into programs that name that folder: by a full path or an "
      "rpath, or in DYLD_* variables";
  const struct {
    const char* name;
    std::map<std::string, std::string> set;  // the variables set, <root> for the tree
    bool macports_searched;                  // the loader looks in /opt/local/lib unasked
    bool homebrew;                           // a copy in /opt/homebrew/lib too
    std::string summary;
  } cases[] = {
      {"MacPorts' port", {}, false, false, macports},
      {"MacPorts' port, a variable set here that names its folder",
       {{"DYLD_FALLBACK_LIBRARY_PATH", "/nowhere:<root>/opt/local/lib/"}},
       false,
       false,
       macports +
           " (here DYLD_FALLBACK_LIBRARY_PATH names <root>/opt/local/lib/: see environment)"},
      {"MacPorts' port, a library inserted here",
       {{"DYLD_INSERT_LIBRARIES", "<root>/opt/local/lib/libftd2xx.dylib"},
        {"DYLD_LIBRARY_PATH", "<root>/usr/local/lib"}},
       false,
       false,
       macports + " (here DYLD_INSERT_LIBRARIES names <root>/opt/local/lib/libftd2xx.dylib: see "
                  "environment)"},
      // Where the loader looks unasked, as in Linux's trusted directories,
      // any program may load it: no folder to name.
      {"a folder the loader searches",
       {},
       true,
       false,
       macports.substr(0, macports.find("; those in"))},
      {"MacPorts and Homebrew",
       {},
       false,
       true,
       "other D2XX libraries: <root>/opt/homebrew/lib/libftd2xx.dylib (arm64), "
       "<root>/opt/local/lib/libftd2xx.1.2.2.dylib (1.2.2, x86_64), "
       "<root>/opt/local/lib/libftd2xx.dylib (1.2.2, x86_64, -> libftd2xx.1.2.2.dylib); those in "
       "<root>/opt/homebrew/lib and <root>/opt/local/lib load only into programs that name their "
       "folder: by a full path or an rpath, or in DYLD_* variables"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    LetNobodyRead(dir);
    const auto fill = [&dir](std::string text) {
      for (size_t at = text.find("<root>"); at != std::string::npos; at = text.find("<root>"))
        text.replace(at, 6, dir.path());
      return text;
    };
    const DriverLayout layout = DriverLayoutUnder(dir.path());
    WriteFile(layout.versioned_library, "lib");
    MakeSymlink(layout.versioned_library, layout.library_link);
    const std::string ports = dir / "opt/local/lib";
    WriteFile(ports + "/libftd2xx.1.2.2.dylib", ThinMachO(0x01000007));
    MakeSymlink("libftd2xx.1.2.2.dylib", ports + "/libftd2xx.dylib");
    if (c.homebrew) WriteFile(dir / "opt/homebrew/lib/libftd2xx.dylib", ThinMachO(0x0100000c));
    CopyLoaders loaders{dyld, {}, {layout.library_dir}};
    for (const auto& [name, value] : c.set) loaders.set[name] = fill(value);
    if (c.macports_searched) loaders.default_dirs.push_back(ports);
    const DoctorCheck check =
        CheckOtherCopies(layout, {layout.library_dir, dir / "opt/homebrew/lib", ports}, {}, false,
                         kProgram, Reachable(), nullptr, loaders);
    EXPECT_EQ(check.status, CheckStatus::kWarn);
    EXPECT_EQ(check.summary, fill(c.summary));
    EXPECT_EQ(check.details["copies"].back()["version"], "1.2.2") << check.details.dump();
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

// ---- permissions -----------------------------------------------------------

class DoctorPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why_not = test_support::EnterPrivateUsrLocal();
    if (!why_not.empty()) GTEST_SKIP() << "private /usr/local unavailable: " << why_not;
  }
};

// Gives `path` an ACL entry that lets nobody write it.
void GrantByAcl(const std::string& path) {
  const test_support::ProcessOutput run =
      test_support::RunCaptured({"/usr/bin/setfacl", "-m", "u:65534:rwx", path});
  ASSERT_EQ(run.status, 0) << run.err;
}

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
    bool drivers_work = false;  // the installed drivers are in place and load
  } cases[] = {
      {"root's own directories", [] {}, CheckStatus::kOk, "only root can change", ""},
      // What only the next install meets warns while the drivers work.
      {"prefix owned by another user, the drivers working",
       [&] { ASSERT_EQ(chown(layout.prefix_dir.c_str(), nobody, 0), 0); }, CheckStatus::kWarn,
       "the install refuses: /usr/local is not a directory only root can change (owner nobody",
       "sudo chown root '/usr/local' && sudo chmod go-w '/usr/local'", true},
      {"header unreadable by others, the drivers working",
       [&] { ASSERT_EQ(chmod(layout.types_header.c_str(), 0600), 0); }, CheckStatus::kFail,
       "not readable by other users: /usr/local/include/WinTypes.h", kForceInstall, true},
      // An ACL counts as the install's prefix check counts it.
      {"prefix with an ACL", [&] { GrantByAcl(layout.prefix_dir); }, CheckStatus::kFail,
       "the install refuses: /usr/local is not a directory only root can change (owner root, "
       "group root, mode 0775, an ACL that may grant more)",
       "sudo setfacl -b '/usr/local' && sudo chmod go-w '/usr/local'"},
      {"library directory with an ACL", [&] { GrantByAcl(layout.library_dir); }, CheckStatus::kWarn,
       "writable by users other than root, who could replace the driver: /usr/local/lib (owner "
       "root, group root, mode 0775, an ACL that may grant more)",
       "sudo setfacl -b '/usr/local/lib' && sudo chmod go-w '/usr/local/lib'"},
      {"library directory of a user, in a prefix a user owns",
       [&] {
         ASSERT_EQ(chown(layout.prefix_dir.c_str(), nobody, 0), 0);
         ASSERT_EQ(chown(layout.library_dir.c_str(), nobody, 0), 0);
       },
       CheckStatus::kWarn, "/usr/local/lib (owner nobody",
       "# once /usr/local is root's alone, the doctor gives the fix for /usr/local/lib", true},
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
    ASSERT_EQ(test_support::RunCaptured({"/usr/bin/setfacl", "-b", layout.prefix_dir}).status, 0);
    ASSERT_EQ(chmod(layout.prefix_dir.c_str(), 0755), 0);
    WriteFile(layout.versioned_library, "lib");
    WriteFile(layout.header, "h");
    WriteFile(layout.types_header, "h");
    chmod(layout.library_dir.c_str(), 0755);
    chmod(layout.include_dir.c_str(), 0755);
    c.make();
    const DoctorCheck check = CheckPermissions(layout, kProgram, nullptr, c.drivers_work);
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

}  // namespace
}  // namespace kravo
