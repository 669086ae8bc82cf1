// Text from the file system on a terminal: a name or a link may hold any
// byte, and control characters in it could move the cursor, rewrite a line
// or forge one. Text output shows such bytes escaped instead.
#pragma once

#include <string>
#include <string_view>

namespace kravo {

// `text` on one line: each byte of a C0 control character (0x00 to 0x1f),
// DEL (0x7f) or C1 control character in UTF-8 (C2 80 to C2 9F), and each
// byte that is not part of well-formed UTF-8 (core/utf8.h: a lone 0x9b, an
// overlong form, a surrogate, a cut-off sequence), becomes \xNN. Every other
// character is kept as it is, "Téléchargements" among them, so the result
// is always well-formed UTF-8 and holds no control character.
[[nodiscard]] std::string OneLine(std::string_view text);

// True when OneLine(text) differs from `text`.
[[nodiscard]] bool NeedsEscaping(std::string_view text);

}  // namespace kravo
