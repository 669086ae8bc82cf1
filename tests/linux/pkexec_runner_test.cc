// kravo-drivers install and uninstall of the linux layout going through
// pkexec: the built program, run as a user with no account, in a private
// mount namespace with a tmpfs /usr/local, an overlay over /etc, and the
// stand-in (pkexec_standin.cc) bound set-user-ID root over /usr/bin/pkexec,
// as pkexec is. The stand-in records what it was handed, answers for the
// prompt as its hook says, and runs the script as root.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/driver_layout.h"
#include "core/install_script.h"
#include "core/installed_version.h"
#include "core/quoting.h"
#include "core/root_script.h"
#include "core/uninstall_script.h"
#include "support/test_support.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using test_support::ListTree;
using test_support::ProcessOutput;
using test_support::ReadFile;
using test_support::RunCaptured;
using test_support::ScopedEnv;
using test_support::Snapshot;
using test_support::WorldReadableBundle;
using test_support::WriteFile;

constexpr const char kPkexec[] = "/usr/bin/pkexec";

// NUL-ended strings, as the stand-in records them.
std::vector<std::string> Strings(const std::string& text) {
  std::vector<std::string> strings;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\0', start);
    if (end == std::string::npos) break;
    strings.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

// What the program hands pkexec for `script`: the clean shell's argument
// vector after env -i and the fixed environment, nothing else.
std::vector<std::string> PkexecArgv(const RootScript& script) {
  std::vector<std::string> argv = {kPkexec, "/usr/bin/env", "-i",
                                   "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C"};
  const std::vector<std::string> shell = RootShellArgv(script);
  argv.insert(argv.end(), shell.begin(), shell.end());
  return argv;
}

class PkexecRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kPkexec)) {
      // Mounting over it needs a file there; scripts/setup.sh installs the
      // pkexec package, which the linux layout runs on users' machines too.
      if (test_support::PrivateUsrLocalRequired()) GTEST_FAIL() << kPkexec << " is missing";
      GTEST_SKIP() << kPkexec << " is missing (scripts/setup.sh installs the pkexec package)";
    }
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    const std::string why_not = test_support::EnterPrivateUsrLocal();
    if (!why_not.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(why_not);
    // An empty /run: the machine's udev, if it runs, is not asked to reload
    // (its rules are not this namespace's), and every run here says alike
    // that udev is not running.
    ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    // /etc's copy takes the loader's cache and udev's rule that the install
    // lays as root.
    const std::string etc_why_not = test_support::OverlayEtc(etc_scratch_.path());
    ASSERT_EQ(etc_why_not, "");
    const std::string options =
        "mode=0755,uid=" + std::to_string(user_) + ",gid=" + std::to_string(user_);
    ASSERT_EQ(mount("tmpfs", KRAVO_PKEXEC_STANDIN_DIR, "tmpfs", 0, options.c_str()), 0)
        << std::strerror(errno);
    // The stand-in set-user-ID root, as pkexec is, from a tmpfs that allows
    // it; only this namespace sees it.
    ASSERT_EQ(mount("tmpfs", setuid_dir_.path().c_str(), "tmpfs", 0, "mode=0755"), 0)
        << std::strerror(errno);
    const std::string standin = setuid_dir_ / "pkexec";
    fs::copy_file(KRAVO_PKEXEC_STANDIN, standin);
    ASSERT_EQ(chmod(standin.c_str(), 04755), 0) << std::strerror(errno);
    ASSERT_EQ(mount(standin.c_str(), kPkexec, nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    mounted_ = true;
  }

  void TearDown() override {
    if (!mounted_) return;
    umount2(kPkexec, MNT_DETACH);
    umount2(setuid_dir_.path().c_str(), MNT_DETACH);
    umount2(KRAVO_PKEXEC_STANDIN_DIR, MNT_DETACH);
    umount2("/etc", MNT_DETACH);
    umount2("/run", MNT_DETACH);
    umount2(etc_scratch_.path().c_str(), MNT_DETACH);
  }

  // kravo-drivers `command` as the user, from a copy of the bundle the user
  // can reach.
  ProcessOutput Run(const char* command) const {
    return RunCaptured({"/usr/bin/setpriv", "--reuid=" + std::to_string(user_),
                        "--regid=" + std::to_string(user_), "--clear-groups",
                        bundle_.macos_dir() + "/kravo-drivers", command});
  }

  // The prompt answers with `status`, after printing `lines` as pkexec
  // would; 0 authorises.
  static void Answer(int status, const std::string& lines = "") {
    const std::string hook = std::string(KRAVO_PKEXEC_STANDIN_DIR) + "/prompt";
    WriteFile(hook, "#!/bin/sh\nprintf '%s\\n' " + ShellQuote(lines) + " >&2\nexit " +
                        std::to_string(status) + "\n");
    fs::permissions(hook, fs::perms(0755));
  }

  static std::vector<std::string> Recorded(const char* name) {
    return Strings(ReadFile(std::string(KRAVO_PKEXEC_STANDIN_DIR) + "/" + name));
  }

  std::string Resources() const {
    return fs::path(bundle_.macos_dir()).parent_path().string() + "/Resources";
  }

  static inline const DriverLayout& layout = FixedDriverLayout();
  const uid_t user_ = test_support::UnnamedId(0);
  WorldReadableBundle bundle_{{"kravo-drivers"}};
  test_support::TempDir etc_scratch_;
  test_support::TempDir setuid_dir_;
  bool mounted_ = false;
};

// The request is the clean shell's argument vector, with no AppleScript and
// nothing of this process's environment: the stand-in runner's hook, set
// here, never reaches pkexec.
TEST_F(PkexecRunnerTest, InstallHandsPkexecTheCleanShellAndItsFixedEnvironment) {
  const ScopedEnv osascript_prompt("OSASCRIPT_PROMPT", "/usr/bin/false");
  const ScopedEnv path("PATH", "/tmp/elsewhere:/usr/bin:/bin");
  const ProcessOutput result = Run("install");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "installed " + BundledVersion(layout) + "\n");
  EXPECT_EQ(result.err,
            "kravo: udev is not running here (no /run/udev/control); the device rule applies once "
            "it does\n");
  EXPECT_EQ(Recorded("argv"), PkexecArgv(ComposeInstall(layout, Resources())));
  // The user has no account, so no HOME, USER or LOGNAME either.
  EXPECT_EQ(Recorded("environ"), std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
  EXPECT_EQ(ReadFile(layout.versioned_library), test_support::Payload(layout.payload_library_name));
  EXPECT_EQ(test_support::LinkText(layout.library_link), layout.versioned_library);
  EXPECT_EQ(Run("status").status, 0);
}

// pkexec's own refusals (polkit's pkexec.c): a dismissed prompt is the
// window's cancel; no agent, no terminal for pkexec's own, or polkit's "no"
// mean that no prompt could be shown, with pkexec's line named. Nothing runs.
TEST_F(PkexecRunnerTest, PkexecsRefusalsChangeNothingAndSayWhy) {
  const struct {
    int status;
    const char* lines;
    const char* reason;
  } cases[] = {
      {126, "Error executing command as another user: Request dismissed",
       "kravo-drivers: cancelled at the administrator prompt; nothing was installed\n"},
      {127, "Error executing command as another user: No authentication agent found.",
       "kravo-drivers: no administrator prompt could be shown (pkexec: Error executing command "
       "as another user: No authentication agent found.); nothing was installed\n"},
      {127,
       "Error creating textual authentication agent: Error opening current controlling "
       "terminal for the process (`/dev/tty'): No such device or address",
       "kravo-drivers: no administrator prompt could be shown (pkexec: Error creating textual "
       "authentication agent: Error opening current controlling terminal for the process "
       "(`/dev/tty'): No such device or address); nothing was installed\n"},
      {127,
       "Error executing command as another user: Not authorized\n\nThis incident has been "
       "reported.",
       "kravo-drivers: no administrator prompt could be shown (pkexec: Error executing command "
       "as another user: Not authorized); nothing was installed\n"},
      // Text from the system reaches the terminal escaped.
      {127, "Error checking for authorization org.freedesktop.policykit.exec: \x1b]0;owned\x07",
       "kravo-drivers: no administrator prompt could be shown (pkexec: Error checking for "
       "authorization org.freedesktop.policykit.exec: ?]0;owned?); nothing was installed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Answer(c.status, c.lines);
    const ProcessOutput result = Run("install");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.ends_with(c.reason)) << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_EQ(Recorded("argv"), PkexecArgv(ComposeInstall(layout, Resources())));
    EXPECT_EQ(ListTree("/usr/local"), std::vector<std::string>{});
  }
}

// Once pkexec ran the script, its failure is the script's own: the script's
// "kravo: " line is passed on.
TEST_F(PkexecRunnerTest, AFailedScriptReportsItsOwnLine) {
  WriteFile(Resources() + "/d2xx/" + layout.payload_header_name, "not the bundled header\n");
  const ProcessOutput result = Run("install");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("kravo: the payload does not match what this app was built with; "
                            "nothing was installed\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("administrator prompt"), std::string::npos) << result.err;
  EXPECT_EQ(ListTree("/usr/local/lib"), std::vector<std::string>{});
}

// A script that ends with pkexec's own status for a dismissed prompt, 126
// (sh's for a command it cannot execute: here the mkdir that makes lib and
// include), is still the script's failure: without pkexec's line it is no
// cancel.
TEST_F(PkexecRunnerTest, AScriptsOwnStatus126IsNoCancel) {
  ASSERT_EQ(mount("/dev/null", "/bin/mkdir", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  const ProcessOutput result = Run("install");
  umount2("/bin/mkdir", MNT_DETACH);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("/bin/mkdir: Permission denied\n"), std::string::npos) << result.err;
  EXPECT_TRUE(result.err.ends_with(
      "kravo-drivers: install failed: the install script did not complete (exit status 126)\n"))
      << result.err;
  EXPECT_EQ(ListTree("/usr/local"), std::vector<std::string>{});
}

TEST_F(PkexecRunnerTest, UninstallGoesThroughPkexecAndADismissKeepsEverything) {
  ASSERT_EQ(Run("install").status, 0);
  const std::vector<std::string> installed = Snapshot("/usr/local");

  Answer(126, "Error executing command as another user: Request dismissed");
  const ProcessOutput dismissed = Run("uninstall");
  EXPECT_EQ(dismissed.status, 1);
  EXPECT_TRUE(
      dismissed.err.starts_with("Error executing command as another user: Request dismissed\n"
                                "kravo-drivers: uninstall: not removed: "))
      << dismissed.err;
  EXPECT_EQ(Snapshot("/usr/local"), installed);

  Answer(0);
  const ProcessOutput removed = Run("uninstall");
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(Recorded("argv"), PkexecArgv(ComposeUninstall(layout)));
  for (const InstalledPath& path : kInstalledPaths) {
    EXPECT_NE(removed.out.find("removed " + layout.*path.path + "\n"), std::string::npos)
        << removed.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(layout.*path.path))) << layout.*path.path;
  }
}

}  // namespace
}  // namespace kravo
