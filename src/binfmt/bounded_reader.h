// The one way the binary readers touch bytes: bounded reads of a range of a
// source, bytes in memory or a file read at offsets. Every read is checked
// against the range before it is made, so nothing a file claims about its
// own layout leads a read outside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binary_header.h"

namespace kravo::binfmt {

// Reads bytes in memory, which must outlive the reader.
[[nodiscard]] ReadAt MemoryReader(std::span<const uint8_t> bytes);

// Reads the open file `fd` at offsets with pread, retrying interrupted and
// short reads; `fd` must stay open while the reader is used.
[[nodiscard]] ReadAt FileReader(int fd);

// The file at `path` opened for reading (symbolic links followed), with its
// size; -1 with `problem` set when it cannot be opened or is no regular
// file. O_NONBLOCK: a FIFO planted at the path must not hang the reader.
[[nodiscard]] int OpenRegularFile(const std::string& path, uint64_t& size, std::string& problem);

// Bounded reads of the byte range [base, base + size) of a source.
class Bounded {
 public:
  Bounded(ReadAt read, uint64_t base, uint64_t size)
      : read_(std::move(read)), base_(base), size_(size) {}
  // Over bytes in memory, which must outlive the reader.
  explicit Bounded(std::span<const uint8_t> bytes)
      : Bounded(MemoryReader(bytes), 0, bytes.size()) {}

  // Whether [offset, offset + length) lies inside the range.
  [[nodiscard]] bool Fits(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // [offset, offset + length) as a range of its own; an empty one when it
  // does not fit.
  [[nodiscard]] Bounded Part(uint64_t offset, uint64_t length) const;
  // The bytes of [offset, offset + length); nullopt when they do not fit or
  // cannot be read.
  [[nodiscard]] std::optional<std::vector<uint8_t>> Bytes(uint64_t offset, uint64_t length) const;
  // The unsigned number at `offset` in the byte order given; nullopt when it
  // does not fit or cannot be read.
  [[nodiscard]] std::optional<uint64_t> U64(uint64_t offset, bool big_endian) const;
  [[nodiscard]] std::optional<uint32_t> U32(uint64_t offset, bool big_endian) const;
  [[nodiscard]] std::optional<uint16_t> U16(uint64_t offset, bool big_endian) const;
  [[nodiscard]] std::optional<uint8_t> U8(uint64_t offset) const;

 private:
  // The N bytes at `offset`; nullopt when they do not fit or cannot be read.
  template <size_t N>
  [[nodiscard]] std::optional<std::array<uint8_t, N>> Fixed(uint64_t offset) const;

  ReadAt read_;
  uint64_t base_;
  uint64_t size_;
};

}  // namespace kravo::binfmt
