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

// An application bundle `dir`/Tool.app whose executable, Contents/MacOS/Tool,
// is `program`.
std::string WriteBundle(const TempDir& dir, const MachOProgram& program) {
  std::string app = dir / "Tool.app";
  WriteFile(app + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleExecutable</key><string>Tool</string></dict></plist>");
  WriteFile(app + "/Contents/MacOS/Tool", MachOFile(program));
  return app;
}

// FTDI's companion libraries as the program finds them, each with its own
// reference to D2XX.
TEST(AppCompanionTest, JudgesEachCompanionsOwnReferenceToD2xx) {
  const uint32_t kSdk14 = MachOVersion(14, 0);
  const uint32_t kSdk13 = MachOVersion(13, 3);
  const std::vector<std::pair<std::string, bool>> bare = {{"libftd2xx.dylib", false}};
  const std::vector<std::pair<std::string, bool>> ft4222 = {{"@rpath/libft4222.dylib", false}};
  const std::vector<std::string> frameworks = {"@executable_path/../Frameworks"};
  // A companion in the bundle's Frameworks folder.
  const auto companion = [](const std::string& app, MachOProgram library) {
    library.install_name = "@rpath/libft4222.dylib";
    WriteFile(app + "/Contents/Frameworks/libft4222.dylib", MachOFile(library));
  };
  const struct {
    const char* name;
    // Lays out the bundle (and whatever else) and gives the program.
    std::function<MachOProgram(const std::string& app, const DriverLayout&, const std::string& dir)>
        build;
    CheckStatus status;
    const char* summary_part;
    const char* hint_part;  // "" for no hint
  } cases[] = {
      {"bare name, SDK 14",
       [&](const std::string& app, const DriverLayout&, const std::string&) {
         companion(app, {.libraries = bare, .build_sdk = kSdk14});
         return MachOProgram{.libraries = ft4222, .rpaths = frameworks, .build_sdk = kSdk13};
       },
       CheckStatus::kFail,
       "libft4222.dylib: names the bare libftd2xx.dylib and was built with the macOS 14.0 SDK",
       "/Contents/Frameworks/libft4222.dylib' && codesign --force --sign - "},
      {"bare name, SDK 13: the companion's own SDK counts",
       [&](const std::string& app, const DriverLayout&, const std::string&) {
         companion(app, {.libraries = bare, .build_sdk = kSdk13});
         return MachOProgram{.libraries = ft4222, .rpaths = frameworks, .build_sdk = kSdk14};
       },
       CheckStatus::kOk,
       "libft4222.dylib: names the bare libftd2xx.dylib; built with the macOS 13.3", ""},
      {"bare name in a hardened program",
       [&](const std::string& app, const DriverLayout&, const std::string&) {
         companion(app, {.libraries = bare, .build_sdk = kSdk13});
         return MachOProgram{
             .libraries = ft4222, .rpaths = frameworks, .build_sdk = kSdk13, .code_flags = 0x10000};
       },
       CheckStatus::kWarn, "libft4222.dylib: names the bare libftd2xx.dylib in a hardened-runtime",
       "install_name_tool"},
      {"@rpath through the program's LC_RPATH",
       [&](const std::string& app, const DriverLayout& l, const std::string&) {
         companion(app, {.libraries = {{"@rpath/libftd2xx.dylib", false}}});
         return MachOProgram{.libraries = ft4222, .rpaths = {frameworks[0], l.library_dir}};
       },
       CheckStatus::kOk, "libft4222.dylib: @rpath/libftd2xx.dylib through LC_RPATH ", ""},
      {"@rpath with no LC_RPATH that leads to it",
       [&](const std::string& app, const DriverLayout&, const std::string&) {
         companion(app, {.libraries = {{"@rpath/libftd2xx.dylib", false}}});
         return MachOProgram{.libraries = ft4222, .rpaths = frameworks};
       },
       CheckStatus::kFail, "libft4222.dylib: @rpath/libftd2xx.dylib: no rpath leads to it",
       "install_name_tool -add_rpath "},
      {"@loader_path is the companion's folder, not the program's",
       [&](const std::string& app, const DriverLayout&, const std::string&) {
         companion(app, {.libraries = {{"@loader_path/libftd2xx.dylib", false}}});
         WriteFile(app + "/Contents/Frameworks/libftd2xx.dylib", "a bundled copy");
         return MachOProgram{.libraries = ft4222, .rpaths = frameworks};
       },
       CheckStatus::kWarn, "/Contents/Frameworks/libftd2xx.dylib, not the installed library", ""},
      {"the program's own reference is fine, the companion's is not",
       [&](const std::string& app, const DriverLayout& l, const std::string&) {
         companion(app, {.libraries = bare, .build_sdk = kSdk14});
         return MachOProgram{.libraries = {{l.library_link, false}, ft4222[0]},
                             .rpaths = frameworks};
       },
       CheckStatus::kFail, "libft4222.dylib: names the bare libftd2xx.dylib", "install_name_tool"},
      {"libMPSSE through @executable_path",
       [&](const std::string& app, const DriverLayout&, const std::string&) {
         WriteFile(app + "/Contents/MacOS/libMPSSE.dylib",
                   MachOFile({.install_name = "@executable_path/libMPSSE.dylib",
                              .libraries = bare,
                              .build_sdk = kSdk14}));
         return MachOProgram{.libraries = {{"@executable_path/libMPSSE.dylib", false}}};
       },
       CheckStatus::kFail, "libMPSSE.dylib: names the bare libftd2xx.dylib",
       "or change the name in libMPSSE.dylib:\ninstall_name_tool -change 'libftd2xx.dylib' "},
      {"a companion missing from the bundle",
       [&](const std::string&, const DriverLayout&, const std::string&) {
         return MachOProgram{.libraries = {{"@rpath/libMPSSE.dylib", false}}, .rpaths = frameworks};
       },
       CheckStatus::kWarn, "libMPSSE.dylib: no such file in the program's bundle (tried /", ""},
      {"a companion outside the bundle by its path",
       [&](const std::string&, const DriverLayout&, const std::string& d) {
         WriteFile(d + "/lib/libft4222.dylib", MachOFile({.libraries = bare, .build_sdk = kSdk14}));
         return MachOProgram{.libraries = {{d + "/lib/libft4222.dylib", false}}};
       },
       CheckStatus::kWarn,
       "/lib/libft4222.dylib, outside the program's bundle; its own reference to libftd2xx was "
       "not judged",
       ""},
      {"a link in the bundle to a companion outside it",
       [&](const std::string& app, const DriverLayout&, const std::string& d) {
         WriteFile(d + "/lib/libft4222.dylib", MachOFile({.libraries = bare, .build_sdk = kSdk14}));
         test_support::MakeDirs(app + "/Contents/Frameworks");
         test_support::MakeSymlink(d + "/lib/libft4222.dylib",
                                   app + "/Contents/Frameworks/libft4222.dylib");
         return MachOProgram{.libraries = ft4222, .rpaths = frameworks};
       },
       CheckStatus::kWarn, "/lib/libft4222.dylib, outside the program's bundle", ""},
      {"a bare companion name, which dyld looks for outside the bundle",
       [&](const std::string&, const DriverLayout&, const std::string&) {
         return MachOProgram{.libraries = {{"libft4222.dylib", false}}};
       },
       CheckStatus::kWarn, "libft4222.dylib: not in the program's bundle", ""},
      {"libmpsse built on libftdi is no companion",
       [&](const std::string& app, const DriverLayout&, const std::string&) {
         WriteFile(app + "/Contents/Frameworks/libmpsse.dylib",
                   MachOFile({.libraries = bare, .build_sdk = kSdk14}));
         return MachOProgram{.libraries = {{"@rpath/libmpsse.dylib", false}}, .rpaths = frameworks};
       },
       CheckStatus::kWarn, "the program does not link libftd2xx; it may open it at run time",
       "dlopen"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const DriverLayout layout = DriverLayoutUnder(dir.path());
    WriteFile(layout.versioned_library, "lib");
    test_support::MakeSymlink(layout.versioned_library, layout.library_link);
    const std::string app = dir / "Tool.app";
    const MachOProgram program = c.build(app, layout, dir.path());
    WriteBundle(dir, program);
    const AppAnalysis analysis = AnalyzeAppHere(app);
    ASSERT_EQ(analysis.problem, "") << c.name;
    const DoctorCheck check = CheckAppLibraryReference(analysis, kX86Library, layout);
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary_part)) << c.name << ": " << check.summary;
    EXPECT_FALSE(Contains(check.summary, "dlopen") && *c.hint_part != 'd') << c.name;
    EXPECT_EQ(!check.hint.empty(), *c.hint_part != '\0') << c.name;
    EXPECT_TRUE(Contains(HintText(check).value_or(""), c.hint_part))
        << c.name << ": " << HintText(check).value_or("");
  }
}

TEST(AppCompanionTest, ReadsABoundedNumberOfCompanions) {
  const TempDir dir;
  const DriverLayout layout = DriverLayoutUnder(dir.path());
  MachOProgram program{.rpaths = {"@executable_path/../Frameworks"}};
  for (size_t i = 0; i < kMaxAppCompanions + 3; ++i) {
    const std::string name = "libft4222." + std::to_string(i) + ".dylib";
    program.libraries.emplace_back("@rpath/" + name, false);
    WriteFile(dir / ("Tool.app/Contents/Frameworks/" + name),
              MachOFile({.libraries = {{"@rpath/libftd2xx.dylib", false}},
                         .rpaths = {layout.library_dir}}));
  }
  WriteFile(layout.versioned_library, "lib");
  test_support::MakeSymlink(layout.versioned_library, layout.library_link);
  // Both slices name the same libraries: each name counts once.
  WriteBundle(dir, {});
  MachOProgram arm = program;
  arm.cpu = kCpuArm64;
  WriteFile(dir / "Tool.app/Contents/MacOS/Tool",
            UniversalFile({MachOFile(program), MachOFile(arm)}));
  const AppAnalysis analysis = AnalyzeAppHere(dir / "Tool.app");
  EXPECT_EQ(analysis.companions.size(), kMaxAppCompanions);
  EXPECT_EQ(analysis.companions_not_read, 3U);
  const DoctorCheck check = CheckAppLibraryReference(analysis, kX86Library, layout);
  EXPECT_EQ(check.status, CheckStatus::kWarn) << check.summary;
  EXPECT_TRUE(Contains(check.summary, "libft4222.7.dylib: @rpath/libftd2xx.dylib through LC_RPATH"))
      << check.summary;
  EXPECT_TRUE(Contains(check.summary, "; 3 more of FTDI's libraries were not followed (at most 8"))
      << check.summary;
}

TEST(AppCompanionTest, ArchitectureAndLibraryValidationNameTheCompanion) {
  const std::string x86 = MachOFile({.libraries = {{"libftd2xx.dylib", false}}});
  const std::string arm = MachOFile({.cpu = kCpuArm64, .libraries = {{"libftd2xx.dylib", false}}});
  const std::vector<std::pair<std::string, bool>> ft4222 = {{"@rpath/libft4222.dylib", false}};
  const std::vector<std::string> frameworks = {"@executable_path/../Frameworks"};
  const struct {
    const char* name;
    std::string program;
    std::string companion;
    CheckStatus status;
    const char* summary_part;
  } cases[] = {
      {"an x86_64 companion in a universal program on Apple silicon",
       UniversalFile({MachOFile({.libraries = ft4222, .rpaths = frameworks}),
                      MachOFile({.cpu = kCpuArm64, .libraries = ft4222, .rpaths = frameworks})}),
       x86, CheckStatus::kWarn,
       "libft4222.dylib is x86_64: the program runs as arm64 on this machine, and only as x86_64 "
       "(Rosetta) can it load D2XX through libft4222.dylib"},
      {"an x86_64 companion in an arm64 program",
       MachOFile({.cpu = kCpuArm64, .libraries = ft4222, .rpaths = frameworks}), x86,
       CheckStatus::kFail,
       "libft4222.dylib is x86_64: it has none of the slices (arm64) the program and the library "
       "share"},
      {"a universal companion",
       MachOFile({.cpu = kCpuArm64, .libraries = ft4222, .rpaths = frameworks}),
       UniversalFile({x86, arm}), CheckStatus::kOk, "libft4222.dylib (x86_64 + arm64) has arm64"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    WriteFile(dir / "Tool.app/Contents/Frameworks/libft4222.dylib", c.companion);
    WriteBundle(dir, {});
    WriteFile(dir / "Tool.app/Contents/MacOS/Tool", c.program);
    const DoctorCheck check =
        CheckAppArchitecture(AnalyzeAppHere(dir / "Tool.app"), kUniversalLibrary, "arm64");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary_part)) << c.name << ": " << check.summary;
    EXPECT_EQ(check.details["companions"].size(), 1U) << c.name;
  }

  // The hardened runtime refuses D2XX whichever image loads it.
  const TempDir dir;
  WriteFile(dir / "Tool.app/Contents/Frameworks/libft4222.dylib", x86);
  const DoctorCheck validation = CheckAppLibraryValidation(
      AnalyzeAppHere(
          WriteBundle(dir, {.libraries = ft4222, .rpaths = frameworks, .code_flags = 0x10000})),
      kX86Library);
  EXPECT_EQ(validation.status, CheckStatus::kFail) << validation.summary;
  EXPECT_TRUE(
      Contains(validation.summary, "; the same holds for D2XX loaded through libft4222.dylib"))
      << validation.summary;
}

TEST(AppSandboxTest, ASandboxedProgramNeedsTheUsbEntitlement) {
  const std::string sandbox = "com.apple.security.app-sandbox";
  const std::string usb = "com.apple.security.device.usb";
  const struct {
    const char* name;
    MachOProgram program;
    CheckStatus status;
    const char* summary_part;
    const char* hint_part;  // "" for no hint
  } cases[] = {
      {"unsigned", {}, CheckStatus::kOk, "not signed: not in the App Sandbox", ""},
      {"signed, no entitlements", {.code_flags = 0x2}, CheckStatus::kOk, "no entitlements", ""},
      {"sandboxed without USB",
       {.code_flags = 0x2, .entitlements = Entitlements({{sandbox, true}})},
       CheckStatus::kFail,
       "in the App Sandbox (com.apple.security.app-sandbox) without "
       "com.apple.security.device.usb: it cannot open an FTDI device through IOKit "
       "(\"IOServiceOpen failed\")",
       "# sign the program with the entitlement com.apple.security.device.usb set to true"},
      {"sandboxed, USB set to false",
       {.code_flags = 0x2, .entitlements = Entitlements({{sandbox, true}, {usb, false}})},
       CheckStatus::kFail,
       "without com.apple.security.device.usb",
       "codesign --force --entitle"},
      {"sandboxed with the hardened runtime",
       {.code_flags = 0x10000, .entitlements = Entitlements({{sandbox, true}})},
       CheckStatus::kFail,
       "without com.apple.security.device.usb",
       "codesign --force --options runtime --entitlements"},
      {"sandboxed with USB",
       {.code_flags = 0x2, .entitlements = Entitlements({{sandbox, true}, {usb, true}})},
       CheckStatus::kOk,
       "in the App Sandbox with com.apple.security.device.usb",
       ""},
      {"USB without the sandbox",
       {.code_flags = 0x2, .entitlements = Entitlements({{usb, true}})},
       CheckStatus::kOk,
       "not in the App Sandbox",
       ""},
      {"sandbox set to false",
       {.code_flags = 0x2, .entitlements = Entitlements({{sandbox, false}})},
       CheckStatus::kOk,
       "not in the App Sandbox",
       ""},
      {"entitlements that do not parse",
       {.code_flags = 0x2, .entitlements = "<plist version=\"1.0\"><dict><key>"},
       CheckStatus::kWarn,
       "its entitlements could not be read",
       ""},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    // Read as root reads it: through the child's JSON.
    const auto analysis =
        AppAnalysisFromJson(AppAnalysisToJson(Analyze(dir, MachOFile(c.program))));
    ASSERT_TRUE(analysis) << c.name;
    const DoctorCheck check = CheckAppSandbox(*analysis, kX86Library);
    EXPECT_EQ(check.id, "app-sandbox");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary_part)) << c.name << ": " << check.summary;
    EXPECT_EQ(!check.hint.empty(), *c.hint_part != '\0') << c.name;
    EXPECT_TRUE(Contains(HintText(check).value_or(""), c.hint_part))
        << c.name << ": " << HintText(check).value_or("");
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
  // With a companion read from a bundle, and one that was not found.
  WriteFile(
      dir / "Tool.app/Contents/Frameworks/libft4222.dylib",
      MachOFile({.libraries = {{"libftd2xx.dylib", false}}, .build_sdk = MachOVersion(13, 0)}));
  const AppAnalysis bundle = AnalyzeAppHere(WriteBundle(
      dir, {.libraries = {{"@rpath/libft4222.dylib", false}, {"@rpath/libMPSSE.dylib", false}},
            .rpaths = {"@executable_path/../Frameworks"}}));
  ASSERT_EQ(bundle.companions.size(), 2U);
  const std::string bundle_json = AppAnalysisToJson(bundle);
  const auto bundle_back = AppAnalysisFromJson(bundle_json);
  ASSERT_TRUE(bundle_back);
  EXPECT_EQ(AppAnalysisToJson(*bundle_back), bundle_json);
  EXPECT_EQ(bundle_back->bundle, dir / "Tool.app");
  ASSERT_EQ(bundle_back->companions.size(), 2U);
  EXPECT_EQ(bundle_back->companions[0].image.slices[0].sdk, MachOVersion(13, 0));
  EXPECT_TRUE(bundle_back->companions[1].problem.starts_with("no such file"))
      << bundle_back->companions[1].problem;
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
