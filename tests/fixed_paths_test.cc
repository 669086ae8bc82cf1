// The compiled-in layout, end to end: install into the real /usr/local paths,
// inside a private mount namespace with a tmpfs over /usr/local.
#include <gtest/gtest.h>

#include "core/install_script.h"
#include "core/probe.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using test_support::ListTree;

TEST(FixedPathsTest, InstallsIntoUsrLocal) {
  const std::string why_not = test_support::EnterPrivateUsrLocal();
  if (!why_not.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(why_not);
  ASSERT_EQ(ListTree("/usr/local"), std::vector<std::string>{});

  EXPECT_FALSE(CheckDriverFiles());
  EXPECT_FALSE(CanLoadD2XX());
  EXPECT_EQ(GetDriversVersion(), "");

  test_support::TempDir dir;
  test_support::ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  InstallDrivers(FixedDriverLayout(),
                 test_support::MakeBundleResources(dir / "KRAVO USB drivers.app"),
                 test_support::kStandinRunner);

  EXPECT_TRUE(CheckDriverFiles());
  EXPECT_TRUE(CanLoadD2XX());
  EXPECT_EQ(ReadDriverLink(), "/usr/local/lib/libftd2xx.1.4.30.dylib");
  EXPECT_EQ(GetDriversVersion(), "1.4.30");
  EXPECT_EQ(ListTree("/usr/local"),
            (std::vector<std::string>{"include", "include/WinTypes.h", "include/ftd2xx.h", "lib",
                                      "lib/libftd2xx.1.4.30.dylib", "lib/libftd2xx.dylib"}));
}

}  // namespace
}  // namespace kravo
