// The quarantine mark macOS puts on downloaded files.
// One implementation per platform: quarantine-mac.cc and quarantine-linux.cc.
#pragma once

#include <optional>
#include <string>

namespace kravo::platform {

// True on platforms that have a quarantine mark (macOS).
[[nodiscard]] bool HasQuarantine();

// The value of the com.apple.quarantine extended attribute on `path` itself
// (a symbolic link is not followed), "" when the attribute is absent or the
// file is missing, and nullopt when the platform has no quarantine.
[[nodiscard]] std::optional<std::string> QuarantineValue(const std::string& path);

}  // namespace kravo::platform
