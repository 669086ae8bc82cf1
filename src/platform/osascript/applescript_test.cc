#include "platform/osascript/applescript.h"

#include <gtest/gtest.h>

namespace kravo::osascript {
namespace {

TEST(ParseShellScriptCommandTest, Accepts) {
  const struct {
    std::string_view source;
    std::string_view script;
    bool privileged;
  } cases[] = {
      {R"(do shell script "ls")", "ls", false},
      {R"(do shell script "ls" with administrator privileges)", "ls", true},
      {"  do\tshell  script   \"ls\"\t with  administrator privileges  ", "ls", true},
      {R"(do shell script "")", "", false},
      {R"(do shell script "a\"b\\c\nd\re\tf")", "a\"b\\c\nd\re\tf", false},
      {"do shell script \"raw\nline\"", "raw\nline", false},
      {R"(do shell script "'$`*?~ é")", "'$`*?~ é", false},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto command = ParseShellScriptCommand(c.source, &error);
    ASSERT_TRUE(command) << c.source << ": " << error;
    EXPECT_EQ(command->script, c.script) << c.source;
    EXPECT_EQ(command->with_administrator_privileges, c.privileged) << c.source;
  }
}

TEST(ParseShellScriptCommandTest, Rejects) {
  const std::string_view cases[] = {
      "",
      "do shell script",
      "do shell script ls",
      R"(do shell script "unterminated)",
      R"(do shell script "trailing backslash\)",
      R"(do shell script "\x")",
      R"(do shell script "\'")",
      R"(do shell script "ls" with administrator)",
      R"(do shell script "ls" with administrator privileges now)",
      R"(do shell script "ls" "rm")",
      R"(doshell script "ls")",
      R"(do shell scripts "ls")",
      R"(display dialog "hi")",
  };
  for (const std::string_view source : cases) {
    std::string error;
    EXPECT_FALSE(ParseShellScriptCommand(source, &error)) << source;
    EXPECT_FALSE(error.empty()) << source;
  }
}

}  // namespace
}  // namespace kravo::osascript
