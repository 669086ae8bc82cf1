// What a shared library's first bytes say about the machine it was built
// for: an ELF object, or a Mach-O file, thin or universal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kravo {

struct BinaryHeader {
  enum class Format { kUnreadable, kElf, kMachO, kUniversal };
  Format format = Format::kUnreadable;
  // ELF: 32 or 64 from the file's class. Mach-O thin: 32 or 64 from the
  // magic. Universal: 0.
  int bits = 0;
  // One entry per architecture the file holds: one for ELF and thin Mach-O,
  // every slice of a universal file in file order. Names follow Apple's
  // spelling ("x86_64", "arm64", "arm64e", "i386", "arm", "ppc", "ppc64");
  // ELF machines without such a name are "riscv64", "s390x" and so on, and
  // anything unknown is "unknown (<number>)".
  std::vector<std::string> architectures;
  // For kUnreadable: why, in a few words.
  std::string problem;
};

// Headers longer than this are never needed: ReadBinaryHeader reads at most
// this many bytes.
inline constexpr size_t kBinaryHeaderBytes = 4096;

// Decodes the header at the start of `bytes`. Never reads outside `bytes`;
// anything truncated or unrecognised gives kUnreadable with a reason.
[[nodiscard]] BinaryHeader ParseBinaryHeader(std::span<const uint8_t> bytes);

// ParseBinaryHeader on the first kBinaryHeaderBytes of the file at `path`
// (symbolic links followed). A file that cannot be read is kUnreadable.
[[nodiscard]] BinaryHeader ReadBinaryHeader(const std::string& path);

// The header as one JSON text and back, for a child that reads it without
// root; nullopt for text that is not such an object.
[[nodiscard]] std::string BinaryHeaderToJson(const BinaryHeader& header);
[[nodiscard]] std::optional<BinaryHeader> BinaryHeaderFromJson(std::string_view json_text);

// "ELF", "Mach-O", "Mach-O universal" or "unreadable".
[[nodiscard]] const char* FormatName(BinaryHeader::Format format);

}  // namespace kravo
