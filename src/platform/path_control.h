// Who can change what a path names: its owner, and the owners of the
// directories above it, any of whom can rename an entry below them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kravo::platform {

struct PathControl {
  // The accounts other than root that own the path or a directory above it,
  // each once, nearest first.
  std::vector<uid_t> owners;
  // "" or why no list of owners says who controls it: a component that
  // cannot be examined or is not a directory, a directory that anyone may
  // change (writable by others without the sticky bit), or a path that is
  // not absolute and plain.
  std::string problem;
  // "" or the nearest component whose group, other than group 0, may write
  // it: callers decide whether a group counts.
  std::string group_writable;
  // "" or the nearest component that carries an access control list that
  // may grant more than its mode bits show (AclMayGrantMore, root_shell.h),
  // or whose list cannot be read: callers decide whether it counts.
  std::string acl;
};

// Examines `path` (absolute, without "." or ".." components) and every
// directory above it with lstat: no link is followed, and a link above the
// last component is a problem.
[[nodiscard]] PathControl WhoControls(const std::string& path);

// True when `control` (WhoControls of a path) leaves the path to root alone:
// no problem, no owner but root, no group but root's that may write, and no
// access control list that may grant more, on the path or any directory
// above it.
[[nodiscard]] bool OnlyRootCanChange(const PathControl& control);

}  // namespace kravo::platform
