#include "path_control.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "root_shell.h"

namespace kravo::platform {
namespace {

// True when `path` is "/" or "/" followed by names, none of them empty, "."
// or "..".
bool IsPlainAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  size_t start = 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PathControl WhoControls(const std::string& path) {
  PathControl control;
  if (!IsPlainAbsolute(path)) {
    control.problem = "\"" + path + "\" is not an absolute path without . or ..";
    return control;
  }
  for (std::string component = path;; component = Parent(component)) {
    struct stat st {};
    if (lstat(component.c_str(), &st) != 0) {
      control.problem = component + " cannot be examined (" + std::strerror(errno) + ")";
      return control;
    }
    const bool last = component == path;
    if (!last && !S_ISDIR(st.st_mode)) {
      control.problem = component + " is not a directory";
      return control;
    }
    if (st.st_uid != 0 && std::find(control.owners.begin(), control.owners.end(), st.st_uid) ==
                              control.owners.end()) {
      control.owners.push_back(st.st_uid);
    }
    // Anyone may replace an entry of a directory that others can write,
    // unless the sticky bit leaves each entry to its owner. A file others
    // can write can be rewritten by anyone.
    if ((st.st_mode & S_IWOTH) != 0 && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) &&
        !S_ISLNK(st.st_mode)) {
      control.problem = component + " may be changed by anyone";
      return control;
    }
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && !S_ISLNK(st.st_mode) &&
        control.group_writable.empty()) {
      control.group_writable = component;
    }
    // A link's own list, if any, changes nothing about what it names.
    if (!S_ISLNK(st.st_mode) && control.acl.empty() && AclMayGrantMore(component, nullptr)) {
      control.acl = component;
    }
    if (component == "/") return control;
  }
}

bool OnlyRootCanChange(const PathControl& control) {
  return control.problem.empty() && control.owners.empty() && control.group_writable.empty() &&
         control.acl.empty();
}

}  // namespace kravo::platform
