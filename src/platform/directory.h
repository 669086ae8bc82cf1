// Listing a directory, and telling two names of one file apart.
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

// Whether `a` and `b` name the same file, by device and inode, links
// followed; false when either cannot be looked at.
[[nodiscard]] bool SameFile(const std::string& a, const std::string& b);

}  // namespace kravo::platform
