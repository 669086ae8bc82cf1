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

namespace {

template <typename T>
nlohmann::json Nullable(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

template <typename T>
std::optional<T> FromNullable(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<T>();
}

}  // namespace

std::string MachOSignaturesToJson(const MachOImage& image) {
  nlohmann::json slices = nlohmann::json::array();
  for (const MachOSlice& slice : image.slices) {
    // cppcheck-suppress useStlAlgorithm
    slices.push_back({{"architecture", slice.architecture},
                      {"problem", slice.problem},
                      {"code_signature", slice.code_signature},
                      {"code_flags", Nullable(slice.code_flags)},
                      {"code_directory_version", Nullable(slice.code_directory_version)},
                      {"identifier", Nullable(slice.identifier)},
                      {"team_id", Nullable(slice.team_id)}});
  }
  const nlohmann::json json = {
      {"universal", image.universal}, {"problem", image.problem}, {"slices", std::move(slices)}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<MachOImage> MachOSignaturesFromJson(std::string_view json_text) {
  const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    MachOImage image;
    image.universal = json.at("universal").get<bool>();
    image.problem = json.at("problem").get<std::string>();
    for (const nlohmann::json& entry : json.at("slices")) {
      MachOSlice slice;
      slice.architecture = entry.at("architecture").get<std::string>();
      slice.problem = entry.at("problem").get<std::string>();
      slice.code_signature = entry.at("code_signature").get<bool>();
      slice.code_flags = FromNullable<uint32_t>(entry.at("code_flags"));
      slice.code_directory_version = FromNullable<uint32_t>(entry.at("code_directory_version"));
      slice.identifier = FromNullable<std::string>(entry.at("identifier"));
      slice.team_id = FromNullable<std::string>(entry.at("team_id"));
      image.slices.push_back(std::move(slice));
    }
    return image;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace kravo
