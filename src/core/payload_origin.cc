#include "payload_origin.h"

#include <sys/stat.h>

namespace kravo {

const char* PayloadKindName(PayloadKind kind) {
  return kind == PayloadKind::kStandin ? "stand-in" : "ftdi";
}

bool InstalledLibraryIsStandin(const std::string& path, const PayloadOrigin& origin,
                               const QueryRunner& runner) {
  if (origin.kind != PayloadKind::kStandin || origin.standin_library_sha256.empty()) return false;
  // Only a regular file of the stand-in's size class is read at all; the
  // read itself refuses anything that has become something else meanwhile.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size > kStandinSizeLimit) return false;
  return FileSha256(path, runner) == origin.standin_library_sha256;
}

}  // namespace kravo
