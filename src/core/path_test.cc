#include "core/path.h"

#include <gtest/gtest.h>

namespace kravo {
namespace {

TEST(CombinePathTest, Joins) {
  const struct {
    std::string_view first, second, result;
  } cases[] = {
      {"/a/Resources", "d2xx", "/a/Resources/d2xx"},
      {"/a/Resources/", "d2xx", "/a/Resources/d2xx"},
      {"/a", "/abs/name", "/abs/name"},
      {"", "d2xx", "d2xx"},
      {"/a", "", "/a"},
      {"", "", ""},
      {"/", "d2xx", "/d2xx"},
      {"/App's \"dir\" $HOME `x` \\ * ? ~ -é", "d2xx", "/App's \"dir\" $HOME `x` \\ * ? ~ -é/d2xx"},
      // An empty part short-circuits before any check.
      {"", "bad\nname", "bad\nname"},
      {"bad\nname", "", "bad\nname"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CombinePath(c.first, c.second), c.result) << c.first << " + " << c.second;
  }
}

TEST(CombinePathTest, RejectsEveryControlCharacterWithTheOffendingPart) {
  for (int code = 0x00; code <= 0x1f; ++code) {
    const std::string bad = "/Apps/x" + std::string(1, static_cast<char>(code)) + "y";
    SCOPED_TRACE(code);
    try {
      (void)CombinePath(bad, "d2xx");
      ADD_FAILURE() << "first part accepted";
    } catch (const InvalidPathError& error) {
      EXPECT_EQ(error.message(), "Invalid characters in path\n[" + bad + "]");
    }
    EXPECT_THROW((void)CombinePath("/Apps", bad.substr(1)), InvalidPathError);
  }
  EXPECT_NO_THROW((void)CombinePath("/Apps/\x7f", "d2xx")) << "DEL is not a control character here";
}

TEST(CombinePathTest, TestsTheFirstPartFirst) {
  try {
    (void)CombinePath("one\n", "two\t");
    FAIL() << "accepted";
  } catch (const InvalidPathError& error) {
    EXPECT_STREQ(error.what(), "Invalid characters in path\n[one\n]");
  }
}

TEST(PathTextTest, NormalParentAndBaseName) {
  const struct {
    std::string_view path, normal, parent, base;
  } cases[] = {
      {"/usr/local/lib/libftd2xx.1.4.30.dylib", "/usr/local/lib/libftd2xx.1.4.30.dylib",
       "/usr/local/lib", "libftd2xx.1.4.30.dylib"},
      {"/usr/local/lib/../lib/./x", "/usr/local/lib/x", "/usr/local/lib/../lib/.", "x"},
      {"//usr///local/", "/usr/local", "//usr///local", ""},
      {"/../x", "/x", "/..", "x"},
      {"/x", "/x", "/", "x"},
      {"/", "/", "/", ""},
      {"a/../..", "..", "a/..", ".."},
      {"a/..", ".", "a", ".."},
      {"../a/b/..", "../a", "../a/b", ".."},
      {"name", "name", "", "name"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalPath(c.path), c.normal) << c.path;
    EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
  }
}

}  // namespace
}  // namespace kravo
