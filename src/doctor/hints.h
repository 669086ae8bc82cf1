// The wording the doctor's checks share: the commands their hints give, and
// the review of every hint once all checks have run. For src/doctor only.
#pragma once

#include <string>
#include <vector>

#include "check.h"
#include "core/installed_version.h"

namespace kravo {

// `parts` joined with `separator`.
[[nodiscard]] std::string Join(const std::vector<std::string>& parts, const std::string& separator);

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

// Whether `check` is a failure that makes the install refuse (app-payload,
// or permissions where the install refuses): every install command waits
// for it.
[[nodiscard]] bool IsInstallBlocker(const DoctorCheck& check);

// After every check: the repair hint where a check of the installed library
// failed without one, the way back shown only as a comment for a newer
// version, the install's refusal named before its commands, and each
// command once.
void ReviewHints(std::vector<DoctorCheck>& checks, const InstalledCheck& installed,
                 const std::string& bundled, const std::string& program);

}  // namespace kravo
