// `kravo-drivers doctor`: the doctor's checks (doctor/doctor.h) for people,
// for support requests and for support tools, and the command that runs
// them.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "command.h"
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

namespace cli {

// `doctor [--json | --report] [--app PATH]`: runs every check (RunDoctor)
// on this machine and prints them as text, JSON or a Markdown report. A
// relative --app path is taken from the working directory; an --app that
// is no macOS program, or one that cannot be resolved, is a usage error
// before any check runs. Changes nothing. kExitOk when no check failed,
// kExitFailure when one did.
[[nodiscard]] int DoctorCommand(const Invocation& in);

}  // namespace cli

}  // namespace kravo
