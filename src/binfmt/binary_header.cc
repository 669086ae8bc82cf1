#include "binary_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

namespace kravo {
namespace {

using Format = BinaryHeader::Format;

// Fat headers list at most this many slices; more means the bytes are
// something else that happens to share the magic (a Java class file does).
constexpr uint32_t kMaxSlices = 32;

// Mach-O CPU types.
constexpr uint32_t kCpuArch64 = 0x01000000;
constexpr uint32_t kCpuArch64_32 = 0x02000000;
constexpr uint32_t kCpuX86 = 7;
constexpr uint32_t kCpuArm = 12;
constexpr uint32_t kCpuPowerPc = 18;
constexpr uint32_t kCpuSubtypeMask = 0x00ffffff;
constexpr uint32_t kCpuSubtypeArm64E = 2;

// Reads bytes in memory, which must outlive the reader.
ReadAt MemoryReader(std::span<const uint8_t> bytes) {
  return [bytes](uint64_t offset, std::span<uint8_t> into) {
    if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
  };
}

// Bounded reads of the byte range [base, base + size) of a source: bytes
// in memory or a file read at offsets. Every read is checked against the
// range before it is made, so nothing a file claims about its own layout
// leads a read outside it; the Mach-O reader and the header parsers all read
// through this.
class Bounded {
 public:
  Bounded(ReadAt read, uint64_t base, uint64_t size)
      : read_(std::move(read)), base_(base), size_(size) {}
  // Over bytes in memory, which must outlive the reader.
  explicit Bounded(std::span<const uint8_t> bytes)
      : Bounded(MemoryReader(bytes), 0, bytes.size()) {}

  [[nodiscard]] bool Fits(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // [offset, offset + length) as a range of its own; an empty one when it
  // does not fit.
  [[nodiscard]] Bounded Part(uint64_t offset, uint64_t length) const {
    if (!Fits(offset, length)) return Bounded(read_, base_, 0);
    return Bounded(read_, base_ + offset, length);
  }
  [[nodiscard]] std::optional<std::vector<uint8_t>> Bytes(uint64_t offset, uint64_t length) const {
    if (!Fits(offset, length)) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!bytes.empty() && !read_(base_ + offset, bytes)) return std::nullopt;
    return bytes;
  }
  [[nodiscard]] std::optional<uint32_t> U32(uint64_t offset, bool big_endian) const {
    std::array<uint8_t, 4> bytes{};
    if (!Fits(offset, bytes.size()) || !read_(base_ + offset, bytes)) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) value = (value << 8) | bytes[big_endian ? i : 3 - i];
    return value;
  }
  [[nodiscard]] std::optional<uint16_t> U16(uint64_t offset, bool big_endian) const {
    std::array<uint8_t, 2> bytes{};
    if (!Fits(offset, bytes.size()) || !read_(base_ + offset, bytes)) return std::nullopt;
    return static_cast<uint16_t>(big_endian ? (bytes[0] << 8) | bytes[1]
                                            : (bytes[1] << 8) | bytes[0]);
  }
  [[nodiscard]] std::optional<uint8_t> U8(uint64_t offset) const {
    std::array<uint8_t, 1> byte{};
    if (!Fits(offset, byte.size()) || !read_(base_ + offset, byte)) return std::nullopt;
    return byte[0];
  }

 private:
  ReadAt read_;
  uint64_t base_;
  uint64_t size_;
};

// The file at `path` opened for reading (symbolic links followed), with its
// size; -1 with `problem` set when it cannot be opened or is no regular
// file. O_NONBLOCK: a FIFO planted at the path must not hang the reader.
int OpenRegularFile(const std::string& path, uint64_t& size, std::string& problem) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    problem = std::string("cannot open: ") + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    problem = kNotARegularFile;
    return -1;
  }
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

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
      return UnknownName(type);
  }
}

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

// The parsers below read only after Fits() said the bytes are there, so a
// value_or(0) is never taken.

BinaryHeader ParseElf(const Bounded& in) {
  // e_ident (16 bytes), e_type (2), e_machine (2).
  if (!in.Fits(0, 20)) return Unreadable("truncated ELF header");
  const uint8_t elf_class = in.U8(4).value_or(0);
  const uint8_t data = in.U8(5).value_or(0);
  if (elf_class != 1 && elf_class != 2) return Unreadable("ELF header with an unknown class");
  if (data != 1 && data != 2) return Unreadable("ELF header with an unknown byte order");
  BinaryHeader header;
  header.format = Format::kElf;
  header.bits = elf_class == 1 ? 32 : 64;
  header.architectures.push_back(ElfMachineName(in.U16(18, data == 2).value_or(0)));
  return header;
}

BinaryHeader ParseThinMachO(const Bounded& in, bool big_endian, int bits) {
  // magic, cputype, cpusubtype.
  if (!in.Fits(0, 12)) return Unreadable("truncated Mach-O header");
  BinaryHeader header;
  header.format = Format::kMachO;
  header.bits = bits;
  header.architectures.push_back(
      MachOCpuName(in.U32(4, big_endian).value_or(0), in.U32(8, big_endian).value_or(0)));
  return header;
}

BinaryHeader ParseUniversal(const Bounded& in, bool wide) {
  // fat_header: magic, nfat_arch; then fat_arch (20 bytes) or fat_arch_64
  // (32 bytes) entries, all big-endian, cputype and cpusubtype first.
  if (!in.Fits(0, 8)) return Unreadable("truncated universal header");
  const uint32_t count = in.U32(4, true).value_or(0);
  if (count == 0 || count > kMaxSlices) {
    return Unreadable("universal header with " + std::to_string(count) + " slices");
  }
  const size_t entry_size = wide ? 32 : 20;
  BinaryHeader header;
  header.format = Format::kUniversal;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t offset = 8 + i * entry_size;
    if (!in.Fits(offset, entry_size)) return Unreadable("truncated universal header");
    header.architectures.push_back(
        MachOCpuName(in.U32(offset, true).value_or(0), in.U32(offset + 4, true).value_or(0)));
  }
  return header;
}

}  // namespace

BinaryHeader ParseBinaryHeader(std::span<const uint8_t> bytes) {
  const Bounded in(bytes);
  if (!in.Fits(0, 4)) return Unreadable("too short for any header");
  if (in.U8(0) == 0x7f && in.U8(1) == 'E' && in.U8(2) == 'L' && in.U8(3) == 'F') {
    return ParseElf(in);
  }
  switch (in.U32(0, true).value_or(0)) {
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
  uint64_t size = 0;
  std::string problem;
  const int fd = OpenRegularFile(path, size, problem);
  if (fd < 0) return Unreadable(problem);
  uint8_t buffer[kBinaryHeaderBytes];
  size_t filled = 0;
  while (filled < sizeof buffer) {
    const ssize_t n = read(fd, buffer + filled, sizeof buffer - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return Unreadable(std::string("cannot read: ") + std::strerror(error));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  close(fd);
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
      break;
  }
  return "unreadable";
}

std::string BinaryHeaderToJson(const BinaryHeader& header) {
  const nlohmann::json json = {{"format", static_cast<int>(header.format)},
                               {"bits", header.bits},
                               {"architectures", header.architectures},
                               {"problem", header.problem}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<BinaryHeader> BinaryHeaderFromJson(std::string_view json_text) {
  const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    BinaryHeader header;
    const int format = json.at("format").get<int>();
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

// ---- Mach-O load commands and code signature --------------------------------

namespace {

// Load commands.
constexpr uint32_t kLcReqDyld = 0x80000000;
constexpr uint32_t kLcCodeSignature = 0x1d;
constexpr uint32_t kLcLoadDylib = 0x0c;
constexpr uint32_t kLcLoadWeakDylib = 0x18 | kLcReqDyld;
constexpr uint32_t kLcRpath = 0x1c | kLcReqDyld;
constexpr uint32_t kLcVersionMinMacOsx = 0x24;
constexpr uint32_t kLcBuildVersion = 0x32;

// Code-signature blobs, big-endian whatever the slice's byte order.
constexpr uint32_t kSuperBlobMagic = 0xfade0cc0;
constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr uint32_t kEntitlementsMagic = 0xfade7171;
constexpr uint32_t kSlotCodeDirectory = 0;
constexpr uint32_t kSlotEntitlements = 5;
constexpr uint32_t kSlotAlternateFirst = 0x1000;
constexpr uint32_t kSlotAlternateEnd = 0x1005;

// The NUL-terminated string at `offset` inside a load command of `bytes`.
std::optional<std::string> CommandString(std::span<const uint8_t> bytes, size_t command,
                                         size_t command_size, uint32_t offset) {
  if (offset >= command_size) return std::nullopt;
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(command + offset);
  const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(command + command_size);
  return std::string(begin, std::find(begin, end, uint8_t{0}));
}

// Reads the code signature at [offset, offset + size) of the slice.
void ReadSignature(const Bounded& slice, uint64_t offset, uint64_t size, MachOSlice& out) {
  const Bounded blob = slice.Part(offset, size);
  const auto head = blob.Bytes(0, 12);
  if (!head) {
    out.problem = "code signature outside the slice";
    return;
  }
  const Bounded header(*head);
  if (header.U32(0, true) != kSuperBlobMagic) {
    out.problem = "code signature is not a superblob";
    return;
  }
  const uint32_t count = header.U32(8, true).value_or(0);
  if (count > kMaxSignatureBlobs) {
    out.problem = "code signature with " + std::to_string(count) + " blobs";
    return;
  }
  // cppcheck-suppress redundantAssignment ; each Bytes() call reads afresh
  const auto index_bytes = blob.Bytes(12, uint64_t{count} * 8);
  if (!index_bytes) {
    out.problem = "truncated code signature index";
    return;
  }
  const Bounded index(*index_bytes);
  // Every entry lies inside `index_bytes`.
  const auto word = [&index](uint64_t position) { return index.U32(position, true).value_or(0); };
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = word(uint64_t{i} * 8);
    const uint32_t at = word(uint64_t{i} * 8 + 4);
    const bool directory =
        type == kSlotCodeDirectory || (type >= kSlotAlternateFirst && type < kSlotAlternateEnd);
    if (directory) {
      // magic, length, version, flags
      const auto bytes = blob.Bytes(at, 16);
      if (!bytes || Bounded(*bytes).U32(0, true) != kCodeDirectoryMagic) {
        out.problem = "code directory in slot " + std::to_string(type) + " unreadable";
        continue;
      }
      out.code_flags = out.code_flags.value_or(0) | Bounded(*bytes).U32(12, true).value_or(0);
    } else if (type == kSlotEntitlements) {
      const auto bytes = blob.Bytes(at, 8);
      if (!bytes || Bounded(*bytes).U32(0, true) != kEntitlementsMagic) {
        out.problem = "entitlements blob unreadable";
        continue;
      }
      const uint32_t length = Bounded(*bytes).U32(4, true).value_or(0);
      if (length < 8 || length - 8 > kMaxEntitlementsBytes) {
        out.problem = "entitlements blob of " + std::to_string(length) + " bytes";
        continue;
      }
      // cppcheck-suppress redundantAssignment ; each Bytes() call reads afresh
      const auto xml = blob.Bytes(uint64_t{at} + 8, length - 8);
      if (!xml) {
        out.problem = "truncated entitlements blob";
        continue;
      }
      out.entitlements = std::string(xml->begin(), xml->end());
    }
  }
}

// One thin Mach-O image at the start of `slice`.
void ReadSlice(const Bounded& slice, MachOSlice& out) {
  const auto head = slice.Bytes(0, 28);
  if (!head) {
    out.problem = "truncated Mach-O header";
    return;
  }
  const Bounded header(*head);
  const uint32_t magic = header.U32(0, true).value_or(0);
  bool big_endian = false;
  size_t header_size = 0;
  switch (magic) {
    case 0xfeedface:
      big_endian = true;
      header_size = 28;
      break;
    case 0xfeedfacf:
      big_endian = true;
      header_size = 32;
      break;
    case 0xcefaedfe:
      header_size = 28;
      break;
    case 0xcffaedfe:
      header_size = 32;
      break;
    default:
      out.problem = "not a Mach-O image";
      return;
  }
  if (out.architecture.empty()) {
    out.architecture =
        MachOCpuName(header.U32(4, big_endian).value_or(0), header.U32(8, big_endian).value_or(0));
  }
  const uint32_t ncmds = header.U32(16, big_endian).value_or(0);
  const uint32_t sizeofcmds = header.U32(20, big_endian).value_or(0);
  if (sizeofcmds > kMaxLoadCommandBytes) {
    out.problem = "load commands of " + std::to_string(sizeofcmds) + " bytes";
    return;
  }
  const auto commands = slice.Bytes(header_size, sizeofcmds);
  if (!commands) {
    out.problem = "truncated load commands";
    return;
  }
  const std::span<const uint8_t> bytes(*commands);
  const Bounded in(bytes);
  size_t at = 0;
  std::optional<std::pair<uint32_t, uint32_t>> signature;  // dataoff, datasize
  for (uint32_t i = 0; i < ncmds; ++i) {
    if (!in.Fits(at, 8)) {
      out.problem = "load command " + std::to_string(i) + " outside the load commands";
      break;
    }
    const uint32_t cmd = in.U32(at, big_endian).value_or(0);
    const uint32_t size = in.U32(at + 4, big_endian).value_or(0);
    if (size < 8 || !in.Fits(at, size)) {
      out.problem = "load command " + std::to_string(i) + " with a bad size";
      break;
    }
    const auto word = [&](size_t offset) -> std::optional<uint32_t> {
      if (offset + 4 > size) return std::nullopt;
      return in.U32(at + offset, big_endian);
    };
    if (cmd == kLcLoadDylib || cmd == kLcLoadWeakDylib || cmd == kLcRpath) {
      const auto name_offset = word(8);
      const auto name = name_offset ? CommandString(bytes, at, size, *name_offset) : std::nullopt;
      if (!name) {
        out.problem = "load command " + std::to_string(i) + " with a bad string";
      } else if (cmd == kLcRpath) {
        out.rpaths.push_back(*name);
      } else {
        out.libraries.push_back({*name, cmd == kLcLoadWeakDylib});
      }
    } else if (cmd == kLcBuildVersion) {
      const auto platform = word(8);
      const auto min_os = word(12);
      const auto sdk = word(16);
      if (platform && min_os && sdk) {
        out.version_command = "LC_BUILD_VERSION";
        out.platform = *platform;
        out.min_os = *min_os;
        out.sdk = *sdk;
      }
    } else if (cmd == kLcVersionMinMacOsx && out.version_command.empty()) {
      const auto version = word(8);
      const auto sdk = word(12);
      if (version && sdk) {
        out.version_command = "LC_VERSION_MIN_MACOSX";
        out.min_os = *version;
        out.sdk = *sdk;
      }
    } else if (cmd == kLcCodeSignature) {
      const auto offset = word(8);
      const auto length = word(12);
      if (offset && length) signature = {*offset, *length};
    }
    at += size;
  }
  if (signature) {
    out.code_signature = true;
    ReadSignature(slice, signature->first, signature->second, out);
  }
}

}  // namespace

MachOImage ReadMachOImage(const ReadAt& read, uint64_t file_size) {
  MachOImage image;
  const Bounded file(read, 0, file_size);
  const auto head = file.Bytes(0, 8);
  if (!head) {
    image.problem = kTooShortForMachO;
    return image;
  }
  const Bounded header(*head);
  const uint32_t magic = header.U32(0, true).value_or(0);
  if (magic != 0xcafebabe && magic != 0xcafebabf) {
    if (magic != 0xfeedface && magic != 0xfeedfacf && magic != 0xcefaedfe && magic != 0xcffaedfe) {
      image.problem = kNotMachO;
      return image;
    }
    MachOSlice slice;
    slice.size = file_size;
    ReadSlice(file, slice);
    // Too short to name its CPU: nothing of it is usable.
    if (slice.architecture.empty()) {
      image.problem = slice.problem;
      return image;
    }
    image.slices.push_back(std::move(slice));
    return image;
  }
  const bool wide = magic == 0xcafebabf;
  const uint32_t count = header.U32(4, true).value_or(0);
  if (count == 0 || count > kMaxSlices) {
    image.problem = "universal header with " + std::to_string(count) + " slices";
    return image;
  }
  const size_t entry_size = wide ? 32 : 20;
  // cppcheck-suppress redundantAssignment ; each Bytes() call reads afresh
  const auto entries = file.Bytes(8, uint64_t{count} * entry_size);
  if (!entries) {
    image.problem = "truncated universal header";
    return image;
  }
  image.universal = true;
  const Bounded in(*entries);
  // Every entry lies inside `entries`.
  const auto word = [&in](uint64_t offset) { return in.U32(offset, true).value_or(0); };
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = uint64_t{i} * entry_size;
    MachOSlice slice;
    slice.architecture = MachOCpuName(word(entry), word(entry + 4));
    if (wide) {
      slice.offset = (uint64_t{word(entry + 8)} << 32) | word(entry + 12);
      slice.size = (uint64_t{word(entry + 16)} << 32) | word(entry + 20);
    } else {
      slice.offset = word(entry + 8);
      slice.size = word(entry + 12);
    }
    if (!file.Fits(slice.offset, slice.size)) {
      slice.problem = "slice outside the file";
    } else {
      ReadSlice(file.Part(slice.offset, slice.size), slice);
    }
    image.slices.push_back(std::move(slice));
  }
  return image;
}

MachOImage ParseMachOImage(std::span<const uint8_t> bytes) {
  return ReadMachOImage(MemoryReader(bytes), bytes.size());
}

MachOImage ReadMachOImageFile(const std::string& path) {
  MachOImage image;
  uint64_t size = 0;
  const int fd = OpenRegularFile(path, size, image.problem);
  if (fd < 0) return image;
  image = ReadMachOImage(
      [fd](uint64_t offset, std::span<uint8_t> into) {
        size_t filled = 0;
        while (filled < into.size()) {
          const ssize_t n = pread(fd, into.data() + filled, into.size() - filled,
                                  static_cast<off_t>(offset + filled));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;
          filled += static_cast<size_t>(n);
        }
        return true;
      },
      size);
  close(fd);
  return image;
}

std::string MachOVersionString(uint32_t version) {
  std::string text = std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff);
  if ((version & 0xff) != 0) text += "." + std::to_string(version & 0xff);
  return text;
}

}  // namespace kravo
