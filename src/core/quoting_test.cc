/*
 * Compares the exact output of both quoting functions for plain, empty and special input, without
 * running a shell or AppleScript.
 */
#include "core/quoting.h"

#include <gtest/gtest.h>

namespace kravo {
namespace {

TEST(ShellQuoteTest, QuotesAsOneLiteralWord) {
  // Two bare quotes become ten characters: four for each, plus the outer pair.
  const struct {
    std::string_view word, quoted;
  } cases[] = {
      {"/usr/local/lib", "'/usr/local/lib'"},  // plain input stays plain, only wrapped
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"$HOME `id` \"x\" \\ * ? ~ -n", "'$HOME `id` \"x\" \\ * ? ~ -n'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.word), c.quoted) << c.word;
}

TEST(AppleScriptStringLiteralTest, EscapesOnlyBackslashAndDoubleQuote) {
  // A backslash followed by a quote becomes six characters: each gains one backslash, and the
  // added ones are not escaped again.
  const struct {
    std::string_view script, literal;
  } cases[] = {
      {"echo hi", "\"echo hi\""},  // plain input stays plain
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"'$`\n\t", "\"'$`\n\t\""},  // only \ and " are escaped
  };
  for (const auto& c : cases) EXPECT_EQ(AppleScriptStringLiteral(c.script), c.literal);
}

}  // namespace
}  // namespace kravo
