/*
 * Runs the composed uninstall script in real shells on a temporary tree and compares what is left
 * on disk. The fixture puts small files and a link at the four installed paths, under a root whose
 * name is full of quotes and command substitutions, so each run tests the quoting too. The cases
 * then vary what is there: neighbouring files, nothing at all, a directory, links, and parent
 * directories that are links.
 */
#include "core/uninstall_script.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/subprocess.h"
#include "support/test_support.h"

namespace kravo {
namespace {

using test_support::ListTree;
using test_support::MakeDirs;
using test_support::MakeSymlink;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

class UninstallScriptTest : public ::testing::Test {
 protected:
  void InstallAll() const {
    WriteFile(layout.versioned_library, "library");
    MakeSymlink(layout.versioned_library, layout.library_link);
    WriteFile(layout.header, "header");
    WriteFile(layout.types_header, "types");
  }
  // In `shell`, as root's clean shell runs it.
  int Run(const char* shell) {
    return platform::RunProcess(test_support::InCleanShell(shell, ComposeUninstall(layout)));
  }

  // dir, root and layout must stay in this order, since each is initialized from the one before.
  TempDir dir;
  // A root whose name would run something if it escaped its quotes.
  std::string root = dir / "it's $(touch marker) \"`touch marker`\" -n";
  DriverLayout layout = DriverLayoutUnder(root);
};

TEST_F(UninstallScriptTest, RemovesTheFourPathsAndNothingElse) {
  for (const char* shell : {"/bin/dash", "/bin/bash"}) {
    SCOPED_TRACE(shell);
    InstallAll();
    // An older library and a foreign header in the same directories must survive, which a removal
    // by pattern or by directory would not allow.
    WriteFile(layout.library_dir + "/libftd2xx.1.4.27.dylib", "older");
    WriteFile(layout.include_dir + "/other.h", "other");
    EXPECT_EQ(Run(shell), 0);
    EXPECT_EQ(ListTree(root + "/usr/local"),
              (std::vector<std::string>{"include", "include/other.h", "lib",
                                        "lib/libftd2xx.1.4.27.dylib"}));
    EXPECT_EQ(ReadFile(dir / "marker"), "<missing>");
    std::filesystem::remove_all(root);
  }
}

TEST_F(UninstallScriptTest, NothingThereSucceeds) {
  // Here even the lib and include directories are missing, so the guards must accept absent
  // directories as well as rm accepting absent files.
  EXPECT_EQ(Run("/bin/sh"), 0);
  MakeDirs(layout.library_dir);
  MakeDirs(layout.include_dir);
  EXPECT_EQ(Run("/bin/sh"), 0);
  EXPECT_EQ(ListTree(root + "/usr/local"), (std::vector<std::string>{"include", "lib"}));
}

TEST_F(UninstallScriptTest, DirectoryIsLeftAndFailsButTheOthersGo) {
  InstallAll();
  std::filesystem::remove(layout.library_link);
  // Writing a file below the link's path makes that path a directory. rm refuses it and the status
  // turns non-zero, but the other three paths are still removed.
  WriteFile(layout.library_link + "/inside", "kept");
  EXPECT_NE(Run("/bin/sh"), 0);
  EXPECT_EQ(ListTree(root + "/usr/local"),
            (std::vector<std::string>{"include", "lib", "lib/libftd2xx.dylib",
                                      "lib/libftd2xx.dylib/inside"}));
}

TEST_F(UninstallScriptTest, LinksGoThemselvesNotWhatTheyPointAt) {
  InstallAll();
  std::filesystem::remove(layout.library_link);
  WriteFile(dir / "elsewhere/kept", "kept");
  // A link to a directory is not a directory to rm, so it goes without -r and the folder behind it
  // stays.
  MakeSymlink(dir / "elsewhere", layout.library_link);  // to a directory
  std::filesystem::remove(layout.header);
  MakeSymlink(dir / "elsewhere/kept", layout.header);  // to a file outside
  std::filesystem::remove(layout.types_header);
  MakeSymlink(dir / "missing", layout.types_header);  // dangling
  EXPECT_EQ(Run("/bin/sh"), 0);
  EXPECT_EQ(ListTree(root + "/usr/local"), (std::vector<std::string>{"include", "lib"}));
  EXPECT_EQ(ReadFile(dir / "elsewhere/kept"), "kept");
}

// The install's guards come first: lib or include that is a link (to a
// folder holding files of the same names, such as an SDK's) removes nothing
// there, nor anywhere else, and says why.
TEST_F(UninstallScriptTest, LibOrIncludeThatIsALinkRemovesNothing) {
  for (const char* shell : {"/bin/dash", "/bin/bash"}) {
    for (const std::string* linked : {&layout.library_dir, &layout.include_dir}) {
      SCOPED_TRACE(std::string(shell) + ": " + *linked);
      InstallAll();
      const std::string elsewhere = dir / "sdk";
      // The real directory moves aside with its files and a link takes its place, so the installed
      // paths still resolve. Without the guard, rm would delete the files through the link.
      std::filesystem::rename(*linked, elsewhere);
      MakeSymlink(elsewhere, *linked);
      // Taken once the link is in place, and over the whole temporary directory, so a removal on
      // either side of the link would show.
      const std::vector<std::string> before = test_support::Snapshot(dir.path());

      const test_support::ProcessOutput run =
          test_support::RunCaptured(test_support::InCleanShell(shell, ComposeUninstall(layout)));
      EXPECT_NE(run.status, 0);
      // The whole of standard error is compared, so the guard must speak once and nothing after it
      // may add a message.
      EXPECT_EQ(run.err, "kravo: " + *linked + " is not a real directory; nothing was removed\n");
      EXPECT_EQ(test_support::Snapshot(dir.path()), before);
      std::filesystem::remove_all(root);
      // The moved directory lies outside root and needs its own removal; the next round's rename
      // would fail on a directory that is not empty.
      std::filesystem::remove_all(elsewhere);
    }
  }
}

}  // namespace
}  // namespace kravo
