#include "platform/path_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kravo::platform {
namespace {

namespace fs = std::filesystem;

// Each case builds <temp>/a/b/file (a and b directories) and changes one
// thing; the temporary folder and everything above it are root's.
TEST(WhoControlsTest, NamesEveryOwnerOnTheWayAndWhatAnyoneMayChange) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  const struct {
    const char* name;
    uid_t a_owner;
    uid_t file_owner;
    mode_t b_mode;
    gid_t b_group;
    bool b_is_link;
    std::vector<uid_t> owners;
    std::string problem;         // after "<temp>/"
    std::string group_writable;  // after "<temp>/"
  } cases[] = {
      {"root's all the way", 0, 0, 0755, 0, false, {}, "", ""},
      {"a user's file", 0, 4242, 0755, 0, false, {4242}, "", ""},
      {"nearest first, each once", 4343, 4242, 0755, 0, false, {4242, 4343}, "", ""},
      {"a directory anyone may change",
       0,
       0,
       0777,
       0,
       false,
       {},
       "a/b may be changed by anyone",
       ""},
      {"the sticky bit leaves entries to their owners", 0, 0, 01777, 0, false, {}, "", ""},
      {"a group that may write", 0, 0, 0775, 4343, false, {}, "", "a/b"},
      {"group 0 is root's", 0, 0, 0775, 0, false, {}, "", ""},
      {"a link on the way", 0, 0, 0755, 0, true, {}, "a/b is not a directory", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::TempDir dir;
    const std::string a = dir / "a";
    const std::string b = a + "/b";
    fs::create_directory(a);
    if (c.b_is_link) {
      fs::create_directory(dir / "elsewhere");
      test_support::WriteFile(dir / "elsewhere/file", "");
      fs::create_directory_symlink(dir / "elsewhere", b);
    } else {
      fs::create_directory(b);
      ASSERT_EQ(chown(b.c_str(), 0, c.b_group), 0);
      ASSERT_EQ(chmod(b.c_str(), c.b_mode), 0);
      test_support::WriteFile(b + "/file", "");
      ASSERT_EQ(chown((b + "/file").c_str(), c.file_owner, 0), 0);
    }
    ASSERT_EQ(chown(a.c_str(), c.a_owner, 0), 0);
    const PathControl control = WhoControls(b + "/file");
    EXPECT_EQ(control.owners, c.owners);
    EXPECT_EQ(control.problem, c.problem.empty() ? "" : dir.path() + "/" + c.problem);
    EXPECT_EQ(control.group_writable,
              c.group_writable.empty() ? "" : dir.path() + "/" + c.group_writable);
  }
}

// An ACL on the file or a directory above it is named, nearest first, and
// leaves the path to more than root.
TEST(WhoControlsTest, NamesTheNearestAclAndOnlyRootCanChangeCountsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "a path of root's alone needs root";
  const test_support::TempDir dir;
  const std::string b = dir / "b";
  fs::create_directory(b);
  test_support::WriteFile(b + "/file", "");
  EXPECT_EQ(WhoControls(b + "/file").acl, "");
  EXPECT_TRUE(OnlyRootCanChange(WhoControls(b + "/file")));
  for (const std::string& path : {b, b + "/file"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(test_support::RunCaptured({"/usr/bin/setfacl", "-m", "u:65534:rwx", path}).status, 0);
    const PathControl control = WhoControls(b + "/file");
    EXPECT_EQ(control.acl, path);
    EXPECT_TRUE(control.owners.empty());
    EXPECT_FALSE(OnlyRootCanChange(control));
  }
}

TEST(WhoControlsTest, OnlyPlainAbsolutePaths) {
  for (const std::string path :
       {"", "usr/local", "/usr/../etc/passwd", "/usr/./local", "/usr//local"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(WhoControls(path).problem,
              "\"" + path + "\" is not an absolute path without . or ..");
  }
  EXPECT_EQ(WhoControls("/nonexistent-kravo/x").problem,
            "/nonexistent-kravo/x cannot be examined (No such file or directory)");
}

}  // namespace
}  // namespace kravo::platform
