// `kravo-drivers doctor`: the doctor's checks (doctor/doctor.h) for people,
// for support requests and for support tools.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "doctor/doctor.h"

namespace kravo {

// The machine and program a report comes from.
struct SystemFacts {
  std::string program_version;  // this program's version
  std::string payload_version;  // the bundled library's, from the layout's payload name
  std::string os;               // "macOS", "Linux"
  std::string os_version;
  std::string cpu;
  std::optional<bool> translated;  // running under Rosetta; nullopt when unknown
};

// The facts of this machine and program for `layout`.
[[nodiscard]] SystemFacts GatherSystemFacts(const DriverLayout& layout);

// One line per check, "[mark] id: summary", with each line of its hint
// below it, indented; then, when a check warned, a line saying that a
// warning is not a failure; last the verdict line (DoctorVerdict). Control
// characters show escaped (OneLine), and a hint line that held any is marked
// "(the path holds control characters; not pasteable)". Bytes that are not
// UTF-8 are passed through.
void PrintDoctorText(const std::vector<DoctorCheck>& checks, std::ostream& out);

// One JSON object on one line: {"ok": <no check failed>, "checks": [{"id",
// "status", "summary", "hint", "details"}, ...], "system": {"program_version",
// "payload_version", "os", "os_version", "cpu", "translated"}}. Bytes that are
// not UTF-8 become U+FFFD.
void PrintDoctorJson(const std::vector<DoctorCheck>& checks, const SystemFacts& system,
                     std::ostream& out);

// Markdown to paste into a support request: the verdict, the system, and
// every check with its hint and details.
void PrintDoctorReport(const std::vector<DoctorCheck>& checks, const SystemFacts& system,
                       std::ostream& out);

enum class DoctorFormat { kText, kJson, kReport };

// Runs every check against `inputs`, prints them in `format` and gives 0
// when none failed, 1 when one did.
[[nodiscard]] int RunDoctorCommand(DoctorFormat format, const DoctorInputs& inputs,
                                   std::ostream& out);

}  // namespace kravo
