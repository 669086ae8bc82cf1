#include "load_check.h"

#include <unistd.h>

#include "platform/unprivileged.h"
#include "probe.h"

namespace kravo {

LoadCheck CheckLoadWithoutRoot(const DriverLayout& layout) {
  using Result = LoadCheck::Result;
  if (geteuid() != 0) {
    return {CanLoadD2XX(layout) ? Result::kLoads : Result::kDoesNotLoad, ""};
  }
  const auto who = platform::UnprivilegedIdentity();
  if (!who) return {Result::kSkipped, "no unprivileged user to run the check as"};
  const auto answer =
      platform::RunAsIdentity(*who, [&layout] { return CanLoadD2XX(layout) ? "yes" : "no"; });
  if (!answer || (*answer != "yes" && *answer != "no")) {
    return {Result::kSkipped, "the check could not run as " + who->name};
  }
  return {*answer == "yes" ? Result::kLoads : Result::kDoesNotLoad, who->name};
}

}  // namespace kravo
