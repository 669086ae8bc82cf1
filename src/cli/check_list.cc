#include "check_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace kravo {
namespace {

std::vector<std::string> Needs(const CheckPlace& place) {
  std::vector<std::string> needs;
  for (const std::string_view need : place.needs) {
    // cppcheck-suppress useStlAlgorithm
    if (!need.empty()) needs.emplace_back(need);
  }
  return needs;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

}  // namespace

void PrintCheckList(ListFormat format, LayoutKind kind, std::ostream& out) {
  const std::vector<CheckPlace> places = DoctorChecksFor(kind);
  switch (format) {
    case ListFormat::kJson: {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const CheckPlace& place : places) {
        // cppcheck-suppress useStlAlgorithm
        list.push_back(
            {{"id", place.id}, {"description", place.description}, {"needs", Needs(place)}});
      }
      out << nlohmann::ordered_json{{"checks", std::move(list)}}.dump() << "\n";
      return;
    }
    case ListFormat::kMarkdown:
      out << "# KRAVO USB drivers: the doctor's checks\n\n"
             "| check | what it answers | needs |\n| --- | --- | --- |\n";
      for (const CheckPlace& place : places) {
        out << "| " << place.id << " | " << place.description << " | " << Joined(Needs(place))
            << " |\n";
      }
      return;
    case ListFormat::kText:
      break;
  }
  size_t width = 0;
  for (const CheckPlace& place : places) width = std::max(width, place.id.size());
  for (const CheckPlace& place : places) {
    std::string line(place.id);
    line.resize(width + 2, ' ');
    line += place.description;
    const std::vector<std::string> needs = Needs(place);
    if (!needs.empty()) line += " (needs " + Joined(needs) + ")";
    out << line << "\n";
  }
}

std::string NeededByNote(const DoctorCheck& check) {
  return check.needed_by.empty() ? std::string() : " (needed by " + Joined(check.needed_by) + ")";
}

}  // namespace kravo
