// Splitting a shell command into words the way a POSIX shell does, for the
// small part of the shell language that the install script uses. Tests and
// fuzzers use it to see exactly what the privileged shell would run, without
// starting one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kravo::fuzz {

struct ShellToken {
  enum class Kind { kWord, kOperator };
  Kind kind = Kind::kWord;
  std::string text;  // a word after quote removal, or the operator itself

  bool operator==(const ShellToken&) const = default;
};

// Splits `command` into words and the operators "&&", "||", ";", "{" and "}"
// (the last two only as whole unquoted words). Words may be built from plain
// characters, single-quoted text, double-quoted text and backslash escapes;
// blanks are spaces and tabs.
// Returns nullopt and sets `error` for anything outside that subset. Input
// that the shell would expand (unquoted $, `, *, ?, [, ~, a brace inside a
// longer word; $ or ` inside double quotes) gives an error starting with
// "would expand"; other operators, redirections, comments, line breaks and
// unterminated quotes give one starting with "unsupported" or "unterminated".
std::optional<std::vector<ShellToken>> SplitShellWords(std::string_view command,
                                                       std::string* error);

// The first command of an and-list: its words up to the first "&&", and the
// text after that "&&".
struct LeadingCommand {
  std::vector<std::string> words;
  std::string_view rest;
};

// Splits `command` as SplitShellWords does, but only up to its first "&&".
// Returns nullopt and sets `error` as SplitShellWords does, or when there is
// no "&&" or an operator stands before it.
std::optional<LeadingCommand> SplitLeadingCommand(std::string_view command, std::string* error);

// `tokens` as readable text, one token per line, for failure messages.
std::string DescribeTokens(const std::vector<ShellToken>& tokens);

}  // namespace kravo::fuzz
