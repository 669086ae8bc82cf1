// Behind binary_header.h: what each format's first bytes say, one parser per
// format over a bounded reader, and the Mach-O header layout that the header
// parser and the program reader share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binary_header.h"
#include "bounded_reader.h"

namespace kravo::binfmt {

// Fat headers list at most this many slices; more means the bytes are
// something else that happens to share the magic (a Java class file does).
inline constexpr uint32_t kMaxSlices = 32;

// A kUnreadable header saying why (binary_header.cc).
[[nodiscard]] BinaryHeader UnreadableHeader(std::string problem);

// "unknown (<number>)", the name of an architecture no table knows
// (binary_header.cc).
[[nodiscard]] std::string UnknownArchitecture(uint32_t number);

// ---- ELF (elf_header.cc) ----------------------------------------------------

// Whether `in` starts with ELF's magic.
[[nodiscard]] bool IsElf(const Bounded& in);

// The ELF header at the start of `in`: its class and machine, or kUnreadable
// with a reason.
[[nodiscard]] BinaryHeader ParseElfHeader(const Bounded& in);

// ---- Mach-O (mach_o_header.cc) ----------------------------------------------

// What a thin Mach-O image's magic says: its byte order and word size.
struct ThinMachO {
  bool big_endian = false;
  int bits = 0;            // 32 or 64
  size_t header_size = 0;  // mach_header (28 bytes) or mach_header_64 (32)
};

// The thin image `magic` (read big-endian) announces; nullopt for any other.
[[nodiscard]] std::optional<ThinMachO> ThinMachOMagic(uint32_t magic);

// The architecture named by the cputype and cpusubtype words at `offset` of
// `in`, as BinaryHeader names it.
[[nodiscard]] std::string MachOCpuNameAt(const Bounded& in, uint64_t offset, bool big_endian);

// One slice a universal header lists.
struct UniversalEntry {
  std::string architecture;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The slices the universal header at the start of `in` lists, in file
// order; `problem` says why there are none: a count of 0 or above
// kMaxSlices, or entries cut off.
struct UniversalHeader {
  std::vector<UniversalEntry> entries;
  std::string problem;
};

// The universal header at the start of `in`, fat_arch or fat_arch_64;
// nullopt when `in` does not start with a universal magic.
[[nodiscard]] std::optional<UniversalHeader> ReadUniversalHeader(const Bounded& in);

// The Mach-O header, thin or universal, at the start of `in`: its word size
// and architectures, or kUnreadable with a reason; nullopt when `in` does
// not start with a Mach-O magic.
[[nodiscard]] std::optional<BinaryHeader> ParseMachOHeader(const Bounded& in);

}  // namespace kravo::binfmt
