#include "hints.h"

#include <algorithm>
#include <utility>

#include "core/quoting.h"

namespace kravo {
namespace {

bool IsComment(const std::string& line) { return line.starts_with("#"); }

}  // namespace

std::string Command(const std::string& program, const char* args) {
  return ShellQuote(program) + " " + args;
}

std::string ForceInstall(const std::string& program) { return Command(program, "install --force"); }

std::vector<std::string> NewerKept(const std::string& version, const std::string& bundled,
                                   const std::string& program) {
  return {"# " + version + " is newer than the bundled " + bundled +
              " and is kept; to go back to " + bundled + " on purpose:",
          "# " + ForceInstall(program)};
}

bool IsInstallBlocker(const DoctorCheck& check) {
  return (check.status == CheckStatus::kFail || check.status == CheckStatus::kWarn) &&
         (check.id == "app-payload" ||
          (check.id == "permissions" &&
           check.summary.find("the install refuses") != std::string::npos));
}

void ReviewHints(std::vector<DoctorCheck>& checks, const InstalledCheck& installed,
                 const std::string& bundled, const std::string& program) {
  const std::string force = ForceInstall(program);
  const std::string plain = Command(program, "install");
  // A newer version is kept only while it is in place; one that cannot load
  // here gets the real repair.
  const bool newer_kept =
      installed.state == InstalledDrivers::kNewer && InstalledInPlace(installed);
  const std::vector<std::string> repair =
      newer_kept ? NewerKept(installed.version, bundled, program) : std::vector<std::string>{force};
  std::vector<std::string> blockers;
  for (const DoctorCheck& check : checks) {
    if (IsInstallBlocker(check)) blockers.push_back(check.id);
  }
  std::vector<std::pair<std::string, std::string>> seen;  // command, the check that gave it
  for (DoctorCheck& check : checks) {
    if ((check.id == "architecture" || check.id == "load") && check.status == CheckStatus::kFail &&
        check.hint.empty() && check.same_cause.empty()) {
      check.hint = repair;
    }
    std::vector<std::string> lines;
    for (const std::string& line : check.hint) {
      const bool installs = line == force || line == plain;
      if (installs && newer_kept) {
        lines.insert(lines.end(), repair.begin(), repair.end());
        continue;
      }
      if (installs && !blockers.empty() &&
          std::find(blockers.begin(), blockers.end(), check.id) == blockers.end()) {
        lines.push_back("# the install refuses until what " + Join(blockers, " and ") +
                        " reports is fixed; then:");
      }
      const auto earlier = std::find_if(seen.begin(), seen.end(),
                                        [&line](const auto& entry) { return entry.first == line; });
      if (!IsComment(line) && earlier != seen.end() && earlier->second != check.id) {
        lines.push_back("# the same command as for " + earlier->second + " above");
        continue;
      }
      if (!IsComment(line) && earlier == seen.end()) seen.emplace_back(line, check.id);
      lines.push_back(line);
    }
    check.hint = std::move(lines);
  }
}

}  // namespace kravo
