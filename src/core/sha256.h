// SHA-256 (FIPS 180-4), for comparing installed files with the ones built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kravo {

class Sha256 {
 public:
  Sha256();
  void Update(std::span<const uint8_t> bytes);
  // The digest of everything given so far; the object is spent afterwards.
  [[nodiscard]] std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes
};

// The digest as 64 lower-case hex digits.
[[nodiscard]] std::string Sha256Hex(std::span<const uint8_t> bytes);

// The digest of the regular file at `path` (links followed) in hex, or
// nullopt when it cannot be read or is no regular file.
[[nodiscard]] std::optional<std::string> Sha256FileHex(const std::string& path);

}  // namespace kravo
