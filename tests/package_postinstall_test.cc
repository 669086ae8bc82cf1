// The packages' postinstalls, run as root the way Installer runs them, under
// dash and under bash.
//
// The installer package's (packaging/macos/postinstall): the folder the app
// went to is group-writable, as /Applications (root:admin 0775) is on a Mac,
// and a member of that group has replaced the app's kravo-drivers and payload
// with their own. Root must run neither: the postinstall runs the package's
// own copy in its Scripts folder, with the payload beside it.
//
// The uninstaller package's (packaging/macos/uninstall-postinstall), in a
// root of its own (chroot) that has a real /Applications: it must remove the
// drivers with its own kravo-drivers, the app without following a link a
// member of admin put in or under its name, and forget the app's receipt
// only once the app is gone.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/driver_layout.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using test_support::ListTree;
using test_support::MakeSymlink;
using test_support::Payload;
using test_support::ProcessOutput;
using test_support::ReadFile;
using test_support::RunCaptured;
using test_support::TempDir;
using test_support::WriteFile;

const uid_t kGroupMember = test_support::UnnamedId(0);
const gid_t kAdminGroup = test_support::UnnamedId(0);
constexpr char kUsersLibrary[] = "the user's library\n";

class PackagePostinstallTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string why_not = test_support::EnterPrivateUsrLocal();
    if (!why_not.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(why_not);
    if (!fs::exists(GetParam())) GTEST_SKIP() << GetParam() << " is not installed";

    // Scripts: as Installer unpacks it, root's alone.
    fs::create_directories(scripts_);
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::copy_file(std::string(test_support::kSourceDir) + "/packaging/macos/postinstall",
                  scripts_ + "/postinstall");
    fs::copy_file(std::string(test_support::kAppMacOSDir) + "/kravo-drivers",
                  scripts_ + "/kravo-drivers");
    fs::create_directories(scripts_ + "/d2xx");
    for (const char* name : {"libftd2xx.1.4.30.dylib", "ftd2xx.h", "WinTypes.h"}) {
      fs::copy_file(test_support::PayloadPath(name), scripts_ + "/d2xx/" + name);
    }

    // The app folder: root:admin 0775, and the app in it as a member of
    // admin left it.
    const std::string app = applications_ + "/KRAVO USB drivers.app/Contents";
    WriteFile(app + "/MacOS/kravo-drivers",
              "#!/bin/sh\necho \"ran as $(id -u)\" > '" + marker_ + "'\n");
    fs::permissions(app + "/MacOS/kravo-drivers", fs::perms(0755));
    WriteFile(app + "/Resources/d2xx/libftd2xx.1.4.30.dylib", kUsersLibrary);
    WriteFile(app + "/Resources/d2xx/ftd2xx.h", "the user's header\n");
    WriteFile(app + "/Resources/d2xx/WinTypes.h", "the user's types\n");
    for (const std::string& entry : ListTree(applications_)) {
      ASSERT_EQ(lchown((applications_ + "/" + entry).c_str(), kGroupMember, kAdminGroup), 0);
    }
    ASSERT_EQ(chown(applications_.c_str(), 0, kAdminGroup), 0);
    fs::permissions(applications_, fs::perms(0775));
  }

  ProcessOutput RunPostinstall(const std::string& target_volume) {
    return RunCaptured({GetParam(), scripts_ + "/postinstall", dir_ / "KRAVO-USB-drivers.pkg",
                        applications_, target_volume});
  }

  TempDir dir_;
  std::string scripts_ = dir_ / "Scripts";
  std::string applications_ = dir_ / "Applications";
  std::string marker_ = dir_ / "user-binary-ran";
};

TEST_P(PackagePostinstallTest, RunsOnlyThePackagesOwnCopy) {
  const DriverLayout& layout = FixedDriverLayout();
  const struct {
    const char* name;
    std::function<void()> make;
    const char* target_volume;
    int status;
    bool installed;
  } cases[] = {
      {"the startup disk", [] {}, "/", 0, true},
      {"another volume", [] {}, "/Volumes/Other", 1, false},
      // The package fails when the install does: here /usr/local is not
      // root's alone, which the install script refuses.
      {"an install that fails", [] { fs::permissions("/usr/local", fs::perms(0775)); }, "/", 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* entry : {"lib", "include"}) fs::remove_all(std::string("/usr/local/") + entry);
    fs::permissions("/usr/local", fs::perms(0755));
    c.make();

    const ProcessOutput result = RunPostinstall(c.target_volume);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_FALSE(fs::exists(marker_)) << "root ran the user's program: " << ReadFile(marker_);
    if (c.installed) {
      EXPECT_EQ(ReadFile(layout.versioned_library), Payload("libftd2xx.1.4.30.dylib"));
      EXPECT_EQ(ReadFile(layout.header), Payload("ftd2xx.h"));
      EXPECT_EQ(ReadFile(layout.types_header), Payload("WinTypes.h"));
    } else {
      EXPECT_FALSE(fs::exists(layout.versioned_library));
    }
  }
  fs::permissions("/usr/local", fs::perms(0755));
}

INSTANTIATE_TEST_SUITE_P(Shells, PackagePostinstallTest,
                         ::testing::Values("/bin/dash", "/bin/bash"),
                         [](const ::testing::TestParamInfo<const char*>& shell) {
                           return std::string(fs::path(shell.param).filename());
                         });

void Mount(const char* source, const std::string& target, const char* type, unsigned long flags) {
  if (mount(source, target.c_str(), type, flags, nullptr) != 0) {
    throw std::runtime_error("mount on " + target + ": " + std::strerror(errno));
  }
}

// A root of its own for a script started through chroot, in this process's
// private mount namespace: a tmpfs holding the host's /usr read-only (with
// the private /usr/local inside it, writable), /etc read-only, /dev/null, a
// fresh /proc, and the host's top-level links (/bin -> usr/bin and so on).
// It is never removed recursively, which would reach the host's files
// through the bind mounts: it is unmounted whole, then its empty directory
// removed.
class ChrootTree {
 public:
  ChrootTree() {
    std::string pattern = "/tmp/kravo-chroot-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    Mount("tmpfs", path_, "tmpfs", 0);
    mounted_ = true;
    for (const char* top : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
      const fs::path host = fs::path("/") / top;
      if (fs::is_symlink(host)) fs::create_symlink(fs::read_symlink(host), *this / top);
    }
    for (const char* dir : {"usr", "etc"}) {
      fs::create_directories(*this / dir);
      Mount((std::string("/") + dir).c_str(), *this / dir, nullptr, MS_BIND | MS_REC);
      Mount(nullptr, *this / dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
    }
    WriteFile(*this / "dev/null", "");
    Mount("/dev/null", *this / "dev/null", nullptr, MS_BIND);
    fs::create_directories(*this / "proc");
    Mount("proc", *this / "proc", "proc", 0);
  }
  ~ChrootTree() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
  }
  ChrootTree(const ChrootTree&) = delete;
  ChrootTree& operator=(const ChrootTree&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& inside) const { return path_ + "/" + inside; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// pkgutil as the uninstaller asks it: --pkg-info and --forget of a receipt,
// kept as a file where macOS keeps it; every call is logged.
constexpr char kFakePkgutil[] = R"(#!/bin/sh
echo "$*" >> /pkgutil.log
receipt=/var/db/receipts/$2.plist
case $1 in
  --pkg-info) [ -e "$receipt" ] ;;
  --forget) [ -e "$receipt" ] && /bin/rm -f "$receipt" ;;
  *) exit 2 ;;
esac
)";
constexpr char kApp[] = "Applications/KRAVO USB drivers.app";
constexpr char kReceipt[] = "var/db/receipts/com.kravo.usb-drivers.pkg.plist";

class PackageUninstallTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string why_not = test_support::EnterPrivateUsrLocal();
    if (!why_not.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(why_not);
    if (!fs::exists(GetParam())) GTEST_SKIP() << GetParam() << " is not installed";
    root_ = std::make_unique<ChrootTree>();

    // Scripts: as Installer unpacks it, root's alone.
    const std::string scripts = *root_ / "private/tmp/Scripts";
    fs::create_directories(scripts);
    fs::copy_file(std::string(test_support::kSourceDir) + "/packaging/macos/uninstall-postinstall",
                  scripts + "/postinstall");
    fs::copy_file(std::string(test_support::kAppMacOSDir) + "/kravo-drivers",
                  scripts + "/kravo-drivers");
    // The host's /usr/sbin gives way to a pkgutil of the test's own.
    Mount("tmpfs", *root_ / "usr/sbin", "tmpfs", 0);
    WriteFile(*root_ / "usr/sbin/pkgutil", kFakePkgutil);
    fs::permissions(*root_ / "usr/sbin/pkgutil", fs::perms(0755));
  }

  // The app as a member of admin may have left it, a kravo-drivers that
  // shows whether it ran among its files, in /Applications (root:admin
  // 0775); the drivers installed; the app's receipt recorded; a folder of
  // root's, /victim, that nothing may touch.
  void Reset() {
    fs::remove_all(*root_ / "Applications");
    fs::remove_all(*root_ / "victim");
    fs::remove_all(*root_ / "var");
    fs::remove(*root_ / "pkgutil.log");
    for (const char* entry : {"lib", "include"}) fs::remove_all(std::string("/usr/local/") + entry);
    test_support::InstallPayload(FixedDriverLayout());

    const std::string app = *root_ / kApp;
    WriteFile(app + "/Contents/MacOS/kravo-drivers",
              "#!/bin/sh\necho \"ran as $(id -u)\" > /user-binary-ran\n");
    fs::permissions(app + "/Contents/MacOS/kravo-drivers", fs::perms(0755));
    WriteFile(app + "/Contents/Info.plist", "the app's\n");
    const std::string applications = *root_ / "Applications";
    for (const std::string& entry : ListTree(applications)) {
      ASSERT_EQ(lchown((fs::path(applications) / entry).c_str(), kGroupMember, kAdminGroup), 0);
    }
    ASSERT_EQ(chown(applications.c_str(), 0, kAdminGroup), 0);
    fs::permissions(applications, fs::perms(0775));
    WriteFile(*root_ / kReceipt, "receipt\n");
    WriteFile(*root_ / "victim/Contents/root-only", "root's file\n");
  }

  ProcessOutput RunPostinstall(const std::string& target_volume) {
    return RunCaptured({"/usr/sbin/chroot", root_->path(), GetParam(),
                        "/private/tmp/Scripts/postinstall",
                        "/private/tmp/KRAVO-USB-drivers-uninstall.pkg", "/", target_volume});
  }

  std::unique_ptr<ChrootTree> root_;
};

TEST_P(PackageUninstallTest, RemovesDriversAppAndReceiptWithoutFollowingLinks) {
  const DriverLayout& layout = FixedDriverLayout();
  const std::string app = *root_ / kApp;
  const std::string mounted = app + "/Contents/Mounted";
  enum Drivers { kRemoved, kTypesHeaderLeft, kAllLeft };
  const struct {
    const char* name;
    std::function<void()> make;
    const char* target_volume;
    int status;
    Drivers drivers;    // afterwards
    bool app_left;      // anything at the app's name afterwards
    bool receipt_kept;  // the app's receipt afterwards
    bool mounts;        // a file system inside the app, whose files must stay
  } cases[] = {
      {"the app as installed", [] {}, "/", 0, kRemoved, false, false, false},
      {"nothing installed",
       [&] {
         fs::remove_all(app);
         fs::remove(*root_ / kReceipt);
         for (const char* entry : {"lib", "include"}) {
           fs::remove_all(std::string("/usr/local/") + entry);
         }
       },
       "/", 0, kRemoved, false, false, false},
      {"another volume", [] {}, "/Volumes/Other", 1, kAllLeft, true, true, false},
      // A member of admin swapped the app for a link to a folder of root's.
      {"a link at the app's name",
       [&] {
         fs::remove_all(app);
         MakeSymlink("/victim", app);
       },
       "/", 0, kRemoved, false, false, false},
      {"links inside the app",
       [&] {
         MakeSymlink("/victim", app + "/Contents/Resources");
         MakeSymlink("/victim/Contents/root-only", app + "/Contents/Info.plist.link");
       },
       "/", 0, kRemoved, false, false, false},
      // A file system mounted inside the app is not the app's: it stays, so
      // the app's folder does, and so does the app's receipt.
      {"a file system mounted inside the app",
       [&] {
         fs::create_directories(mounted);
         Mount("tmpfs", mounted, "tmpfs", 0);
         WriteFile(mounted + "/on-another-file-system", "not the app's\n");
       },
       "/", 1, kRemoved, true, true, true},
      // kravo-drivers uninstall never removes a directory; the other steps
      // still run.
      {"drivers that cannot all be removed",
       [&] {
         fs::remove(layout.types_header);
         fs::create_directories(layout.types_header);
       },
       "/", 1, kTypesHeaderLeft, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.make();

    const ProcessOutput result = RunPostinstall(c.target_volume);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_FALSE(fs::exists(*root_ / "user-binary-ran"))
        << "root ran the app's program: " << ReadFile(*root_ / "user-binary-ran");
    EXPECT_EQ(ReadFile(*root_ / "victim/Contents/root-only"), "root's file\n");
    EXPECT_EQ(fs::exists(fs::symlink_status(app)), c.app_left) << result.out << result.err;
    EXPECT_EQ(fs::exists(*root_ / kReceipt), c.receipt_kept) << ReadFile(*root_ / "pkgutil.log");
    if (c.mounts) {
      EXPECT_EQ(ReadFile(mounted + "/on-another-file-system"), "not the app's\n");
      umount2(mounted.c_str(), MNT_DETACH);
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(layout.library_link)), c.drivers == kAllLeft);
    EXPECT_EQ(fs::exists(layout.versioned_library), c.drivers == kAllLeft);
    EXPECT_EQ(fs::exists(layout.header), c.drivers == kAllLeft);
    EXPECT_EQ(fs::exists(layout.types_header), c.drivers != kRemoved);
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, PackageUninstallTest, ::testing::Values("/bin/dash", "/bin/bash"),
                         [](const ::testing::TestParamInfo<const char*>& shell) {
                           return std::string(fs::path(shell.param).filename());
                         });

}  // namespace
}  // namespace kravo
