#include "selection.h"

#include <algorithm>

#include "hints.h"

namespace kravo {
namespace {

const CheckPlace* Place(std::string_view id) {
  const auto* const found = std::find_if(kDoctorChecks.begin(), kDoctorChecks.end(),
                                         [id](const CheckPlace& place) { return place.id == id; });
  return found == kDoctorChecks.end() ? nullptr : found;
}

bool Has(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Every check `id` needs, followed through, `id` itself left out.
std::vector<std::string> Needs(std::string_view id) {
  std::vector<std::string> found;
  std::vector<std::string_view> pending = {id};
  while (!pending.empty()) {
    const CheckPlace* place = Place(pending.back());
    pending.pop_back();
    if (place == nullptr) continue;
    for (const std::string_view need : place->needs) {
      if (need.empty() || Has(found, need)) continue;
      found.emplace_back(need);
      pending.push_back(need);
    }
  }
  return found;
}

}  // namespace

std::optional<std::vector<std::string>> ResolveChecks(const std::vector<std::string>& asked,
                                                      bool app, LayoutKind kind,
                                                      std::string& error) {
  const std::vector<CheckPlace> places = DoctorChecksFor(kind);
  std::vector<std::string> wanted;
  for (const std::string& id : asked) {
    if (std::none_of(places.begin(), places.end(),
                     [&id](const CheckPlace& place) { return place.id == id; })) {
      error = "unknown check '" + id + "'; the checks are:";
      for (const CheckPlace& place : places) error += " " + std::string(place.id);
      return std::nullopt;
    }
    if (!app && id.starts_with("app-") && id != "app-payload") {
      error = "the check " + id + " needs --app PATH";
      return std::nullopt;
    }
    wanted.push_back(id);
    const std::vector<std::string> needs = Needs(id);
    wanted.insert(wanted.end(), needs.begin(), needs.end());
  }
  std::vector<std::string> ordered;
  for (const CheckPlace& place : places) {
    if (Has(wanted, place.id)) ordered.emplace_back(place.id);
  }
  return ordered;
}

std::vector<DoctorCheck> SelectChecks(std::vector<DoctorCheck> checks,
                                      const std::vector<std::string>& asked,
                                      const std::string& program) {
  const std::string force = ForceInstall(program);
  const std::string plain = Command(program, "install");
  const auto installs = [&](const DoctorCheck& check) {
    return std::any_of(check.hint.begin(), check.hint.end(),
                       [&](const std::string& line) { return line == force || line == plain; });
  };
  for (DoctorCheck& check : checks) {
    if (Has(asked, check.id)) continue;
    for (const CheckPlace& place : kDoctorChecks) {
      if (Has(asked, place.id) && Has(Needs(place.id), check.id)) {
        check.needed_by.emplace_back(place.id);
      }
    }
  }
  // What the install waits for, for every kept check whose hint installs.
  for (DoctorCheck& blocker : checks) {
    if (!IsInstallBlocker(blocker) || Has(asked, blocker.id)) continue;
    for (const DoctorCheck& check : checks) {
      const bool kept = Has(asked, check.id) || !check.needed_by.empty();
      if (kept && &check != &blocker && installs(check) && !Has(blocker.needed_by, check.id)) {
        blocker.needed_by.push_back(check.id);
      }
    }
  }
  std::erase_if(checks, [&asked](const DoctorCheck& check) {
    return !Has(asked, check.id) && check.needed_by.empty();
  });
  return checks;
}

}  // namespace kravo
