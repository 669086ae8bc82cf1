#include "check.h"

#include <algorithm>
#include <iterator>

namespace kravo {
namespace {

size_t Count(const std::vector<DoctorCheck>& checks, CheckStatus status) {
  return static_cast<size_t>(
      std::count_if(checks.begin(), checks.end(),
                    [status](const DoctorCheck& check) { return check.status == status; }));
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<CheckPlace> DoctorChecksFor(LayoutKind kind) {
  std::vector<CheckPlace> places;
  std::copy_if(kDoctorChecks.begin(), kDoctorChecks.end(), std::back_inserter(places),
               [kind](const CheckPlace& place) {
                 return !place.linux_layout || kind == LayoutKind::kLinux;
               });
  return places;
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

void SameCauseAs(DoctorCheck& check, const std::string& earlier) {
  check.same_cause = earlier;
  check.summary += " (same cause as " + earlier + ")";
  check.hint.clear();
  check.details["same_cause"] = earlier;
}

DoctorCheck Make(std::string id, CheckStatus status, std::string summary) {
  DoctorCheck check;
  check.id = std::move(id);
  check.status = status;
  check.summary = std::move(summary);
  return check;
}

const char* CheckStatusName(CheckStatus status) {
  switch (status) {
    case CheckStatus::kOk:
      return "ok";
    case CheckStatus::kWarn:
      return "warn";
    case CheckStatus::kFail:
      return "fail";
    case CheckStatus::kSkip:
      break;
  }
  return "skip";
}

std::optional<std::string> HintText(const DoctorCheck& check) {
  if (check.hint.empty()) return std::nullopt;
  return Join(check.hint, "\n");
}

std::string DoctorVerdict(const std::vector<DoctorCheck>& checks) {
  const auto failed =
      static_cast<size_t>(std::count_if(checks.begin(), checks.end(), [](const DoctorCheck& check) {
        return check.status == CheckStatus::kFail && check.same_cause.empty();
      }));
  const size_t warned = Count(checks, CheckStatus::kWarn);
  if (failed > 0) return "D2XX will not work: " + Plural(failed, "problem", "problems");
  if (warned > 0) return "D2XX may work: " + Plural(warned, "warning", "warnings");
  return "D2XX should work";
}

bool DoctorPassed(const std::vector<DoctorCheck>& checks) {
  return std::none_of(checks.begin(), checks.end(),
                      [](const DoctorCheck& check) { return check.status == CheckStatus::kFail; });
}

}  // namespace kravo
