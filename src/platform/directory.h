// Listing a directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kravo::platform {

// The names in the directory `path`, without "." and "..", in the order the
// system gives them. nullopt when it cannot be read; then `error`, when
// given, holds the system's reason.
[[nodiscard]] std::optional<std::vector<std::string>> ListDirectory(const std::string& path,
                                                                    std::string* error = nullptr);

}  // namespace kravo::platform
