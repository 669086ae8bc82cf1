#include "file_time.h"

namespace kravo::platform {

std::int64_t ModificationTimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
}

}  // namespace kravo::platform
