// SplitShellWords held against the real dash and bash: the fuzzers trust it to
// say what the privileged shell would run, so it has to split exactly as they
// do, and refuse whatever they would expand.
#include "fuzz/shell_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/driver_layout.h"
#include "core/install_script.h"
#include "core/path.h"
#include "core/quoting.h"
#include "core/utf8.h"
#include "support/test_support.h"

namespace kravo::fuzz {
namespace {

using test_support::RunCaptured;
using test_support::TempDir;

// The shells the check runs against, each batch in one process. macOS's
// /bin/sh is bash in POSIX mode, Debian's is dash; both get a UTF-8 locale or
// the C one so that bytes above 0x7F are tried as characters and as bytes.
const std::vector<std::vector<std::string>>& Shells() {
  static const std::vector<std::vector<std::string>> shells = {
      {"/usr/bin/env", "-i", "LC_ALL=C.UTF-8", "/bin/dash", "-c"},
      {"/usr/bin/env", "-i", "LC_ALL=C.UTF-8", "/bin/bash", "-c"},
      {"/usr/bin/env", "-i", "LC_ALL=C", "/bin/bash", "--posix", "-c"},
  };
  return shells;
}

// Runs `preamble` followed by every piece in each shell, as few processes as
// the limit on one argument's length allows, and expects each piece to print
// what `expected` holds for it. PATH is emptied and the working directory is a
// fresh one, so a word that the shell took differently from the parser can
// only print, never run a program.
void ExpectShellsPrint(const std::string& preamble, const std::vector<std::string>& pieces,
                       const std::vector<std::string>& expected) {
  constexpr size_t kBatchBytes = size_t{96} * 1024;  // below Linux's 128 KiB per argument
  TempDir dir;
  const std::string guard = "PATH=/nonexistent; cd " + ShellQuote(dir.path()) + " || exit 9\n";
  for (std::vector<std::string> shell : Shells()) {
    shell.emplace_back();
    std::string output;
    for (size_t first = 0; first < pieces.size();) {
      shell.back() = guard + preamble;
      size_t end = first;
      while (end < pieces.size() &&
             (end == first || shell.back().size() + pieces[end].size() < kBatchBytes)) {
        shell.back() += pieces[end++];
      }
      const auto result = RunCaptured(shell);
      EXPECT_EQ(result.status, 0) << shell[3] << ": " << result.err;
      output += result.out;
      first = end;
    }
    // Name the first piece that printed something else.
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (output.compare(at, expected[i].size(), expected[i]) != 0) {
        ADD_FAILURE() << shell[2] << " " << shell[3] << " " << shell[4]
                      << " disagrees with the parser on:\n"
                      << pieces[i];
        break;
      }
      at += expected[i].size();
    }
    EXPECT_EQ(output.size(), at) << shell[2] << " " << shell[3] << " printed more or less";
  }
}

// What `printf '%s\000' WORDS; printf '\001'` prints: the words the parser
// found after the first two, each ended by NUL, then \001.
std::string PrintedWords(const std::string& line) {
  std::string error;
  const auto tokens = SplitShellWords(line, &error);
  if (!tokens) return "<parser refused: " + error + ">";
  std::string printed;
  for (size_t i = 2; i < tokens->size() && (*tokens)[i].kind == ShellToken::Kind::kWord; ++i) {
    printed += (*tokens)[i].text;
    printed += '\0';
  }
  return printed + '\1';
}

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // 0 .. n-1, the same on every standard library.
  size_t Below(size_t n) { return engine_() % n; }
  char Of(std::string_view set) { return set[Below(set.size())]; }
  // A byte from 0x20-0xFF, half the time one of those the shell cares about.
  char Nasty() {
    if (Below(2) == 0) return Of("'\"\\$`*?[]~{},;&|<>()#!= -");
    return static_cast<char>(0x20 + Below(0xE0));
  }

 private:
  std::mt19937 engine_;
};

// One word spelled in a random mix of the quoting forms the parser accepts.
std::string RandomSpelledWord(Random& random) {
  std::string word;
  const size_t parts = 1 + random.Below(4);
  for (size_t part = 0; part < parts; ++part) {
    const size_t length = random.Below(6);
    switch (random.Below(4)) {
      case 0:  // plain characters that mean nothing to the shell; at least one
        for (size_t i = 0; i <= length; ++i) {
          word += random.Below(4) == 0 ? static_cast<char>(0x80 + random.Below(0x80))
                                       : random.Of("abcXYZ019._/+,:=@%^-");
        }
        break;
      case 1:  // single quotes: anything but a single quote, line breaks too
        word += '\'';
        for (size_t i = 0; i < length; ++i) {
          const char c = random.Below(8) == 0 ? random.Of("\n\t") : random.Nasty();
          if (c != '\'') word += c;
        }
        word += '\'';
        break;
      case 2:  // double quotes with escapes, kept and dropped backslashes
        word += '"';
        for (size_t i = 0; i < length; ++i) {
          const char c = random.Nasty();
          if (c == '"' || c == '$' || c == '`' || c == '\\') {
            word += '\\';
          } else if (random.Below(8) == 0) {
            word += random.Below(2) == 0 ? "\\" : "\\\n";  // a kept backslash, a line joined
          }
          word += c;
        }
        word += '"';
        break;
      default:  // a backslash before any one character
        word += '\\';
        word += random.Nasty();
        break;
    }
  }
  return word;
}

TEST(SplitShellWordsTest, RefusesWhatTheShellWouldExpandOrWhatItDoesNotModel) {
  const struct {
    std::string_view command, error_start;
  } cases[] = {
      {"echo $HOME", "would expand"},     {"echo a$", "would expand"},
      {"echo `id`", "would expand"},      {"echo \"$(id)\"", "would expand"},
      {"echo \"a`id`\"", "would expand"}, {"ls *", "would expand"},
      {"ls a?", "would expand"},          {"ls [ab]", "would expand"},
      {"cd ~", "would expand"},           {"echo a{b,c}", "would expand"},
      {"echo }x", "would expand"},        {"echo a > b", "unsupported"},
      {"echo a | b", "unsupported"},      {"echo a & b", "unsupported"},
      {"( echo a )", "unsupported"},      {"echo a\nrm b", "unsupported"},
      {"# comment", "unsupported"},       {"echo a\\", "unsupported"},
      {"echo 'a", "unterminated"},        {"echo \"a\\\"", "unterminated"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto tokens = SplitShellWords(c.command, &error);
    EXPECT_FALSE(tokens) << c.command << " gave\n"
                         << DescribeTokens(tokens.value_or(std::vector<ShellToken>{}));
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.command << ": " << error;
  }
}

TEST(SplitShellWordsTest, FindsTheOperatorsOfTheInstallScript) {
  std::string error;
  const auto tokens = SplitShellWords("{ a && \\{ '}' || { b;c; }; } ;", &error);
  ASSERT_TRUE(tokens) << error;
  using K = ShellToken::Kind;
  const std::vector<ShellToken> expected = {
      {K::kOperator, "{"}, {K::kWord, "a"},      {K::kOperator, "&&"}, {K::kWord, "{"},
      {K::kWord, "}"},     {K::kOperator, "||"}, {K::kOperator, "{"},  {K::kWord, "b"},
      {K::kOperator, ";"}, {K::kWord, "c"},      {K::kOperator, ";"},  {K::kOperator, "}"},
      {K::kOperator, ";"}, {K::kOperator, "}"},  {K::kOperator, ";"},
  };
  EXPECT_EQ(*tokens, expected) << DescribeTokens(*tokens);
}

TEST(SplitShellWordsTest, SplitsWordsAsDashAndBashDo) {
  std::vector<std::string> lines = {
      R"(printf '%s\000' a'b'"c"\d '' "" x#y "~" '*' \? ] \' "\a\$\`\"\\" 'it'\''s')",
      "printf '%s\\000' \"a\\\nb\" a\\\nb 'c\nd'\t\"\te\"",
      "printf '%s\\000' \xC3\xA9t\xC3\xA9 '\x7F' \"\xFF\\\xFF\"",
  };
  Random random(20240611);
  while (lines.size() < 1500) {
    std::string line = "printf '%s\\000'";
    const size_t words = 1 + random.Below(5);
    for (size_t i = 0; i < words; ++i) line += " " + RandomSpelledWord(random);
    lines.push_back(line);
  }
  std::vector<std::string> pieces;
  std::vector<std::string> expected;
  for (const std::string& line : lines) {
    pieces.push_back(line + "; printf '\\001'\n");
    expected.push_back(PrintedWords(line));
  }
  ExpectShellsPrint("", pieces, expected);
}

TEST(SplitShellWordsTest, SplitsTheLeadingCommandOfAnAndList) {
  std::string error;
  const auto leading = SplitLeadingCommand("set -- 'a b' c\\d && x $y || z", &error);
  ASSERT_TRUE(leading) << error;
  EXPECT_EQ(leading->words, (std::vector<std::string>{"set", "--", "a b", "cd"}));
  EXPECT_EQ(leading->rest, " x $y || z");
  for (const std::string_view refused :
       {"a; b && c", "a || b && c", "{ a && b; }", "a b", "a $b && c"}) {
    EXPECT_FALSE(SplitLeadingCommand(refused, &error)) << refused;
  }
}

// The install script is one command: exec of env, the clean shell, the fixed
// body, its name and the three payload paths as the last words, the only
// ones that depend on where the app is kept. The shells must take those last
// words exactly as the parser does.
TEST(SplitShellWordsTest, InstallScriptsForRandomLocationsPassWhatTheParserSays) {
  const DriverLayout& layout = FixedDriverLayout();
  const std::string head =
      "exec /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin LC_ALL=C "
      "/bin/sh -c " +
      kravo::ShellQuote(kravo::ComposeInstallBody(layout)) + " ";
  std::vector<std::string> pieces;
  std::vector<std::string> expected;
  Random random(7);
  while (pieces.size() < 3000) {
    std::string resources;
    const size_t length = 1 + random.Below(24);
    for (size_t i = 0; i < length; ++i) {
      // A byte above 0x7f mostly becomes its character in UTF-8 (U+0080 to
      // U+00FF), and now and then stays a byte on its own, as a folder's
      // name may hold it.
      const char c = random.Nasty();
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80 || random.Below(16) == 0) {
        resources += c;
      } else {
        resources += static_cast<char>(0xc0 | (byte >> 6));
        resources += static_cast<char>(0x80 | (byte & 0x3f));
      }
    }
    // DEL, C1 and bytes that are not UTF-8 are refused before any script is
    // made.
    if (HoldsControlCharacter(resources) || !IsUtf8(resources)) {
      EXPECT_THROW((void)ComposeInstallScript(layout, resources), InvalidPathError);
      continue;
    }
    const std::string script = ComposeInstallScript(layout, resources);
    std::string error;
    const auto tokens = SplitShellWords(script, &error);
    ASSERT_TRUE(tokens) << resources << ": " << error;
    ASSERT_EQ(tokens->size(), 12u) << resources;
    ASSERT_TRUE(script.starts_with(head)) << resources;
    EXPECT_EQ((*tokens)[7].text, kravo::ComposeInstallBody(layout));
    // What follows the body, given to the shells as arguments of set.
    pieces.push_back("set -- " + script.substr(head.size()) +
                     "; printf '%s\\000' \"$@\"; printf '\\002'\n");
    std::string words;
    for (size_t i = 8; i < tokens->size(); ++i) words += (*tokens)[i].text + '\0';
    expected.push_back(words + '\2');
  }
  ExpectShellsPrint("", pieces, expected);
}

}  // namespace
}  // namespace kravo::fuzz
