#include "links.h"

#include <unistd.h>

namespace kravo::platform {

std::optional<std::string> ReadLinkText(const std::string& path) {
  // readlink does not say how long the text is; a result that fills the
  // buffer may have been cut, so try again with twice the room.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kravo::platform
