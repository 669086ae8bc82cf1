// The one AppleScript statement the stand-in runner understands:
//   do shell script "<literal>" [with administrator privileges]
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kravo::osascript {

struct ShellScriptCommand {
  std::string script;  // the decoded string literal
  bool with_administrator_privileges = false;
};

// Parses `source`. Words are separated by spaces or tabs; leading and
// trailing blanks are allowed. The literal's escapes are \" \\ \n \r and \t.
// Returns nullopt and sets `error` to a short description for anything else
// (unknown escape, unterminated literal, other words).
[[nodiscard]] std::optional<ShellScriptCommand> ParseShellScriptCommand(std::string_view source,
                                                                        std::string* error);

}  // namespace kravo::osascript
