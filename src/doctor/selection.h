// `doctor CHECK...`: running some of the checks, with those they build on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check.h"

namespace kravo {

// The ids `asked` names (in any order, repeats allowed) with every check
// they need (kDoctorChecks' `needs`, followed through), in run order.
// nullopt, with `error` set, for an id that is no check of a layout of
// `kind` (DoctorChecksFor; "unknown check 'x'; the checks are: files, link,
// ...") or one that runs only with --app when `app` is false.
[[nodiscard]] std::optional<std::vector<std::string>> ResolveChecks(
    const std::vector<std::string>& asked, bool app, LayoutKind kind, std::string& error);

// The checks of a whole run (`checks`, in run order) that ResolveChecks gives
// for `asked`, before ReviewHints. Each that was not asked for carries in
// `needed_by` the asked checks that need it. A failed check that makes the
// install refuse (IsInstallBlocker) is needed by each kept check whose hint
// runs `program`'s install, since that command cannot work before it is
// fixed. Ids `asked` names that are no check are ignored.
[[nodiscard]] std::vector<DoctorCheck> SelectChecks(std::vector<DoctorCheck> checks,
                                                    const std::vector<std::string>& asked,
                                                    const std::string& program);

}  // namespace kravo
