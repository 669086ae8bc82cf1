#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kravo {
namespace {

TEST(Utf8Test, TakesWellFormedCharactersAndNothingElse) {
  const struct {
    std::string text;
    size_t length;  // of the first character, 0 for none
  } cases[] = {
      {"", 0},
      {std::string("\0", 1), 1},
      {"a", 1},
      {"\x7f", 1},
      // The first and last of each length, and C1's CSI (U+009B).
      {"\xc2\x80", 2},
      {"\xc2\x9b", 2},
      {"\xdf\xbf", 2},
      {"\xe0\xa0\x80", 3},
      {"\xed\x9f\xbf", 3},  // U+D7FF, just below the surrogates
      {"\xee\x80\x80", 3},  // U+E000, just above them
      {"\xef\xbf\xbf", 3},
      {"\xf0\x90\x80\x80", 4},
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
      // A lone continuation byte: 8-bit C1's CSI, and others.
      {"\x9b", 0},
      {"\x80", 0},
      {"\xbf", 0},
      // Overlong forms.
      {"\xc0\x80", 0},
      {"\xc1\xbf", 0},
      {"\xe0\x9f\xbf", 0},
      {"\xf0\x8f\xbf\xbf", 0},
      // Surrogates.
      {"\xed\xa0\x80", 0},
      {"\xed\xbf\xbf", 0},
      // Above U+10FFFF, and bytes that never occur.
      {"\xf4\x90\x80\x80", 0},
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
      // Cut off at the end, or by another character.
      {"\xc3", 0},
      {"\xe2\x82", 0},
      {"\xf0\x9f\x98", 0},
      {"\xe2\x82"
       "A",
       0},
      {"\xc3\xc3\xa9", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(Utf8CharacterLength(c.text), c.length);
    // Each text is one character or none.
    EXPECT_EQ(IsUtf8(c.text), c.length == c.text.size());
  }
  EXPECT_TRUE(
      IsUtf8("T\xc3\xa9l\xc3\xa9"
             "chargements/\xf0\x9f\x98\x80"));
  EXPECT_FALSE(
      IsUtf8("T\xc3\xa9l\xc3\xa9"
             "chargements/\x9b"
             "2K"));
  EXPECT_FALSE(IsUtf8("ok\xe2\x82"));
}

}  // namespace
}  // namespace kravo
