// The Linux layout's install and uninstall scripts as root, in dash and bash,
// against the real loader: its search path set by the configuration in
// /etc, ldconfig writing its cache, `ldconfig -p` reading it. It all happens
// in a private mount namespace with a tmpfs over /usr/local and an overlay
// over /etc, so that the machine's own /usr/local and /etc never change. udev
// is a recorder here: a test must not make the machine's udev replay its
// devices.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/install_script.h"
#include "core/uninstall_script.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using test_support::ListTree;
using test_support::ProcessOutput;
using test_support::ReadFile;
using test_support::RunCaptured;
using test_support::TempDir;
using test_support::WriteFile;

constexpr char kLibrary[] = "libftd2xx.so.1.4.24";

// Whether `file` (a loader configuration) names /usr/local/lib on a line of
// its own.
bool NamesUsrLocalLib(const fs::path& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '/')) {
      line.pop_back();
    }
    if (line.find_first_not_of(" \t") != std::string::npos &&
        line.substr(line.find_first_not_of(" \t")) == "/usr/local/lib") {
      return true;
    }
  }
  return false;
}

class LinuxSystemFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not = test_support::EnterPrivateUsrLocal();
    if (!why_not.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(why_not);
    why_not = test_support::OverlayEtc(etc_layer_.path());
    ASSERT_EQ(why_not, "");
    overlaid_ = true;

    // A library under FTDI's Linux name and soname, and the built headers.
    const std::string payload = resources_ / "d2xx";
    fs::create_directories(payload);
    fs::copy_file(KRAVO_LINUX_PAYLOAD_LIBRARY, payload + "/" + kLibrary);
    for (const char* header : {"ftd2xx.h", "WinTypes.h"}) {
      fs::copy_file(test_support::PayloadPath(header), payload + "/" + header);
    }
    layout_ = test_support::WithDigestsOf(MakeDriverLayout(LayoutKind::kLinux, kLibrary), payload);
    layout_.udevadm = tools_ / "udevadm";
    layout_.udev_control = tools_ / "control";
    WriteFile(layout_.udevadm, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n");
    ASSERT_EQ(chmod(layout_.udevadm.c_str(), 0755), 0);
    WriteFile(layout_.udev_control, "");
  }

  void TearDown() override {
    if (overlaid_) {
      umount2("/etc", MNT_DETACH);
      umount2(etc_layer_.path().c_str(), MNT_DETACH);
    }
  }

  // The loader's configuration with /usr/local/lib in its search path
  // (Debian's libc.conf), or without it anywhere (as Fedora's).
  static void LoaderSearchesUsrLocalLib(bool searched) {
    WriteFile("/etc/ld.so.conf", "include /etc/ld.so.conf.d/*.conf\n");
    for (const fs::directory_entry& entry : fs::directory_iterator("/etc/ld.so.conf.d")) {
      if (NamesUsrLocalLib(entry.path())) fs::remove(entry.path());
    }
    if (searched) WriteFile("/etc/ld.so.conf.d/libc.conf", "/usr/local/lib\n");
  }

  ProcessOutput Run(const std::string& shell, const RootScript& script) const {
    return RunCaptured(test_support::InCleanShell(shell, script));
  }

  // The loader's cache as `ldconfig -p` prints it.
  std::string Cache() const { return RunCaptured({layout_.ldconfig, "-p"}).out; }

  static void ExpectRootsOwn(const std::string& path, const std::string& text) {
    EXPECT_EQ(ReadFile(path), text) << path;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 07777, 0644U) << path;
    EXPECT_EQ(st.st_uid, 0U) << path;
    EXPECT_EQ(st.st_gid, 0U) << path;
  }

  TempDir etc_layer_;
  TempDir resources_;
  TempDir tools_;
  DriverLayout layout_;
  bool overlaid_ = false;
};

// Install: the rule, the library resolved by its soname and by libftd2xx.so
// from the loader's cache, and the drop-in only where the loader did not
// search /usr/local/lib. Uninstall: all of it gone, the cache made again
// without the library.
TEST_F(LinuxSystemFilesTest, InstallThenUninstallWithTheRealLoader) {
  const std::string soname_line =
      std::string("\t") + kLibrary + " (libc6,x86-64) => /usr/local/lib/" + kLibrary + "\n";
  const std::string link_line = "\tlibftd2xx.so (libc6,x86-64) => /usr/local/lib/libftd2xx.so\n";
  for (const bool searched : {true, false}) {
    for (const char* shell : {"/bin/dash", "/bin/bash"}) {
      SCOPED_TRACE(std::string(shell) + (searched ? ", searched" : ", not searched"));
      LoaderSearchesUsrLocalLib(searched);
      ASSERT_EQ(RunCaptured({layout_.ldconfig}).status, 0);
      ASSERT_EQ(Cache().find(kLibrary), std::string::npos);

      const ProcessOutput install = Run(shell, ComposeInstall(layout_, resources_.path()));
      ASSERT_EQ(install.status, 0) << install.err;
      EXPECT_EQ(install.err, "");
      ExpectRootsOwn("/etc/udev/rules.d/60-kravo-ftdi.rules", UdevRuleText(layout_));
      EXPECT_EQ(ListTree("/etc/udev/rules.d"), std::vector<std::string>{"60-kravo-ftdi.rules"});
      if (searched) {
        EXPECT_FALSE(fs::exists(fs::symlink_status("/etc/ld.so.conf.d/kravo-ftd2xx.conf")));
      } else {
        ExpectRootsOwn("/etc/ld.so.conf.d/kravo-ftd2xx.conf",
                       "# Laid by the KRAVO USB drivers installer for FTDI's D2XX; its uninstall "
                       "removes it.\n/usr/local/lib\n");
      }
      for (const fs::directory_entry& entry : fs::directory_iterator("/etc/ld.so.conf.d")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kravo-stage.")) << entry.path();
      }
      // x86-64 here; on another machine the flags say its architecture.
      const std::string cache = Cache();
      if (cache.find("x86-64") != std::string::npos) {
        EXPECT_NE(cache.find(soname_line), std::string::npos) << cache;
        EXPECT_NE(cache.find(link_line), std::string::npos) << cache;
      } else {
        EXPECT_NE(cache.find(std::string(" => /usr/local/lib/") + kLibrary), std::string::npos)
            << cache;
      }
      EXPECT_EQ(ReadFile(layout_.udevadm + ".log"),
                "control --reload\n"
                "trigger --action=add --subsystem-match=usb --attr-match=idVendor=0403\n");
      fs::remove(layout_.udevadm + ".log");

      const ProcessOutput uninstall = Run(shell, ComposeUninstall(layout_));
      EXPECT_EQ(uninstall.status, 0) << uninstall.err;
      EXPECT_EQ(uninstall.err, "");
      EXPECT_EQ(ListTree("/etc/udev/rules.d"), std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(fs::symlink_status("/etc/ld.so.conf.d/kravo-ftd2xx.conf")));
      EXPECT_EQ(Cache().find("libftd2xx"), std::string::npos);
      EXPECT_EQ(ReadFile(layout_.udevadm + ".log"), "control --reload\n");
      fs::remove(layout_.udevadm + ".log");
    }
  }
}

// A rules or loader folder that another account owns is refused, by both
// scripts, before anything changes; without udev's control socket the
// install lays the rule, says so and succeeds.
TEST_F(LinuxSystemFilesTest, FoldersOfAnotherAccountAndNoUdev) {
  LoaderSearchesUsrLocalLib(true);
  const uid_t other = test_support::UnnamedId();
  for (const char* dir : {"/etc/udev/rules.d", "/etc/ld.so.conf.d"}) {
    SCOPED_TRACE(dir);
    fs::create_directories(dir);
    ASSERT_EQ(chown(dir, other, 0), 0);
    ASSERT_EQ(chmod(dir, 0755), 0);
    const std::vector<std::string> usr_local = test_support::InodeSnapshot("/usr/local");
    const std::vector<std::string> etc = test_support::InodeSnapshot(etc_layer_ / "upper");
    const ProcessOutput install = Run("/bin/dash", ComposeInstall(layout_, resources_.path()));
    EXPECT_NE(install.status, 0);
    EXPECT_EQ(install.err, std::string("kravo: ") + dir +
                               " is not a directory that only root can change; nothing was "
                               "installed\n");
    const ProcessOutput uninstall = Run("/bin/dash", ComposeUninstall(layout_));
    EXPECT_NE(uninstall.status, 0);
    EXPECT_EQ(test_support::InodeSnapshot("/usr/local"), usr_local);
    EXPECT_EQ(test_support::InodeSnapshot(etc_layer_ / "upper"), etc);
    EXPECT_EQ(ReadFile(layout_.udevadm + ".log"), "<missing>");
    ASSERT_EQ(chown(dir, 0, 0), 0);
  }

  fs::remove(layout_.udev_control);
  const ProcessOutput install = Run("/bin/bash", ComposeInstall(layout_, resources_.path()));
  EXPECT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(install.err, "kravo: udev is not running here (no " + layout_.udev_control +
                             "); the device rule applies once it does\n");
  ExpectRootsOwn("/etc/udev/rules.d/60-kravo-ftdi.rules", UdevRuleText(layout_));
  EXPECT_EQ(ReadFile(layout_.udevadm + ".log"), "<missing>");
}

}  // namespace
}  // namespace kravo
