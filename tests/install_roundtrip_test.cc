// The install script run for real: composed from an app location, through
// the stand-in runner or straight into dash and bash, into a throwaway root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/install_script.h"
#include "core/probe.h"
#include "platform/subprocess.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using test_support::ListTree;
using test_support::Payload;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Each case installs the same way; only the shell behind it differs.
enum class Shell { kStandinRunner, kDash, kBash };

void Install(Shell shell, const DriverLayout& layout, const std::string& resources) {
  switch (shell) {
    case Shell::kStandinRunner:
      InstallDrivers(layout, resources, test_support::kStandinRunner);
      return;
    case Shell::kDash:
      (void)platform::RunProcess(
          test_support::InCleanShell("/bin/dash", ComposeInstall(layout, resources)));
      return;
    case Shell::kBash:
      (void)platform::RunProcess(
          test_support::InCleanShell("/bin/bash", ComposeInstall(layout, resources)));
      return;
  }
}

class InstallRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On success getcwd returns the buffer it was given, so comparing pointers catches failure,
    // which yields null. The saved path is what TearDown goes back to.
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    // A name that escapes its quotes would run here.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  // Runs before the fixture's members are destroyed, so the process has left the temporary
  // directory by the time `dir` goes away.
  void TearDown() override { EXPECT_EQ(chdir(old_cwd_), 0); }

  void ExpectInstalled() {
    EXPECT_EQ(ReadFile(layout.versioned_library), Payload("libftd2xx.1.4.30.dylib"));
    EXPECT_EQ(ReadFile(layout.header), Payload("ftd2xx.h"));
    EXPECT_EQ(ReadFile(layout.types_header), Payload("WinTypes.h"));
    // Compares the link's own text, not what it resolves to: the link must hold the full path of
    // the versioned library, including the throwaway root.
    EXPECT_EQ(test_support::LinkText(layout.library_link), layout.versioned_library);
    EXPECT_TRUE(CheckDriverFiles(layout));
    EXPECT_TRUE(CanLoadD2XX(layout));
    EXPECT_EQ(GetDriversVersion(layout), "1.4.30");
    // Exactly the installed files: no temporary copies left behind.
    EXPECT_EQ(ListTree(root),
              (std::vector<std::string>{
                  "usr", "usr/local", "usr/local/include", "usr/local/include/WinTypes.h",
                  "usr/local/include/ftd2xx.h", "usr/local/lib",
                  "usr/local/lib/libftd2xx.1.4.30.dylib", "usr/local/lib/libftd2xx.dylib"}));
  }

  // Declaration order matters here: `root` is built from `dir` and `layout` from `root`, and
  // members are initialised from top to bottom.
  TempDir dir;
  std::string root = dir / "root";
  DriverLayout layout = DriverLayoutUnder(root);
  ScopedEnv approve{"OSASCRIPT_PROMPT", "/usr/bin/true"};

 private:
  char old_cwd_[4096] = {};
};

// Each name becomes a directory above the app, so it ends up inside the payload paths the script
// must quote. Were `$(touch marker1)` expanded, marker1 would appear in the working directory,
// which SetUp made `dir`, and the final listing would show it.
TEST_F(InstallRoundTripTest, HostileAppLocationsInstallTheSameFiles) {
  // Names must not contain a slash: the cleanup removes `dir / name`, and a nested name would
  // leave its parent behind and fail the empty listing. The marker numbers differ so that a
  // leftover file tells which name escaped.
  const char* names[] = {
      "Plain",
      "with spaces",
      "it's",
      "say \"hi\"",
      "$HOME and ${PATH}",
      "$(touch marker1)",
      "`touch marker2`",
      "back\\slash\\",
      "star * and ? and [a]",
      "~tilde",
      "-leading dash",
      "Téléchargements ☃",
      "';touch marker3;'",
      "\"; touch marker4; \"",
      "\\\"$(touch marker5)\\\"",
  };
  for (const Shell shell : {Shell::kStandinRunner, Shell::kDash, Shell::kBash}) {
    for (const char* name : names) {
      SCOPED_TRACE(::testing::Message() << "shell " << static_cast<int>(shell) << ", " << name);
      const std::string resources =
          test_support::MakeBundleResources(dir / (std::string(name) + "/KRAVO USB drivers.app"));
      Install(shell, layout, resources);
      ExpectInstalled();
      // Both trees must go before the listing, since only stray files may remain to be reported.
      // Clearing the root also stops a later combination from passing on files that an earlier one
      // installed.
      std::filesystem::remove_all(root);
      std::filesystem::remove_all(dir / name);
      EXPECT_EQ(ListTree(dir.path()), std::vector<std::string>{}) << "something was created";
    }
  }
}

TEST_F(InstallRoundTripTest, CancelledPromptWritesNothing) {
  const std::string resources = test_support::MakeBundleResources(dir / "App.app");
  // Declared after the fixture's `approve`, so this value is the one in force during the install.
  ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");
  InstallDrivers(layout, resources, test_support::kStandinRunner);
  EXPECT_EQ(ListTree(root), std::vector<std::string>{});
}

TEST_F(InstallRoundTripTest, ReplacesExistingFilesAndAnOlderLink) {
  WriteFile(layout.versioned_library, "old library");
  WriteFile(layout.header, "old header");
  WriteFile(layout.types_header, "old types");
  WriteFile(layout.library_dir + "/libftd2xx.1.4.27.dylib", "1.4.27");
  // The link is relative and resolves inside the library directory. The version check below proves
  // the fixture starts at 1.4.27, so reading 1.4.30 afterwards shows a real change.
  test_support::MakeSymlink("libftd2xx.1.4.27.dylib", layout.library_link);
  ASSERT_EQ(GetDriversVersion(layout), "1.4.27");

  InstallDrivers(layout, test_support::MakeBundleResources(dir / "App.app"),
                 test_support::kStandinRunner);
  EXPECT_EQ(test_support::LinkText(layout.library_link), layout.versioned_library);
  EXPECT_EQ(GetDriversVersion(layout), "1.4.30");
  EXPECT_EQ(ReadFile(layout.versioned_library), Payload("libftd2xx.1.4.30.dylib"));
  EXPECT_EQ(ReadFile(layout.header), Payload("ftd2xx.h"));
  EXPECT_EQ(ReadFile(layout.library_dir + "/libftd2xx.1.4.27.dylib"), "1.4.27") << "left alone";
}

// A plain `ln -sf` follows an existing link to a directory and creates the new link inside it. The
// empty listing of `elsewhere` rules that out, and the link text shows the old link itself was
// replaced.
TEST_F(InstallRoundTripTest, LinkToADirectoryIsReplacedNotWrittenInto) {
  test_support::MakeDirs(dir / "elsewhere");
  test_support::MakeSymlink(dir / "elsewhere", layout.library_link);
  InstallDrivers(layout, test_support::MakeBundleResources(dir / "App.app"),
                 test_support::kStandinRunner);
  EXPECT_EQ(test_support::LinkText(layout.library_link), layout.versioned_library);
  EXPECT_EQ(ListTree(dir / "elsewhere"), std::vector<std::string>{});
}

// The payload is staged whole before anything is put in place, so a missing
// file installs nothing at all, and an earlier install is left as it was.
TEST_F(InstallRoundTripTest, MissingPayloadFileInstallsNothing) {
  WriteFile(layout.versioned_library, "old library");
  const std::string resources = test_support::MakeBundleResources(dir / "App.app");
  // The library is still in the payload, so a script that copied files straight into place could
  // have replaced the old one before reaching the missing header.
  std::filesystem::remove(resources + "/d2xx/ftd2xx.h");
  InstallDrivers(layout, resources, test_support::kStandinRunner);
  EXPECT_EQ(ReadFile(layout.versioned_library), "old library");
  // The include directory was not part of the setup, so the script made it before failing. The
  // exact list also shows that no staging directory remains.
  EXPECT_EQ(ListTree(root),
            (std::vector<std::string>{"usr", "usr/local", "usr/local/include", "usr/local/lib",
                                      "usr/local/lib/libftd2xx.1.4.30.dylib"}));
  EXPECT_FALSE(CheckDriverFiles(layout));

  // Without the payload folder the directories are still made.
  std::filesystem::remove_all(root);
  std::filesystem::remove_all(resources + "/d2xx");
  InstallDrivers(layout, resources, test_support::kStandinRunner);
  EXPECT_EQ(ListTree(root),
            (std::vector<std::string>{"usr", "usr/local", "usr/local/include", "usr/local/lib"}));
}

}  // namespace
}  // namespace kravo
