// `kravo-drivers doctor`: the doctor's checks (core/doctor.h) for people and
// for support tools.
#pragma once

#include <ostream>
#include <vector>

#include "core/doctor.h"

namespace kravo {

// One line per check, "[mark] id: summary", with each line of its hint
// below it, indented. Control characters show escaped (OneLine), and a hint
// line that held any is marked "(the path holds control characters; not
// pasteable)". Bytes that are not UTF-8 are passed through.
void PrintDoctorText(const std::vector<DoctorCheck>& checks, std::ostream& out);

// One JSON object on one line: {"ok": <no check failed>, "checks": [{"id",
// "status", "summary", "hint", "details"}, ...]}. Bytes that are not UTF-8
// become U+FFFD.
void PrintDoctorJson(const std::vector<DoctorCheck>& checks, std::ostream& out);

// True when no check failed; warnings and skips count as passing.
[[nodiscard]] bool DoctorPassed(const std::vector<DoctorCheck>& checks);

// Runs every check against `inputs`, prints them as text or JSON and gives
// 0 when none failed, 1 when one did.
[[nodiscard]] int RunDoctorCommand(bool json, const DoctorInputs& inputs, std::ostream& out);

}  // namespace kravo
