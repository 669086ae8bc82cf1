#include "doctor.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "one_line.h"

namespace kravo {
namespace {

// After a hint line that had to be escaped: pasted, it would not do what it
// shows.
constexpr char kNotPasteable[] = "(the path holds control characters; not pasteable)";

const char* Mark(CheckStatus status) {
  switch (status) {
    case CheckStatus::kOk:
      return "[ ok ]";
    case CheckStatus::kWarn:
      return "[warn]";
    case CheckStatus::kFail:
      return "[FAIL]";
    case CheckStatus::kSkip:
      break;
  }
  return "[skip]";
}

}  // namespace

void PrintDoctorText(const std::vector<DoctorCheck>& checks, std::ostream& out) {
  for (const DoctorCheck& check : checks) {
    out << Mark(check.status) << " " << check.id << ": " << OneLine(check.summary) << "\n";
    for (const std::string& line : check.hint) {
      out << "       " << OneLine(line);
      if (NeedsEscaping(line)) out << "  " << kNotPasteable;
      out << "\n";
    }
  }
}

void PrintDoctorJson(const std::vector<DoctorCheck>& checks, std::ostream& out) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::transform(checks.begin(), checks.end(), std::back_inserter(list),
                 [](const DoctorCheck& check) {
                   return nlohmann::ordered_json{
                       {"id", check.id},
                       {"status", CheckStatusName(check.status)},
                       {"summary", check.summary},
                       {"hint", check.hint.empty() ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json(*HintText(check))},
                       {"details", check.details}};
                 });
  const nlohmann::ordered_json report = {{"ok", DoctorPassed(checks)}, {"checks", std::move(list)}};
  out << report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

bool DoctorPassed(const std::vector<DoctorCheck>& checks) {
  return std::none_of(checks.begin(), checks.end(),
                      [](const DoctorCheck& check) { return check.status == CheckStatus::kFail; });
}

int RunDoctorCommand(bool json, const DoctorInputs& inputs, std::ostream& out) {
  const std::vector<DoctorCheck> checks = RunDoctor(inputs);
  if (json) {
    PrintDoctorJson(checks, out);
  } else {
    PrintDoctorText(checks, out);
  }
  return DoctorPassed(checks) ? 0 : 1;
}

}  // namespace kravo
