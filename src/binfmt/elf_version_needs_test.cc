// The glibc versions an ELF file needs: small ELF files made byte by byte
// (both classes, both byte orders, its addresses away from its offsets, so
// that reading an address as an offset fails), each damaged in the ways a
// file can lie about its layout; and real libraries against readelf.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "binfmt/binary_header.h"
#include "support/elf_fixture.h"
#include "support/test_support.h"

namespace kravo {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::ElfFixture;
using test_support::Needed;

const std::vector<Needed> kLibcAndLibm = {
    {"libc.so.6", {"GLIBC_2.2.5", "GLIBC_2.34", "GLIBC_PRIVATE", "GLIBC_2.3.2"}},
    {"libm.so.6", {"GLIBC_2.29", "GLIBC_2.34", "GLIBC_ABI_DT_RELR"}},
};

struct NeedsCase {
  const char* name;
  ElfFixture fixture;
  std::vector<std::string> versions;
  std::string highest;
};

TEST(GlibcNeedsTest, ReadsEveryGlibcVersionFromTheDynamicSegment) {
  const std::vector<NeedsCase> cases = {
      {"ELF64 little-endian, two files",
       {.needs = kLibcAndLibm},
       {"2.2.5", "2.3.2", "2.29", "2.34"},
       "2.34"},
      {"ELF32 big-endian",
       {.wide = false, .big_endian = true, .needs = kLibcAndLibm},
       {"2.2.5", "2.3.2", "2.29", "2.34"},
       "2.34"},
      {"ELF64 big-endian",
       {.big_endian = true, .needs = {{"libc.so.6", {"GLIBC_2.17"}}}},
       {"2.17"},
       "2.17"},
      {"ELF32 little-endian",
       {.wide = false, .needs = {{"libc.so.6", {"GLIBC_2.0"}}}},
       {"2.0"},
       "2.0"},
      // As numbers, not as text: 2.38 is above 2.4.
      {"2.38 above 2.4",
       {.needs = {{"libc.so.6", {"GLIBC_2.38", "GLIBC_2.4"}}}},
       {"2.4", "2.38"},
       "2.38"},
      // Equal as numbers: the order, and so the highest, is by their text.
      {"2.2.0 beside 2.2",
       {.needs = {{"libc.so.6", {"GLIBC_2.2.0", "GLIBC_2.2"}}}},
       {"2.2", "2.2.0"},
       "2.2.0"},
      {"other libraries' versions only",
       {.needs = {{"libstdc++.so.6", {"GLIBCXX_3.4", "CXXABI_1.3"}},
                  {"libgcc_s.so.1", {"GCC_3.0"}}}},
       {},
       ""},
      {"no version needs at all",
       {.needs = {{"libc.so.6", {"GLIBC_2.99"}}}, .with_verneed = false},
       {},
       ""},
  };
  for (NeedsCase c : cases) {
    SCOPED_TRACE(c.name);
    const GlibcNeeds needs = ParseGlibcNeeds(c.fixture.Build().bytes);
    EXPECT_EQ(needs.problem, "");
    EXPECT_EQ(needs.versions, c.versions);
    EXPECT_EQ(HighestGlibc(needs), c.highest);
  }
}

// An offset, an address or a size far beyond any fixture.
constexpr uint64_t kFar = uint64_t{1} << 40;

struct DamageCase {
  const char* name;
  std::function<void(ElfFixture&)> damage;
  std::string problem;
};

TEST(GlibcNeedsTest, MalformedFilesAreProblemsNeverReadsOutside) {
  const std::vector<DamageCase> cases = {
      {"not ELF", [](ElfFixture& f) { f.bytes[1] = 'X'; }, "not an ELF file"},
      {"unknown class", [](ElfFixture& f) { f.bytes[4] = 3; }, "ELF header with an unknown class"},
      {"program headers past the end", [](ElfFixture& f) { f.Word(32, kFar); },
       "program headers outside the file"},
      {"too many program headers", [](ElfFixture& f) { f.Put(56, 0xffff, 2); },
       "too many program headers"},
      {"program headers of a smaller size", [](ElfFixture& f) { f.Put(54, 8, 2); },
       "program headers of an unknown size"},
      {"no dynamic segment", [](ElfFixture& f) { f.Put(f.phoff + 56, 4, 4); },
       "no dynamic segment"},
      {"dynamic segment past the end", [](ElfFixture& f) { f.Word(f.phoff + 56 + 8, kFar); },
       "dynamic segment outside the file"},
      {"a count without bound", [](ElfFixture& f) { f.Dyn(3, 0x6fffffff, 0xffffffff); },
       "too many version needs"},
      {"no count", [](ElfFixture& f) { f.Dyn(3, 1, 0); }, "version needs without their count"},
      {"no string table", [](ElfFixture& f) { f.Dyn(0, 1, 0); },
       "version needs without a string table"},
      // The string table's address read as an offset would land in the file.
      {"string table outside every loadable segment", [](ElfFixture& f) { f.Dyn(0, 5, f.strings); },
       "string table outside the file"},
      {"string table size past the end", [](ElfFixture& f) { f.Dyn(1, 10, kFar); },
       "string table outside the file"},
      {"version needs outside every loadable segment",
       [](ElfFixture& f) { f.Dyn(2, 0x6ffffffe, f.verneed); }, "version needs outside the file"},
      {"a name past the string table", [](ElfFixture& f) { f.Put(f.verneed + 16 + 8, 4096, 4); },
       "version name outside the string table"},
      {"names past the end", [](ElfFixture& f) { f.Put(f.verneed + 8, kFar >> 20, 4); },
       "version name outside the file"},
      {"the next name past the end",
       [](ElfFixture& f) {
         f.Put(f.verneed + 2, 0xffff, 2);
         f.Put(f.verneed + 64 + 12, 0x7fffffff, 4);  // the fourth name
       },
       "version name outside the file"},
      {"the next need past the end", [](ElfFixture& f) { f.Put(f.verneed + 12, 0x7fffffff, 4); },
       "version need outside the file"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ElfFixture fixture{.needs = kLibcAndLibm};
    fixture.Build();
    c.damage(fixture);
    EXPECT_EQ(ParseGlibcNeeds(fixture.bytes).problem, c.problem);
  }
}

TEST(GlibcNeedsTest, AnUnterminatedNameIsAProblem) {
  ElfFixture fixture{.needs = {{"libc.so.6", {"GLIBC_2.34"}}}};
  fixture.Build();
  // The table ends inside "GLIBC_2.34", before its NUL.
  fixture.Dyn(1, 10, 1 + 10 + 5);
  EXPECT_EQ(ParseGlibcNeeds(fixture.bytes).problem, "version name outside the string table");
}

TEST(GlibcNeedsTest, EveryTruncationIsAProblemOrTheWholeAnswer) {
  ElfFixture fixture{.wide = false, .big_endian = true, .needs = kLibcAndLibm};
  const Bytes whole = fixture.Build().bytes;
  const GlibcNeeds full = ParseGlibcNeeds(whole);
  ASSERT_EQ(full.problem, "");
  for (size_t size = 0; size < whole.size(); ++size) {
    // A copy of exactly `size` bytes, so that ASan sees any read past it.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const GlibcNeeds needs = ParseGlibcNeeds(cut);
    EXPECT_NE(needs.problem, "") << size << " bytes";
  }
}

TEST(GlibcNeedsTest, VersionsCompareAsNumbers) {
  EXPECT_TRUE(GlibcVersionLess("2.3.2", "2.14"));
  EXPECT_TRUE(GlibcVersionLess("2.36", "2.38"));
  EXPECT_TRUE(GlibcVersionLess("2.2.5", "2.3"));
  EXPECT_FALSE(GlibcVersionLess("2.38", "2.4"));
  EXPECT_FALSE(GlibcVersionLess("2.34", "2.34"));
  EXPECT_FALSE(GlibcVersionLess("2.34", "2.34.0"));
}

TEST(GlibcNeedsTest, JsonRoundTrip) {
  const GlibcNeeds needs{{"2.2.5", "2.34"}, "version name outside the file"};
  const auto back = GlibcNeedsFromJson(GlibcNeedsToJson(needs));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->versions, needs.versions);
  EXPECT_EQ(back->problem, needs.problem);
  EXPECT_FALSE(GlibcNeedsFromJson("[]"));
  EXPECT_FALSE(GlibcNeedsFromJson(R"({"versions": "2.34"})"));
}

TEST(GlibcNeedsTest, FilesThatCannotBeReadAreProblems) {
  test_support::TempDir dir;
  EXPECT_TRUE(ReadGlibcNeedsFile(dir / "missing").problem.starts_with("cannot open: "));
  EXPECT_EQ(ReadGlibcNeedsFile(dir.path()).problem, kNotARegularFile);
}

// The GLIBC_ versions readelf lists for `path` (from the section headers,
// which ReadGlibcNeeds does not use), lowest first.
std::set<std::string> ReadelfGlibcVersions(const std::string& path) {
  const test_support::ProcessOutput run =
      test_support::RunCaptured({"/usr/bin/readelf", "--version-info", "--wide", path});
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<std::string> versions;
  const std::regex name(R"(Name: GLIBC_([0-9]+(\.[0-9]+)+) )");
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), name);
       it != std::sregex_iterator(); ++it) {
    versions.insert((*it)[1]);
  }
  return versions;
}

// Real libraries, each against what readelf says of its section headers:
// this test program itself, and FTDI's own D2XX when it has been fetched.
TEST(GlibcNeedsTest, RealLibrariesAgreeWithReadelf) {
  if (!std::filesystem::exists("/usr/bin/readelf") || !std::filesystem::exists("/proc/self/exe")) {
    GTEST_SKIP() << "needs readelf and an ELF test program (Linux)";
  }
  std::vector<std::string> files = {std::filesystem::read_symlink("/proc/self/exe")};
  std::string why_not;
  const std::string ftdi = test_support::FtdiTestLibraryDir(why_not);
  if (!ftdi.empty()) files.push_back(ftdi + "/libftd2xx.so.1.4.24");
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const GlibcNeeds needs = ReadGlibcNeedsFile(file);
    EXPECT_EQ(needs.problem, "");
    const std::set<std::string> expected = ReadelfGlibcVersions(file);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(std::set<std::string>(needs.versions.begin(), needs.versions.end()), expected);
    std::cout << file << " needs GLIBC_" << HighestGlibc(needs) << "\n";
  }
  if (ftdi.empty()) KRAVO_SKIP_WITHOUT_FTDI_LIBRARY(why_not);
}

}  // namespace
}  // namespace kravo
