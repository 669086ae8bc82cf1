// Joining a directory and a name.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kravo {

// Raised for a path part that holds a control character. Its message is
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

}  // namespace kravo
