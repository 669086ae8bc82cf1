#include "binfmt/binary_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/host.h"
#include "support/macho_fixture.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using Bytes = std::vector<uint8_t>;
using Format = BinaryHeader::Format;

void PutU32(Bytes& bytes, uint32_t value, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
}

// A thin little-endian 64-bit Mach-O header: magic, cputype, cpusubtype,
// filetype (MH_DYLIB), and the rest of mach_header_64 as zeros.
Bytes ThinMachO(uint32_t cpu, uint32_t subtype) {
  Bytes bytes;
  PutU32(bytes, 0xfeedfacf, false);
  PutU32(bytes, cpu, false);
  PutU32(bytes, subtype, false);
  PutU32(bytes, 6, false);
  bytes.resize(32, 0);
  return bytes;
}

// A universal header with one fat_arch per {cputype, cpusubtype}.
Bytes Universal(const std::vector<std::pair<uint32_t, uint32_t>>& slices) {
  Bytes bytes;
  PutU32(bytes, 0xcafebabe, true);
  PutU32(bytes, static_cast<uint32_t>(slices.size()), true);
  uint32_t offset = 0x4000;
  for (const auto& [cpu, subtype] : slices) {
    PutU32(bytes, cpu, true);
    PutU32(bytes, subtype, true);
    PutU32(bytes, offset, true);
    PutU32(bytes, 0x1000, true);
    PutU32(bytes, 14, true);
    offset += 0x4000;
  }
  return bytes;
}

// The first 20 bytes of an ELF header: class, byte order, machine.
Bytes Elf(uint8_t elf_class, uint8_t data, uint16_t machine) {
  Bytes bytes = {0x7f, 'E', 'L', 'F', elf_class, data, 1, 0};
  bytes.resize(16, 0);
  const uint8_t type[2] = {0, 3};  // ET_DYN, in the file's byte order below
  bytes.push_back(data == 2 ? type[0] : type[1]);
  bytes.push_back(data == 2 ? type[1] : type[0]);
  bytes.push_back(static_cast<uint8_t>(data == 2 ? machine >> 8 : machine & 0xff));
  bytes.push_back(static_cast<uint8_t>(data == 2 ? machine & 0xff : machine >> 8));
  return bytes;
}

Bytes Truncated(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

constexpr uint32_t kX86_64 = 0x01000007;
constexpr uint32_t kArm64 = 0x0100000c;

TEST(BinaryHeaderTest, ReadsFormatAndEveryArchitecture) {
  const struct {
    const char* name;
    Bytes bytes;
    Format format;
    int bits;
    std::vector<std::string> architectures;
  } cases[] = {
      {"thin x86_64", ThinMachO(kX86_64, 3), Format::kMachO, 64, {"x86_64"}},
      {"thin arm64", ThinMachO(kArm64, 0), Format::kMachO, 64, {"arm64"}},
      {"thin arm64e", ThinMachO(kArm64, 0x80000002), Format::kMachO, 64, {"arm64e"}},
      {"universal x86_64 and arm64",
       Universal({{kX86_64, 3}, {kArm64, 0}}),
       Format::kUniversal,
       0,
       {"x86_64", "arm64"}},
      {"universal with an unknown cpu",
       Universal({{kX86_64, 3}, {99, 0}}),
       Format::kUniversal,
       0,
       {"x86_64", "unknown (99)"}},
      {"ELF x86_64", Elf(2, 1, 62), Format::kElf, 64, {"x86_64"}},
      {"ELF aarch64", Elf(2, 1, 183), Format::kElf, 64, {"arm64"}},
      {"ELF 32-bit big-endian ppc", Elf(1, 2, 20), Format::kElf, 32, {"ppc"}},
      {"truncated thin", Truncated(ThinMachO(kArm64, 0), 10), Format::kUnreadable, 0, {}},
      {"truncated universal list",
       Truncated(Universal({{kX86_64, 3}, {kArm64, 0}}), 40),
       Format::kUnreadable,
       0,
       {}},
      {"universal claiming 60 slices",
       Truncated(Universal({{kX86_64, 3}}), 8),
       Format::kUnreadable,
       0,
       {}},
      {"truncated ELF", Truncated(Elf(2, 1, 62), 19), Format::kUnreadable, 0, {}},
      {"ELF with class 7", Elf(7, 1, 62), Format::kUnreadable, 0, {}},
      {"garbage",
       Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'},
       Format::kUnreadable,
       0,
       {}},
      {"three bytes", Bytes{0xcf, 0xfa, 0xed}, Format::kUnreadable, 0, {}},
      {"empty", Bytes{}, Format::kUnreadable, 0, {}},
  };
  for (const auto& c : cases) {
    Bytes bytes = c.bytes;
    if (std::string(c.name) == "universal claiming 60 slices") bytes[7] = 60;
    const BinaryHeader header = ParseBinaryHeader(bytes);
    EXPECT_EQ(header.format, c.format) << c.name << ": " << header.problem;
    EXPECT_EQ(header.bits, c.bits) << c.name;
    EXPECT_EQ(header.architectures, c.architectures) << c.name;
    EXPECT_EQ(header.problem.empty(), c.format != Format::kUnreadable) << c.name;
  }
}

TEST(BinaryHeaderTest, ReadsTheBuiltPayloadAndRefusesWhatCannotBeRead) {
  const BinaryHeader payload =
      ReadBinaryHeader(test_support::PayloadPath("libftd2xx.1.4.30.dylib"));
  EXPECT_TRUE(std::string(FormatName(payload.format)).starts_with(platform::NativeBinaryFormat()))
      << FormatName(payload.format) << " " << payload.problem;
  EXPECT_NE(std::find(payload.architectures.begin(), payload.architectures.end(),
                      platform::ProcessArchitecture()),
            payload.architectures.end());

  const test_support::TempDir dir;
  const BinaryHeader missing = ReadBinaryHeader(dir / "none");
  EXPECT_EQ(missing.format, Format::kUnreadable);
  EXPECT_NE(missing.problem.find("cannot open"), std::string::npos) << missing.problem;

  // A file shorter than the read buffer is parsed from what is there.
  const Bytes thin = ThinMachO(kArm64, 0);
  test_support::WriteFile(dir / "thin", std::string(thin.begin(), thin.end()));
  EXPECT_EQ(ReadBinaryHeader(dir / "thin").architectures, std::vector<std::string>{"arm64"});
}

// ---- Mach-O programs: load commands and code signature ---------------------

using test_support::Entitlements;
using test_support::kCpuArm64;
using test_support::kDisableLibraryValidation;
using test_support::MachOFile;
using test_support::MachOVersion;
using test_support::UniversalFile;

MachOImage Parse(const std::string& file) {
  return ParseMachOImage({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
}

TEST(MachOImageTest, ReadsLibrariesRpathsSdkAndSignatureOfEverySlice) {
  const std::string x86 =
      MachOFile({.libraries = {{"/usr/lib/libSystem.B.dylib", false},
                               {"libftd2xx.dylib", false},
                               {"@rpath/libusb.dylib", true}},
                 .rpaths = {"@executable_path/../Frameworks", "/usr/local/lib"},
                 .build_sdk = MachOVersion(14, 2),
                 .code_flags = 0x10002,
                 .alternate_flags = 0x2000,
                 .entitlements = Entitlements(kDisableLibraryValidation, true)});
  const std::string arm = MachOFile({.cpu = kCpuArm64, .version_min_sdk = MachOVersion(10, 13, 4)});
  const MachOImage image = Parse(UniversalFile({x86, arm}));
  ASSERT_EQ(image.problem, "");
  EXPECT_TRUE(image.universal);
  ASSERT_EQ(image.slices.size(), 2U);

  const MachOSlice& first = image.slices[0];
  EXPECT_EQ(first.problem, "");
  EXPECT_EQ(first.architecture, "x86_64");
  EXPECT_EQ(first.offset, 0x1000U);
  ASSERT_EQ(first.libraries.size(), 3U);
  EXPECT_EQ(first.libraries[1].name, "libftd2xx.dylib");
  EXPECT_FALSE(first.libraries[1].weak);
  EXPECT_EQ(first.libraries[2].name, "@rpath/libusb.dylib");
  EXPECT_TRUE(first.libraries[2].weak);
  EXPECT_EQ(first.rpaths,
            (std::vector<std::string>{"@executable_path/../Frameworks", "/usr/local/lib"}));
  EXPECT_EQ(first.version_command, "LC_BUILD_VERSION");
  EXPECT_EQ(first.platform, 1U);
  EXPECT_EQ(first.sdk, 0x000e0200U);
  EXPECT_EQ(MachOVersionString(*first.sdk), "14.2");
  EXPECT_TRUE(first.code_signature);
  // Slot 0's flags and the alternate's together.
  EXPECT_EQ(first.code_flags, 0x12002U);
  ASSERT_TRUE(first.entitlements);
  EXPECT_NE(first.entitlements->find(kDisableLibraryValidation), std::string::npos);

  const MachOSlice& second = image.slices[1];
  EXPECT_EQ(second.architecture, "arm64");
  EXPECT_EQ(second.version_command, "LC_VERSION_MIN_MACOSX");
  EXPECT_EQ(MachOVersionString(*second.sdk), "10.13.4");
  EXPECT_FALSE(second.code_signature);
  EXPECT_EQ(second.code_flags, std::nullopt);
  EXPECT_TRUE(second.libraries.empty());
}

// Patches the little-endian word at `offset` of `file`.
std::string With32(std::string file, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<char>(value >> (8 * i));
  return file;
}

std::string WithBe32(std::string file, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<char>(value >> (24 - 8 * i));
  return file;
}

TEST(MachOImageTest, ReportsDamageAndKeepsWhatWasReadBeforeIt) {
  const std::string plain = MachOFile({.libraries = {{"libftd2xx.dylib", false}}});
  const std::string signed_file =
      MachOFile({.libraries = {{"libftd2xx.dylib", false}}, .code_flags = 0x10000});
  // Where the fixture put the signature: LC_CODE_SIGNATURE's dataoff, in the
  // 16-byte command after the 40-byte LC_LOAD_DYLIB.
  size_t signature = 0;
  for (int i = 3; i >= 0; --i) {
    signature = (signature << 8) | static_cast<uint8_t>(signed_file[32 + 40 + 8 + i]);
  }
  const struct {
    const char* name;
    std::string file;
    const char* image_problem;
    const char* slice_problem;
    size_t libraries;
  } cases[] = {
      {"not Mach-O", "#!/bin/sh\necho hello\n", "not a Mach-O image", "", 0},
      {"too short", "\xcf\xfa", "too short for a Mach-O header", "", 0},
      {"header cut short", plain.substr(0, 20), "truncated Mach-O header", "", 0},
      {"load commands past the end", plain.substr(0, 40), "", "truncated load commands", 0},
      {"load commands too large", With32(plain, 20, kMaxLoadCommandBytes + 1), "",
       "load commands of 1048577 bytes", 0},
      {"more commands than bytes", With32(plain, 16, 2), "",
       "load command 1 outside the load commands", 1},
      {"command size zero", With32(plain, 36, 0), "", "load command 0 with a bad size", 0},
      {"string offset just past its command", With32(plain, 40, 40), "",
       "load command 0 with a bad string", 0},
      {"signature past the end", signed_file.substr(0, signature + 8), "",
       "code signature outside the slice", 1},
      {"signature not a superblob", WithBe32(signed_file, signature, 0x12345678), "",
       "code signature is not a superblob", 1},
      {"signature with absurdly many blobs",
       WithBe32(signed_file, signature + 8, kMaxSignatureBlobs + 1), "",
       "code signature with 257 blobs", 1},
      {"code directory with the wrong magic", WithBe32(signed_file, signature + 20, 0), "",
       "code directory in slot 0 unreadable", 1},
      {"code directory too short for its team field", WithBe32(signed_file, signature + 24, 48), "",
       "code directory of 48 bytes, too short for its version", 1},
      {"code directory longer than its signature",
       WithBe32(signed_file, signature + 24, 0x7fffffff), "",
       "code directory longer than the code signature", 1},
      {"slice outside the file", WithBe32(UniversalFile({plain}), 16, 0x7fffffff), "",
       "slice outside the file", 0},
  };
  for (const auto& c : cases) {
    const MachOImage image = Parse(c.file);
    EXPECT_EQ(image.problem, c.image_problem) << c.name;
    if (*c.image_problem != '\0') {
      EXPECT_TRUE(image.slices.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(image.slices.size(), 1U) << c.name;
    EXPECT_EQ(image.slices[0].problem, c.slice_problem) << c.name;
    EXPECT_EQ(image.slices[0].libraries.size(), c.libraries) << c.name;
  }
}

// Who signed each slice: slot 0's identifier and Team ID, read only inside
// the CodeDirectory, as a NUL-terminated string.
TEST(MachOImageTest, ReadsTheSignersIdentifierAndTeamId) {
  using test_support::kFtdiTeamId;
  const struct {
    const char* name;
    test_support::MachOProgram program;
    std::optional<std::string> identifier;
    std::optional<std::string> team_id;
    const char* problem;
  } cases[] = {
      {"FTDI's team",
       {.code_flags = kCsRuntime, .identifier = "libftd2xx", .team_id = kFtdiTeamId},
       "libftd2xx",
       kFtdiTeamId,
       ""},
      {"ad hoc: no team",
       {.code_flags = kCsAdhoc, .identifier = "libftd2xx"},
       "libftd2xx",
       std::nullopt,
       ""},
      {"unsigned", {}, std::nullopt, std::nullopt, ""},
      // Before 0x20200 there is no teamOffset: what lies at byte 48 is the
      // identifier, not an offset.
      {"a version without the team field",
       {.code_flags = 0, .code_directory_version = 0x20100, .team_id = "ABCDE12345"},
       "com.example.program",
       std::nullopt,
       ""},
      {"Team ID beyond the code directory",
       {.code_flags = 0, .team_id = "ABCDE12345", .team_offset = 4000},
       "com.example.program",
       std::nullopt,
       "code directory's Team ID is not a string inside it"},
      // Past the directory's 83 bytes (52 of fields, the identifier and the
      // Team ID with their NULs) lies the entitlements blob: bytes of the
      // signature, with a NUL soon, but not of this directory.
      {"Team ID past the code directory, inside the signature",
       {.code_flags = 0,
        .entitlements = std::string(2000, 'x'),
        .team_id = "ABCDE12345",
        .team_offset = 84},
       "com.example.program",
       std::nullopt,
       "code directory's Team ID is not a string inside it"},
      // Offset 8 is the directory's own version field.
      {"Team ID inside the directory's fixed fields",
       {.code_flags = 0, .team_id = "ABCDE12345", .team_offset = 8},
       "com.example.program",
       std::nullopt,
       "code directory's Team ID is not a string inside it"},
      {"Team ID without its NUL",
       {.code_flags = 0, .team_id = "ABCDE12345", .team_id_unterminated = true},
       "com.example.program",
       std::nullopt,
       "code directory's Team ID is not a string inside it"},
  };
  for (const auto& c : cases) {
    const MachOImage image = Parse(MachOFile(c.program));
    ASSERT_EQ(image.slices.size(), 1U) << c.name;
    const MachOSlice& slice = image.slices[0];
    EXPECT_EQ(slice.identifier, c.identifier) << c.name;
    EXPECT_EQ(slice.team_id, c.team_id) << c.name;
    EXPECT_EQ(slice.problem, c.problem) << c.name;
    EXPECT_EQ(slice.code_flags, c.program.code_flags) << c.name;
  }

  // A fat file whose slices are signed differently, each read on its own.
  const MachOImage fat =
      Parse(UniversalFile({MachOFile({.code_flags = 0, .team_id = kFtdiTeamId}),
                           MachOFile({.cpu = kCpuArm64, .code_flags = kCsAdhoc})}));
  ASSERT_EQ(fat.slices.size(), 2U);
  EXPECT_EQ(fat.slices[0].team_id, kFtdiTeamId);
  EXPECT_EQ(fat.slices[1].team_id, std::nullopt);
  EXPECT_EQ(fat.slices[1].code_flags, kCsAdhoc);

  // What the child answers comes back the same.
  const auto back = MachOSignaturesFromJson(MachOSignaturesToJson(fat));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->slices.size(), 2U);
  EXPECT_TRUE(back->universal);
  EXPECT_EQ(back->slices[0].architecture, "x86_64");
  EXPECT_EQ(back->slices[0].team_id, kFtdiTeamId);
  EXPECT_EQ(back->slices[0].identifier, "com.example.program");
  EXPECT_EQ(back->slices[0].code_directory_version, 0x20400U);
  EXPECT_EQ(back->slices[1].code_flags, kCsAdhoc);
  EXPECT_EQ(back->slices[1].team_id, std::nullopt);
  EXPECT_FALSE(MachOSignaturesFromJson("{\"slices\": 3}"));
  EXPECT_FALSE(MachOSignaturesFromJson("not json"));
}

TEST(MachOImageTest, ReadsAFileInBoundedReads) {
  const test_support::TempDir dir;
  const std::string file =
      MachOFile({.libraries = {{"/usr/local/lib/libftd2xx.dylib", false}}, .code_flags = 0x2});
  test_support::WriteFile(dir / "program", file);
  const MachOImage image = ReadMachOImageFile(dir / "program");
  ASSERT_EQ(image.slices.size(), 1U);
  EXPECT_EQ(image.slices[0].libraries[0].name, "/usr/local/lib/libftd2xx.dylib");
  EXPECT_EQ(image.slices[0].code_flags, 0x2U);
  EXPECT_EQ(ReadMachOImageFile(dir / "missing").problem, "cannot open: No such file or directory");
  EXPECT_EQ(ReadMachOImageFile(dir.path()).problem, "not a regular file");
}

}  // namespace
}  // namespace kravo
