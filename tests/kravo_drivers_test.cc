// The built kravo-drivers program from the assembled bundle, against the real
// /usr/local paths inside a private mount namespace with a tmpfs over
// /usr/local. As root it takes the no-prompt path.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "core/driver_layout.h"
#include "core/quoting.h"
#include "platform/subprocess.h"
#include "platform/unprivileged.h"
#include "support/macho_fixture.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::InstallPayload;
using test_support::ListTree;
using test_support::MakeSymlink;
using test_support::Payload;
using test_support::ProcessOutput;
using test_support::ReadFile;
using test_support::RunCaptured;
using test_support::ScopedEnv;
using test_support::Snapshot;
using test_support::WriteFile;

// As root, status and doctor run the program itself again as nobody, who
// must be able to reach it wherever the build tree is: the cases run a copy
// that every user can reach.
const std::string& Program() {
  static const test_support::WorldReadableBundle bundle({"kravo-drivers", "osascript"});
  static const std::string program = bundle.macos_dir() + "/kravo-drivers";
  return program;
}

class KravoDriversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why_not = test_support::EnterPrivateUsrLocal();
    if (!why_not.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(why_not);
  }

  static ProcessOutput Run(std::vector<std::string> args) {
    args.insert(args.begin(), Program());
    return RunCaptured(args);
  }

  static void InstallAll() { InstallPayload(layout); }

  static inline const DriverLayout& layout = FixedDriverLayout();
};

// Each probe state is src/cli/cli_test.cc's table; here the built program
// reports the real /usr/local paths, with its exit status, on both outputs.
TEST_F(KravoDriversTest, StatusOfTheBuiltProgram) {
  const ProcessOutput nothing = Run({"status"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "kravo-drivers: status: the drivers are not installed\n");
  EXPECT_TRUE(
      nothing.out.starts_with("/usr/local/lib/libftd2xx.dylib: nothing\n"
                              "/usr/local/lib/libftd2xx.1.4.30.dylib: nothing\n"
                              "/usr/local/include/ftd2xx.h: nothing\n"
                              "/usr/local/include/WinTypes.h: nothing\n"
                              "present: no\n"
                              "version: (none)\n"
                              "bundled version: 1.4.30\n"
                              "loads: no"))
      << nothing.out;

  InstallAll();
  const ProcessOutput text = Run({"status"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_TRUE(text.out.starts_with(
      "/usr/local/lib/libftd2xx.dylib: link -> /usr/local/lib/libftd2xx.1.4.30.dylib\n"
      "/usr/local/lib/libftd2xx.1.4.30.dylib: file\n"
      "/usr/local/include/ftd2xx.h: file\n"
      "/usr/local/include/WinTypes.h: file\n"
      "present: yes\n"
      "version: 1.4.30\n"
      "bundled version: 1.4.30\n"
      "loads: yes"))
      << text.out;

  const ProcessOutput result = Run({"status", "--json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const json status = json::parse(result.out);
  EXPECT_EQ(status["present"], true);
  EXPECT_EQ(status["version"], "1.4.30");
  EXPECT_EQ(status["bundled_version"], "1.4.30");
  EXPECT_EQ(status["loads"], true);
  EXPECT_EQ(status["paths"]["library_link"]["path"], layout.library_link);
  EXPECT_EQ(status["paths"]["library_link"]["kind"], "link");
  EXPECT_EQ(status["paths"]["library_link"]["target"], layout.versioned_library);
  EXPECT_EQ(status["paths"]["types_header"]["path"], layout.types_header);
  EXPECT_EQ(status["paths"]["types_header"]["kind"], "file");
}

TEST_F(KravoDriversTest, InstallAsRootRunsWithoutAPrompt) {
  ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");  // a prompt would refuse
  const ProcessOutput result = Run({"install"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "installed 1.4.30\n");
  EXPECT_EQ(ListTree("/usr/local"),
            (std::vector<std::string>{"include", "include/WinTypes.h", "include/ftd2xx.h", "lib",
                                      "lib/libftd2xx.1.4.30.dylib", "lib/libftd2xx.dylib"}));
  EXPECT_EQ(ReadFile(layout.versioned_library), Payload("libftd2xx.1.4.30.dylib"));
  EXPECT_EQ(Run({"status"}).status, 0);
}

// As root, kravo-drivers starts root's shell itself with nothing of its own
// environment: an exported function that bash, as /bin/sh, would import and
// run in place of a builtin never runs.
TEST_F(KravoDriversTest, InstallAsRootRunsTheScriptInAFixedEnvironment) {
#if defined(__linux__)
  const std::string sh = fs::canonical("/bin/sh");
  ASSERT_EQ(mount("/bin/bash", sh.c_str(), nullptr, MS_BIND, nullptr), 0);
  const test_support::TempDir dir;
  const std::string marker = dir / "marker";
  const ProcessOutput result =
      RunCaptured({"/usr/bin/env", "BASH_FUNC_umask%%=() { echo umask >> " + marker + "; }",
                   "BASH_FUNC_printf%%=() { echo printf >> " + marker + "; }",
                   "PATH=" + dir.path() + ":/usr/bin:/bin", Program(), "install"});
  umount2(sh.c_str(), MNT_DETACH);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(marker), "<missing>") << "the caller's function ran as root";
  EXPECT_EQ(Run({"status"}).status, 0);
#else
  GTEST_SKIP() << "needs Linux (a bind mount over /bin/sh)";
#endif
}

// A /usr/local that someone else can change is refused before anything runs.
TEST_F(KravoDriversTest, InstallRefusesAPrefixOthersCanChange) {
  ASSERT_EQ(chmod("/usr/local", 0775), 0);
  const ProcessOutput result = Run({"install"});
  ASSERT_EQ(chmod("/usr/local", 0755), 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "kravo-drivers: install: /usr/local is not a directory that only root can change; "
            "nothing was installed\n");
  EXPECT_EQ(ListTree("/usr/local"), std::vector<std::string>{});
}

TEST_F(KravoDriversTest, InstallAsAUserAsksAndACancelChangesNothing) {
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
  // The build may sit where uid 65534 cannot reach it; it runs a copy.
  const test_support::WorldReadableBundle bundle({"kravo-drivers", "osascript"});
  const std::string program = bundle.macos_dir() + "/kravo-drivers";
  const auto as_nobody = [&program](const char* command) {
    return RunCaptured(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program, command});
  };
  if (const ProcessOutput help = as_nobody("--help"); help.status != 0) {
    GTEST_SKIP() << "uid 65534 cannot run programs here: " << help.err;
  }
  ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");
  const ProcessOutput result = as_nobody("install");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "execution error: User canceled. (-128)\n"
            "kravo-drivers: cancelled at the administrator prompt; nothing was installed\n");
  EXPECT_EQ(ListTree("/usr/local"), std::vector<std::string>{});
}

// Another user owns /usr/local/lib and has put their own library there. Root
// must never load it: its initialiser would run as root. status checks that
// it loads as that user, who already controls it, whoever ran sudo; install
// never loads it.
TEST_F(KravoDriversTest, RootNeverLoadsTheInstalledLibrary) {
  const uid_t kOther = test_support::UnnamedId(0);
  const std::string other = std::to_string(kOther);
  const std::string someone = std::to_string(test_support::UnnamedId(1));
  for (const char* dir : {"/usr/local/lib", "/usr/local/include"}) {
    fs::create_directories(dir);
    ASSERT_EQ(chown(dir, kOther, kOther), 0);
  }
  fs::copy_file(KRAVO_MARKER_LIBRARY, layout.versioned_library);
  MakeSymlink(layout.versioned_library, layout.library_link);
  WriteFile(layout.header, "header");
  WriteFile(layout.types_header, "types");
  for (const std::string& path : ListTree("/usr/local")) {
    ASSERT_EQ(lchown(("/usr/local/" + path).c_str(), kOther, kOther), 0);
  }
  // Anyone may leave the marker here.
  fs::create_directory("/usr/local/kravo-markers");
  fs::permissions("/usr/local/kravo-markers", fs::perms::all | fs::perms::sticky_bit);
  const std::string marker = "/usr/local/kravo-markers/loaded";

  const auto owner_of_marker = [&]() -> std::string {
    struct stat st {};
    if (lstat(marker.c_str(), &st) != 0) return "nobody made it";
    fs::remove(marker);
    return "uid " + std::to_string(st.st_uid);
  };
  const struct {
    std::vector<std::string> args;
    std::string sudo_uid;  // as sudo sets it, or "" for none
    std::string marker_owner;
  } cases[] = {
      {{"status"}, "", "uid " + other},
      {{"status", "--json"}, someone, "uid " + other},
      {{"install"}, "", "nobody made it"},
      {{"install", "--force"}, other, "nobody made it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " SUDO_UID=" + c.sudo_uid);
    ScopedEnv sudo_uid("SUDO_UID", c.sudo_uid);
    ScopedEnv sudo_gid("SUDO_GID", c.sudo_uid);
    const ProcessOutput result = Run(c.args);
    EXPECT_EQ(owner_of_marker(), c.marker_owner) << result.out << result.err;
  }
}

TEST_F(KravoDriversTest, InstallReplacesAnOlderVersionOnce) {
  WriteFile("/usr/local/lib/libftd2xx.1.4.27.dylib", "1.4.27");
  MakeSymlink("libftd2xx.1.4.27.dylib", layout.library_link);
  WriteFile(layout.header, "old header");
  WriteFile(layout.types_header, "old types");
  EXPECT_EQ(Run({"status"}).status, 1);

  ProcessOutput result = Run({"install"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "replaced 1.4.27 with 1.4.30\n");
  EXPECT_EQ(ReadFile(layout.header), Payload("ftd2xx.h"));
  EXPECT_EQ(ReadFile(layout.types_header), Payload("WinTypes.h"));
  EXPECT_EQ(json::parse(Run({"status", "--json"}).out)["version"], "1.4.30");

  const std::vector<std::string> before = Snapshot("/usr/local");
  result = Run({"install"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "1.4.30 already present; nothing done\n");
  EXPECT_EQ(Snapshot("/usr/local"), before);
}

// As GNU tools do: output that cannot be written is an error.
TEST_F(KravoDriversTest, OutputThatCannotBeWrittenIsAnError) {
  InstallAll();
  const test_support::TempDir dir;
  const std::string errors = dir / "err";
  const std::string reason = "kravo-drivers: write error: No space left on device\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"status"}, reason},
      {{"--version"}, reason},
      // Long enough to fail before the last flush.
      {{"doctor", "--report"}, reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fs::remove(errors);
    std::vector<std::string> argv = {Program()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(platform::RunProcess(argv, {.stdout_path = "/dev/full", .stderr_path = errors}), 3);
    EXPECT_EQ(ReadFile(errors), c.err);
  }
  // status's own line on the error stream flushes the output first, which
  // fails there; the reason is still the one that write gave.
  for (const InstalledPath& path : kInstalledPaths) fs::remove(layout.*path.path);
  fs::remove(errors);
  EXPECT_EQ(platform::RunProcess({Program(), "status"},
                                 {.stdout_path = "/dev/full", .stderr_path = errors}),
            3);
  EXPECT_EQ(ReadFile(errors), "kravo-drivers: status: the drivers are not installed\n" + reason);
}

TEST_F(KravoDriversTest, UninstallAfterInstallLeavesEmptyDirectoriesAndNothingElseGone) {
  WriteFile("/usr/local/bin/tool", "someone else's");
  ASSERT_EQ(Run({"install"}).status, 0);

  const ProcessOutput result = Run({"uninstall"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "removed /usr/local/lib/libftd2xx.dylib\n"
            "removed /usr/local/lib/libftd2xx.1.4.30.dylib\n"
            "removed /usr/local/include/ftd2xx.h\n"
            "removed /usr/local/include/WinTypes.h\n");
  EXPECT_EQ(Snapshot("/usr/local"),
            (std::vector<std::string>{"bin: dir", "bin/tool: someone else's", "include: dir",
                                      "lib: dir"}));
  EXPECT_EQ(Run({"status"}).status, 1);
}

TEST_F(KravoDriversTest, UsageErrorsExitTwoAndChangeNothing) {
  InstallAll();
  const std::vector<std::string> before = Snapshot("/usr/local");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"remove"}, {"uninstall", "--force"}, {"install", "--force", "--force"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProcessOutput result = Run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("usage: kravo-drivers"), std::string::npos) << result.err;
  }
  EXPECT_EQ(Snapshot("/usr/local"), before);
}

TEST_F(KravoDriversTest, DoctorReportsEveryCheckInOrderAndChangesNothing) {
  const std::vector<std::string> ids = {
      "files",           "link",        "architecture", "glibc",    "load",
      "library-version", "permissions", "quarantine",   "devices",  "d2xx-devices",
      "payload",         "app-payload", "other-copies", "vcp-dext", "accessory-approval",
      "environment"};
  const std::set<std::string> statuses = {"ok", "warn", "fail", "skip"};
  const std::set<std::string> keys = {"id", "status", "summary", "hint", "details"};
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "nothing installed");
    if (installed) InstallAll();
    const std::vector<std::string> before = Snapshot("/usr/local");

    const ProcessOutput result = Run({"doctor", "--json"});
    EXPECT_EQ(result.status, installed ? 0 : 1) << result.err;
    const json report = json::parse(result.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << result.out;
    EXPECT_EQ(report.size(), 3U);
    EXPECT_EQ(report["system"]["payload_version"], "1.4.30");
    EXPECT_EQ(report["ok"], installed);
    ASSERT_EQ(report["checks"].size(), ids.size()) << result.out;
    for (size_t i = 0; i < ids.size(); ++i) {
      const json& check = report["checks"][i];
      std::set<std::string> names;
      for (const auto& item : check.items()) names.insert(item.key());
      EXPECT_EQ(names, keys) << check.dump();
      EXPECT_EQ(check["id"], ids[i]);
      EXPECT_TRUE(statuses.contains(check["status"].get<std::string>())) << check.dump();
      EXPECT_TRUE(check["summary"].is_string()) << check.dump();
      EXPECT_TRUE(check["hint"].is_null() || check["hint"].is_string()) << check.dump();
      EXPECT_TRUE(check["details"].is_object()) << check.dump();
    }
    const json& files = report["checks"][0];
    EXPECT_EQ(files["status"], installed ? "ok" : "fail");
    // The hint runs this program by its full path, which has spaces in it.
    if (!installed) {
      EXPECT_EQ(files["hint"], ShellQuote(Program()) + " install");
    }
    if (installed) {
      // The stand-in payload on this machine: everything about the library holds.
      for (const size_t i : {1, 2, 3, 4, 5, 9}) {
        EXPECT_EQ(report["checks"][i]["status"], "ok") << report["checks"][i].dump();
      }
      EXPECT_EQ(report["checks"][5]["details"]["decoded"], "1.4.30");
    }
    // This build carries the stand-in, and says so.
    EXPECT_EQ(report["checks"][10]["status"], "warn");
    EXPECT_EQ(report["checks"][10]["details"]["installed_is_standin"], installed);

    // The same checks for people: one line each, hints indented below, and
    // the verdict last.
    const ProcessOutput text = Run({"doctor"});
    EXPECT_EQ(text.status, result.status);
    size_t lines = 0;
    for (size_t start = 0; start < text.out.size();) {
      const size_t end = text.out.find('\n', start);
      const std::string line = text.out.substr(start, end - start);
      if (line.starts_with("A warning is not a failure") || line.starts_with("D2XX ")) {
        start = end + 1;
        continue;
      }
      if (!line.starts_with("       ")) {
        EXPECT_EQ(line.substr(7, ids[lines].size() + 1), ids[lines] + ":") << line;
        ++lines;
      }
      start = end + 1;
    }
    EXPECT_EQ(lines, ids.size()) << text.out;
    EXPECT_TRUE(text.out.ends_with(installed ? "D2XX may work: 1 warning\n"
                                             : "D2XX will not work: 1 problem\n"))
        << text.out;
    EXPECT_EQ(Snapshot("/usr/local"), before);
    std::filesystem::remove_all("/usr/local/lib");
    std::filesystem::remove_all("/usr/local/include");
  }
}

// --app on a program written byte by byte: linked by the bare name and built
// with the macOS 14 SDK, so dyld would not look in /usr/local/lib for it. As
// root the file is read by another user, so it sits where anyone can read.
TEST_F(KravoDriversTest, DoctorJudgesAProgramGivenWithApp) {
  InstallAll();
  const test_support::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string program = dir / "My Tool";
  WriteFile(program, test_support::MachOFile({.libraries = {{"libftd2xx.dylib", false}},
                                              .build_sdk = test_support::MachOVersion(14, 0)}));
  fs::permissions(program, fs::perms(0644));
  const std::vector<std::string> before = Snapshot("/usr/local");

  const ProcessOutput result = Run({"doctor", "--app", program});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("\n[ ok ] app-architecture: the program (x86_64) runs as x86_64"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n[FAIL] app-library-reference: names the bare libftd2xx.dylib and "
                            "was built with the macOS 14.0 SDK: dyld does not look in "
                            "/usr/local/lib for it\n"
                            "       # link with the full path /usr/local/lib/libftd2xx.dylib"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("install_name_tool -change 'libftd2xx.dylib' "
                            "'/usr/local/lib/libftd2xx.dylib' " +
                            ShellQuote(program)),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n[ ok ] app-library-validation: not signed"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n[ ok ] app-sandbox: not signed: not in the App Sandbox\n"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(result.out.ends_with("\nD2XX will not work: 1 problem\n")) << result.out;
  EXPECT_EQ(Snapshot("/usr/local"), before);
}

}  // namespace
}  // namespace kravo
