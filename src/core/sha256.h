// SHA-256 (FIPS 180-4), small and self-contained: the program compares
// files with digests known at build time and needs no crypto library for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kravo {

class Sha256 {
 public:
  Sha256();

  // Feeds `size` more bytes of the message.
  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }

  // The digest of everything fed so far as 64 lowercase hex digits. The
  // object is spent afterwards: call nothing else on it.
  [[nodiscard]] std::string FinishHex();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t total_bytes_ = 0;
};

// The digest of `bytes` as 64 lowercase hex digits.
[[nodiscard]] std::string Sha256Hex(std::string_view bytes);

// The digest of the regular file at `path` (links followed) in hex, or
// nullopt when it cannot be read or is no regular file. A FIFO is opened
// without blocking and refused.
[[nodiscard]] std::optional<std::string> Sha256FileHex(const std::string& path);

}  // namespace kravo
