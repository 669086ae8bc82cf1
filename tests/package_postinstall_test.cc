// The installer package's postinstall (src/ui/macos/postinstall), run as
// root the way Installer runs it, under dash and under bash. The folder the
// app went to is group-writable, as /Applications (root:admin 0775) is on a
// Mac, and a member of that group has replaced the app's kravo-drivers and
// payload with their own. Root must run neither: the postinstall runs the
// package's own copy in its Scripts folder, with the payload beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/driver_layout.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using test_support::ListTree;
using test_support::Payload;
using test_support::ProcessOutput;
using test_support::ReadFile;
using test_support::RunCaptured;
using test_support::TempDir;
using test_support::WriteFile;

constexpr uid_t kGroupMember = 4242;
constexpr gid_t kAdminGroup = 4242;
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
    fs::copy_file(std::string(test_support::kSourceDir) + "/src/ui/macos/postinstall",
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

}  // namespace
}  // namespace kravo
