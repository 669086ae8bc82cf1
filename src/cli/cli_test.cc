// The parser, the usage, help and version, and what every command does with
// output that cannot be written: RunCli below a throwaway root.
#include "cli/cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_test_util.h"
#include "support/test_support.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using test_support::CliTest;
using test_support::MakeSymlink;
using test_support::ScopedEnv;
using test_support::Snapshot;
using test_support::WriteFile;

TEST_F(CliTest, UsageErrorsNameTheProblemAndChangeNothing) {
  ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  InstallVersion("1.4.27");  // so that a stray install --force or uninstall would show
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
      "       kravo-drivers doctor [--json | --report] [--app PATH | --list-checks] [CHECK...]\n"
      "       kravo-drivers help [COMMAND]\n"
      "       kravo-drivers version\n";
  const std::string versions = "kravo-drivers 1.0.0\nbundled drivers: libftd2xx 1.4.30\n";
  const std::string write_error = "kravo-drivers: write error: No space left on device\n";
  const auto bundled = [this] { InstallAll(); };
  // What a row leaves out: nothing installed, output to `out`, exit 0 and
  // nothing on stderr.
  struct Case {
    const char* name;
    std::function<void()> make = [] {};
    std::vector<std::string> args;
    bool to_dev_full = false;
    int exit = kExitOk;
    std::string out_start = {};  // what the output starts with
    std::string contains = {};   // and holds further on
    std::string err = {};
  };
  const Case cases[] = {
      {.name = "--version", .args = {"--version"}, .out_start = versions},
      {.name = "-V", .args = {"-V"}, .out_start = versions},
      {.name = "version", .args = {"version"}, .out_start = versions},
      {.name = "help",
       .args = {"help"},
       .out_start = usage + "\n",
       .contains = "\n  3  a path cannot be examined"},
      {.name = "--help",
       .args = {"--help"},
       .out_start = usage + "\n",
       .contains = "\n  doctor     check why"},
      {.name = "-h",
       .args = {"-h"},
       .out_start = usage + "\n",
       .contains = "\n  -h, --help     this help; after a command, that command's help\n"
                   "  -V, --version  "},
      {.name = "an unknown command",
       .args = {"instal"},
       .exit = kExitUsage,
       .err = "kravo-drivers: unknown command 'instal'\n" + usage},
      {.name = "options that exclude each other",
       .args = {"doctor", "--report", "--json"},
       .exit = kExitUsage,
       .err = "kravo-drivers: doctor: --json and --report exclude each other\n" + usage},
      {.name = "help status",
       .args = {"help", "status"},
       .out_start = "usage: kravo-drivers status [--json]\n\n",
       .contains = "\n  3  a path cannot be examined, or the output could not be written\n"},
      {.name = "status --help",
       .args = {"status", "--json", "--help"},
       .out_start = "usage: kravo-drivers status [--json]\n\n",
       .contains =
           "\n  0  the bundled version is installed and intact, or a newer one whose library\n"
           "     loads (or whose load could not be checked)\n"
           "  1  it is not: missing, incomplete, not intact, older, or a newer one that\n"
           "     does not load; the reason is one line on stderr\n"},
      {.name = "--help install",
       .args = {"--help", "install"},
       .out_start = "usage: kravo-drivers install [--force]\n\n",
       .contains = "\n  --force     install even when"},
      {.name = "doctor -h",
       .args = {"doctor", "-h"},
       .out_start = "usage: kravo-drivers doctor [--json | --report] [--app PATH | --list-checks] "
                    "[CHECK...]\n\n",
       .contains = "\n  --app PATH      also check"},
      // The keys in their order; StatusInEachProbeState has the rest of
      // status's states.
      {.name = "status, an older version",
       .make = [this] { InstallVersion("1.4.4"); },
       .args = {"status", "--json"},
       .exit = kExitFailure,
       .out_start = "{\"present\":true,\"version\":\"1.4.4\",\"bundled_version\":\"1.4.30\",",
       .err = "kravo-drivers: status: 1.4.4 is older than the bundled 1.4.30\n"},
      {.name = "status, a link out of the library folder",
       .make =
           [this] {
             InstallAll();
             WriteFile(root + "/opt/libftd2xx.1.4.30.dylib", "elsewhere");
             fs::remove(layout().library_link);
             MakeSymlink(root + "/opt/libftd2xx.1.4.30.dylib", layout().library_link);
           },
       .args = {"status"},
       .exit = kExitFailure,
       .err = "kravo-drivers: status: the drivers are incomplete: " + root +
              "/usr/local/lib/libftd2xx.dylib -> " + root +
              "/opt/libftd2xx.1.4.30.dylib names a library outside " + root + "/usr/local/lib\n"},
      {.name = "status to /dev/full",
       .make = bundled,
       .args = {"status"},
       .to_dev_full = true,
       .exit = kExitTrouble,
       .err = write_error},
      {.name = "status --json to /dev/full, nothing installed",
       .args = {"status", "--json"},
       .to_dev_full = true,
       .exit = kExitTrouble,
       .err = "kravo-drivers: status: the drivers are not installed\n" + write_error},
      {.name = "--version to /dev/full",
       .args = {"--version"},
       .to_dev_full = true,
       .exit = kExitTrouble,
       .err = write_error},
      {.name = "help to /dev/full",
       .args = {"help", "doctor"},
       .to_dev_full = true,
       .exit = kExitTrouble,
       .err = write_error},
      {.name = "install to /dev/full, nothing to do",
       .make = bundled,
       .args = {"install"},
       .to_dev_full = true,
       .exit = kExitTrouble,
       .err = write_error},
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

}  // namespace
}  // namespace kravo
