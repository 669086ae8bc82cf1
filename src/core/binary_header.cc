/*
 * Works out a library's container format and CPU architectures from its first bytes.
 * ReadBinaryHeader fills a fixed buffer from the file and hands what it got to ParseBinaryHeader,
 * which chooses a parser by the four magic bytes; the parsers check lengths through Reader before
 * they read. A failure to open, read or decode comes back as a kUnreadable header with its reason,
 * not as an exception. The two JSON functions must agree on key names and on the numbers of the
 * Format values.
 */
#include "binary_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kravo {
namespace {

using Format = BinaryHeader::Format;

// Fat headers list at most this many slices; more means the bytes are
// something else that happens to share the magic (a Java class file does).
constexpr uint32_t kMaxSlices = 32;

// Mach-O CPU types.
constexpr uint32_t kCpuArch64 = 0x01000000;
// Like kCpuArch64, this is a flag combined with a base CPU type: arm is 12, so 0x0100000c is arm64
// and 0x0200000c is arm64_32.
constexpr uint32_t kCpuArch64_32 = 0x02000000;
constexpr uint32_t kCpuX86 = 7;
constexpr uint32_t kCpuArm = 12;
constexpr uint32_t kCpuPowerPc = 18;
// The top byte of a subtype holds flags and is removed before comparing: 0x80000002 becomes 2,
// which is arm64e.
constexpr uint32_t kCpuSubtypeMask = 0x00ffffff;
constexpr uint32_t kCpuSubtypeArm64E = 2;

// The accessors index without checking, so a Has() that covers the bytes must come first. Reader
// only views the bytes, which have to outlive it.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Has(size_t offset, size_t size) const {
    // Subtracting avoids offset + size, which could wrap round and seem to fit. The first test
    // keeps the subtraction from going below zero. With 20 bytes, offset 8 and size 20 fail
    // because only 12 are left.
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  // Callers check Has() first.
  uint32_t U32(size_t offset, bool big_endian) const {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
      // Bytes are taken from the most significant down: little-endian cf fa ed fe is read as fe,
      // ed, fa, cf and gives 0xfeedfacf.
      const uint32_t byte = bytes_[offset + (big_endian ? i : 3 - i)];
      value = (value << 8) | byte;
    }
    return value;
  }
  uint16_t U16(size_t offset, bool big_endian) const {
    const uint16_t first = bytes_[offset];
    const uint16_t second = bytes_[offset + 1];
    return static_cast<uint16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  uint8_t U8(size_t offset) const { return bytes_[offset]; }

 private:
  std::span<const uint8_t> bytes_;
};

// A default BinaryHeader is already kUnreadable with 0 bits and no architectures, so only the
// reason has to be filled in.
BinaryHeader Unreadable(std::string problem) {
  BinaryHeader header;
  header.problem = std::move(problem);
  return header;
}

std::string UnknownName(uint32_t number) { return "unknown (" + std::to_string(number) + ")"; }

std::string MachOCpuName(uint32_t type, uint32_t subtype) {
  switch (type) {
    case kCpuX86:
      return "i386";
    case kCpuX86 | kCpuArch64:
      return "x86_64";
    case kCpuArm:
      return "arm";
    case kCpuArm | kCpuArch64:
      return (subtype & kCpuSubtypeMask) == kCpuSubtypeArm64E ? "arm64e" : "arm64";
    case kCpuArm | kCpuArch64_32:
      return "arm64_32";
    case kCpuPowerPc:
      return "ppc";
    case kCpuPowerPc | kCpuArch64:
      return "ppc64";
    default:
      // The number keeps its width flag, so an unlisted CPU 99 with kCpuArch64 prints as 16777315.
      return UnknownName(type);
  }
}

// The names match MachOCpuName where both formats know the CPU, so 183 is "arm64" here too and
// callers can compare names across formats.
std::string ElfMachineName(uint16_t machine) {
  switch (machine) {
    case 3:
      return "i386";
    case 8:
      return "mips";
    case 20:
      return "ppc";
    case 21:
      return "ppc64";
    case 22:
      return "s390x";
    case 40:
      return "arm";
    case 62:
      return "x86_64";
    case 183:
      return "arm64";
    case 243:
      return "riscv64";
    case 258:
      return "loongarch64";
    default:
      return UnknownName(machine);
  }
}

BinaryHeader ParseElf(const Reader& in) {
  // e_ident (16 bytes), e_type (2), e_machine (2).
  if (!in.Has(0, 20)) return Unreadable("truncated ELF header");
  const uint8_t elf_class = in.U8(4);
  const uint8_t data = in.U8(5);
  // This has to come before the width is chosen below, where anything but 1 would pass for 64
  // bits. The byte order check guards the same kind of choice, with 1 for little-endian and 2 for
  // big-endian.
  if (elf_class != 1 && elf_class != 2) return Unreadable("ELF header with an unknown class");
  if (data != 1 && data != 2) return Unreadable("ELF header with an unknown byte order");
  BinaryHeader header;
  header.format = Format::kElf;
  header.bits = elf_class == 1 ? 32 : 64;
  // e_machine sits at offset 18, after e_ident and e_type, and is stored in the file's own byte
  // order: 3e 00 is 62 when data is 1.
  header.architectures.push_back(ElfMachineName(in.U16(18, data == 2)));
  return header;
}

// The caller has already learned the byte order and width from the magic, so neither is looked up
// again here.
BinaryHeader ParseThinMachO(const Reader& in, bool big_endian, int bits) {
  // magic, cputype, cpusubtype.
  if (!in.Has(0, 12)) return Unreadable("truncated Mach-O header");
  BinaryHeader header;
  header.format = Format::kMachO;
  header.bits = bits;
  header.architectures.push_back(MachOCpuName(in.U32(4, big_endian), in.U32(8, big_endian)));
  return header;
}

BinaryHeader ParseUniversal(const Reader& in, bool wide) {
  // fat_header: magic, nfat_arch; then fat_arch (20 bytes) or fat_arch_64
  // (32 bytes) entries, all big-endian, cputype and cpusubtype first.
  if (!in.Has(0, 8)) return Unreadable("truncated universal header");
  const uint32_t count = in.U32(4, true);
  // The limit also keeps the whole list inside what ReadBinaryHeader reads: 32 wide entries end at
  // 8 + 32 * 32 = 1032 bytes, well under 4096. A Java 8 class file has 52 in this place and is
  // refused.
  if (count == 0 || count > kMaxSlices) {
    return Unreadable("universal header with " + std::to_string(count) + " slices");
  }
  const size_t entry_size = wide ? 32 : 20;
  BinaryHeader header;
  header.format = Format::kUniversal;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t offset = 8 + i * entry_size;
    // One missing entry rejects the whole header, so callers never get a partial list. With
    // 20-byte entries the second runs from 28 to 48, so 40 bytes are too few.
    if (!in.Has(offset, entry_size)) return Unreadable("truncated universal header");
    header.architectures.push_back(MachOCpuName(in.U32(offset, true), in.U32(offset + 4, true)));
  }
  return header;
}

}  // namespace

BinaryHeader ParseBinaryHeader(std::span<const uint8_t> bytes) {
  const Reader in(bytes);
  if (!in.Has(0, 4)) return Unreadable("too short for any header");
  if (in.U8(0) == 0x7f && in.U8(1) == 'E' && in.U8(2) == 'L' && in.U8(3) == 'F') {
    return ParseElf(in);
  }
  // Reading the magic as big-endian makes each case spell the bytes in file order. The two values
  // ending in edfe are therefore the little-endian thin headers, and pass false. Universal headers
  // are stored big-endian, so they have one form per entry size.
  switch (in.U32(0, true)) {
    case 0xcafebabe:
      return ParseUniversal(in, false);
    case 0xcafebabf:
      return ParseUniversal(in, true);
    case 0xfeedface:
      return ParseThinMachO(in, true, 32);
    case 0xfeedfacf:
      return ParseThinMachO(in, true, 64);
    case 0xcefaedfe:
      return ParseThinMachO(in, false, 32);
    case 0xcffaedfe:
      return ParseThinMachO(in, false, 64);
    default:
      return Unreadable("neither ELF nor Mach-O");
  }
}

BinaryHeader ReadBinaryHeader(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unreadable(std::string("cannot open: ") + std::strerror(errno));
  uint8_t buffer[kBinaryHeaderBytes];
  size_t filled = 0;
  // read may return less than asked for, so the loop goes on until the buffer is full or the file
  // ends. An interrupted call is simply repeated.
  while (filled < sizeof buffer) {
    const ssize_t n = read(fd, buffer + filled, sizeof buffer - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the reason is saved first.
      const int error = errno;
      close(fd);
      return Unreadable(std::string("cannot read: ") + std::strerror(error));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  close(fd);
  // The span stops at the bytes actually read, because the rest of the buffer is uninitialised. An
  // empty file ends up as "too short for any header".
  return ParseBinaryHeader(std::span<const uint8_t>(buffer, filled));
}

const char* FormatName(BinaryHeader::Format format) {
  switch (format) {
    case Format::kElf:
      return "ELF";
    case Format::kMachO:
      return "Mach-O";
    case Format::kUniversal:
      return "Mach-O universal";
    case Format::kUnreadable:
      // Leaving the switch reaches the final return, which also serves a value outside the enum.
      break;
  }
  return "unreadable";
}

std::string BinaryHeaderToJson(const BinaryHeader& header) {
  // The format travels as its enum number, so reordering Format changes what the text means to a
  // reader built with another order.
  const nlohmann::json json = {{"format", static_cast<int>(header.format)},
                               {"bits", header.bits},
                               {"architectures", header.architectures},
                               {"problem", header.problem}};
  // Without the replace handler, dump throws on a string that is not valid UTF-8; with it, the bad
  // bytes become replacement characters.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<BinaryHeader> BinaryHeaderFromJson(std::string_view json_text) {
  // With exceptions turned off, text that does not parse gives a discarded value, which is not an
  // object either, so one test covers both.
  const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  // at() throws for a missing key and get() for a value of the wrong type; both become nullopt
  // below.
  try {
    BinaryHeader header;
    const int format = json.at("format").get<int>();
    // The number is checked before the cast, against the first and last enumerators. A new Format
    // value placed after kUniversal would be refused here until the upper bound is moved.
    if (format < static_cast<int>(Format::kUnreadable) ||
        format > static_cast<int>(Format::kUniversal)) {
      return std::nullopt;
    }
    header.format = static_cast<Format>(format);
    header.bits = json.at("bits").get<int>();
    header.architectures = json.at("architectures").get<std::vector<std::string>>();
    header.problem = json.at("problem").get<std::string>();
    return header;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace kravo
