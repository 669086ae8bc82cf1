// A Mach-O program read slice by slice: each slice's load commands, and its
// code signature through code_signature.h.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "binary_header.h"
#include "bounded_reader.h"
#include "code_signature.h"
#include "formats.h"

namespace kravo {
namespace {

using binfmt::Bounded;

// Load commands.
constexpr uint32_t kLcReqDyld = 0x80000000;
constexpr uint32_t kLcCodeSignature = 0x1d;
constexpr uint32_t kLcLoadDylib = 0x0c;
constexpr uint32_t kLcLoadWeakDylib = 0x18 | kLcReqDyld;
constexpr uint32_t kLcRpath = 0x1c | kLcReqDyld;
constexpr uint32_t kLcVersionMinMacOsx = 0x24;
constexpr uint32_t kLcBuildVersion = 0x32;

// The NUL-terminated string at `offset` inside a load command of `bytes`.
std::optional<std::string> CommandString(std::span<const uint8_t> bytes, size_t command,
                                         size_t command_size, uint32_t offset) {
  if (offset >= command_size) return std::nullopt;
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(command + offset);
  const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(command + command_size);
  return std::string(begin, std::find(begin, end, uint8_t{0}));
}

// One thin Mach-O image at the start of `slice`.
void ReadSlice(const Bounded& slice, MachOSlice& out) {
  const auto head = slice.Bytes(0, 28);
  if (!head) {
    out.problem = "truncated Mach-O header";
    return;
  }
  const Bounded header(*head);
  const auto thin = binfmt::ThinMachOMagic(header.U32(0, true).value_or(0));
  if (!thin) {
    out.problem = "not a Mach-O image";
    return;
  }
  const bool big_endian = thin->big_endian;
  if (out.architecture.empty()) out.architecture = binfmt::MachOCpuNameAt(header, 4, big_endian);
  const uint32_t ncmds = header.U32(16, big_endian).value_or(0);
  const uint32_t sizeofcmds = header.U32(20, big_endian).value_or(0);
  if (sizeofcmds > kMaxLoadCommandBytes) {
    out.problem = "load commands of " + std::to_string(sizeofcmds) + " bytes";
    return;
  }
  const auto commands = slice.Bytes(thin->header_size, sizeofcmds);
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
    binfmt::ReadCodeSignature(slice, signature->first, signature->second, out);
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
  const auto universal = binfmt::ReadUniversalHeader(file);
  if (!universal) {
    if (!binfmt::ThinMachOMagic(Bounded(*head).U32(0, true).value_or(0))) {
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
  if (!universal->problem.empty()) {
    image.problem = universal->problem;
    return image;
  }
  image.universal = true;
  for (const binfmt::UniversalEntry& entry : universal->entries) {
    MachOSlice slice;
    slice.architecture = entry.architecture;
    slice.offset = entry.offset;
    slice.size = entry.size;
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
  return ReadMachOImage(binfmt::MemoryReader(bytes), bytes.size());
}

MachOImage ReadMachOImageFile(const std::string& path) {
  MachOImage image;
  uint64_t size = 0;
  const int fd = binfmt::OpenRegularFile(path, size, image.problem);
  if (fd < 0) return image;
  image = ReadMachOImage(binfmt::FileReader(fd), size);
  close(fd);
  return image;
}

std::string MachOVersionString(uint32_t version) {
  std::string text = std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff);
  if ((version & 0xff) != 0) text += "." + std::to_string(version & 0xff);
  return text;
}

}  // namespace kravo
