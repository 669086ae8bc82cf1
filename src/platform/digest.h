// SHA-256 from the operating system's own library: CommonCrypto (libSystem)
// on macOS, OpenSSL's libcrypto elsewhere. The program compares files with
// digests known at build time; it computes no other digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kravo::platform {

// A digest fed piece by piece. Throws std::runtime_error when the system's
// library cannot give one (it never reads a configuration file to do so).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Feeds `size` more bytes of the message.
  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }

  // The digest of everything fed so far as 64 lowercase hex digits. The
  // object is spent afterwards: call nothing else on it.
  [[nodiscard]] std::string FinishHex();

 private:
  // The digest's 32 bytes; the system's part of FinishHex.
  [[nodiscard]] std::array<uint8_t, 32> Finish();

  struct State;
  std::unique_ptr<State> state_;
};

// Whether `text` is a digest as this program writes one: exactly 64 lowercase
// hex digits, nothing else.
[[nodiscard]] bool IsSha256Hex(std::string_view text);

// The digest of `bytes` as 64 lowercase hex digits.
[[nodiscard]] std::string Sha256Hex(std::string_view bytes);

// The digest of the regular file at `path` (links followed) in hex, or
// nullopt when it cannot be read or is no regular file. A FIFO is opened
// without blocking and refused.
[[nodiscard]] std::optional<std::string> Sha256FileHex(const std::string& path);

// The digest of the whole regular file open on `fd`, read from its first
// byte whatever the descriptor's offset, in hex; nullopt when it is no
// regular file or cannot be read. The descriptor stays open.
[[nodiscard]] std::optional<std::string> Sha256DescriptorHex(int fd);

}  // namespace kravo::platform
