#include "core/installed_version.h"

#include <gtest/gtest.h>

namespace kravo {
namespace {

TEST(D2xxVersionTest, ComparesDottedVersionsAsNumbers) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"1.04.30", "1.4.30", true}, {"1.4.30", "1.4.30", true}, {"1.4", "1.4.0", true},
      {"1.4.30", "1.4.24", false}, {"1.4.3", "1.4.30", false}, {"2.4.30", "1.4.30", false},
  };
  for (const auto& c : cases) {
    const auto a = ParseDottedVersion(c.a);
    const auto b = ParseDottedVersion(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(SameVersion(*a, *b), c.same) << c.a << " " << c.b;
  }
  for (const char* bad :
       {"", "1..4", "1.4.", ".1", "1.4.x", "1.-4.30", "1.+4", "12345.1", "dylib"}) {
    EXPECT_EQ(ParseDottedVersion(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace kravo
