// Text from the file system on a terminal: a name or a link may hold any
// byte, and control characters in it could move the cursor, rewrite a line
// or forge one. Text output shows such bytes escaped instead.
#pragma once

#include <string>
#include <string_view>

namespace kravo {

// `text` on one line: C0 control characters (0x00 to 0x1f), DEL (0x7f) and
// C1 control characters in UTF-8 (C2 80 to C2 9F) become \xNN for each
// byte. Every other byte is kept, including bytes that are not UTF-8.
[[nodiscard]] std::string OneLine(std::string_view text);

// True when OneLine(text) differs from `text`.
[[nodiscard]] bool NeedsEscaping(std::string_view text);

}  // namespace kravo
