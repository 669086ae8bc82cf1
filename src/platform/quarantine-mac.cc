#include <sys/xattr.h>

#include "quarantine.h"

namespace kravo::platform {

bool HasQuarantine() { return true; }

std::optional<std::string> QuarantineValue(const std::string& path) {
  constexpr const char* kName = "com.apple.quarantine";
  const ssize_t size = getxattr(path.c_str(), kName, nullptr, 0, 0, XATTR_NOFOLLOW);
  if (size <= 0) return std::string();
  std::string value(static_cast<size_t>(size), '\0');
  const ssize_t got = getxattr(path.c_str(), kName, value.data(), value.size(), 0, XATTR_NOFOLLOW);
  if (got <= 0) return std::string();
  value.resize(static_cast<size_t>(got));
  return value;
}

}  // namespace kravo::platform
