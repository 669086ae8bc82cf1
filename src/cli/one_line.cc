#include "one_line.h"

#include <cstdio>

namespace kravo {
namespace {

// How many bytes at the start of `text` form one control character: 1 for
// C0 and DEL, 2 for a C1 character in UTF-8, 0 for none.
size_t ControlLength(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x20 || byte == 0x7f) return 1;
  if (byte == 0xc2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  while (!text.empty()) {
    const size_t length = ControlLength(text);
    if (length == 0) {
      line += text[0];
      text.remove_prefix(1);
      continue;
    }
    for (size_t i = 0; i < length; ++i) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
      line += escaped;
    }
    text.remove_prefix(length);
  }
  return line;
}

bool NeedsEscaping(std::string_view text) {
  for (; !text.empty(); text.remove_prefix(1)) {
    if (ControlLength(text) != 0) return true;
  }
  return false;
}

}  // namespace kravo
