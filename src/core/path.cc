#include "path.h"

#include <algorithm>
#include <vector>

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

bool HoldsControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::string NormalPath(std::string_view path) {
  if (path.empty()) return std::string();
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;
    }
    parts.push_back(part);
  }
  std::string result = absolute ? "/" : "";
  for (const std::string_view part : parts) {
    if (!result.empty() && result.back() != '/') result += '/';
    result += part;
  }
  return result.empty() ? "." : result;
}

std::string_view ParentPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view();
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kravo
