#include "load_check.h"

#include <unistd.h>

#include "library_owner.h"
#include "probe.h"

namespace kravo {

LoadCheck CheckLoadWithoutRoot(const DriverLayout& layout, const QueryRunner& runner) {
  using Result = LoadCheck::Result;
  using Outcome = platform::ChildRun::Outcome;
  if (geteuid() != 0) {
    return {CanLoadD2XX(layout) ? Result::kLoads : Result::kDoesNotLoad, ""};
  }
  const LibraryOwner owner = WhoRunsLibrary(layout.library_link, layout.payload_library_sha256);
  if (owner.missing) return {Result::kDoesNotLoad, ""};
  if (!owner.as) return {Result::kSkipped, "not run: " + owner.reason};
  const QueryAnswer answer = AskToRunLibrary(owner, runner, kQueryLoad);
  switch (answer.outcome) {
    case Outcome::kNotRun:
      return {Result::kSkipped,
              answer.as.empty() ? answer.reason
                                : "the check could not run as " + answer.as + ": " + answer.reason};
    case Outcome::kTimedOut:
    case Outcome::kFailed:
      return {Result::kDoesNotLoad, answer.as + ": " + answer.reason};
    case Outcome::kAnswered:
      break;
  }
  if (answer.answer == "yes") return {Result::kLoads, answer.as};
  if (answer.answer == "no") return {Result::kDoesNotLoad, answer.as};
  return {Result::kDoesNotLoad, answer.as + ": it gave no answer the check understands"};
}

}  // namespace kravo
