// On Linux the build lays the application out as a macOS bundle:
//   KRAVO USB drivers.app/Contents/MacOS/<executables, stand-in osascript>
//   KRAVO USB drivers.app/Contents/Resources/d2xx/<payload>
// so the resources directory is found from the executable's own location,
// by the rule NSBundle follows: Contents/Resources for a program in
// Contents/MacOS, the program's own directory for one that lies loose (the
// installer package's Scripts/kravo-drivers with Scripts/d2xx beside it).
#include "bundle.h"

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "links.h"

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

}  // namespace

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
