// Test helper: the fixture of the kravo-drivers tests, which run every
// command on RunCli below a throwaway root. Header-only; used by the
// *_test.cc files here.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/unprivileged.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo::test_support {

// A throwaway root with the layout below it, a bundle holding the built
// payload, the stand-in runner and a query runner that nobody can reach;
// `out` and `err` hold what the last Run printed.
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

  // A complete install of another version: its library behind the link (by
  // its name in the same directory; the built payload's bytes, so that its
  // header shows a library that loads here) and old headers.
  void InstallVersion(const std::string& version) {
    const std::string name = "libftd2xx." + version + ".dylib";
    WriteFile(layout().library_dir + "/" + name, Payload("libftd2xx.1.4.30.dylib"));
    GiveToNobody(layout().library_dir + "/" + name);
    MakeSymlink(name, layout().library_link);
    WriteFile(layout().header, "old header");
    WriteFile(layout().types_header, "old types");
  }

  // Whether the bundled version is in place as the install script lays it:
  // the link naming the versioned library, the payload's bytes in the three
  // files, and under usr/local nothing but what was there `before` (as
  // UnderUsrLocal lists it) and the installed tree.
  void ExpectBundledInstall(const std::vector<std::string>& before = {}) const {
    EXPECT_EQ(LinkText(layout().library_link), layout().versioned_library);
    EXPECT_EQ(ReadFile(layout().versioned_library), Payload("libftd2xx.1.4.30.dylib"));
    EXPECT_EQ(ReadFile(layout().header), Payload("ftd2xx.h"));
    EXPECT_EQ(ReadFile(layout().types_header), Payload("WinTypes.h"));
    std::vector<std::string> tree = {"usr/local/include",
                                     "usr/local/include/WinTypes.h",
                                     "usr/local/include/ftd2xx.h",
                                     "usr/local/lib",
                                     "usr/local/lib/libftd2xx.1.4.30.dylib",
                                     "usr/local/lib/libftd2xx.dylib"};
    tree.insert(tree.end(), before.begin(), before.end());
    std::sort(tree.begin(), tree.end());
    tree.erase(std::unique(tree.begin(), tree.end()), tree.end());
    EXPECT_EQ(UnderUsrLocal(), tree);
  }

  // The entries below the root's usr/local, as ListTree gives them.
  std::vector<std::string> UnderUsrLocal() const {
    const std::vector<std::string> all = ListTree(root);
    std::vector<std::string> entries;
    std::copy_if(all.begin(), all.end(), std::back_inserter(entries),
                 [](const std::string& entry) { return entry.starts_with("usr/local/"); });
    return entries;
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
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    return true;
  }();
  std::string root = dir / "root";
  CliContext context = {
      .layout = DriverLayoutUnder(root),
      .resources_dir = MakeBundleResources(dir / "KRAVO USB drivers.app"),
      .runner = kStandinRunner,
      .privilege = Privilege::kAskAdministrator,
      .query = ReachableQueryRunner(),
  };
  std::ostringstream out;
  std::ostringstream err;
};

}  // namespace kravo::test_support
