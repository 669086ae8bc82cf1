// Standard output for kravo-drivers: a buffer on a file descriptor that
// remembers why a write failed, so that the failure can be named however
// long ago it happened (a long report fails in the middle; a write to the
// error stream flushes the output first).
#pragma once

#include <array>
#include <streambuf>

namespace kravo {

class FdOutputBuffer : public std::streambuf {
 public:
  // Writes to `fd`, which it does not close.
  explicit FdOutputBuffer(int fd);
  ~FdOutputBuffer() override;
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

  // The errno of the first write that failed; 0 when none did. After a
  // failure nothing more is written.
  [[nodiscard]] int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Drain();

  int fd_;
  int error_ = 0;
  std::array<char, 8192> buffer_{};
};

}  // namespace kravo
