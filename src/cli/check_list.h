// `kravo-drivers doctor --list-checks`, and how a check that ran only
// because another needed it is shown.
#pragma once

#include <ostream>
#include <string>

#include "doctor/check.h"

namespace kravo {

enum class ListFormat { kText, kJson, kMarkdown };

// Every check a layout of `kind` has (DoctorChecksFor) in run order with its
// one-line description and the checks it needs: as text, one check a line
// ("id  description (needs a, b)"); as one JSON object on one line,
// {"checks": [{"id", "description", "needs": [...]}, ...]}; or as a
// Markdown table.
void PrintCheckList(ListFormat format, LayoutKind kind, std::ostream& out);

// " (needed by a, b)" for a check that ran only because the checks asked
// for need it (DoctorCheck::needed_by); "" otherwise.
[[nodiscard]] std::string NeededByNote(const DoctorCheck& check);

}  // namespace kravo
