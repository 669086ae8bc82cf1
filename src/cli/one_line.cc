#include "one_line.h"

#include <cstdio>

#include "core/utf8.h"

namespace kravo {
namespace {

// The character at the start of `text`: its length in bytes, and whether
// it is shown escaped (a control character, or a byte that is not part of
// well-formed UTF-8, which counts as one character of its own).
struct Character {
  size_t length;
  bool escaped;
};

Character FirstCharacter(std::string_view text) {
  const size_t length = Utf8CharacterLength(text);
  if (length == 0) return {1, true};
  const auto byte = static_cast<unsigned char>(text[0]);
  if (length == 1) return {1, byte < 0x20 || byte == 0x7f};
  // U+0080 to U+009F are C2 80 to C2 9F.
  return {length, byte == 0xc2 && static_cast<unsigned char>(text[1]) <= 0x9f};
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  while (!text.empty()) {
    const Character character = FirstCharacter(text);
    if (!character.escaped) {
      line.append(text.substr(0, character.length));
    } else {
      for (size_t i = 0; i < character.length; ++i) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
        line += escaped;
      }
    }
    text.remove_prefix(character.length);
  }
  return line;
}

bool NeedsEscaping(std::string_view text) {
  while (!text.empty()) {
    const Character character = FirstCharacter(text);
    if (character.escaped) return true;
    text.remove_prefix(character.length);
  }
  return false;
}

}  // namespace kravo
