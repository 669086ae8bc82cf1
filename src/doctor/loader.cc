#include "loader.h"


#include "core/driver_layout.h"
#include "hints.h"

namespace kravo {

// The same ldconfig the install runs.
std::string LdconfigCommand() { return "sudo " + std::string(LdconfigPath()); }

DoctorCheck CheckLoader(const LoaderCheck& found, bool link_names_library,
                        const std::string& program) {
  using Result = LoaderCheck::Result;
  nlohmann::ordered_json details = {
      {"name", found.name},
      {"installed_library", found.installed},
      {"found",
       found.found.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(found.found)},
      {"ran_as", found.ran_as}};
  const std::string as = found.ran_as.empty() ? "" : " (as " + found.ran_as + ")";
  DoctorCheck check;
  switch (found.result) {
    case Result::kSkipped:
      check = Make("loader", CheckStatus::kSkip, found.detail);
      break;
    case Result::kFinds:
      check = Make("loader", CheckStatus::kOk,
                   found.name + " leads the loader to " + found.installed + as);
      break;
    case Result::kNotFound:
      details["error"] = found.detail;
      check = Make("loader", CheckStatus::kFail,
                   "the loader finds no " + found.name + " by that name: " + found.detail + as);
      // Installed after the loader's cache was last built: rebuilding it
      // makes the name known.
      check.hint = {LdconfigCommand()};
      break;
    case Result::kFindsOther: {
      const std::string other = found.found.empty() ? "another file" : found.found;
      check = Make("loader", CheckStatus::kFail,
                   found.name + " leads the loader to " + other + ", not to the installed " +
                       found.installed + as);
      if (!link_names_library) {
        check.hint = {ForceInstall(program)};
      } else {
        check.hint = {"# " + other + " comes first where the loader looks for " + found.name +
                          " (other-copies lists the copies); once it is gone, rebuild the "
                          "loader's cache:",
                      LdconfigCommand()};
      }
      break;
    }
  }
  check.details = std::move(details);
  return check;
}

}  // namespace kravo
