// On Linux the build lays the application out as a macOS bundle:
//   KRAVO USB drivers.app/Contents/MacOS/<executables, stand-in osascript>
//   KRAVO USB drivers.app/Contents/Resources/d2xx/<payload>
// so the resources directory is found from the executable's own location,
// by the rule NSBundle follows: Contents/Resources for a program in
// Contents/MacOS, the program's own directory for one that lies loose (the
// installer package's Scripts/kravo-drivers with Scripts/d2xx beside it).
#include "bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "links.h"
#include "plist.h"

namespace kravo::platform {
namespace {

// Directory of the running executable, or "" when the kernel will not say.
std::string ExecutableDir() {
  const std::optional<std::string> path = ReadLinkText("/proc/self/exe");
  if (!path) return std::string();
  const size_t slash = path->rfind('/');
  if (slash == std::string::npos) return std::string();
  return path->substr(0, slash == 0 ? 1 : slash);
}

// "c" for "a/b/c".
std::string_view LastComponent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "a/b" for "a/b/c".
std::string_view Parent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Info.plist files are a few kilobytes; more than this is not one.
constexpr size_t kMaxInfoPlistBytes = 1U << 20;

// The file at `path` if it is a regular file of at most `limit` bytes.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit,
                                         std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // cppcheck-suppress variableScope
  std::string text;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
  } else {
    char buffer[8192];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = path + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) {
        close(fd);
        return text;
      }
      text.append(buffer, static_cast<size_t>(n));
      if (text.size() > limit) {
        error = path + ": larger than " + std::to_string(limit) + " bytes";
        break;
      }
    }
  }
  close(fd);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> BundleExecutablePath(const std::string& bundle, std::string& error) {
  const std::string info = bundle + "/Contents/Info.plist";
  const auto text = ReadSmallFile(info, kMaxInfoPlistBytes, error);
  if (!text) return std::nullopt;
  std::string why;
  const auto entries = ParseXmlPlistDict(*text, why);
  if (!entries) {
    error = info + ": " + why;
    return std::nullopt;
  }
  const auto entry = entries->find("CFBundleExecutable");
  if (entry == entries->end() || entry->second.type != "string") {
    error = info + ": no CFBundleExecutable";
    return std::nullopt;
  }
  const std::string& name = entry->second.text;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    error = info + ": CFBundleExecutable is not a file name: " + name;
    return std::nullopt;
  }
  return bundle + "/Contents/MacOS/" + name;
}

std::string GetResourcesPath() {
  std::string dir = ExecutableDir();
  const std::string_view contents = Parent(dir);
  if (LastComponent(dir) != "MacOS" || LastComponent(contents) != "Contents") return dir;
  std::string resources = std::string(contents) + "/Resources";
  struct stat st {};
  if (stat(resources.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return resources;
}

std::string AdministratorRunnerPath() {
  const std::string dir = ExecutableDir();
  if (dir.empty()) return std::string();
  return dir == "/" ? "/osascript" : dir + "/osascript";
}

}  // namespace kravo::platform
