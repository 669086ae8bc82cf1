#include "formats.h"

namespace kravo::binfmt {
namespace {

// Mach-O CPU types.
constexpr uint32_t kCpuArch64 = 0x01000000;
constexpr uint32_t kCpuArch64_32 = 0x02000000;
constexpr uint32_t kCpuX86 = 7;
constexpr uint32_t kCpuArm = 12;
constexpr uint32_t kCpuPowerPc = 18;
constexpr uint32_t kCpuSubtypeMask = 0x00ffffff;
constexpr uint32_t kCpuSubtypeArm64E = 2;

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
      return UnknownArchitecture(type);
  }
}

}  // namespace

std::optional<ThinMachO> ThinMachOMagic(uint32_t magic) {
  switch (magic) {
    case 0xfeedface:
      return ThinMachO{.big_endian = true, .bits = 32, .header_size = 28};
    case 0xfeedfacf:
      return ThinMachO{.big_endian = true, .bits = 64, .header_size = 32};
    case 0xcefaedfe:
      return ThinMachO{.big_endian = false, .bits = 32, .header_size = 28};
    case 0xcffaedfe:
      return ThinMachO{.big_endian = false, .bits = 64, .header_size = 32};
    default:
      return std::nullopt;
  }
}

std::string MachOCpuNameAt(const Bounded& in, uint64_t offset, bool big_endian) {
  return MachOCpuName(in.U32(offset, big_endian).value_or(0),
                      in.U32(offset + 4, big_endian).value_or(0));
}

std::optional<UniversalHeader> ReadUniversalHeader(const Bounded& in) {
  // fat_header: magic, nfat_arch; then fat_arch (20 bytes) or fat_arch_64
  // (32 bytes) entries, all big-endian, cputype and cpusubtype first.
  const uint32_t magic = in.U32(0, true).value_or(0);
  if (magic != 0xcafebabe && magic != 0xcafebabf) return std::nullopt;
  const bool wide = magic == 0xcafebabf;
  UniversalHeader header;
  const auto count = in.U32(4, true);
  if (!count) {
    header.problem = "truncated universal header";
    return header;
  }
  if (*count == 0 || *count > kMaxSlices) {
    header.problem = "universal header with " + std::to_string(*count) + " slices";
    return header;
  }
  const size_t entry_size = wide ? 32 : 20;
  // cppcheck-suppress redundantAssignment ; each Bytes() call reads afresh
  const auto bytes = in.Bytes(8, uint64_t{*count} * entry_size);
  if (!bytes) {
    header.problem = "truncated universal header";
    return header;
  }
  const Bounded entries(*bytes);
  // Every entry lies inside `bytes`.
  const auto word = [&entries](uint64_t offset) { return entries.U32(offset, true).value_or(0); };
  for (uint32_t i = 0; i < *count; ++i) {
    const uint64_t entry = uint64_t{i} * entry_size;
    UniversalEntry slice;
    slice.architecture = MachOCpuNameAt(entries, entry, true);
    if (wide) {
      slice.offset = (uint64_t{word(entry + 8)} << 32) | word(entry + 12);
      slice.size = (uint64_t{word(entry + 16)} << 32) | word(entry + 20);
    } else {
      slice.offset = word(entry + 8);
      slice.size = word(entry + 12);
    }
    header.entries.push_back(std::move(slice));
  }
  return header;
}

std::optional<BinaryHeader> ParseMachOHeader(const Bounded& in) {
  if (const auto universal = ReadUniversalHeader(in)) {
    if (!universal->problem.empty()) return UnreadableHeader(universal->problem);
    BinaryHeader header;
    header.format = BinaryHeader::Format::kUniversal;
    for (const UniversalEntry& entry : universal->entries) {
      header.architectures.push_back(entry.architecture);
    }
    return header;
  }
  const auto thin = ThinMachOMagic(in.U32(0, true).value_or(0));
  if (!thin) return std::nullopt;
  // magic, cputype, cpusubtype.
  if (!in.Fits(0, 12)) return UnreadableHeader("truncated Mach-O header");
  BinaryHeader header;
  header.format = BinaryHeader::Format::kMachO;
  header.bits = thin->bits;
  header.architectures.push_back(MachOCpuNameAt(in, 4, thin->big_endian));
  return header;
}

}  // namespace kravo::binfmt
