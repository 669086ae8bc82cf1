// Joining a directory and a name, and taking paths apart as text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kravo {

// Raised for a path part that holds a control character (or, from
// ComposeInstall, is not UTF-8). Its message is
// "Invalid characters in path", a line feed and the offending part in
// square brackets. what() stops at a NUL character in the part; message()
// holds all of it.
class InvalidPathError : public std::runtime_error {
 public:
  explicit InvalidPathError(std::string_view part);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Joins `first` and `second` with one "/". An empty part yields the other
// part unchecked; an absolute `second` yields `second` alone.
// Throws InvalidPathError when either part (checked first, then second)
// holds a character from U+0000 to U+001F.
[[nodiscard]] std::string CombinePath(std::string_view first, std::string_view second);

// True when `text` holds a control character in any form a terminal acts
// on: C0 (U+0000 to U+001F), DEL (U+007F), or C1 in UTF-8 (the bytes C2 80 to
// C2 9F). CombinePath refuses only the first kind.
[[nodiscard]] bool HoldsControlCharacter(std::string_view text);

// `path` with repeated "/" folded, "." components dropped and each "name/.."
// pair removed, as text only: no link is looked at. ".." directly below "/"
// is dropped; leading ".." of a relative path stay. "" stays "", and a
// relative path that cancels out becomes ".". A trailing "/" is dropped
// (but "/" stays "/").
[[nodiscard]] std::string NormalPath(std::string_view path);

// The text before the last "/" of `path`: "/a/b" gives "/a", "/a" gives "/",
// "a" gives "".
[[nodiscard]] std::string_view ParentPath(std::string_view path);

// The text after the last "/" of `path` (all of it when there is none).
[[nodiscard]] std::string_view BaseName(std::string_view path);

}  // namespace kravo
