#include "bounded_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kravo::binfmt {

ReadAt MemoryReader(std::span<const uint8_t> bytes) {
  return [bytes](uint64_t offset, std::span<uint8_t> into) {
    if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
  };
}

ReadAt FileReader(int fd) {
  return [fd](uint64_t offset, std::span<uint8_t> into) {
    size_t filled = 0;
    while (filled < into.size()) {
      const ssize_t n = pread(fd, into.data() + filled, into.size() - filled,
                              static_cast<off_t>(offset + filled));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      filled += static_cast<size_t>(n);
    }
    return true;
  };
}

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

Bounded Bounded::Part(uint64_t offset, uint64_t length) const {
  if (!Fits(offset, length)) return Bounded(read_, base_, 0);
  return Bounded(read_, base_ + offset, length);
}

std::optional<std::vector<uint8_t>> Bounded::Bytes(uint64_t offset, uint64_t length) const {
  if (!Fits(offset, length)) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (!bytes.empty() && !read_(base_ + offset, bytes)) return std::nullopt;
  return bytes;
}

template <size_t N>
std::optional<std::array<uint8_t, N>> Bounded::Fixed(uint64_t offset) const {
  std::array<uint8_t, N> bytes{};
  if (!Fits(offset, N) || !read_(base_ + offset, bytes)) return std::nullopt;
  return bytes;
}

std::optional<uint64_t> Bounded::U64(uint64_t offset, bool big_endian) const {
  const auto bytes = Fixed<8>(offset);
  if (!bytes) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < bytes->size(); ++i)
    value = (value << 8) | (*bytes)[big_endian ? i : 7 - i];
  return value;
}

std::optional<uint32_t> Bounded::U32(uint64_t offset, bool big_endian) const {
  const auto bytes = Fixed<4>(offset);
  if (!bytes) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 0; i < bytes->size(); ++i)
    value = (value << 8) | (*bytes)[big_endian ? i : 3 - i];
  return value;
}

std::optional<uint16_t> Bounded::U16(uint64_t offset, bool big_endian) const {
  const auto bytes = Fixed<2>(offset);
  if (!bytes) return std::nullopt;
  return static_cast<uint16_t>(big_endian ? ((*bytes)[0] << 8) | (*bytes)[1]
                                          : ((*bytes)[1] << 8) | (*bytes)[0]);
}

std::optional<uint8_t> Bounded::U8(uint64_t offset) const {
  const auto byte = Fixed<1>(offset);
  if (!byte) return std::nullopt;
  return (*byte)[0];
}

}  // namespace kravo::binfmt
