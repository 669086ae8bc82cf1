#include "cli/one_line.h"

#include <gtest/gtest.h>

namespace kravo {
namespace {

TEST(OneLineTest, EscapesControlsAndBytesThatAreNotUtf8AndNothingElse) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"/usr/local/lib/libftd2xx.dylib", "/usr/local/lib/libftd2xx.dylib"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("nul\0", 4) + "\x1b[2K\x7f", "nul\\x00\\x1b[2K\\x7f"},
      // C1 in UTF-8: C2 80 to C2 9F, CSI (C2 9B) among them.
      {"\xc2\x80|\xc2\x9b"
       "2K|\xc2\x9f",
       "\\xc2\\x80|\\xc2\\x9b2K|\\xc2\\x9f"},
      // C1 as one byte, which an 8-bit terminal obeys: a forged line.
      {"x\x9b"
       "2K\x9b"
       "1GFORGED: all installed and intact\x9b"
       "8m",
       "x\\x9b2K\\x9b1GFORGED: all installed and intact\\x9b8m"},
      {"\x80\x9f", "\\x80\\x9f"},
      // Other bytes that are not UTF-8: overlong, surrogate, above
      // U+10FFFF, never used, and sequences cut off at the end or by
      // another character, each byte on its own.
      {"\xc0\xaf|\xe0\x80\x80", "\\xc0\\xaf|\\xe0\\x80\\x80"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80|\xf5|\xff", "\\xf4\\x90\\x80\\x80|\\xf5|\\xff"},
      {"end\xe2\x82", "end\\xe2\\x82"},
      {"\xe2\x82"
       "A\xc3\xc3\xa9",
       "\\xe2\\x82A\\xc3\xc3\xa9"},
      // Printable neighbours stay: no-break space (C2 A0), UTF-8 text of
      // every length, U+10FFFF.
      {"\xc2\xa0 T\xc3\xa9l\xc3\xa9"
       "chargements \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "\xc2\xa0 T\xc3\xa9l\xc3\xa9"
       "chargements \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OneLine(c.text), c.shown) << c.shown;
    EXPECT_EQ(NeedsEscaping(c.text), c.text != c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace kravo
