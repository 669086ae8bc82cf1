#include "probe.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/links.h"

namespace kravo {
namespace {

constexpr size_t kLinkBufferSize = 1024;

}  // namespace

bool PathExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

const char* PathKindName(PathKind kind) {
  switch (kind) {
    case PathKind::kNothing:
      return "nothing";
    case PathKind::kFile:
      return "file";
    case PathKind::kLink:
      return "link";
    case PathKind::kDirectory:
      return "directory";
    case PathKind::kUnknown:
      break;
  }
  return "unknown";
}

PathState ExaminePath(const std::string& path) {
  PathState state;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // ENOTDIR: a parent is not a directory, so nothing can be at the path.
    if (errno != ENOENT && errno != ENOTDIR) {
      state.kind = PathKind::kUnknown;
      state.error = std::strerror(errno);
    }
  } else if (S_ISLNK(st.st_mode)) {
    state.kind = PathKind::kLink;
    state.target = platform::ReadLinkText(path).value_or(std::string());
  } else if (S_ISDIR(st.st_mode)) {
    state.kind = PathKind::kDirectory;
  } else {
    state.kind = PathKind::kFile;
  }
  return state;
}

bool CheckDriverFiles(const DriverLayout& layout) {
  if (!PathExists(layout.library_link) && !PathExists(layout.versioned_library)) return false;
  if (!PathExists(layout.header)) return false;
  return PathExists(layout.types_header);
}

bool CanLoadLibrary(const std::string& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

bool CanLoadD2XX(const DriverLayout& layout) { return CanLoadLibrary(layout.library_link); }

std::string ReadDriverLink(const DriverLayout& layout) {
  if (!PathExists(layout.library_link)) return std::string();
  char buffer[kLinkBufferSize];
  const ssize_t count = readlink(layout.library_link.c_str(), buffer, kLinkBufferSize);
  if (count < 1) return std::string();
  return std::string(buffer, static_cast<size_t>(count));
}

std::string VersionFromLinkText(std::string_view link_text) {
  const size_t slash = link_text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? link_text : link_text.substr(slash + 1);
  if (name.starts_with(kLinuxLibraryPrefix)) {
    name.remove_prefix(kLinuxLibraryPrefix.size());
    return std::string(name);
  }
  if (name.starts_with(kLinkTargetPrefix)) name.remove_prefix(kLinkTargetPrefix.size());
  if (name.ends_with(kLibrarySuffix)) name.remove_suffix(kLibrarySuffix.size());
  return std::string(name);
}

std::string GetDriversVersion(const DriverLayout& layout) {
  const std::string link_text = ReadDriverLink(layout);
  if (link_text.empty()) return std::string();
  return VersionFromLinkText(link_text);
}

bool CheckDriverFiles() { return CheckDriverFiles(FixedDriverLayout()); }
bool CanLoadD2XX() { return CanLoadD2XX(FixedDriverLayout()); }
std::string ReadDriverLink() { return ReadDriverLink(FixedDriverLayout()); }
std::string GetDriversVersion() { return GetDriversVersion(FixedDriverLayout()); }

}  // namespace kravo
