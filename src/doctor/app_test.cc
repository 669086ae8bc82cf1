#include "doctor/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/macho_fixture.h"
#include "support/test_support.h"

namespace kravo {
namespace {

using test_support::Entitlements;
using test_support::kCpuArm64;
using test_support::kDisableLibraryValidation;
using test_support::MachOFile;
using test_support::MachOProgram;
using test_support::MachOVersion;
using test_support::TempDir;
using test_support::UniversalFile;
using test_support::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

BinaryHeader Library(std::vector<std::string> architectures) {
  BinaryHeader header;
  header.format =
      architectures.size() > 1 ? BinaryHeader::Format::kUniversal : BinaryHeader::Format::kMachO;
  header.architectures = std::move(architectures);
  return header;
}

const BinaryHeader kX86Library = Library({"x86_64"});
const BinaryHeader kUniversalLibrary = Library({"x86_64", "arm64"});

// The analysis of `file`, written to `dir`/program.
AppAnalysis Analyze(const TempDir& dir, const std::string& file) {
  WriteFile(dir / "program", file);
  return AnalyzeAppHere(dir / "program");
}

TEST(AppArchitectureTest, AProgramSliceMustMatchALibrarySlice) {
  const std::string x86 = MachOFile({});
  const std::string arm = MachOFile({.cpu = kCpuArm64});
  const struct {
    const char* name;
    std::string file;
    BinaryHeader library;
    const char* native;
    CheckStatus status;
    const char* summary_part;
  } cases[] = {
      {"x86_64 program, x86_64 library", x86, kX86Library, "x86_64", CheckStatus::kOk,
       "the program (x86_64) runs as x86_64, which the library (x86_64) has"},
      {"arm64 program, x86_64 library", arm, kX86Library, "arm64", CheckStatus::kFail,
       "the program is arm64, the library x86_64: no slice"},
      {"universal program, x86_64 library on Apple silicon", UniversalFile({x86, arm}), kX86Library,
       "arm64", CheckStatus::kWarn,
       "runs as arm64 on this machine, which the library (x86_64) lacks; only as x86_64 "
       "(Rosetta)"},
      {"universal program, universal library on Apple silicon", UniversalFile({x86, arm}),
       kUniversalLibrary, "arm64", CheckStatus::kOk, "runs as arm64"},
      {"x86_64 program on Apple silicon", x86, kUniversalLibrary, "arm64", CheckStatus::kOk,
       "runs as x86_64"},
      {"not a program", "#!/bin/sh\n", kX86Library, "x86_64", CheckStatus::kFail,
       "cannot read the program: "},
      {"no library installed", x86, ReadBinaryHeader("/nonexistent/libftd2xx.dylib"), "x86_64",
       CheckStatus::kSkip, "no installed library to compare with"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const DoctorCheck check = CheckAppArchitecture(Analyze(dir, c.file), c.library, c.native);
    EXPECT_EQ(check.id, "app-architecture");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary_part)) << c.name << ": " << check.summary;
  }
}

TEST(AppLibraryReferenceTest, FollowsTheNameTheWayDyldWould) {
  const uint32_t kSdk14 = MachOVersion(14, 0);
  const uint32_t kSdk13 = MachOVersion(13, 3);
  const std::vector<std::pair<std::string, bool>> bare = {{"libftd2xx.dylib", false}};
  const struct {
    const char* name;
    std::function<MachOProgram(const DriverLayout&, const std::string& dir)> program;
    bool installed;  // the library laid out at `layout`
    CheckStatus status;
    const char* summary_part;
    const char* hint_part;  // "" for no hint
  } cases[] = {
      {"bare name, SDK 14",
       [&](const DriverLayout&, const std::string&) {
         return MachOProgram{.libraries = bare, .build_sdk = kSdk14};
       },
       true, CheckStatus::kFail,
       "names the bare libftd2xx.dylib and was built with the macOS 14.0 SDK: dyld does not "
       "look in ",
       "install_name_tool -change 'libftd2xx.dylib' "},
      {"bare name, SDK 13 from LC_VERSION_MIN_MACOSX",
       [&](const DriverLayout&, const std::string&) {
         return MachOProgram{.libraries = bare, .version_min_sdk = kSdk13};
       },
       true, CheckStatus::kOk, "built with the macOS 13.3 SDK, dyld falls back to ", ""},
      {"bare name, SDK 13, nothing installed",
       [&](const DriverLayout&, const std::string&) {
         return MachOProgram{.libraries = bare, .build_sdk = kSdk13};
       },
       false, CheckStatus::kFail, "which does not exist", "install_name_tool"},
      {"bare name, SDK 13, hardened runtime",
       [&](const DriverLayout&, const std::string&) {
         return MachOProgram{.libraries = bare, .build_sdk = kSdk13, .code_flags = 0x10000};
       },
       true, CheckStatus::kWarn,
       "in a hardened-runtime program: a restricted process gets no "
       "fallback",
       "install_name_tool"},
      {"bare name, no SDK",
       [&](const DriverLayout&, const std::string&) { return MachOProgram{.libraries = bare}; },
       true, CheckStatus::kWarn, "gives no SDK version", "install_name_tool"},
      {"full path to the installed link, SDK 14",
       [&](const DriverLayout& l, const std::string&) {
         return MachOProgram{.libraries = {{l.library_link, false}}, .build_sdk = kSdk14};
       },
       true, CheckStatus::kOk, "links the installed library", ""},
      {"full path to the installed link, nothing installed",
       [&](const DriverLayout& l, const std::string&) {
         return MachOProgram{.libraries = {{l.library_link, false}}};
       },
       false, CheckStatus::kFail, "libftd2xx.dylib, which is not installed", ""},
      {"full path to another copy",
       [&](const DriverLayout&, const std::string& d) {
         WriteFile(d + "/opt/lib/libftd2xx.dylib", "another");
         return MachOProgram{.libraries = {{d + "/opt/lib/libftd2xx.dylib", false}}};
       },
       true, CheckStatus::kWarn, "/opt/lib/libftd2xx.dylib, not the installed library", ""},
      {"full path to nothing, weak",
       [&](const DriverLayout&, const std::string& d) {
         return MachOProgram{.libraries = {{d + "/gone/libftd2xx.1.4.24.dylib", true}}};
       },
       true, CheckStatus::kFail, "libftd2xx.1.4.24.dylib, which does not exist (weak)",
       "install_name_tool"},
      {"@rpath through the installed directory",
       [&](const DriverLayout& l, const std::string&) {
         return MachOProgram{.libraries = {{"@rpath/libftd2xx.dylib", false}},
                             .rpaths = {"@executable_path/Frameworks", l.library_dir},
                             .build_sdk = kSdk14};
       },
       true, CheckStatus::kOk, "@rpath/libftd2xx.dylib through LC_RPATH ", ""},
      {"@rpath to a copy in the program's own folder first",
       [&](const DriverLayout& l, const std::string& d) {
         WriteFile(d + "/Frameworks/libftd2xx.dylib", "bundled");
         return MachOProgram{.libraries = {{"@rpath/libftd2xx.dylib", false}},
                             .rpaths = {"@loader_path/Frameworks", l.library_dir}};
       },
       true, CheckStatus::kWarn, "through LC_RPATH @loader_path/Frameworks loads ", ""},
      {"@rpath without an rpath",
       [&](const DriverLayout&, const std::string&) {
         return MachOProgram{.libraries = {{"@rpath/libftd2xx.dylib", false}}};
       },
       true, CheckStatus::kFail, "@rpath/libftd2xx.dylib, but the program has no LC_RPATH",
       "install_name_tool -add_rpath "},
      {"@executable_path to nothing",
       [&](const DriverLayout&, const std::string&) {
         return MachOProgram{.libraries = {{"@executable_path/../lib/libftd2xx.dylib", false}}};
       },
       true, CheckStatus::kFail, "which does not exist", "install_name_tool"},
      {"no reference at all",
       [&](const DriverLayout&, const std::string&) {
         return MachOProgram{.libraries = {{"/usr/lib/libSystem.B.dylib", false}}};
       },
       true, CheckStatus::kWarn, "does not link libftd2xx; it may open it at run time (dlopen)",
       "dlopen"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const DriverLayout layout = DriverLayoutUnder(dir.path());
    if (c.installed) {
      WriteFile(layout.versioned_library, "lib");
      test_support::MakeSymlink(layout.versioned_library, layout.library_link);
    }
    const std::string file = MachOFile(c.program(layout, dir.path()));
    const DoctorCheck check = CheckAppLibraryReference(Analyze(dir, file), kX86Library, layout);
    EXPECT_EQ(check.id, "app-library-reference");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary_part)) << c.name << ": " << check.summary;
    EXPECT_EQ(!check.hint.empty(), *c.hint_part != '\0') << c.name;
    EXPECT_TRUE(Contains(HintText(check).value_or(""), c.hint_part))
        << c.name << ": " << HintText(check).value_or("");
  }
}

TEST(AppLibraryReferenceTest, JudgesOnlyTheSlicesTheLibraryCanServeAndQuotesTheProgram) {
  const TempDir dir;
  const DriverLayout layout = DriverLayoutUnder(dir.path());
  WriteFile(layout.versioned_library, "lib");
  test_support::MakeSymlink(layout.versioned_library, layout.library_link);
  // The arm64 slice would fail, but an x86_64 library never serves it.
  const std::string file = UniversalFile({MachOFile({.libraries = {{layout.library_link, false}}}),
                                          MachOFile({.cpu = kCpuArm64,
                                                     .libraries = {{"libftd2xx.dylib", false}},
                                                     .build_sdk = MachOVersion(14, 0)})});
  const std::string app = dir / "My Tool's.app";
  WriteFile(app + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleName</key><string>My Tool</string>"
            "<key>CFBundleExecutable</key><string>My Tool</string></dict></plist>");
  WriteFile(app + "/Contents/MacOS/My Tool", file);
  const AppAnalysis analysis = AnalyzeAppHere(app);
  ASSERT_EQ(analysis.problem, "");
  EXPECT_EQ(analysis.executable, app + "/Contents/MacOS/My Tool");
  EXPECT_EQ(CheckAppLibraryReference(analysis, kX86Library, layout).status, CheckStatus::kOk);

  // With a universal library both slices count, and the hint names the
  // executable as one shell word.
  const DoctorCheck both = CheckAppLibraryReference(analysis, kUniversalLibrary, layout);
  EXPECT_EQ(both.status, CheckStatus::kFail) << both.summary;
  EXPECT_TRUE(both.summary.starts_with("arm64: names the bare libftd2xx.dylib")) << both.summary;
  EXPECT_EQ(both.details["slices"].size(), 2U);
  EXPECT_TRUE(
      Contains(HintText(both).value_or(""),
               " '" + dir.path() + "/My Tool'\\''s.app/Contents/MacOS/My Tool' && codesign"))
      << HintText(both).value_or("");
}

TEST(AppLibraryValidationTest, TheHardenedRuntimeNeedsTheExemption) {
  const struct {
    const char* name;
    MachOProgram program;
    CheckStatus status;
    const char* summary_part;
  } cases[] = {
      {"unsigned", {}, CheckStatus::kOk, "not signed"},
      {"ad hoc, no runtime",
       {.code_flags = 0x2},
       CheckStatus::kOk,
       "signed without the hardened runtime or library validation"},
      {"hardened, no entitlements",
       {.code_flags = 0x10000},
       CheckStatus::kFail,
       "hardened runtime without com.apple.security.cs.disable-library-validation"},
      {"hardened, exemption",
       {.code_flags = 0x10000, .entitlements = Entitlements(kDisableLibraryValidation, true)},
       CheckStatus::kOk,
       "hardened runtime with com.apple.security.cs.disable-library-validation"},
      {"hardened, exemption set to false",
       {.code_flags = 0x10000, .entitlements = Entitlements(kDisableLibraryValidation, false)},
       CheckStatus::kFail,
       "hardened runtime without"},
      {"hardened, another entitlement only",
       {.code_flags = 0x10000,
        .entitlements = Entitlements("com.apple.security.cs.allow-jit", true)},
       CheckStatus::kFail,
       "hardened runtime without"},
      {"library validation required",
       {.code_flags = 0x2000},
       CheckStatus::kFail,
       "library validation required without"},
      {"runtime only in the alternate code directory",
       {.code_flags = 0x2, .alternate_flags = 0x10002},
       CheckStatus::kFail,
       "hardened runtime without"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const DoctorCheck check =
        CheckAppLibraryValidation(Analyze(dir, MachOFile(c.program)), kX86Library);
    EXPECT_EQ(check.id, "app-library-validation");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary_part)) << c.name << ": " << check.summary;
    EXPECT_EQ(!check.hint.empty(), c.status == CheckStatus::kFail) << c.name;
  }
}

TEST(AppAnalysisTest, BundlesThatNameNoReadableExecutable) {
  const struct {
    const char* name;
    const char* info_plist;  // nullptr: none
    const char* problem_part;
  } cases[] = {
      {"binary property list", "bplist00\xd1\x01\x02", "a binary property list"},
      {"no Info.plist", nullptr, "Contents/Info.plist: No such file or directory"},
      {"no CFBundleExecutable",
       "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>X</string></dict></plist>",
       "no CFBundleExecutable"},
      {"executable outside the bundle",
       "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>../../x</string>"
       "</dict></plist>",
       "CFBundleExecutable is not a file name"},
      {"executable missing",
       "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>X</string>"
       "</dict></plist>",
       "cannot open: No such file or directory"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    test_support::MakeDirs(dir / "X.app/Contents");
    if (c.info_plist != nullptr) WriteFile(dir / "X.app/Contents/Info.plist", c.info_plist);
    const AppAnalysis analysis = AnalyzeAppHere(dir / "X.app");
    EXPECT_TRUE(Contains(analysis.problem, c.problem_part)) << c.name << ": " << analysis.problem;
    EXPECT_EQ(CheckAppLibraryReference(analysis, kX86Library, DriverLayoutUnder(dir.path())).status,
              CheckStatus::kSkip)
        << c.name;
  }
  EXPECT_EQ(AnalyzeAppHere("/nonexistent/program").problem, "cannot find /nonexistent/program");
}

TEST(AppAnalysisTest, SurvivesTheTripThroughJson) {
  const TempDir dir;
  const AppAnalysis analysis =
      Analyze(dir, UniversalFile({MachOFile({.libraries = {{"@rpath/libftd2xx.dylib", true}},
                                             .rpaths = {"/usr/local/lib"},
                                             .build_sdk = MachOVersion(14, 4),
                                             .code_flags = 0x10000,
                                             .entitlements = Entitlements("k", true)}),
                                  MachOFile({.cpu = kCpuArm64})}));
  const std::string json = AppAnalysisToJson(analysis);
  const auto back = AppAnalysisFromJson(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(AppAnalysisToJson(*back), json);
  EXPECT_EQ(back->image.slices[0].sdk, MachOVersion(14, 4));
  EXPECT_EQ(back->image.slices[1].code_flags, std::nullopt);
  EXPECT_EQ(AppAnalysisFromJson("{\"path\": 1}"), std::nullopt);
  EXPECT_EQ(AppAnalysisFromJson("not json"), std::nullopt);
}

TEST(AppAnalysisTest, RootReadsTheProgramOnlyAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (CI runs as root)";
  const TempDir dir;
  chmod(dir.path().c_str(), 0755);
  WriteFile(dir / "program", MachOFile({.libraries = {{"libftd2xx.dylib", false}}}));
  const test_support::ScopedEnv uid("SUDO_UID", "65534");
  const test_support::ScopedEnv gid("SUDO_GID", "65534");
  chmod((dir / "program").c_str(), 0644);
  const AppAnalysis readable = AnalyzeApp(dir / "program", test_support::ReachableQueryRunner());
  EXPECT_EQ(readable.problem, "");
  ASSERT_EQ(readable.image.slices.size(), 1U);
  EXPECT_EQ(readable.image.slices[0].libraries[0].name, "libftd2xx.dylib");
  // Root could read it; the user it hands the work to cannot.
  chmod((dir / "program").c_str(), 0600);
  EXPECT_EQ(AnalyzeApp(dir / "program", test_support::ReachableQueryRunner()).problem,
            dir / "program: cannot open: Permission denied");
}

}  // namespace
}  // namespace kravo
