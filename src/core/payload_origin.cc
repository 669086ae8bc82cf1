#include "payload_origin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sha256.h"

namespace kravo {

const char* PayloadKindName(PayloadKind kind) {
  return kind == PayloadKind::kStandin ? "stand-in" : "ftdi";
}

bool InstalledLibraryIsStandin(const std::string& path, const PayloadOrigin& origin) {
  if (origin.kind != PayloadKind::kStandin || origin.standin_library_sha256.empty()) return false;
  // Only a regular file is opened: lstat first, so that a device is never
  // opened; O_NONBLOCK, so that a FIFO swapped in afterwards does not block
  // the open; fstat after, so that whatever was opened is the file lstat saw.
  struct stat before {};
  if (lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
  if (before.st_size > kStandinSizeLimit) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  bool same = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
              opened.st_dev == before.st_dev && opened.st_ino == before.st_ino &&
              opened.st_size <= kStandinSizeLimit;
  Sha256 digest;
  long long total = 0;
  char buffer[65536];
  while (same) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) same = false;
    if (got <= 0) break;
    total += got;
    // The file may grow while it is read; the limit holds all the same.
    if (total > kStandinSizeLimit) same = false;
    digest.Update(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return same && digest.FinishHex() == origin.standin_library_sha256;
}

}  // namespace kravo
