// Quoting text for the two languages the install path speaks: the POSIX
// shell that runs the scripts and AppleScript, which carries a script to the
// shell. Every script this program composes quotes through here.
#pragma once

#include <string>
#include <string_view>

namespace kravo {

// `word` as one POSIX shell word that the shell takes literally: in single
// quotes, each single quote inside written as '\''.
[[nodiscard]] std::string ShellQuote(std::string_view word);

// `text` as an AppleScript string literal: every backslash and double quote
// is preceded by a backslash, and the whole is put in double quotes.
[[nodiscard]] std::string AppleScriptStringLiteral(std::string_view text);

}  // namespace kravo
