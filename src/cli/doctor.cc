#include "doctor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "check_list.h"
#include "core/installed_version.h"
#include "core/path.h"
#include "core/version.h"
#include "doctor/app.h"
#include "doctor/selection.h"
#include "help.h"
#include "one_line.h"
#include "platform/host.h"

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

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

size_t Count(const std::vector<DoctorCheck>& checks, CheckStatus status) {
  return static_cast<size_t>(
      std::count_if(checks.begin(), checks.end(),
                    [status](const DoctorCheck& check) { return check.status == status; }));
}

constexpr const char kWarningNote[] =
    "A warning is not a failure: D2XX may well work; the hints say what to look at.";

// The note that a warning is not a failure belongs only where no check
// failed.
bool WarningsOnly(const std::vector<DoctorCheck>& checks) {
  return Count(checks, CheckStatus::kWarn) > 0 && Count(checks, CheckStatus::kFail) == 0;
}

Json SystemJson(const SystemFacts& system) {
  return {{"program_version", system.program_version},
          {"payload_version", system.payload_version},
          {"os", system.os},
          {"os_version", system.os_version},
          {"cpu", system.cpu},
          {"translated", system.translated ? Json(*system.translated) : Json(nullptr)}};
}

std::string Dump(const Json& json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Text from the system in a Markdown table cell (`in_table`) or heading: on
// one line (OneLine) in a code span, where nothing renders: no link,
// autolink (https://…, www.…, user@host), emphasis, strike-through, entity,
// HTML or mention. The span is fenced with more backticks than any run
// inside, with a space inside each fence when the text starts or ends with a
// backtick or would lose its own spaces at both ends. A table splits its
// rows at each "|" before anything else, in code spans too, so there each
// is written "\|", which the table reads back as "|" whatever comes before
// it. "" stays "".
std::string CodeSpan(std::string_view text, bool in_table) {
  const std::string line = OneLine(text);
  if (line.empty()) return "";
  size_t longest = 0;
  size_t run = 0;
  std::string inside;
  for (const char c : line) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
    if (in_table && c == '|') inside += '\\';
    inside += c;
  }
  const bool pad = line.front() == '`' || line.back() == '`' ||
                   (line.front() == ' ' && line.back() == ' ' &&
                    line.find_first_not_of(' ') != std::string::npos);
  if (pad) inside = " " + inside + " ";
  const std::string fence(longest + 1, '`');
  return fence + inside + fence;
}

// A Markdown code block of `lines`, each through OneLine (so a line feed
// inside one shows as \x0a and starts no line of its own), fenced with more
// backticks than any run inside, so nothing in it ends the block.
std::string CodeBlock(std::string_view language, const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& line : lines) body += OneLine(line) + "\n";
  size_t longest = 0;
  size_t run = 0;
  for (const char c : body) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(std::max<size_t>(3, longest + 1), '`');
  return fence + std::string(language) + "\n" + body + fence + "\n";
}

// The hint's lines, each that had to be escaped marked as not pasteable, as
// the text output does.
std::vector<std::string> HintLines(const DoctorCheck& check) {
  std::vector<std::string> lines;
  std::transform(check.hint.begin(), check.hint.end(), std::back_inserter(lines),
                 [](const std::string& line) {
                   return NeedsEscaping(line) ? line + "  # " + kNotPasteable : line;
                 });
  return lines;
}

// JSON indented over several lines; no string in it holds a line feed.
std::vector<std::string> JsonLines(const Json& json) {
  std::vector<std::string> lines;
  const std::string text = Dump(json, 2);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

SystemFacts GatherSystemFacts(const DriverLayout& layout) {
  return {.program_version = std::string(kProgramVersion),
          .payload_version = BundledVersion(layout),
          .os = platform::OsName(),
          .os_version = platform::OsVersion(),
          .cpu = platform::CpuName(),
          .translated = platform::ProcessTranslated()};
}

void PrintDoctorText(const std::vector<DoctorCheck>& checks, std::ostream& out) {
  for (const DoctorCheck& check : checks) {
    out << Mark(check.status) << " " << check.id << NeededByNote(check) << ": "
        << OneLine(check.summary) << "\n";
    for (const std::string& line : check.hint) {
      out << "       " << OneLine(line);
      if (NeedsEscaping(line)) out << "  " << kNotPasteable;
      out << "\n";
    }
  }
  if (WarningsOnly(checks)) out << kWarningNote << "\n";
  out << DoctorVerdict(checks) << "\n";
}

void PrintDoctorJson(const std::vector<DoctorCheck>& checks, const SystemFacts& system,
                     std::ostream& out) {
  Json list = Json::array();
  std::transform(
      checks.begin(), checks.end(), std::back_inserter(list), [](const DoctorCheck& check) {
        Json entry = {{"id", check.id},
                      {"status", CheckStatusName(check.status)},
                      {"summary", check.summary},
                      {"hint", check.hint.empty() ? Json(nullptr) : Json(*HintText(check))},
                      {"details", check.details}};
        if (!check.needed_by.empty()) entry["needed_by"] = check.needed_by;
        return entry;
      });
  const Json report = {
      {"ok", DoctorPassed(checks)}, {"checks", std::move(list)}, {"system", SystemJson(system)}};
  out << Dump(report, -1) << "\n";
}

void PrintDoctorReport(const std::vector<DoctorCheck>& checks, const SystemFacts& system,
                       std::ostream& out) {
  out << "# KRAVO USB drivers: doctor report\n\n**" << DoctorVerdict(checks) << "**\n\n";
  if (WarningsOnly(checks)) out << kWarningNote << "\n\n";
  out << "## System\n\n| | |\n| --- | --- |\n";
  const Json facts = SystemJson(system);
  for (const auto& [key, value] : facts.items()) {
    const std::string text = value.is_string() ? value.get<std::string>() : Dump(value, -1);
    out << "| " << key << " | " << CodeSpan(text, true) << " |\n";
  }
  out << "\n## Checks\n\n| check | status | summary |\n| --- | --- | --- |\n";
  for (const DoctorCheck& check : checks) {
    out << "| " << CodeSpan(check.id + NeededByNote(check), true) << " | "
        << CheckStatusName(check.status) << " | " << CodeSpan(check.summary, true) << " |\n";
  }
  for (const DoctorCheck& check : checks) {
    out << "\n### " << CodeSpan(check.id + NeededByNote(check), false) << ": "
        << CheckStatusName(check.status) << "\n\n"
        << CodeBlock("text", {check.summary});
    if (!check.hint.empty()) out << "\nHint:\n\n" << CodeBlock("sh", HintLines(check));
    out << "\nDetails:\n\n" << CodeBlock("json", JsonLines(check.details));
  }
}

namespace cli {

int DoctorCommand(const Invocation& in) {
  const DriverLayout& layout = in.context.layout;
  DoctorInputs inputs = {
      .layout = layout, .runner = in.context.query, .payload = in.context.payload};
  if (in.Has("--list-checks")) {
    if (!in.operands.empty()) return UsageError("doctor: --list-checks takes no CHECK", in.err);
    PrintCheckList(in.Has("--json")     ? ListFormat::kJson
                   : in.Has("--report") ? ListFormat::kMarkdown
                                        : ListFormat::kText,
                   layout.kind, in.out);
    return kExitOk;
  }
  if (!in.operands.empty()) {
    std::string error;
    if (!ResolveChecks(in.operands, in.Has("--app"), in.context.layout.kind, error)) {
      return UsageError("doctor: " + OneLine(error), in.err);
    }
    inputs.checks = in.operands;
  }
  if (in.Has("--app")) {
    std::string app = in.options.at("--app");
    if (app.empty()) return UsageError("doctor: --app needs a path", in.err);
    if (!app.starts_with('/')) {
      // Resolved from the working directory, never from "/" in its place.
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) == nullptr) {
        return UsageError("doctor: --app " + OneLine(app) +
                              ": a relative path, and the working directory cannot be read (" +
                              std::strerror(errno) + "); give the full path",
                          in.err);
      }
      app = CombinePath(cwd, app);
    }
    // Judging a file that is no program would fail every app check for a
    // reason that is the argument's.
    const AppAnalysis analysis = AnalyzeApp(app, in.context.query);
    if (analysis.image.problem == kNotMachO || analysis.image.problem == kTooShortForMachO ||
        analysis.image.problem == kNotARegularFile) {
      return UsageError("doctor: " + OneLine(app) + " is not a macOS program", in.err);
    }
    inputs.app = app;
  }
  inputs.resources_dir = in.context.resources_dir;
  // Hints name this program by its full path, which pastes from anywhere.
  inputs.program = platform::ExecutablePath();
  if (inputs.program.empty()) inputs.program = "kravo-drivers";
  // The headers the build bundled, by the digests it recorded.
  inputs.payload_digests = {layout.payload_header_sha256, layout.payload_types_header_sha256};

  const std::vector<DoctorCheck> checks = RunDoctor(inputs);
  if (in.Has("--json")) {
    PrintDoctorJson(checks, GatherSystemFacts(layout), in.out);
  } else if (in.Has("--report")) {
    PrintDoctorReport(checks, GatherSystemFacts(layout), in.out);
  } else {
    PrintDoctorText(checks, in.out);
  }
  return DoctorPassed(checks) ? kExitOk : kExitFailure;
}

}  // namespace cli
}  // namespace kravo
