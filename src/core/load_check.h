// Whether the installed library loads, asked in a way that is safe for a
// process running as root.
#pragma once

#include <string>

#include "driver_layout.h"

namespace kravo {

struct LoadCheck {
  enum class Result { kLoads, kDoesNotLoad, kSkipped };
  Result result = Result::kSkipped;
  // As root: the user the check ran as ("nobody", or whoever ran sudo), or,
  // for kSkipped, why it did not run. Empty when not root.
  std::string detail;
};

// CanLoadD2XX(layout), except that root never loads the library itself:
// another user may be able to replace it, and its initialisers would then
// run as root. As root the check runs in a child that has dropped to
// platform::UnprivilegedIdentity(); when that cannot be done it is skipped.
[[nodiscard]] LoadCheck CheckLoadWithoutRoot(const DriverLayout& layout);

}  // namespace kravo
