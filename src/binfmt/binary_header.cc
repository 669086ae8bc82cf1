#include "binary_header.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "bounded_reader.h"
#include "formats.h"

namespace kravo {

using Format = BinaryHeader::Format;

namespace binfmt {

BinaryHeader UnreadableHeader(std::string problem) {
  BinaryHeader header;
  header.problem = std::move(problem);
  return header;
}

std::string UnknownArchitecture(uint32_t number) {
  return "unknown (" + std::to_string(number) + ")";
}

}  // namespace binfmt

BinaryHeader ParseBinaryHeader(std::span<const uint8_t> bytes) {
  const binfmt::Bounded in(bytes);
  if (!in.Fits(0, 4)) return binfmt::UnreadableHeader("too short for any header");
  if (binfmt::IsElf(in)) return binfmt::ParseElfHeader(in);
  if (auto header = binfmt::ParseMachOHeader(in)) return std::move(*header);
  return binfmt::UnreadableHeader("neither ELF nor Mach-O");
}

BinaryHeader ReadBinaryHeader(const std::string& path) {
  uint64_t size = 0;
  std::string problem;
  const int fd = binfmt::OpenRegularFile(path, size, problem);
  if (fd < 0) return binfmt::UnreadableHeader(problem);
  uint8_t buffer[kBinaryHeaderBytes];
  size_t filled = 0;
  while (filled < sizeof buffer) {
    const ssize_t n = read(fd, buffer + filled, sizeof buffer - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return binfmt::UnreadableHeader(std::string("cannot read: ") + std::strerror(error));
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

}  // namespace kravo
