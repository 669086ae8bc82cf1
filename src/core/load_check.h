// Whether the installed library loads, asked in a way that is safe for a
// process running as root.
#pragma once

#include <string>

#include "child_query.h"
#include "driver_layout.h"

namespace kravo {

struct LoadCheck {
  enum class Result { kLoads, kDoesNotLoad, kSkipped };
  Result result = Result::kSkipped;
  // As root: the user the check ran as ("nobody", or whoever ran sudo), then
  // for a check that failed to finish ": " and why ("nobody: it did not
  // finish within 10 s and was stopped"); for kSkipped, why it did not run.
  // Empty when not root.
  std::string detail;
};

// CanLoadD2XX(layout), except that root never loads the library itself:
// another user may be able to replace it, and its initialisers would then
// run as root. As root the check runs in `runner`'s clean child as the
// account WhoRunsLibrary (library_owner.h) names, or not at all (kSkipped,
// "not run: " and why). A child that hangs, crashes or answers nonsense
// counts as not loading; one that cannot start is kSkipped.
[[nodiscard]] LoadCheck CheckLoadWithoutRoot(const DriverLayout& layout, const QueryRunner& runner);

}  // namespace kravo
