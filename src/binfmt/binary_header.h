// What a shared library's first bytes say about the machine it was built
// for: an ELF object, or a Mach-O file, thin or universal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
// (symbolic links followed). A file that cannot be read, or is no regular
// file (a FIFO is opened without blocking and refused), is kUnreadable.
[[nodiscard]] BinaryHeader ReadBinaryHeader(const std::string& path);

// The header as one JSON text and back, for a child that reads it without
// root; nullopt for text that is not such an object.
[[nodiscard]] std::string BinaryHeaderToJson(const BinaryHeader& header);
[[nodiscard]] std::optional<BinaryHeader> BinaryHeaderFromJson(std::string_view json_text);

// "ELF", "Mach-O", "Mach-O universal" or "unreadable".
[[nodiscard]] const char* FormatName(BinaryHeader::Format format);

// ---- A Mach-O program's load commands and code signature ------------------
//
// What the doctor needs from a program to tell whether it can load D2XX:
// per slice, the libraries it links, its rpaths, the SDK it was built with,
// and its code signature's flags and entitlements.

// One LC_LOAD_DYLIB or LC_LOAD_WEAK_DYLIB.
struct MachOLibraryLoad {
  std::string name;  // the install name as written: "libftd2xx.dylib", "@rpath/…"
  bool weak = false;
};

struct MachOSlice {
  std::string architecture;  // as BinaryHeader names it
  uint64_t offset = 0;       // of the slice in the file; 0 for a thin file
  uint64_t size = 0;
  // Why the slice could not be read in full; "" when it was. What was read
  // before the problem is kept.
  std::string problem;
  std::vector<MachOLibraryLoad> libraries;
  std::vector<std::string> rpaths;  // LC_RPATH paths in load-command order
  // LC_BUILD_VERSION (platform, minos, sdk) or else LC_VERSION_MIN_MACOSX
  // (version, sdk); versions as xxxx.yy.zz in 16.8.8 bits.
  std::string version_command;       // "LC_BUILD_VERSION", "LC_VERSION_MIN_MACOSX" or ""
  std::optional<uint32_t> platform;  // LC_BUILD_VERSION's platform (1: macOS)
  std::optional<uint32_t> min_os;
  std::optional<uint32_t> sdk;
  bool code_signature = false;  // an LC_CODE_SIGNATURE is present
  // The flags of the CodeDirectory in slot 0 and of every alternate one,
  // combined; nullopt when there is none.
  std::optional<uint32_t> code_flags;
  // What the CodeDirectory in slot 0 says of the signer: its version, its
  // identifier, and from version kCodeDirectoryTeamVersion on the Team ID
  // (nullopt when it names none). Each string lay NUL-terminated inside the
  // CodeDirectory, within kMaxSignatureStringBytes.
  std::optional<uint32_t> code_directory_version;
  std::optional<std::string> identifier;
  std::optional<std::string> team_id;
  // The XML of the entitlements blob (slot 5); nullopt when there is none.
  std::optional<std::string> entitlements;
};

// MachOImage::problem for a file that is no Mach-O program at all.
inline constexpr char kNotMachO[] = "not a Mach-O image";
inline constexpr char kTooShortForMachO[] = "too short for a Mach-O header";
inline constexpr char kNotARegularFile[] = "not a regular file";

struct MachOImage {
  bool universal = false;
  std::vector<MachOSlice> slices;  // in file order
  std::string problem;             // why the file is no Mach-O image at all; "" otherwise
};

// Code-signing flags the doctor reads.
inline constexpr uint32_t kCsAdhoc = 0x2;         // CS_ADHOC: signed without an identity
inline constexpr uint32_t kCsRequireLv = 0x2000;  // CS_REQUIRE_LV: library validation
inline constexpr uint32_t kCsRuntime = 0x10000;   // CS_RUNTIME: the hardened runtime

// Reads exactly `into.size()` bytes at `offset`; false when it cannot.
using ReadAt = std::function<bool(uint64_t offset, std::span<uint8_t> into)>;

// Bounds on what ReadMachOImage reads, whatever the file claims.
inline constexpr uint32_t kMaxLoadCommandBytes = 1U << 20;
inline constexpr uint32_t kMaxSignatureBlobs = 256;
inline constexpr uint32_t kMaxEntitlementsBytes = 256U << 10;
// The identifier and the Team ID, their NUL included.
inline constexpr uint32_t kMaxSignatureStringBytes = 1024;
// The first CodeDirectory version with a teamOffset.
inline constexpr uint32_t kCodeDirectoryTeamVersion = 0x20200;

// Reads every slice of a Mach-O file of `file_size` bytes through `read`, each
// at the offset its header gives, in bounded reads: the header, the load
// commands (at most kMaxLoadCommandBytes), the code signature's index, the
// first bytes of each CodeDirectory, slot 0's identifier and Team ID (at
// most kMaxSignatureStringBytes each) and the entitlements (at most
// kMaxEntitlementsBytes). Never reads outside [0, file_size).
[[nodiscard]] MachOImage ReadMachOImage(const ReadAt& read, uint64_t file_size);

// ReadMachOImage over bytes in memory.
[[nodiscard]] MachOImage ParseMachOImage(std::span<const uint8_t> bytes);

// ReadMachOImage over the file at `path` (symbolic links followed); a file
// that cannot be opened gives a problem.
[[nodiscard]] MachOImage ReadMachOImageFile(const std::string& path);

// Each slice's architecture, problem and code signature (code_signature,
// code_flags, code_directory_version, identifier, team_id), and the image's
// problem, as one JSON text and back, for a child that reads a library
// without root; the rest of each slice is left out. nullopt for text that is
// not such an object.
[[nodiscard]] std::string MachOSignaturesToJson(const MachOImage& image);
[[nodiscard]] std::optional<MachOImage> MachOSignaturesFromJson(std::string_view json_text);

// "14.0" or "10.15.6" for a version in xxxx.yy.zz form.
[[nodiscard]] std::string MachOVersionString(uint32_t version);

// ---- The glibc versions an ELF library needs ------------------------------
//
// What the loader checks before it runs a line of the library: the symbol
// versions its dynamic section says it needs (DT_VERNEED, .gnu.version_r),
// of which the C library's are named GLIBC_<x>.<y>[.<z>].

struct GlibcNeeds {
  // The version of each GLIBC_<x>.<y>[.<z>] needed, without the prefix
  // ("2.2.5", "2.34"), once each, lowest first. Names that are no version
  // (GLIBC_PRIVATE, GLIBC_ABI_DT_RELR) are left out.
  std::vector<std::string> versions;
  // Why the needs could not be read in full; "" when they were. What was
  // read before the problem is kept.
  std::string problem;
};

// Bounds on what ReadGlibcNeeds walks, whatever the file claims.
inline constexpr uint32_t kMaxProgramHeaders = 1024;
inline constexpr uint32_t kMaxDynamicEntries = 4096;
inline constexpr uint32_t kMaxVersionNeedFiles = 256;
inline constexpr uint32_t kMaxVersionNeedNames = 4096;
inline constexpr uint32_t kMaxVersionNameBytes = 256;

// The glibc versions the ELF file of `file_size` bytes read through `read`
// needs, from its dynamic segment: DT_VERNEED and DT_VERNEEDNUM give the
// needs, DT_STRTAB and DT_STRSZ their names, each address found in a
// loadable segment. Every offset is checked against the file before it is
// read, every count against the bounds above; anything malformed is a
// problem. A file with no DT_VERNEED needs nothing; one that is no ELF file,
// or has no dynamic segment, is a problem.
[[nodiscard]] GlibcNeeds ReadGlibcNeeds(const ReadAt& read, uint64_t file_size);

// ReadGlibcNeeds over bytes in memory.
[[nodiscard]] GlibcNeeds ParseGlibcNeeds(std::span<const uint8_t> bytes);

// ReadGlibcNeeds over the file at `path` (symbolic links followed); a file
// that cannot be opened, or is no regular file, gives a problem.
[[nodiscard]] GlibcNeeds ReadGlibcNeedsFile(const std::string& path);

// The highest of `needs.versions`, "" when there is none.
[[nodiscard]] std::string HighestGlibc(const GlibcNeeds& needs);

// Whether the dotted version `a` sorts below `b`, part by part as numbers
// ("2.3.2" < "2.14"); a missing part counts as 0.
[[nodiscard]] bool GlibcVersionLess(std::string_view a, std::string_view b);

// The needs as one JSON text and back, for a child that reads them without
// root; nullopt for text that is not such an object.
[[nodiscard]] std::string GlibcNeedsToJson(const GlibcNeeds& needs);
[[nodiscard]] std::optional<GlibcNeeds> GlibcNeedsFromJson(std::string_view json_text);

}  // namespace kravo
