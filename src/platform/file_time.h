// A file's modification time to the nanosecond. struct stat keeps it under
// another member name on each system.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace kravo::platform {

// The last modification that `st` records, in nanoseconds since the epoch.
[[nodiscard]] std::int64_t ModificationTimeNs(const struct stat& st);

}  // namespace kravo::platform
