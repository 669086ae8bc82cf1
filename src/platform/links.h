// Reading symbolic links.
#pragma once

#include <optional>
#include <string>

namespace kravo::platform {

// The whole text of the symbolic link at `path`, however long, without
// following it; nullopt when `path` is not a link or cannot be read.
[[nodiscard]] std::optional<std::string> ReadLinkText(const std::string& path);

}  // namespace kravo::platform
