// UTF-8 as text from the system may hold it: any byte sequence at all.
#pragma once

#include <cstddef>
#include <string_view>

namespace kravo {

// How many bytes at the start of `text` form one well-formed UTF-8
// character (1 to 4), or 0 when they form none: `text` empty, a
// continuation byte on its own, a lead byte without all its continuation
// bytes, an overlong form, a surrogate (U+D800 to U+DFFF), or a code point
// above U+10FFFF.
[[nodiscard]] size_t Utf8CharacterLength(std::string_view text);

// True when all of `text` is well-formed UTF-8, as above ("" is).
[[nodiscard]] bool IsUtf8(std::string_view text);

}  // namespace kravo
