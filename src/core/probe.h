// Read-only questions about the installed driver files. Nothing here writes,
// keeps state or reports an error: a failure of the operating system shows up
// as false or as the empty string.
#pragma once

#include <string>
#include <string_view>

#include "driver_layout.h"

namespace kravo {

// True when `path` names something that is not a directory once every
// symbolic link on it is resolved. Dangling links, link loops, directories
// and paths that cannot be examined are false.
[[nodiscard]] bool PathExists(const std::string& path);

// What lstat finds at one path, without following a link there. "file" is
// anything that is neither a link nor a directory, as the probe counts it.
enum class PathKind { kNothing, kFile, kLink, kDirectory, kUnknown };

struct PathState {
  PathKind kind = PathKind::kNothing;
  std::string target;  // the link's own text, for kLink
  std::string error;   // why it could not be examined, for kUnknown
};

// "nothing", "file", "link", "directory" or "unknown".
[[nodiscard]] const char* PathKindName(PathKind kind);

// What is at `path`. A missing parent, or a parent that is not a directory,
// counts as nothing there; any other failure is kUnknown with its reason.
[[nodiscard]] PathState ExaminePath(const std::string& path);

// True when the library (by its link or by its versioned name) and both
// headers exist.
[[nodiscard]] bool CheckDriverFiles();
[[nodiscard]] bool CheckDriverFiles(const DriverLayout& layout);

// True when the dynamic loader opens `library` with immediate binding. The
// library is closed again before returning. Runs its code with this
// process's rights.
[[nodiscard]] bool CanLoadLibrary(const std::string& library);

// True when the dynamic loader opens the library link with immediate binding.
// The library is closed again before returning.
[[nodiscard]] bool CanLoadD2XX();
[[nodiscard]] bool CanLoadD2XX(const DriverLayout& layout);

// The library link's own target text (one level, not resolved, at most 1024
// bytes), or "" when the link does not exist or is not a symbolic link.
[[nodiscard]] std::string ReadDriverLink();
[[nodiscard]] std::string ReadDriverLink(const DriverLayout& layout);

// The version named by the library link's target, e.g. "1.4.30"; "" when
// there is no link.
[[nodiscard]] std::string GetDriversVersion();
[[nodiscard]] std::string GetDriversVersion(const DriverLayout& layout);

// The version text for one link target: its last path component without a
// leading "libftd2xx.so." (Linux), or without a leading "libftd2xx." and a
// trailing ".dylib" (macOS).
[[nodiscard]] std::string VersionFromLinkText(std::string_view link_text);

}  // namespace kravo
