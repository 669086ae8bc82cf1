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

namespace kravo {

// Every check RunDoctor gives, in its order, with the file of src/doctor
// that holds it. The last three run only for --app.
struct CheckPlace {
  std::string_view id;
  std::string_view file;
};
inline constexpr std::array<CheckPlace, 15> kDoctorChecks = {{
    {"files", "installed_files.cc"},
    {"link", "installed_files.cc"},
    {"architecture", "library.cc"},
    {"load", "library.cc"},
    {"library-version", "library.cc"},
    {"permissions", "installed_files.cc"},
    {"quarantine", "library.cc"},
    {"devices", "devices.cc"},  // sysfs on Linux, ioreg on macOS
    {"d2xx-devices", "devices.cc"},
    {"payload", "library.cc"},
    {"app-payload", "library.cc"},  // the app's own payload, not --app's program
    {"other-copies", "installed_files.cc"},
    {"app-architecture", "app.cc"},
    {"app-library-reference", "app.cc"},
    {"app-library-validation", "app.cc"},
}};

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
