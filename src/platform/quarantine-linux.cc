#include "quarantine.h"

namespace kravo::platform {

bool HasQuarantine() { return false; }

std::optional<std::string> QuarantineValue(const std::string& /*path*/) { return std::nullopt; }

}  // namespace kravo::platform
