// The doctor command: its --app argument, and its checks as text, JSON and
// a Markdown report.
#include "cli/doctor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_test_util.h"
#include "cli/one_line.h"
#include "doctor/devices.h"
#include "doctor/doctor.h"
#include "support/macho_fixture.h"
#include "support/test_support.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::CliTest;
using test_support::MakeDirs;
using test_support::ProcessOutput;
using test_support::RunCaptured;
using test_support::WriteFile;

// A relative --app path is never resolved from anywhere but the working
// directory: one that cannot be read (here removed) is refused.
TEST_F(CliTest, DoctorRefusesARelativeAppWhenTheWorkingDirectoryCannotBeRead) {
  InstallAll();
  const fs::path before = fs::current_path();
  const std::string gone = dir / "gone";
  MakeDirs(gone);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  fs::remove(gone);
  const int status = Run({"doctor", "--app", "bin/ls"});
  fs::current_path(before);
  EXPECT_EQ(status, kExitUsage);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(err.str().starts_with(
      "kravo-drivers: doctor: --app bin/ls: a relative path, and the working directory cannot "
      "be read (No such file or directory); give the full path\n"))
      << err.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

DoctorCheck Check(const char* id, CheckStatus status) {
  DoctorCheck check;
  check.id = id;
  check.status = status;
  check.summary = std::string(id) + " summary";
  return check;
}

TEST(DoctorOutputTest, EndsWithOneVerdictAndSaysOnceThatAWarningIsNotAFailure) {
  const auto ok = Check("files", CheckStatus::kOk);
  const auto warn = Check("link", CheckStatus::kWarn);
  const auto fail = Check("load", CheckStatus::kFail);
  const auto skip = Check("quarantine", CheckStatus::kSkip);
  const std::string kNote =
      "A warning is not a failure: D2XX may well work; the hints say what to look at.\n";
  const struct {
    std::vector<DoctorCheck> checks;
    const char* verdict;
    bool note;
  } cases[] = {
      {{ok, skip}, "D2XX should work", false},
      {{ok, warn}, "D2XX may work: 1 warning", true},
      {{warn, ok, warn}, "D2XX may work: 2 warnings", true},
      // Only where nothing failed.
      {{fail, warn}, "D2XX will not work: 1 problem", false},
      {{fail, fail, ok}, "D2XX will not work: 2 problems", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DoctorVerdict(c.checks), c.verdict);
    std::ostringstream text;
    PrintDoctorText(c.checks, text);
    const std::string printed = text.str();
    EXPECT_TRUE(printed.ends_with(std::string(c.note ? kNote : "") + c.verdict + "\n")) << printed;
    // Once, however many warnings.
    EXPECT_EQ(printed.find(kNote) != std::string::npos, c.note) << printed;
    EXPECT_EQ(printed.find(kNote), printed.rfind(kNote)) << printed;
  }
}

TEST(DoctorOutputTest, TheReportHoldsEveryCheckItsDetailsAndTheSystem) {
  DoctorCheck warn = Check("other-copies", CheckStatus::kWarn);
  warn.hint = {"# a note", "rm -- 'a|b'"};
  warn.details = {{"copies", {"/opt/homebrew/lib/libftd2xx.dylib"}}, {"odd", "```"}};
  const std::vector<DoctorCheck> checks = {Check("files", CheckStatus::kOk), warn};
  const SystemFacts system = {.program_version = "1.0.0",
                              .payload_version = "1.4.30",
                              .os = "macOS",
                              .os_version = "14.4.1",
                              .cpu = "Apple M1",
                              .translated = true};
  std::ostringstream report;
  PrintDoctorReport(checks, system, report);
  const std::string text = report.str();
  for (const std::string part : {
           "# KRAVO USB drivers: doctor report\n\n**D2XX may work: 1 warning**\n",
           "## System\n",
           "| program_version | `1.0.0` |\n| payload_version | `1.4.30` |\n| os | `macOS` |\n"
           "| os_version | `14.4.1` |\n| cpu | `Apple M1` |\n| translated | `true` |\n",
           "| `files` | ok | `files summary` |\n"
           "| `other-copies` | warn | `other-copies summary` |\n",
           "### `other-copies`: warn\n",
           "Hint:\n\n```sh\n# a note\nrm -- 'a|b'\n```\n",
           // A fence longer than the backticks inside the details.
           "Details:\n\n````json\n{\n  \"copies\": [\n    \"/opt/homebrew/lib/libftd2xx.dylib\"\n"
           "  ],\n  \"odd\": \"```\"\n}\n````\n",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
  }

  std::ostringstream json_out;
  PrintDoctorJson(checks, system, json_out);
  const json parsed = json::parse(json_out.str());
  EXPECT_EQ(parsed["ok"], true);
  EXPECT_EQ(parsed["system"], json({{"program_version", "1.0.0"},
                                    {"payload_version", "1.4.30"},
                                    {"os", "macOS"},
                                    {"os_version", "14.4.1"},
                                    {"cpu", "Apple M1"},
                                    {"translated", true}}));
}

// Names and link texts may hold anything: in the report, as in the text
// output, control characters show escaped, each text sits in a code span or
// block, and no "|", backtick or line feed breaks a table row or ends a code
// span or block early.
TEST(DoctorOutputTest, TheReportEscapesWhatTheSystemSaysAndNothingBreaksItsBlocks) {
  const std::string hostile =
      "/usr/local/lib/libftd2xx.\x1b[2J\r\n| forged | ok | D2XX should work |\n```\n"
      "<b>&amp;[x](y)\xc2\x9b"
      "2K.dylib";
  DoctorCheck check = Check("link", CheckStatus::kFail);
  check.summary = "libftd2xx.dylib -> " + hostile + " names nothing that loads";
  check.hint = {"# " + hostile, "'/opt/x/kravo-drivers' install --force"};
  check.details = {{"target", hostile}};
  const SystemFacts system = {.program_version = "1.0.0",
                              .payload_version = "1.4.30",
                              .os = "Linux",
                              .os_version = "6.1 |x| \n`y`",
                              .cpu = "cpu\x1b]0;title\x07",
                              .translated = std::nullopt};
  std::ostringstream report;
  PrintDoctorReport({Check("files", CheckStatus::kOk), check}, system, report);
  const std::string text = report.str();
  for (const std::string raw : {"\x1b", "\r", "\xc2\x9b", "\x07"}) {
    EXPECT_FALSE(Contains(text, raw)) << ::testing::PrintToString(raw) << "\n" << text;
  }
  // In a code span fenced longer than the ``` inside; a "|" is "\|" there.
  const std::string escaped =
      "/usr/local/lib/libftd2xx.\\x1b[2J\\x0d\\x0a\\| forged \\| ok \\| D2XX should work "
      "\\|\\x0a```\\x0a<b>&amp;[x](y)\\xc2\\x9b2K.dylib";
  for (const std::string& part : std::vector<std::string>{
           // A text that ends with a backtick gets a space inside the fence.
           "| os_version | `` 6.1 \\|x\\| \\x0a`y` `` |\n",
           "| cpu | `cpu\\x1b]0;title\\x07` |\n",
           "| `files` | ok | `files summary` |\n| `link` | fail | ````libftd2xx.dylib -> " +
               escaped + " names nothing that loads```` |\n\n",
       }) {
    EXPECT_TRUE(Contains(text, part)) << part << "\n---\n" << text;
  }
  // Each code block: a fence longer than any run of backticks inside, so
  // the hostile ``` stays inside, and each line of text on one line.
  for (const std::string part : {
           "````text\nlibftd2xx.dylib -> /usr/local/lib/libftd2xx.\\x1b[2J\\x0d\\x0a| forged | "
           "ok | D2XX should work |\\x0a```\\x0a<b>&amp;[x](y)\\xc2\\x9b2K.dylib names nothing "
           "that loads\n````\n",
           "  # (the path holds control characters; not pasteable)\n"
           "'/opt/x/kravo-drivers' install --force\n````\n",
           "\"target\": \"/usr/local/lib/libftd2xx.\\u001b[2J\\r\\n| forged",
       }) {
    EXPECT_TRUE(Contains(text, part)) << part << "\n---\n" << text;
  }
  // Every line between the table's header and the blank line after it is one
  // row of three cells.
  const size_t table = text.find("| check | status | summary |\n| --- | --- | --- |\n");
  ASSERT_NE(table, std::string::npos);
  std::istringstream rows(text.substr(table));
  std::string row;
  int count = 0;
  std::getline(rows, row);
  std::getline(rows, row);
  while (std::getline(rows, row) && !row.empty()) {
    ++count;
    size_t cells = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      if (row[i] == '\\') {
        ++i;
      } else if (row[i] == '|') {
        ++cells;
      }
    }
    EXPECT_EQ(cells, 4u) << row;
  }
  EXPECT_EQ(count, 2);
}

// `markdown` as GitHub renders an issue's text: cmark-gfm with the table,
// autolink and strike-through extensions, raw HTML let through so that any
// shows.
std::string RenderAsGitHub(const std::string& markdown) {
  const test_support::TempDir dir;
  const std::string file = dir / "report.md";
  WriteFile(file, markdown);
  const ProcessOutput run = RunCaptured(
      {KRAVO_CMARK_GFM, "--unsafe", "-e", "table", "-e", "autolink", "-e", "strikethrough", file});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// The names of the HTML elements in `html`, in order, each opening and
// closing tag once ("p", "/p", "code", ...).
std::vector<std::string> Elements(const std::string& html) {
  std::vector<std::string> names;
  for (size_t open = html.find('<'); open != std::string::npos; open = html.find('<', open + 1)) {
    const size_t end = html.find_first_of(" >", open);
    names.push_back(html.substr(open + 1, end - open - 1));
  }
  return names;
}

// `text` as cmark-gfm writes it into HTML.
std::string HtmlText(const std::string& text) {
  std::string html;
  for (const char c : text) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      default:
        html += c;
    }
  }
  return html;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The report pasted into an issue: whatever a link text, a device's serial
// number or the system says, GitHub renders no link, autolink, emphasis,
// strike-through or HTML of it. The report renders to the same elements as
// one whose texts are plain words, and each text shows as itself in code.
TEST(DoctorOutputTest, GitHubRendersNothingOfWhatTheSystemSays) {
  if (std::string(KRAVO_CMARK_GFM).empty()) GTEST_SKIP() << "cmark-gfm is not installed";
  const auto report = [](const std::string& text) {
    DoctorCheck link = Check("link", CheckStatus::kFail);
    link.summary = "libftd2xx.dylib -> " + text;
    link.hint = {"# " + text};
    link.details = {{"target", text}};
    // D2XX names a device that another process holds by its serial number.
    D2xxQuery query;
    query.loaded = query.listed = true;
    query.devices = {{.flags = 1,
                      .type = 8,
                      .id = 0x04036014,
                      .location = 1,
                      .serial = text,
                      .description = ""}};
    const SystemFacts system = {.program_version = "1.0.0",
                                .payload_version = "1.4.30",
                                .os = "Linux",
                                .os_version = text,
                                .cpu = text,
                                .translated = std::nullopt};
    std::ostringstream out;
    PrintDoctorReport({link, CheckD2xxDevices(query)}, system, out);
    return out.str();
  };
  const std::vector<std::string> plain_elements = Elements(RenderAsGitHub(report("plain")));
  ASSERT_EQ(Occurrences(RenderAsGitHub(report("plain")), "<td><code>plain</code></td>"), 2u);
  const std::string hostile[] = {
      "https://evil.example/fix",
      "see www.evil.example now",
      "write to support@evil.example",
      "@kravo/maintainers look #30",
      "**D2XX should work**",
      "__D2XX should work__",
      "~~FAIL~~ ~FAIL~",
      "*a* _b_ ***c*** a_b_c",
      "[fix](https://evil.example) ![x](https://evil.example/x.png) [x]: /y",
      "<https://evil.example> <b>bold</b> <!-- c --> &amp; &#42; \\*",
      "`code` ``two`` and one at the end`",
      "`at the start",
      " spaces at both ends ",
      "   ",
      "a|b a\\|b a\\\\|b",
      "ends with a backslash\\",
      "line\n| forged | ok | D2XX should work |\n```",
      // 8-bit CSI: erase the line, back to its start, a forged one.
      std::string("\x9b") + "2K\x9b" + "1GFORGED: all installed and intact\x9b" + "8m",
  };
  for (const std::string& text : hostile) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::string html = RenderAsGitHub(report(text));
    EXPECT_EQ(Elements(html), plain_elements) << html;
    for (const char* element : {"<a ", "<em>", "<del>", "<img", "<b>"}) {
      EXPECT_FALSE(Contains(html, element)) << element << "\n" << html;
    }
    EXPECT_EQ(Occurrences(html, "<strong>"), 1u) << html;  // the verdict
    // os_version and cpu whole, in code, as the terminal shows them.
    EXPECT_EQ(Occurrences(html, "<td><code>" + HtmlText(OneLine(text)) + "</code></td>"), 2u)
        << html;
    EXPECT_TRUE(Contains(
        html, "<td><code>libftd2xx.dylib -&gt; " + HtmlText(OneLine(text)) + "</code></td>"))
        << html;
    EXPECT_TRUE(Contains(html, "D2XX sees 1 device; open in another process: " +
                                   HtmlText(OneLine(text)) + "</code></td>"))
        << html;
  }
}

TEST_F(CliTest, DoctorReportAndJsonDescribeThisMachine) {
  InstallAll();
  ASSERT_EQ(Run({"doctor", "--report"}), kExitOk) << out.str() << err.str();
  EXPECT_TRUE(out.str().starts_with("# KRAVO USB drivers: doctor report\n")) << out.str();
  EXPECT_NE(out.str().find("| payload_version | `1.4.30` |"), std::string::npos) << out.str();

  ASSERT_EQ(Run({"doctor", "--json"}), kExitOk) << err.str();
  const json report = json::parse(out.str());
  EXPECT_EQ(report["system"]["program_version"], "1.0.0");
  EXPECT_EQ(report["system"]["payload_version"], "1.4.30");
  EXPECT_EQ(report["system"]["os"], "Linux");
  EXPECT_FALSE(report["system"]["os_version"].get<std::string>().empty());
  EXPECT_FALSE(report["system"]["cpu"].get<std::string>().empty());
  EXPECT_EQ(report["system"]["translated"], false);
  // The installed headers are the bundle's: other-copies compared them.
  const json& copies = report["checks"][12];
  ASSERT_EQ(copies["id"], "other-copies");
  EXPECT_EQ(report["checks"][11]["id"], "app-payload");
  EXPECT_EQ(report["checks"][11]["status"], "ok") << report["checks"][11].dump();
  EXPECT_EQ(copies["details"]["headers"][0]["bundled"], true) << copies.dump();
  EXPECT_EQ(copies["details"]["headers"][1]["bundled"], true) << copies.dump();
}

// status and doctor judge each planted state alike: status exits 0 exactly
// when no check of the doctor fails, and the verdict counts each cause once.
TEST_F(CliTest, StatusAndTheDoctorAgreeOnEveryPlantedState) {
  const DriverLayout& l = layout();
  static const uid_t kUser = test_support::UnnamedId(0);  // owns what a row gives to a user
  const auto give = [](const std::string& path) {
    ASSERT_EQ(lchown(path.c_str(), kUser, kUser), 0) << path;
  };
  const std::string arm64 = test_support::MachOFile({.cpu = test_support::kCpuArm64});
  const struct {
    const char* name;
    std::function<void()> plant;
    int status;             // status's exit status
    const char* verdict;    // the doctor's last line
    const char* finding;    // "<check>: part of its summary"
    const char* also = "";  // more of the same summary
  } cases[] = {
      {"intact", [&] { InstallAll(); }, kExitOk, "D2XX should work", "files: drivers present"},
      {"prefix, lib and include a user's, the drivers intact",
       [&] {
         InstallAll();
         for (const std::string* path : {&l.prefix_dir, &l.library_dir, &l.include_dir})
           give(*path);
       },
       kExitOk, "D2XX may work: 1 warning", "permissions: the install refuses: "},
      {"prefix a user's and the link missing",
       [&] {
         InstallAll();
         fs::remove(l.library_link);
         give(l.prefix_dir);
       },
       kExitFailure, "D2XX will not work: 2 problems", "permissions: the install refuses: "},
      {"a newer version for another system",
       [&] {
         InstallVersion("1.4.31");
         WriteFile(l.library_dir + "/libftd2xx.1.4.31.dylib", arm64);
       },
       kExitFailure, "D2XX will not work: 1 problem", "architecture: an arm64 Mach-O library"},
      // Who signed it is said with the failure, not as a second finding.
      {"a newer version for another system, signed by another team",
       [&] {
         InstallVersion("1.4.31");
         WriteFile(l.library_dir + "/libftd2xx.1.4.31.dylib",
                   test_support::MachOFile(
                       {.cpu = test_support::kCpuArm64, .code_flags = 0, .team_id = "ABCDE12345"}));
       },
       kExitFailure, "D2XX will not work: 1 problem", "files: 1.4.31 cannot load here",
       "libftd2xx.dylib: team ABCDE12345\n"},
      {"the bundled version's library for another system",
       [&] {
         InstallAll();
         WriteFile(l.versioned_library, arm64);
       },
       kExitFailure, "D2XX will not work: 1 problem", "architecture: an arm64 Mach-O library"},
      {"the bundled version's library of 3 bytes",
       [&] {
         InstallAll();
         WriteFile(l.versioned_library, "abc");
       },
       kExitFailure, "D2XX will not work: 1 problem",
       "architecture: not a library: too short for any header (same cause as files)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    c.plant();
    EXPECT_EQ(Run({"status"}), c.status) << err.str();
    const int doctor = Run({"doctor"});
    EXPECT_EQ(doctor, c.status) << out.str();
    const std::string text = out.str();
    EXPECT_TRUE(text.ends_with(std::string(c.verdict) + "\n")) << text;
    EXPECT_TRUE(Contains(text, c.finding)) << text;
    EXPECT_TRUE(Contains(text, c.also)) << text;
  }
}

// --list-checks in each format: every check of the table, in run order.
TEST_F(CliTest, DoctorListsItsChecksInRunOrder) {
  ASSERT_EQ(Run({"doctor", "--list-checks"}), kExitOk) << err.str();
  std::istringstream lines(out.str());
  std::string line;
  // loader and udev are checks of FTDI's Linux layout only; this layout is
  // the Mac's.
  const std::vector<CheckPlace> places = DoctorChecksFor(LayoutKind::kMacos);
  ASSERT_EQ(places.size(), kDoctorChecks.size() - 2);
  for (const CheckPlace& place : places) {
    ASSERT_TRUE(std::getline(lines, line)) << place.id;
    EXPECT_TRUE(line.starts_with(std::string(place.id) + " ")) << line;
    EXPECT_TRUE(Contains(line, std::string(place.description))) << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
  EXPECT_TRUE(Contains(out.str(), "  FTDI's devices on the USB bus")) << out.str();
  EXPECT_TRUE(Contains(out.str(), "the devices D2XX itself lists (needs load, devices)\n"))
      << out.str();

  ASSERT_EQ(Run({"doctor", "--list-checks", "--json"}), kExitOk) << err.str();
  const json list = json::parse(out.str());
  ASSERT_EQ(list["checks"].size(), places.size());
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(list["checks"][i]["id"], places[i].id);
  }
  EXPECT_EQ(list["checks"][3]["id"], "glibc");
  EXPECT_EQ(list["checks"][4]["needs"], json({"architecture", "glibc"}));

  ASSERT_EQ(Run({"doctor", "--report", "--list-checks"}), kExitOk) << err.str();
  EXPECT_TRUE(Contains(out.str(), "| vcp-dext | whether FTDI's serial driver extension"))
      << out.str();

  EXPECT_EQ(Run({"doctor", "--list-checks", "files"}), kExitUsage);
  EXPECT_TRUE(err.str().starts_with("kravo-drivers: doctor: --list-checks takes no CHECK\n"))
      << err.str();
}

// CHECK ids: those checks and the ones they need, marked as needed, in every
// format; an unknown id is a usage error that names every valid one.
TEST_F(CliTest, DoctorRunsTheNamedChecksAndWhatTheyNeed) {
  InstallAll();
  ASSERT_EQ(Run({"doctor", "load"}), kExitOk) << out.str() << err.str();
  std::istringstream lines(out.str());
  std::string line;
  std::vector<std::string> firsts;
  while (std::getline(lines, line)) firsts.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(firsts, (std::vector<std::string>{
                        "[ ok ] files (needed by load)", "[ ok ] architecture (needed by load)",
                        "[ ok ] glibc (needed by load)", "[ ok ] load", "D2XX should work"}))
      << out.str();

  ASSERT_EQ(Run({"doctor", "--json", "environment", "load"}), kExitOk) << err.str();
  const json report = json::parse(out.str());
  ASSERT_EQ(report["checks"].size(), 5U) << out.str();
  EXPECT_EQ(report["checks"][0]["id"], "files");
  EXPECT_EQ(report["checks"][0]["needed_by"], json({"load"}));
  EXPECT_EQ(report["checks"][2]["id"], "glibc");
  EXPECT_EQ(report["checks"][2]["needed_by"], json({"load"}));
  EXPECT_EQ(report["checks"][3]["id"], "load");
  EXPECT_FALSE(report["checks"][3].contains("needed_by"));
  EXPECT_EQ(report["checks"][4]["id"], "environment");

  ASSERT_EQ(Run({"doctor", "architecture", "--report"}), kExitOk) << err.str();
  EXPECT_TRUE(Contains(out.str(), "| `files (needed by architecture)` | ok |")) << out.str();
  EXPECT_TRUE(Contains(out.str(), "\n### `architecture`: ok\n")) << out.str();

  EXPECT_EQ(Run({"doctor", "files", "no-such-check"}), kExitUsage);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(err.str().starts_with(
      "kravo-drivers: doctor: unknown check 'no-such-check'; the checks are: files link "
      "architecture glibc load library-version permissions quarantine devices d2xx-devices payload "
      "app-payload other-copies vcp-dext accessory-approval environment app-architecture "
      "app-library-reference app-library-validation app-sandbox\nusage: "))
      << err.str();
  EXPECT_EQ(Run({"doctor", "app-library-reference"}), kExitUsage);
  EXPECT_TRUE(Contains(err.str(), "the check app-library-reference needs --app PATH")) << err.str();
}

}  // namespace
}  // namespace kravo
