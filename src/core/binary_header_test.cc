/*
 * Builds small ELF, Mach-O and universal headers byte by byte and checks the format, width,
 * architectures and reason that the parser gives for them. Damaged variants come from cutting a
 * good header short or changing one of its bytes. The last test goes through ReadBinaryHeader
 * instead, with a built library, a missing path and a file shorter than the read buffer.
 */
#include "core/binary_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/host.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using Bytes = std::vector<uint8_t>;
using Format = BinaryHeader::Format;

void PutU32(Bytes& bytes, uint32_t value, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    // Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24; the cast then keeps
    // the low byte.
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
  // The four fields above take 16 bytes, and mach_header_64 is 32 bytes long.
  bytes.resize(32, 0);
  return bytes;
}

// A universal header with one fat_arch per {cputype, cpusubtype}.
Bytes Universal(const std::vector<std::pair<uint32_t, uint32_t>>& slices) {
  Bytes bytes;
  PutU32(bytes, 0xcafebabe, true);
  PutU32(bytes, static_cast<uint32_t>(slices.size()), true);
  // Offset, size and alignment only give each entry its full 20 bytes, as the parser reads just
  // the first two fields. They still fit together: an alignment of 14 means 2^14, which is 0x4000.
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
  // Padding the identification to 16 bytes puts the type at offset 16 and the machine at 18, where
  // the parser looks for it.
  bytes.resize(16, 0);
  const uint8_t type[2] = {0, 3};  // ET_DYN, in the file's byte order below
  bytes.push_back(data == 2 ? type[0] : type[1]);
  bytes.push_back(data == 2 ? type[1] : type[0]);
  // Little-endian 183 is written as b7 00 and big-endian 20 as 00 14.
  bytes.push_back(static_cast<uint8_t>(data == 2 ? machine >> 8 : machine & 0xff));
  bytes.push_back(static_cast<uint8_t>(data == 2 ? machine & 0xff : machine >> 8));
  return bytes;
}

// The vector is taken by value, so the caller's header stays whole. A size above the current one
// would pad with zeros instead of cutting.
Bytes Truncated(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// Both are a base CPU type, 7 or 12, with the 64-bit flag 0x01000000. They are spelled out here,
// so a wrong constant in the parser would not go unnoticed.
constexpr uint32_t kX86_64 = 0x01000007;
constexpr uint32_t kArm64 = 0x0100000c;

TEST(BinaryHeaderTest, ReadsFormatAndEveryArchitecture) {
  // The cuts fall just inside the limits: 10 of the 12 bytes a thin header needs, 19 of the 20 for
  // ELF, and 40 bytes for a list whose second entry ends at 48. The arm64e row has a flag in the
  // subtype's top byte, which must not hide the 2 below it.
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
    // The slice count is big-endian at offsets 4 to 7, so byte 7 is its lowest and turns 1 into
    // 60, above the parser's limit of 32. The row is found by its name, so the two strings must
    // stay the same.
    if (std::string(c.name) == "universal claiming 60 slices") bytes[7] = 60;
    const BinaryHeader header = ParseBinaryHeader(bytes);
    EXPECT_EQ(header.format, c.format) << c.name << ": " << header.problem;
    EXPECT_EQ(header.bits, c.bits) << c.name;
    EXPECT_EQ(header.architectures, c.architectures) << c.name;
    // A reason must be present exactly when the header is unreadable.
    EXPECT_EQ(header.problem.empty(), c.format != Format::kUnreadable) << c.name;
  }
}

TEST(BinaryHeaderTest, ReadsTheBuiltPayloadAndRefusesWhatCannotBeRead) {
  const BinaryHeader payload =
      ReadBinaryHeader(test_support::PayloadPath("libftd2xx.1.4.30.dylib"));
  // A prefix is enough because "Mach-O universal" also starts with "Mach-O", so a thin and a
  // universal build both pass.
  EXPECT_TRUE(std::string(FormatName(payload.format)).starts_with(platform::NativeBinaryFormat()))
      << FormatName(payload.format) << " " << payload.problem;
  // A universal library may hold further architectures, so the running process's own only has to
  // be among them.
  EXPECT_NE(std::find(payload.architectures.begin(), payload.architectures.end(),
                      platform::ProcessArchitecture()),
            payload.architectures.end());

  const test_support::TempDir dir;
  const BinaryHeader missing = ReadBinaryHeader(dir / "none");
  EXPECT_EQ(missing.format, Format::kUnreadable);
  // Only the fixed part is compared, since the system's error text follows it.
  EXPECT_NE(missing.problem.find("cannot open"), std::string::npos) << missing.problem;

  // A file shorter than the read buffer is parsed from what is there.
  const Bytes thin = ThinMachO(kArm64, 0);
  // Building the string from a range keeps the header's zero bytes; a C string would end at the
  // first one.
  test_support::WriteFile(dir / "thin", std::string(thin.begin(), thin.end()));
  EXPECT_EQ(ReadBinaryHeader(dir / "thin").architectures, std::vector<std::string>{"arm64"});
}

}  // namespace
}  // namespace kravo
