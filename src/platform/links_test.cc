#include "platform/links.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kravo::platform {
namespace {

using test_support::MakeSymlink;
using test_support::TempDir;
using test_support::WriteFile;

TEST(ReadLinkTextTest, ReadsTheWholeTextOfAnyLength) {
  TempDir dir;
  // Around the sizes where the buffer grows: 256, 512 and beyond.
  for (const size_t length : {1, 255, 256, 257, 511, 512, 4000}) {
    const std::string target(length, 'x');
    const std::string link = dir / ("link" + std::to_string(length));
    MakeSymlink(target, link);
    EXPECT_EQ(ReadLinkText(link), target) << length;
  }
  MakeSymlink("relative/../text with spaces\n", dir / "odd");
  EXPECT_EQ(ReadLinkText(dir / "odd"), "relative/../text with spaces\n");
}

TEST(ReadLinkTextTest, NothingForWhatIsNotALink) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  EXPECT_EQ(ReadLinkText(dir / "file"), std::nullopt);
  EXPECT_EQ(ReadLinkText(dir.path()), std::nullopt);
  EXPECT_EQ(ReadLinkText(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace kravo::platform
