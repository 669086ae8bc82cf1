#include "cli/cli.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/doctor.h"
#include "core/install_script.h"
#include "core/probe.h"
#include "core/sha256.h"
#include "doctor/doctor.h"
#include "platform/host.h"
#include "platform/unprivileged.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::InstallPayload;
using test_support::ListTree;
using test_support::MakeDirs;
using test_support::MakeSymlink;
using test_support::Payload;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::Snapshot;
using test_support::TempDir;
using test_support::WriteFile;

class CliTest : public ::testing::Test {
 protected:
  int Run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return RunCli(args, context, out, err);
  }

  // Run with the command's output going to `stream` instead of `out`.
  int RunTo(const std::vector<std::string>& args, std::ostream& stream) {
    out.str("");
    err.str("");
    return RunCli(args, context, stream, err);
  }

  void InstallAll() const { InstallPayload(layout()); }

  // A complete install of another version: its library behind the link
  // (`link_text`, by default its name in the same directory) and old headers.
  void InstallVersion(const std::string& version, const std::string& link_text = "") {
    const std::string name = "libftd2xx." + version + ".dylib";
    WriteFile(layout().library_dir + "/" + name, version);
    GiveToNobody(layout().library_dir + "/" + name);
    MakeSymlink(link_text.empty() ? name : link_text, layout().library_link);
    WriteFile(layout().header, "old header");
    WriteFile(layout().types_header, "old types");
  }

  // An older install: a 1.4.27 library behind the link and old headers.
  void InstallOlder() { InstallVersion("1.4.27"); }

  // Whether the bundled version is in place as the install script lays it.
  void ExpectBundledInstall() const {
    EXPECT_EQ(test_support::LinkText(layout().library_link), layout().versioned_library);
    EXPECT_EQ(ReadFile(layout().versioned_library), Payload("libftd2xx.1.4.30.dylib"));
    EXPECT_EQ(ReadFile(layout().header), Payload("ftd2xx.h"));
    EXPECT_EQ(ReadFile(layout().types_header), Payload("WinTypes.h"));
  }

  const DriverLayout& layout() const { return context.layout; }

  // What `status` adds to a library that loads: as root the check runs as
  // nobody for root's own copy of the bundled library, which nobody must be
  // able to reach.
  // As root, another version's library is a user's file, as a package
  // manager leaves it, so that its code is run (as that user): root's own
  // copy of a library the app does not carry is never run.
  static void GiveToNobody(const std::string& path) {
    if (geteuid() != 0) return;
    const auto nobody = platform::NobodyIdentity().value();
    ASSERT_EQ(lchown(path.c_str(), nobody.uid, nobody.gid), 0) << path;
  }

  static std::string LoadCheckedAs() {
    if (geteuid() != 0) return "";
    return " (checked as " + platform::NobodyIdentity().value().name + ")";
  }

  TempDir dir;
  bool reachable = [this] {
    fs::permissions(dir.path(), fs::perms(0755));
    return true;
  }();
  std::string root = dir / "root";
  CliContext context = {
      .layout = DriverLayoutUnder(root),
      .resources_dir = test_support::MakeBundleResources(dir / "KRAVO USB drivers.app"),
      .runner = test_support::kStandinRunner,
      .privilege = Privilege::kAskAdministrator,
      .query = test_support::ReachableQueryRunner(),
  };
  std::ostringstream out;
  std::ostringstream err;
};

const std::vector<std::string> kInstalledTree = {
    "usr/local/include", "usr/local/include/WinTypes.h",         "usr/local/include/ftd2xx.h",
    "usr/local/lib",     "usr/local/lib/libftd2xx.1.4.30.dylib", "usr/local/lib/libftd2xx.dylib"};

std::vector<std::string> UnderUsrLocal(const std::string& root) {
  const std::vector<std::string> all = ListTree(root);
  std::vector<std::string> entries;
  std::copy_if(all.begin(), all.end(), std::back_inserter(entries),
               [](const std::string& entry) { return entry.starts_with("usr/local/"); });
  return entries;
}

// Each state with what status prints, its one-line reason on stderr and its
// exit status: 0 only for the bundled version intact (or a newer one that
// loads).
TEST_F(CliTest, StatusInEachProbeState) {
  const DriverLayout& l = layout();
  const std::string link_to_library = "link -> " + l.versioned_library;
  const std::string incomplete = "the drivers are incomplete: ";
  const struct {
    const char* name;
    std::function<void()> make;
    std::array<std::string, 4> kinds;  // link, versioned library, header, types header
    bool present;
    const char* version;
    bool loads;
    const char* intact;   // the "intact:" line, "" for none
    std::string problem;  // the reason on stderr, "" for none
    int exit;
  } cases[] = {
      {"nothing installed",
       [] {},
       {"nothing", "nothing", "nothing", "nothing"},
       false,
       "",
       false,
       "",
       "the drivers are not installed",
       kExitFailure},
      {"complete install",
       [&] { InstallAll(); },
       {link_to_library, "file", "file", "file"},
       true,
       "1.4.30",
       true,
       "yes",
       "",
       kExitOk},
      {"versioned library and headers, no link",
       [&] {
         InstallAll();
         fs::remove(l.library_link);
       },
       {"nothing", "file", "file", "file"},
       true,
       "",
       false,
       "",
       incomplete + l.library_link + " is missing",
       kExitFailure},
      {"dangling link",
       [&] {
         InstallAll();
         fs::remove(l.versioned_library);
       },
       {link_to_library, "nothing", "file", "file"},
       false,
       "",
       false,
       "",
       incomplete + l.versioned_library + " is missing",
       kExitFailure},
      {"one header missing",
       [&] {
         InstallAll();
         fs::remove(l.types_header);
       },
       {link_to_library, "file", "file", "nothing"},
       false,
       "1.4.30",
       true,
       "",
       incomplete + l.types_header + " is missing",
       kExitFailure},
      {"regular file at the link path",
       [&] {
         InstallAll();
         fs::remove(l.library_link);
         fs::copy_file(l.versioned_library, l.library_link);
       },
       {"file", "file", "file", "file"},
       true,
       "",
       true,
       "",
       incomplete + l.library_link + " is a file, not a link",
       kExitFailure},
      {"directory at a header path",
       [&] {
         InstallAll();
         fs::remove(l.header);
         MakeDirs(l.header);
       },
       {link_to_library, "file", "directory", "file"},
       false,
       "1.4.30",
       true,
       "",
       incomplete + l.header + " is a directory, not the installed file",
       kExitFailure},
      // Present and loading, but not the bundled bytes: not in place.
      {"the bundled version with a changed header",
       [&] {
         InstallAll();
         WriteFile(l.types_header, "changed");
       },
       {link_to_library, "file", "file", "file"},
       true,
       "1.4.30",
       true,
       "no",
       "1.4.30 is not intact: " + l.types_header + " is not the bundled file",
       kExitFailure},
      {"the bundled version's library empty",
       [&] {
         InstallAll();
         WriteFile(l.versioned_library, "");
         GiveToNobody(l.versioned_library);
       },
       {link_to_library, "file", "file", "file"},
       true,
       "1.4.30",
       false,
       "no",
       "1.4.30 is not intact: " + l.versioned_library + " is not the bundled file",
       kExitFailure},
      {"an older version",
       [&] { InstallVersion("1.4.24"); },
       {"link -> libftd2xx.1.4.24.dylib", "nothing", "file", "file"},
       true,
       "1.4.24",
       false,
       "",
       "1.4.24 is older than the bundled 1.4.30",
       kExitFailure},
      {"library directory that cannot be examined",
       [&] {
         InstallAll();
         fs::remove_all(l.library_dir);
         MakeSymlink(l.library_dir, l.library_dir);  // a loop
       },
       {"unknown (Too many levels of symbolic links)",
        "unknown (Too many levels of symbolic links)", "file", "file"},
       false,
       "",
       false,
       "",
       "cannot read " + l.library_dir + ": Too many levels of symbolic links",
       kExitTrouble},
  };
  const char* keys[] = {"library_link", "versioned_library", "header", "types_header"};
  const std::string DriverLayout::*paths[] = {&DriverLayout::library_link,
                                              &DriverLayout::versioned_library,
                                              &DriverLayout::header, &DriverLayout::types_header};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    c.make();
    EXPECT_EQ(Run({"status"}), c.exit);
    std::string text;
    for (size_t i = 0; i < 4; ++i) text += l.*paths[i] + ": " + c.kinds[i] + "\n";
    text += std::string("present: ") + (c.present ? "yes" : "no") + "\n";
    text += std::string("version: ") + (*c.version ? c.version : "(none)") + "\n";
    text += "bundled version: 1.4.30\n";
    // Where there is nothing to load no one is asked.
    std::error_code ignored;  // a loop of links names nothing to load
    text += std::string("loads: ") + (c.loads ? "yes" : "no") +
            (fs::exists(fs::status(l.library_link, ignored)) ? LoadCheckedAs() : "") + "\n";
    if (*c.intact) text += std::string("intact: ") + c.intact + "\n";
    EXPECT_EQ(out.str(), text);
    EXPECT_EQ(err.str(), c.problem.empty() ? "" : "kravo-drivers: status: " + c.problem + "\n");

    EXPECT_EQ(Run({"status", "--json"}), c.exit);
    const json status = json::parse(out.str());
    EXPECT_EQ(status["present"], c.present);
    EXPECT_EQ(status["version"], c.version);
    EXPECT_EQ(status["bundled_version"], "1.4.30");
    EXPECT_EQ(status["loads"], c.loads);
    EXPECT_EQ(status["intact"], *c.intact ? json(std::string(c.intact) == "yes") : json(nullptr));
    EXPECT_EQ(status["problem"], c.problem.empty() ? json(nullptr) : json(c.problem));
    ASSERT_EQ(status["paths"].size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      const json& entry = status["paths"][keys[i]];
      EXPECT_EQ(entry["path"], l.*paths[i]);
      const std::string kind = c.kinds[i].substr(0, c.kinds[i].find(' '));
      EXPECT_EQ(entry["kind"], kind) << keys[i];
      if (kind == "link") {
        EXPECT_EQ(entry["target"], c.kinds[i].substr(8));
      } else {
        EXPECT_TRUE(entry["target"].is_null()) << keys[i];
      }
    }
  }
}

// A build that carries the stand-in says so in status and doctor, and says
// when the installed library is that stand-in; an FTDI build says neither.
TEST_F(CliTest, AStandinBuildSaysWhatItCarries) {
  const PayloadOrigin standin = {PayloadKind::kStandin,
                                 Sha256Hex(Payload("libftd2xx.1.4.30.dylib"))};
  const std::string payload_line = "payload: " + std::string(kStandinPayloadNotice) + "\n";
  const std::string installed_line =
      "installed library: " + std::string(kInstalledStandinNotice) + "\n";
  const struct {
    const char* name;
    PayloadOrigin origin;
    std::function<void()> make;
    std::string text_tail;  // what status prints after its loads: line
    const char* json_payload;
    CheckStatus doctor_status;
  } cases[] = {
      {"stand-in build, stand-in installed", standin, [&] { InstallAll(); },
       "intact: yes\n" + payload_line + installed_line, "stand-in", CheckStatus::kWarn},
      {"stand-in build, another library installed", standin,
       [&] {
         InstallAll();
         fs::remove(layout().versioned_library);
         WriteFile(layout().versioned_library, "another library");
       },
       "intact: no\n" + payload_line, "stand-in", CheckStatus::kWarn},
      {"stand-in build, nothing installed", standin, [] {}, payload_line, "stand-in",
       CheckStatus::kWarn},
      {"FTDI build, stand-in installed",
       {},
       [&] { InstallAll(); },
       "intact: yes\n",
       "ftdi",
       CheckStatus::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    c.make();
    context.payload = c.origin;

    (void)Run({"status"});
    const std::string text = out.str();
    const size_t loads_end = text.find('\n', text.find("\nloads: ") + 1);
    ASSERT_NE(loads_end, std::string::npos) << text;
    EXPECT_EQ(text.substr(loads_end + 1), c.text_tail);

    (void)Run({"status", "--json"});
    EXPECT_EQ(json::parse(out.str())["payload"], c.json_payload);

    (void)Run({"doctor", "--json"});
    const json checks = json::parse(out.str())["checks"];
    const json& payload = checks[9];  // after d2xx-devices, before other-copies
    ASSERT_EQ(payload["id"], "payload");
    EXPECT_EQ(payload["status"], CheckStatusName(c.doctor_status));
    EXPECT_EQ(payload["details"]["payload"], c.json_payload);
    const bool says_installed =
        payload["summary"].get<std::string>().find(kInstalledStandinNotice) != std::string::npos;
    EXPECT_EQ(says_installed, c.text_tail.find(installed_line) != std::string::npos);

    (void)Run({"--version"});
    const bool standin_build = c.origin.kind == PayloadKind::kStandin;
    EXPECT_EQ(out.str(), "kravo-drivers 1.0.0\nbundled drivers: libftd2xx 1.4.30" +
                             (standin_build ? "; " + std::string(kStandinPayloadNotice) : "") +
                             "\n");
  }
}

TEST_F(CliTest, StatusJsonCarriesAnyBytesInPathsOnOneLine) {
  context.layout = DriverLayoutUnder(dir / "say \"hi\" \\ to\na\tnew line");
  MakeSymlink("lib\xff\xfe.dylib", layout().library_link);
  WriteFile(layout().header, "");

  EXPECT_EQ(Run({"status", "--json"}), kExitFailure);
  ASSERT_EQ(out.str().find('\n'), out.str().size() - 1) << out.str();
  const json status = json::parse(out.str());
  EXPECT_EQ(status["paths"]["header"]["path"], layout().header);
  EXPECT_EQ(status["paths"]["header"]["kind"], "file");
  EXPECT_EQ(status["paths"]["library_link"]["kind"], "link");
  EXPECT_EQ(status["paths"]["library_link"]["target"], "lib\uFFFD\uFFFD.dylib");
}

TEST_F(CliTest, UsageErrorsNameTheProblemAndChangeNothing) {
  ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  InstallOlder();  // so that a stray install --force or uninstall would show
  const std::vector<std::string> before = Snapshot(root);
  ASSERT_EQ(Run({"--help"}), kExitOk);
  const std::string usage = out.str().substr(0, out.str().find("\n\n") + 1);
  EXPECT_TRUE(usage.starts_with("usage: kravo-drivers status [--json]\n")) << usage;

  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"Status"},
      {"remove"},
      {"--json"},
      {"--force", "install"},
      {"--help", "status", "install"},
      {"-V", "status"},
      {"version", "--force"},
      {"help", "Status"},
      {"help", "status", "install"},
      {"status", "--xml"},
      {"status", "-"},
      {"status", "--json", "--json"},
      {"status", "--force"},
      {"install", "-f"},
      {"install", "--json"},
      {"install", "--force", "--force"},
      {"install", "--force", "now"},
      {"uninstall", "--force"},
      {"uninstall", "all"},
      {"install\n--force"},
      {"Doctor"},
      {"doctor", "--force"},
      {"doctor", "--json", "--json"},
      {"doctor", "json"},
      {"doctor", "--json=yes"},
      {"doctor", "--json", "--report"},
      {"doctor", "--report", "--json"},
      {"doctor", "--report", "--report"},
      {"doctor", "--app"},
      {"doctor", "--app", ""},
      {"doctor", "--app="},
      {"doctor", "--app", "a", "--app", "b"},
      // A file that is no macOS program, and one that is too short for one.
      {"doctor", "--app", "/bin/sh"},
      {"doctor", "--app", "/dev/null"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(Run(args), kExitUsage);
    EXPECT_EQ(out.str(), "");
    const std::string message = err.str();
    const size_t line_end = message.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    EXPECT_TRUE(message.starts_with("kravo-drivers: ")) << message;
    EXPECT_EQ(message.substr(line_end + 1), usage);
  }
  EXPECT_EQ(Snapshot(root), before);
}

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

// The query command that root's unprivileged child runs loads a library:
// never as root, and never shown in the usage.
TEST_F(CliTest, TheHiddenQueryNeverRunsAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (CI runs as root)";
  ASSERT_EQ(Run({"--help"}), kExitOk);
  EXPECT_EQ(out.str().find(kQueryCommand), std::string::npos) << out.str();
  InstallAll();
  EXPECT_EQ(Run({kQueryCommand, "2", "load", layout().library_link}), 1);
  EXPECT_EQ(err.str(), "kravo-drivers: __query never runs as root\n");
  EXPECT_EQ(out.str(), "");
}

// What each command prints and its exit status, down to output that cannot
// be written: /dev/full refuses every write with ENOSPC.
TEST_F(CliTest, ExitStatusesAndMessages) {
  const std::string usage =
      "usage: kravo-drivers status [--json]\n"
      "       kravo-drivers install [--force]\n"
      "       kravo-drivers uninstall\n"
      "       kravo-drivers doctor [--json | --report] [--app PATH]\n"
      "       kravo-drivers help [COMMAND]\n"
      "       kravo-drivers version\n";
  const std::string versions = "kravo-drivers 1.0.0\nbundled drivers: libftd2xx 1.4.30\n";
  const std::string write_error = "kravo-drivers: write error: No space left on device\n";
  const auto nothing = [] {};
  const auto bundled = [this] { InstallAll(); };
  const struct {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> args;
    bool to_dev_full;
    int exit;
    std::string out_start;  // what the output starts with
    std::string contains;   // and holds further on
    std::string err;
  } cases[] = {
      {"--version", nothing, {"--version"}, false, kExitOk, versions, "", ""},
      {"-V", nothing, {"-V"}, false, kExitOk, versions, "", ""},
      {"version", nothing, {"version"}, false, kExitOk, versions, "", ""},
      {"help",
       nothing,
       {"help"},
       false,
       kExitOk,
       usage + "\n",
       "\n  3  a path cannot be examined",
       ""},
      {"--help", nothing, {"--help"}, false, kExitOk, usage + "\n", "\n  doctor     check why", ""},
      {"-h",
       nothing,
       {"-h"},
       false,
       kExitOk,
       usage + "\n",
       "\n  -h, --help     this help; after a command, that command's help\n"
       "  -V, --version  ",
       ""},
      {"an unknown command",
       nothing,
       {"instal"},
       false,
       kExitUsage,
       "",
       "",
       "kravo-drivers: unknown command 'instal'\n" + usage},
      {"options that exclude each other",
       nothing,
       {"doctor", "--report", "--json"},
       false,
       kExitUsage,
       "",
       "",
       "kravo-drivers: doctor: --json and --report exclude each other\n" + usage},
      {"help status",
       nothing,
       {"help", "status"},
       false,
       kExitOk,
       "usage: kravo-drivers status [--json]\n\n",
       "\n  3  a path cannot be examined, or the output could not be written\n",
       ""},
      {"status --help",
       nothing,
       {"status", "--json", "--help"},
       false,
       kExitOk,
       "usage: kravo-drivers status [--json]\n\n",
       "\n  0  the bundled version is installed and intact, or a newer one whose library\n"
       "     loads (or whose load could not be checked)\n"
       "  1  it is not: missing, incomplete, not intact, older, or a newer one that\n"
       "     does not load; the reason is one line on stderr\n",
       ""},
      {"--help install",
       nothing,
       {"--help", "install"},
       false,
       kExitOk,
       "usage: kravo-drivers install [--force]\n\n",
       "\n  --force     install even when",
       ""},
      {"doctor -h",
       nothing,
       {"doctor", "-h"},
       false,
       kExitOk,
       "usage: kravo-drivers doctor [--json | --report] [--app PATH]\n\n",
       "\n  --app PATH  also check",
       ""},
      {"status, nothing installed",
       nothing,
       {"status"},
       false,
       kExitFailure,
       "",
       "",
       "kravo-drivers: status: the drivers are not installed\n"},
      {"status, the bundled version", bundled, {"status"}, false, kExitOk, "", "", ""},
      {"status, an older version",
       [this] { InstallVersion("1.4.4"); },
       {"status", "--json"},
       false,
       kExitFailure,
       "{\"present\":true,\"version\":\"1.4.4\",\"bundled_version\":\"1.4.30\",",
       "",
       "kravo-drivers: status: 1.4.4 is older than the bundled 1.4.30\n"},
      {"status, a newer version that loads",
       [this] {
         InstallVersion("1.10.0");
         WriteFile(layout().library_dir + "/libftd2xx.1.10.0.dylib",
                   Payload("libftd2xx.1.4.30.dylib"));
       },
       {"status"},
       false,
       kExitOk,
       "",
       "\nversion: 1.10.0\nbundled version: 1.4.30\n",
       ""},
      {"status, a newer version that does not load",
       [this] { InstallVersion("1.10.0"); },
       {"status"},
       false,
       kExitFailure,
       "",
       "\nversion: 1.10.0\nbundled version: 1.4.30\n",
       "kravo-drivers: status: 1.10.0, newer than the bundled 1.4.30, does not load" +
           LoadCheckedAs() + "\n"},
      {"status, a link out of the library folder",
       [this] {
         InstallAll();
         WriteFile(root + "/opt/libftd2xx.1.4.30.dylib", "elsewhere");
         fs::remove(layout().library_link);
         MakeSymlink(root + "/opt/libftd2xx.1.4.30.dylib", layout().library_link);
       },
       {"status"},
       false,
       kExitFailure,
       "",
       "",
       "kravo-drivers: status: the drivers are incomplete: " + root +
           "/usr/local/lib/libftd2xx.dylib -> " + root +
           "/opt/libftd2xx.1.4.30.dylib names a library outside " + root + "/usr/local/lib\n"},
      {"status to /dev/full", bundled, {"status"}, true, kExitTrouble, "", "", write_error},
      {"status --json to /dev/full, nothing installed",
       nothing,
       {"status", "--json"},
       true,
       kExitTrouble,
       "",
       "",
       "kravo-drivers: status: the drivers are not installed\n" + write_error},
      {"--version to /dev/full", nothing, {"--version"}, true, kExitTrouble, "", "", write_error},
      {"help to /dev/full", nothing, {"help", "doctor"}, true, kExitTrouble, "", "", write_error},
      {"install to /dev/full, nothing to do",
       bundled,
       {"install"},
       true,
       kExitTrouble,
       "",
       "",
       write_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    c.make();
    std::ofstream dev_full;
    if (c.to_dev_full) {
      dev_full.open("/dev/full");
      ASSERT_TRUE(dev_full.is_open());
    }
    EXPECT_EQ(c.to_dev_full ? RunTo(c.args, dev_full) : Run(c.args), c.exit);
    EXPECT_TRUE(out.str().starts_with(c.out_start)) << out.str();
    EXPECT_NE(out.str().find(c.contains, c.out_start.size()), std::string::npos) << out.str();
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST_F(CliTest, InstallAsRootRunsTheScriptWithoutAPrompt) {
  ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");  // a prompt would refuse
  context.privilege = Privilege::kAlreadyRoot;
  context.runner = dir / "no-runner";
  EXPECT_EQ(Run({"install"}), kExitOk) << err.str();
  EXPECT_EQ(out.str(), "installed 1.4.30\n");
  EXPECT_EQ(UnderUsrLocal(root), kInstalledTree);
  EXPECT_EQ(ReadFile(layout().header), Payload("ftd2xx.h"));
}

// What install finds decides whether it installs, and it says what it did.
// Versions compare as numbers: 1.4.4 is older than 1.4.30, 1.10.0 newer.
// Where nothing is to be done the prompt would refuse, so a stray run shows.
TEST_F(CliTest, InstallDecidesByWhatItFinds) {
  const DriverLayout& l = layout();
  const std::string cancelled =
      "execution error: User canceled. (-128)\n"
      "kravo-drivers: cancelled at the administrator prompt; nothing was installed\n";
  const struct {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> args;
    const char* prompt;  // stands in for the administrator prompt
    int exit;
    std::string out;
    std::string err_end;  // what the error output ends with
    bool installs;        // the bundled version is in place afterwards; else nothing changed
  } cases[] = {
      {"nothing there", [] {}, {"install"}, "/bin/true", kExitOk, "installed 1.4.30\n", "", true},
      {"an older version",
       [this] { InstallVersion("1.4.4"); },
       {"install"},
       "/bin/true",
       kExitOk,
       "replaced 1.4.4 with 1.4.30\n",
       "",
       true},
      {"a link whose name gives no version",
       [this] { InstallVersion("beta"); },
       {"install"},
       "/bin/true",
       kExitOk,
       "replaced beta with 1.4.30\n",
       "",
       true},
      {"a dangling link beside the bundled library",
       [&] {
         InstallAll();
         fs::remove(l.library_link);
         MakeSymlink("libftd2xx.1.4.24.dylib", l.library_link);
       },
       {"install"},
       "/bin/true",
       kExitOk,
       "installed 1.4.30\n",
       "",
       true},
      {"a link out of the library folder",
       [&] {
         InstallAll();
         WriteFile(root + "/opt/libftd2xx.1.4.30.dylib", "elsewhere");
         fs::remove(l.library_link);
         MakeSymlink(root + "/opt/libftd2xx.1.4.30.dylib", l.library_link);
       },
       {"install"},
       "/bin/true",
       kExitOk,
       "installed 1.4.30\n",
       "",
       true},
      {"a regular file at the link's name",
       [&] {
         InstallAll();
         fs::remove(l.library_link);
         fs::copy_file(l.versioned_library, l.library_link);
       },
       {"install"},
       "/bin/true",
       kExitOk,
       "installed 1.4.30\n",
       "",
       true},
      {"the same version",
       [this] { InstallAll(); },
       {"install"},
       "/bin/false",
       kExitOk,
       "1.4.30 already present; nothing done\n",
       "",
       false},
      // The bundled version, but not its bytes: repaired without --force.
      {"the bundled version with a garbage library",
       [&] {
         InstallAll();
         WriteFile(l.versioned_library, "garbage");
       },
       {"install"},
       "/bin/true",
       kExitOk,
       "repaired 1.4.30\n",
       "",
       true},
      {"the bundled version with a header changed",
       [&] {
         InstallAll();
         WriteFile(l.header, "changed");
       },
       {"install"},
       "/bin/true",
       kExitOk,
       "repaired 1.4.30\n",
       "",
       true},
      {"a newer version",
       [this] { InstallVersion("1.10.0"); },
       {"install"},
       "/bin/false",
       kExitOk,
       "1.10.0 already present, newer than the bundled 1.4.30; nothing done\n",
       "",
       false},
      {"--force over a newer version",
       [this] { InstallVersion("1.10.0"); },
       {"install", "--force"},
       "/bin/true",
       kExitOk,
       "replaced 1.10.0 with 1.4.30\n",
       "",
       true},
      {"--force over the same version",
       [this] { InstallAll(); },
       {"install", "--force"},
       "/bin/true",
       kExitOk,
       "installed 1.4.30\n",
       "",
       true},
      {"a cancelled prompt over an older version",
       [this] { InstallVersion("1.4.4"); },
       {"install"},
       "/bin/false",
       kExitFailure,
       "",
       cancelled,
       false},
      {"a cancelled prompt, nothing there",
       [] {},
       {"install"},
       "/bin/false",
       kExitFailure,
       "",
       cancelled,
       false},
      // A failed script is not a cancel, though the runner fails either way.
      {"a script that fails after the prompt",
       [&] {
         MakeDirs(l.prefix_dir);
         MakeSymlink("/tmp", l.library_dir);  // the script refuses a lib that is a link
       },
       {"install"},
       "/bin/true",
       kExitFailure,
       "",
       "kravo-drivers: install failed: the install script did not complete (exit status 1)\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    c.make();
    const std::vector<std::string> before = Snapshot(root);
    ScopedEnv prompt("OSASCRIPT_PROMPT", c.prompt);

    EXPECT_EQ(Run(c.args), c.exit) << err.str();
    EXPECT_EQ(out.str(), c.out);
    EXPECT_TRUE(err.str().ends_with(c.err_end)) << err.str();
    if (c.err_end.empty()) {
      EXPECT_EQ(err.str(), "");
    }
    EXPECT_EQ(err.str().find("cancelled") != std::string::npos, c.err_end == cancelled)
        << err.str();
    if (c.installs) {
      ExpectBundledInstall();
      EXPECT_EQ(Run({"status"}), kExitOk) << out.str();
    } else {
      EXPECT_EQ(Snapshot(root), before);
    }
  }
}

// The bundled install reached through a linked library folder: the install
// writes only into real directories, so status, install and the doctor all
// say the drivers are not in place, and why.
TEST_F(CliTest, LinkedLibraryFolderIsNotInPlace) {
  const DriverLayout& l = layout();
  InstallAll();
  const std::string real = root + "/opt/lib";
  MakeDirs(root + "/opt");
  fs::rename(l.library_dir, real);
  MakeSymlink(real, l.library_dir);
  const std::string problem = l.library_dir + " is a link (to " + real + "), not a real directory";
  const std::vector<std::string> before = Snapshot(root);

  EXPECT_EQ(Run({"status"}), kExitFailure);
  EXPECT_EQ(err.str(), "kravo-drivers: status: the drivers are incomplete: " + problem + "\n");
  EXPECT_EQ(Run({"status", "--json"}), kExitFailure);
  EXPECT_EQ(nlohmann::json::parse(out.str())["problem"], "the drivers are incomplete: " + problem);

  ScopedEnv prompt("OSASCRIPT_PROMPT", "/bin/true");
  EXPECT_EQ(Run({"install"}), kExitFailure);
  EXPECT_EQ(out.str(), "");
  // The install script's own guard refuses it, after the prompt.
  EXPECT_EQ(err.str(), "kravo: " + l.library_dir +
                           " is not a real directory; nothing was installed\n"
                           "execution error: The command exited with a non-zero status. (1)\n"
                           "kravo-drivers: install failed: the install script did not complete "
                           "(exit status 1)\n");

  EXPECT_EQ(Run({"doctor"}), kExitFailure);
  EXPECT_NE(out.str().find("[FAIL] permissions: the install refuses: " + problem),
            std::string::npos)
      << out.str();
  EXPECT_EQ(Snapshot(root), before);
}

TEST_F(CliTest, InstallWithoutAUsablePayloadRunsNothing) {
  context.privilege = Privilege::kAlreadyRoot;  // anything run would create the directories
  const std::string missing_header = context.resources_dir + "/d2xx/ftd2xx.h";
  const std::string linked_resources = test_support::MakeBundleResources(dir / "Linked.app");
  const std::string linked_types_header = linked_resources + "/d2xx/WinTypes.h";
  const struct {
    const char* name;
    std::string resources_dir;
    std::string error;
  } cases[] = {
      {"not in a bundle", "",
       "kravo-drivers: install: not running from the app bundle, no payload to install\n"},
      {"control character in the app's path", dir / "Line\nBreak.app/Contents/Resources",
       "kravo-drivers: install: invalid characters in the app's path: " + dir.path() +
           "/Line\\x0aBreak.app/Contents/Resources\n"},
      {"DEL in the app's path", dir / "Del\x7f.app/Contents/Resources",
       "kravo-drivers: install: invalid characters in the app's path: " + dir.path() +
           "/Del\\x7f.app/Contents/Resources\n"},
      {"C1 in the app's path", dir / "Csi\xc2\x9bJ.app/Contents/Resources",
       "kravo-drivers: install: invalid characters in the app's path: " + dir.path() +
           "/Csi\\xc2\\x9bJ.app/Contents/Resources\n"},
      {"payload file missing", context.resources_dir,
       "kravo-drivers: install: payload file missing: " + missing_header + "\n"},
      {"payload entry that is a link", linked_resources,
       "kravo-drivers: install: payload entry is not a regular file: " + linked_types_header +
           "\n"},
  };
  fs::remove(missing_header);
  fs::rename(linked_types_header, dir / "elsewhere.h");
  MakeSymlink(dir / "elsewhere.h", linked_types_header);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context.resources_dir = c.resources_dir;
    EXPECT_EQ(Run({"install", "--force"}), kExitFailure);
    EXPECT_EQ(err.str(), c.error);
    EXPECT_EQ(ListTree(root), std::vector<std::string>{});
  }
}

// The script's own outcome decides, even when an older install still counts
// as present afterwards.
TEST_F(CliTest, InstallFailsWhenTheScriptFailsThoughOldFilesArePresent) {
  context.privilege = Privilege::kAlreadyRoot;
  InstallOlder();
  WriteFile(layout().versioned_library, "old library");
  fs::remove(layout().library_link);
  MakeDirs(layout().library_link);  // the link step cannot replace a directory
  ASSERT_TRUE(CheckDriverFiles(layout()));

  EXPECT_EQ(Run({"install", "--force"}), kExitFailure);
  EXPECT_EQ(out.str(), "");
  // mv's own complaint, passed on, comes first.
  EXPECT_LT(err.str().find("mv: "), err.str().find("kravo-drivers: ")) << err.str();
  EXPECT_TRUE(err.str().ends_with(
      "\nkravo-drivers: install failed: the install script did not complete (exit status 1)\n"))
      << err.str();
  EXPECT_TRUE(CheckDriverFiles(layout()));
}

// A runner that reports success without running anything: an older install
// still there is not the bundled version, though it counts as present.
TEST_F(CliTest, InstallChecksThatTheBundledVersionIsInPlaceAfterwards) {
  context.runner = dir / "runner";
  WriteFile(context.runner, "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(context.runner.c_str(), 0755), 0);
  InstallOlder();
  ASSERT_TRUE(CheckDriverFiles(layout()));

  EXPECT_EQ(Run({"install"}), kExitFailure);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "kravo-drivers: install failed: 1.4.30 is not in place afterwards\n");
}

// The runner starts with an environment of the program's own making, never
// the caller's: on a Mac, root's /bin/sh is bash, which imports SHELLOPTS and
// PS4 (a trace that runs a command), BASH_ENV and exported functions even as
// root. A recording runner writes down what it got, from the window's path
// and from install and uninstall.
TEST_F(CliTest, TheRunnerGetsTheFixedEnvironmentOnly) {
  context.runner = dir / "runner";
  fs::copy_file(KRAVO_ENVIRONMENT_RECORDER, context.runner);
  const ScopedEnv hostile[] = {
      {"SHELLOPTS", "xtrace"},
      {"PS4", "$(/usr/bin/touch " + dir / "traced" + ")"},
      {"BASH_ENV", dir / "bash_env"},
      {"ENV", dir / "env"},
      {"PATH", dir / "bin" + ":/usr/bin:/bin"},
      {"BASH_FUNC_x%%", "() { /usr/bin/touch " + dir / "traced" + "; }"},
      {"DYLD_INSERT_LIBRARIES", dir / "inserted.dylib"},
      {"OSASCRIPT_PROMPT", "/usr/bin/true"},
  };
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  std::vector<std::string> fixed = {
      "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
      "HOME=" + std::string(user->pw_dir),
      "USER=" + std::string(user->pw_name),
      "LOGNAME=" + std::string(user->pw_name),
  };
  // The stand-in's prompt, which only a Linux build passes on.
  if (platform::OsName() == "Linux") fixed.emplace_back("OSASCRIPT_PROMPT=/usr/bin/true");
  std::sort(fixed.begin(), fixed.end());
  // The entries of each run the recorder wrote down, sorted.
  const auto recorded = [&] {
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream lines(ReadFile(context.runner + ".env"));
    for (std::string line; std::getline(lines, line);) {
      if (line != "--") {
        runs.back().push_back(line);
        continue;
      }
      std::sort(runs.back().begin(), runs.back().end());
      runs.emplace_back();
    }
    runs.pop_back();
    return runs;
  };

  const struct {
    const char* name;
    std::function<void()> start;
  } paths[] = {
      {"the window's install",
       [&] { InstallDrivers(layout(), context.resources_dir, context.runner); }},
      {"kravo-drivers install", [&] { (void)Run({"install"}); }},
      {"kravo-drivers uninstall",
       [&] {
         InstallAll();
         (void)Run({"uninstall"});
       }},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    fs::remove(context.runner + ".env");
    path.start();
    EXPECT_EQ(recorded(), std::vector<std::vector<std::string>>{fixed});
  }
}

TEST_F(CliTest, UninstallRemovesExactlyWhatInstallLaysDown) {
  context.privilege = Privilege::kAlreadyRoot;
  ASSERT_EQ(Run({"install"}), kExitOk) << err.str();
  WriteFile(layout().library_dir + "/libftd2xx.1.4.27.dylib", "older");
  WriteFile(layout().include_dir + "/other.h", "other");

  EXPECT_EQ(Run({"uninstall"}), kExitOk) << err.str();
  EXPECT_EQ(out.str(), "removed " + layout().library_link + "\nremoved " +
                           layout().versioned_library + "\nremoved " + layout().header +
                           "\nremoved " + layout().types_header + "\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(UnderUsrLocal(root),
            (std::vector<std::string>{"usr/local/include", "usr/local/include/other.h",
                                      "usr/local/lib", "usr/local/lib/libftd2xx.1.4.27.dylib"}));
  EXPECT_EQ(Run({"status"}), kExitFailure);
}

TEST_F(CliTest, UninstallWithNothingThereSucceedsWithoutAPrompt) {
  // A runner that leaves a mark if it is started at all.
  context.runner = dir / "runner";
  WriteFile(context.runner, "#!/bin/sh\ntouch \"$0.ran\"\n");
  ASSERT_EQ(chmod(context.runner.c_str(), 0755), 0);
  MakeDirs(layout().library_dir);
  MakeDirs(layout().include_dir);

  EXPECT_EQ(Run({"uninstall"}), kExitOk);
  EXPECT_EQ(out.str(), "nothing to remove\n");
  EXPECT_EQ(ReadFile(context.runner + ".ran"), "<missing>");
  EXPECT_EQ(UnderUsrLocal(root), (std::vector<std::string>{"usr/local/include", "usr/local/lib"}));
}

TEST_F(CliTest, UninstallReportsWhatIsLeft) {
  InstallAll();
  {
    ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");
    const std::vector<std::string> before = Snapshot(root);
    EXPECT_EQ(Run({"uninstall"}), kExitFailure);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "execution error: User canceled. (-128)\n"
              "kravo-drivers: uninstall: not removed: " +
                  layout().library_link +
                  " (link)\nkravo-drivers: uninstall: not removed: " + layout().versioned_library +
                  " (file)\nkravo-drivers: uninstall: not removed: " + layout().header +
                  " (file)\nkravo-drivers: uninstall: not removed: " + layout().types_header +
                  " (file)\n");
    EXPECT_EQ(Snapshot(root), before);
  }
  // A directory at a path is never removed; the rest still goes, a dangling
  // link included.
  ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  fs::remove(layout().versioned_library);
  fs::remove(layout().header);
  WriteFile(layout().header + "/inside.h", "kept");
  EXPECT_EQ(Run({"uninstall"}), kExitFailure);
  EXPECT_EQ(out.str(),
            "removed " + layout().library_link + "\nremoved " + layout().types_header + "\n");
  // The script's own complaint, passed on by the runner, comes first.
  EXPECT_TRUE(err.str().ends_with("(1)\nkravo-drivers: uninstall: not removed: " + layout().header +
                                  " (directory)\n"))
      << err.str();
  EXPECT_EQ(ReadFile(layout().header + "/inside.h"), "kept");
}

// ---- doctor ------------------------------------------------------------------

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
           "| program_version | 1.0.0 |\n| payload_version | 1.4.30 |\n| os | macOS |\n"
           "| os_version | 14.4.1 |\n| cpu | Apple M1 |\n| translated | true |\n",
           "| files | ok | files summary |\n| other-copies | warn | other-copies summary |\n",
           "### other-copies: warn\n",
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
// output, control characters show escaped, and no "|", backtick or line feed
// breaks a table row or ends a code block early.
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
  const std::string escaped =
      "/usr/local/lib/libftd2xx.\\\\x1b\\[2J\\\\x0d\\\\x0a\\| forged \\| ok \\| D2XX should work "
      "\\|\\\\x0a\\`\\`\\`\\\\x0a\\<b>\\&amp;\\[x\\](y)\\\\xc2\\\\x9b2K.dylib";
  for (const std::string& part : std::vector<std::string>{
           "| os_version | 6.1 \\|x\\| \\\\x0a\\`y\\` |\n",
           "| cpu | cpu\\\\x1b\\]0;title\\\\x07 |\n",
           "| files | ok | files summary |\n| link | fail | libftd2xx.dylib -> " + escaped +
               " names nothing that loads |\n\n",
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

TEST_F(CliTest, DoctorReportAndJsonDescribeThisMachine) {
  InstallAll();
  ASSERT_EQ(Run({"doctor", "--report"}), kExitOk) << out.str() << err.str();
  EXPECT_TRUE(out.str().starts_with("# KRAVO USB drivers: doctor report\n")) << out.str();
  EXPECT_NE(out.str().find("| payload_version | 1.4.30 |"), std::string::npos) << out.str();

  ASSERT_EQ(Run({"doctor", "--json"}), kExitOk) << err.str();
  const json report = json::parse(out.str());
  EXPECT_EQ(report["system"]["program_version"], "1.0.0");
  EXPECT_EQ(report["system"]["payload_version"], "1.4.30");
  EXPECT_EQ(report["system"]["os"], "Linux");
  EXPECT_FALSE(report["system"]["os_version"].get<std::string>().empty());
  EXPECT_FALSE(report["system"]["cpu"].get<std::string>().empty());
  EXPECT_EQ(report["system"]["translated"], false);
  // The installed headers are the bundle's: other-copies compared them.
  const json& copies = report["checks"][11];
  ASSERT_EQ(copies["id"], "other-copies");
  EXPECT_EQ(report["checks"][10]["id"], "app-payload");
  EXPECT_EQ(report["checks"][10]["status"], "ok") << report["checks"][10].dump();
  EXPECT_EQ(copies["details"]["headers"][0]["bundled"], true) << copies.dump();
  EXPECT_EQ(copies["details"]["headers"][1]["bundled"], true) << copies.dump();
}

}  // namespace
}  // namespace kravo
