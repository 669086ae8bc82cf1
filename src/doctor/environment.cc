#include "environment.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "core/path.h"
#include "hints.h"
#include "platform/directory.h"

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kShownValue = 200;

bool IsD2xxName(std::string_view path) { return BaseName(path).starts_with("libftd2xx"); }

std::string Shown(const std::string& value) {
  return value.size() <= kShownValue ? value : value.substr(0, kShownValue) + "...";
}

}  // namespace

std::vector<std::string> LoaderEntries(std::string_view value, std::string_view separators) {
  std::vector<std::string> entries;
  while (!value.empty()) {
    const size_t end = value.find_first_of(separators);
    const std::string_view entry = value.substr(0, end);
    if (!entry.empty()) entries.emplace_back(entry);
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return entries;
}

std::map<std::string, std::string> LoaderEnvironment(
    const std::vector<platform::LoaderVariable>& variables) {
  std::map<std::string, std::string> set;
  for (const platform::LoaderVariable& variable : variables) {
    if (const char* value = std::getenv(variable.name)) set.emplace(variable.name, value);
  }
  return set;
}

DoctorCheck CheckEnvironment(const std::vector<platform::LoaderVariable>& variables,
                             const std::map<std::string, std::string>& set,
                             const DriverLayout& layout) {
  Json checked = Json::array();
  Json found = Json::array();
  std::vector<std::string> harmless;  // "NAME=value" with no other copy
  std::vector<std::string> problems;
  std::vector<std::string> hint;
  for (const platform::LoaderVariable& variable : variables) {
    checked.push_back(variable.name);
    const auto it = set.find(variable.name);
    if (it == set.end()) continue;
    const std::string& value = it->second;
    std::vector<std::string> copies;
    for (const std::string& entry : LoaderEntries(value, variable.separators)) {
      if (variable.files) {
        if (IsD2xxName(entry) && !platform::SameFile(entry, layout.library_link))
          copies.push_back(entry);
        continue;
      }
      if (platform::SameFile(entry, layout.library_dir)) continue;
      std::vector<std::string> names =
          platform::ListDirectory(entry).value_or(std::vector<std::string>());
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        const std::string path = CombinePath(entry, name);
        if (IsD2xxName(name) && !platform::SameFile(path, layout.library_link))
          copies.push_back(path);
      }
    }
    const std::string shown = std::string(variable.name) + "=" + Shown(value);
    found.push_back({{"name", variable.name}, {"value", value}, {"other_libftd2xx", copies}});
    if (copies.empty()) {
      harmless.push_back(shown);
      continue;
    }
    problems.push_back(shown + " leads programs to " + Join(copies, ", "));
    hint.push_back(std::string("# programs started with ") + variable.name +
                   " set may load that instead of " + layout.library_link +
                   "; for this shell and what it starts:");
    hint.push_back(std::string("unset ") + variable.name);
    hint.emplace_back("# and take it out of where it is set (a shell's startup file, say)");
  }
  DoctorCheck check;
  if (!problems.empty()) {
    check = Make("environment", CheckStatus::kWarn, Join(problems, "; "));
    check.hint = std::move(hint);
  } else if (!harmless.empty()) {
    check = Make("environment", CheckStatus::kOk,
                 Join(harmless, "; ") + " (set; no other libftd2xx there)");
  } else {
    std::vector<std::string> names;
    names.reserve(variables.size());
    std::transform(variables.begin(), variables.end(), std::back_inserter(names),
                   [](const platform::LoaderVariable& variable) { return variable.name; });
    check = Make("environment", CheckStatus::kOk, "none of " + Join(names, ", ") + " is set");
  }
  check.details = {{"checked", std::move(checked)}, {"set", std::move(found)}};
  return check;
}

}  // namespace kravo
