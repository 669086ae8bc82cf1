#include "doctor/d2xx_query.h"

#include <gtest/gtest.h>

namespace kravo {
namespace {

TEST(D2xxVersionTest, DecodesEachByteAsTwoDecimalDigits) {
  const struct {
    uint32_t number;
    std::optional<std::array<int, 3>> parts;
  } cases[] = {
      {0x00030115, std::array{3, 1, 15}},  // the Programmer's Guide's own example
      {0x00010430, std::array{1, 4, 30}}, {0x00010424, std::array{1, 4, 24}},
      {0x00000000, std::array{0, 0, 0}},  {0x00999999, std::array{99, 99, 99}},
      {0x0001043a, std::nullopt},  // a nibble that is no decimal digit
      {0x0001a430, std::nullopt},         {0x01010430, std::nullopt},  // byte 3 must be zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeLibraryVersion(c.number), c.parts) << std::hex << c.number;
  }
  EXPECT_EQ(VersionString({1, 4, 30}), "1.4.30");
}

TEST(D2xxQueryTest, FindingsSurviveTheTripThroughJson) {
  D2xxQuery query;
  query.library = "/usr/local/lib/libftd2xx.dylib";
  query.ran = true;
  query.loaded = true;
  query.version = 0x00010430;
  query.listed = true;
  query.devices.push_back({1, 8, 0x04036014, 7, "FT\xff", "desc"});
  const auto back = D2xxQueryFromJson(D2xxQueryToJson(query));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->library, query.library);
  EXPECT_EQ(back->version, query.version);
  ASSERT_EQ(back->devices.size(), 1U);
  EXPECT_EQ(back->devices[0].id, 0x04036014U);
  EXPECT_EQ(back->devices[0].serial, "FT\xef\xbf\xbd");  // not UTF-8: U+FFFD
  EXPECT_FALSE(D2xxQueryFromJson("{\"ran\": true}").has_value());
  EXPECT_FALSE(D2xxQueryFromJson("not json").has_value());
}

}  // namespace
}  // namespace kravo
