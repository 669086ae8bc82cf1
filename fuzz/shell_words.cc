#include "fuzz/shell_words.h"

namespace kravo::fuzz {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Characters that end a word when unquoted: blanks and the first character
// of every operator, redirection or subshell.
bool EndsWord(char c) {
  return IsBlank(c) || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' ||
         c == ')' || c == '\n';
}

// Characters that start an expansion when unquoted.
bool Expands(char c) {
  return c == '$' || c == '`' || c == '*' || c == '?' || c == '[' || c == '~';
}

std::string At(std::string_view what, size_t offset) {
  return std::string(what) + " at offset " + std::to_string(offset);
}

class Splitter {
 public:
  explicit Splitter(std::string_view command) : command_(command) {}

  // Splits the whole command, or with `stop_at_and` only up to and including
  // its first "&&"; pos_ is then just past it.
  std::optional<std::vector<ShellToken>> Run(std::string* error, bool stop_at_and = false) {
    std::vector<ShellToken> tokens;
    while (pos_ < command_.size()) {
      if (stop_at_and && !tokens.empty() && tokens.back().text == "&&" &&
          tokens.back().kind == ShellToken::Kind::kOperator) {
        return tokens;
      }
      const char c = command_[pos_];
      const std::string_view rest = command_.substr(pos_);
      if (IsBlank(c)) {
        ++pos_;
      } else if (rest.starts_with("&&") || rest.starts_with("||")) {
        tokens.push_back({ShellToken::Kind::kOperator, std::string(rest.substr(0, 2))});
        pos_ += 2;
      } else if (c == ';') {
        tokens.push_back({ShellToken::Kind::kOperator, ";"});
        ++pos_;
      } else if (EndsWord(c) || c == '#') {
        *error = At(std::string("unsupported '") + c + "'", pos_);
        return std::nullopt;
      } else {
        std::optional<ShellToken> word = Word(error);
        if (!word) return std::nullopt;
        // A word that was only a line continuation is no word at all.
        if (!word->text.empty() || quoted_) tokens.push_back(std::move(*word));
      }
    }
    return tokens;
  }

  size_t position() const { return pos_; }

 private:
  // One word starting at pos_; sets quoted_ when any part of it was quoted.
  std::optional<ShellToken> Word(std::string* error) {
    const size_t start = pos_;
    std::string text;
    quoted_ = false;
    bool brace = false;
    while (pos_ < command_.size() && !EndsWord(command_[pos_])) {
      const char c = command_[pos_];
      if (c == '\'') {
        const size_t close = command_.find('\'', pos_ + 1);
        if (close == std::string_view::npos) {
          *error = At("unterminated single quote", pos_);
          return std::nullopt;
        }
        text += command_.substr(pos_ + 1, close - pos_ - 1);
        quoted_ = true;
        pos_ = close + 1;
      } else if (c == '"') {
        if (!DoubleQuoted(&text, error)) return std::nullopt;
        quoted_ = true;
      } else if (c == '\\') {
        if (pos_ + 1 == command_.size()) {
          *error = At("unsupported trailing backslash", pos_);
          return std::nullopt;
        }
        if (command_[pos_ + 1] != '\n') {
          text += command_[pos_ + 1];
          quoted_ = true;
        }
        pos_ += 2;
      } else if (Expands(c)) {
        *error = At(std::string("would expand: unquoted '") + c + "'", pos_);
        return std::nullopt;
      } else {
        if (c == '{' || c == '}') brace = true;
        text += c;
        ++pos_;
      }
    }
    if (!quoted_ && (text == "{" || text == "}")) {
      return ShellToken{ShellToken::Kind::kOperator, text};
    }
    if (brace) {
      // bash expands "a{b,c}" even in sh mode; no word of ours needs one.
      *error = At("would expand: unquoted brace in a word", start);
      return std::nullopt;
    }
    return ShellToken{ShellToken::Kind::kWord, std::move(text)};
  }

  // Appends the double-quoted text at pos_ (which holds the opening quote).
  bool DoubleQuoted(std::string* text, std::string* error) {
    const size_t open = pos_++;
    while (pos_ < command_.size()) {
      const char c = command_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '$' || c == '`') {
        *error = At(std::string("would expand: '") + c + "' in double quotes", pos_);
        return false;
      }
      if (c == '\\' && pos_ + 1 < command_.size()) {
        const char next = command_[pos_ + 1];
        if (next == '$' || next == '`' || next == '"' || next == '\\') {
          *text += next;
          pos_ += 2;
          continue;
        }
        if (next == '\n') {
          pos_ += 2;
          continue;
        }
      }
      *text += c;
      ++pos_;
    }
    *error = At("unterminated double quote", open);
    return false;
  }

  std::string_view command_;
  size_t pos_ = 0;
  bool quoted_ = false;
};

}  // namespace

std::optional<std::vector<ShellToken>> SplitShellWords(std::string_view command,
                                                       std::string* error) {
  return Splitter(command).Run(error);
}

std::optional<LeadingCommand> SplitLeadingCommand(std::string_view command, std::string* error) {
  Splitter splitter(command);
  const auto tokens = splitter.Run(error, /*stop_at_and=*/true);
  if (!tokens) return std::nullopt;
  LeadingCommand leading;
  for (const ShellToken& token : *tokens) {
    if (token.kind == ShellToken::Kind::kWord) {
      leading.words.push_back(token.text);
    } else if (token.text != "&&" || &token != &tokens->back()) {
      *error = "unsupported: '" + token.text + "' before the first '&&'";
      return std::nullopt;
    }
  }
  if (tokens->empty() || tokens->back().kind != ShellToken::Kind::kOperator) {
    *error = "unsupported: no '&&'";
    return std::nullopt;
  }
  leading.rest = command.substr(splitter.position());
  return leading;
}

std::string DescribeTokens(const std::vector<ShellToken>& tokens) {
  std::string text;
  for (const ShellToken& token : tokens) {
    text += token.kind == ShellToken::Kind::kOperator ? "op   " : "word ";
    text += '[';
    text += token.text;
    text += "]\n";
  }
  return text;
}

}  // namespace kravo::fuzz
