#include "path.h"

#include <algorithm>

namespace kravo {
namespace {

void CheckPathPart(std::string_view part) {
  // UTF-8 never uses bytes below 0x20 inside a multi-byte sequence, so a
  // byte test finds exactly the characters U+0000 to U+001F.
  const bool bad = std::any_of(part.begin(), part.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (bad) throw InvalidPathError(part);
}

}  // namespace

InvalidPathError::InvalidPathError(std::string_view part)
    : std::runtime_error("Invalid characters in path\n[" + std::string(part) + "]"),
      message_("Invalid characters in path\n[" + std::string(part) + "]") {}

std::string CombinePath(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  CheckPathPart(first);
  CheckPathPart(second);
  if (second.front() == '/') return std::string(second);
  std::string result(first);
  if (result.back() != '/') result += '/';
  result += second;
  return result;
}

}  // namespace kravo
