// The wording the doctor's checks share: the commands their hints give, and
// the review of every hint once all checks have run. For src/doctor only.
#pragma once

#include <string>
#include <vector>

#include "check.h"
#include "core/installed_version.h"

namespace kravo {

// `program args` as a line to paste: the program's full path as one word
// (ShellQuote).
[[nodiscard]] std::string Command(const std::string& program, const char* args);

// `program install --force`, the repair most hints end with.
[[nodiscard]] std::string ForceInstall(const std::string& program);

// For a newer version than the bundled one: it is kept; going back is a
// choice, so the command is only shown, as a comment.
[[nodiscard]] std::vector<std::string> NewerKept(const std::string& version,
                                                 const std::string& bundled,
                                                 const std::string& program);

// Whether `check` is a failure or a warning that makes the install refuse
// (app-payload, or permissions where the install refuses): every install command waits
// for it.
[[nodiscard]] bool IsInstallBlocker(const DoctorCheck& check);

// After every check: the repair hint where a check of the installed library
// failed without one (none for a failure of the same cause as an earlier
// check), the way back shown only as a comment for a newer version in place
// (InstalledInPlace), the install's refusal (a failure or a warning) named
// before its commands, and each command once.
void ReviewHints(std::vector<DoctorCheck>& checks, const InstalledCheck& installed,
                 const std::string& bundled, const std::string& program);

}  // namespace kravo
