// The doctor's checks: why D2XX may still fail once the files are in place.
// Each check looks, reports and changes nothing. This file holds what every
// check gives, the verdict over all of them, and where each check lives.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/driver_layout.h"

namespace kravo {

// Every check RunDoctor gives, in its order, with the file of src/doctor
// that holds it, what it answers in one line (`doctor --list-checks`), and
// the checks whose findings it builds on, which `doctor CHECK` runs with it
// (doctor/selection.h). The last four run only for --app; a check marked
// `linux_layout` is one only where the layout is FTDI's Linux one
// (DoctorChecksFor).
struct CheckPlace {
  std::string_view id;
  std::string_view file;
  std::string_view description;
  std::array<std::string_view, 2> needs = {};  // "" for none
  bool linux_layout = false;
};
inline constexpr std::array<CheckPlace, 22> kDoctorChecks = {{
    {"files", "installed_files.cc", "the four installed files, judged as status judges them"},
    {"link", "installed_files.cc", "whether libftd2xx.dylib names the installed library"},
    {"architecture",
     "library.cc",
     "the library's format and CPUs against this machine's",
     {"files"}},
    {"glibc",
     "glibc.cc",
     "the GLIBC versions the library needs against this system's glibc",
     {"files"}},
    {"load",
     "library.cc",
     "whether the library loads with immediate binding",
     {"architecture", "glibc"}},
    {"loader",
     "loader.cc",
     "whether programs that name libftd2xx.so get the installed library",
     {"link", "load"},
     true},
    {"library-version",
     "library.cc",
     "the version the library reports against its name",
     {"load", "link"}},
    {"permissions", "installed_files.cc", "who can change the installed files and their folders"},
    {"quarantine", "library.cc", "whether an installed file carries macOS's quarantine"},
    {"devices", "devices.cc",  // sysfs on Linux, ioreg on macOS
     "FTDI's devices on the USB bus and the serial drivers that hold them"},
    {"udev",
     "udev_rule.cc",
     "whether the install's device rule gives the logged-in user FTDI's devices",
     {"files"},
     true},
    {"d2xx-devices", "devices.cc", "the devices D2XX itself lists", {"load", "devices"}},
    {"payload", "library.cc", "whose library this app carries"},
    {"app-payload", "library.cc",  // the app's own payload, not --app's program
     "whether the app's own payload is what it was built with"},
    {"other-copies", "installed_files.cc", "other libftd2xx files that programs may load instead"},
    {"vcp-dext", "system_extensions.cc",
     "whether FTDI's serial driver extension is installed and claims FTDI's devices"},
    {"accessory-approval",
     "accessory_approval.cc",
     "an FTDI device that macOS has not yet allowed to connect",
     {"devices"}},
    {"environment", "environment.cc",
     "loader variables in this environment that make programs load another libftd2xx"},
    {"app-architecture",
     "app.cc",
     "with --app: whether the program's CPUs match the library's",
     {"architecture"}},
    {"app-library-reference", "app.cc", "with --app: how the program names the library", {"files"}},
    {"app-library-validation", "app.cc",
     "with --app: whether the program's signature lets it load FTDI's library"},
    {"app-sandbox", "app.cc",
     "with --app: whether the App Sandbox, if the program is in it, lets it open USB devices"},
}};

// The checks of kDoctorChecks that a layout of `kind` has, in order.
[[nodiscard]] std::vector<CheckPlace> DoctorChecksFor(LayoutKind kind);

enum class CheckStatus { kOk, kWarn, kFail, kSkip };

// "ok", "warn", "fail" or "skip".
[[nodiscard]] const char* CheckStatusName(CheckStatus status);

struct DoctorCheck {
  std::string id;  // "files", "link", ...
  CheckStatus status = CheckStatus::kSkip;
  std::string summary;  // one line
  // What fixes it: shell commands, one per line; a line starting with "#" is
  // a comment. Empty when there is nothing to suggest.
  std::vector<std::string> hint;
  nlohmann::ordered_json details = nlohmann::ordered_json::object();  // what was looked at
  // For a failure whose cause an earlier check already reports: that
  // check's id. The summary names it, the hint is empty, and the verdict
  // counts the cause once.
  std::string same_cause;
  // The checks that were asked for and need this one, when it was not asked
  // for itself (doctor/selection.h); empty otherwise.
  std::vector<std::string> needed_by = {};
};

// `parts` joined with `separator`.
[[nodiscard]] std::string Join(const std::vector<std::string>& parts, const std::string& separator);

// Marks `check` as failing for the cause that the earlier check `earlier`
// reports: " (same cause as <earlier>)" after its summary, no hint, and
// details["same_cause"].
void SameCauseAs(DoctorCheck& check, const std::string& earlier);

// A check with its id, status and summary, no hint and empty details: how
// every check starts its result.
[[nodiscard]] DoctorCheck Make(std::string id, CheckStatus status, std::string summary);

// The hint's lines joined with line feeds; nullopt when there is none.
[[nodiscard]] std::optional<std::string> HintText(const DoctorCheck& check);

// "D2XX should work", "D2XX will not work: N problems" (one per cause: a
// failed check with a same_cause is not counted again) or "D2XX may work: N
// warnings".
[[nodiscard]] std::string DoctorVerdict(const std::vector<DoctorCheck>& checks);

// True when no check failed; warnings and skips count as passing.
[[nodiscard]] bool DoctorPassed(const std::vector<DoctorCheck>& checks);

}  // namespace kravo
