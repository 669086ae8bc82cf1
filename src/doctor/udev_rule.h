// The doctor's udev check (the Linux layout): whether the device rule that
// the install lays gives the logged-in user FTDI's devices.
#pragma once

#include <string>

#include "check.h"

namespace kravo {

// What stands at the rule's path, as RuleAt reads it.
enum class RuleState { kOurs, kMissing, kOther, kUnreadable };

// The state of `path` against `expected`, the install's rule text: a regular
// file (lstat; a link counts as another file, never followed) holding exactly
// that text is kOurs. `error` says why when kUnreadable.
[[nodiscard]] RuleState RuleAt(const std::string& path, const std::string& expected,
                               std::string& error);

// udev: ok when the rule is the install's and udev runs. Warns, with the
// repair `program` install --force (which lays the rule again), when the
// rule is missing or another file stands there while the drivers are
// installed: D2XX then opens FTDI's devices only as root. Warns without a
// command when udev does not run here (no `udev_control`: a container, a
// chroot), since nothing the user pastes starts it there. Skipped when the
// drivers are not installed (`drivers_installed` false).
[[nodiscard]] DoctorCheck CheckUdevRule(const std::string& rule, RuleState state,
                                        const std::string& error, bool udev_running,
                                        bool drivers_installed, const std::string& program);

}  // namespace kravo
