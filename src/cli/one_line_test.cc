#include "cli/one_line.h"

#include <gtest/gtest.h>

namespace kravo {
namespace {

TEST(OneLineTest, EscapesC0DelAndC1ControlsAndNothingElse) {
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
      // Printable neighbours stay: no-break space (C2 A0), a lone C2 at the
      // end, other bytes that are not UTF-8, and UTF-8 text.
      {"\xc2\xa0 \xc2", "\xc2\xa0 \xc2"},
      {"\x9b \xff caf\xc3\xa9", "\x9b \xff caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OneLine(c.text), c.shown) << c.shown;
    EXPECT_EQ(NeedsEscaping(c.text), c.text != c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace kravo
