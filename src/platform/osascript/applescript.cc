#include "applescript.h"

#include <algorithm>

namespace kravo::osascript {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

class Parser {
 public:
  explicit Parser(std::string_view source) : rest_(source) {}

  void SkipBlanks() {
    while (!rest_.empty() && IsBlank(rest_.front())) rest_.remove_prefix(1);
  }

  // Consumes `word` when it comes next and is followed by a blank, a quote or
  // the end of the source.
  bool Word(std::string_view word) {
    SkipBlanks();
    if (!rest_.starts_with(word)) return false;
    const std::string_view after = rest_.substr(word.size());
    if (!after.empty() && !IsBlank(after.front()) && after.front() != '"') return false;
    rest_ = after;
    return true;
  }

  // Consumes `words` in order; stops at the first that does not come next.
  bool Words(std::initializer_list<std::string_view> words) {
    return std::ranges::all_of(words, [this](std::string_view word) { return Word(word); });
  }

  std::optional<std::string> StringLiteral(std::string* error) {
    SkipBlanks();
    if (rest_.empty() || rest_.front() != '"') {
      *error = "Expected string literal.";
      return std::nullopt;
    }
    rest_.remove_prefix(1);
    std::string text;
    while (!rest_.empty()) {
      const char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') return text;
      if (c != '\\') {
        text += c;
        continue;
      }
      if (rest_.empty()) break;
      const char escaped = rest_.front();
      rest_.remove_prefix(1);
      switch (escaped) {
        case '"':
          text += '"';
          break;
        case '\\':
          text += '\\';
          break;
        case 'n':
          text += '\n';
          break;
        case 'r':
          text += '\r';
          break;
        case 't':
          text += '\t';
          break;
        default:
          *error = "Unknown escape sequence.";
          return std::nullopt;
      }
    }
    *error = "Expected \"\"\" but found end of script.";
    return std::nullopt;
  }

  bool AtEnd() {
    SkipBlanks();
    return rest_.empty();
  }

 private:
  std::string_view rest_;
};

}  // namespace

std::optional<ShellScriptCommand> ParseShellScriptCommand(std::string_view source,
                                                          std::string* error) {
  Parser parser(source);
  if (!parser.Words({"do", "shell", "script"})) {
    *error = "Expected \"do shell script\".";
    return std::nullopt;
  }
  std::optional<std::string> script = parser.StringLiteral(error);
  if (!script) return std::nullopt;
  ShellScriptCommand command{.script = std::move(*script)};
  if (parser.AtEnd()) return command;
  if (!parser.Words({"with", "administrator", "privileges"}) || !parser.AtEnd()) {
    *error = "Expected end of line but found unknown token.";
    return std::nullopt;
  }
  command.with_administrator_privileges = true;
  return command;
}

}  // namespace kravo::osascript
