#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>

#include "bare_name.h"

namespace kravo::platform {
namespace {

std::string LoaderError() {
  const char* message = dlerror();
  return message != nullptr ? message : "";
}

// The path of the object `handle` names, links resolved: the loader's own
// record of what it opened (RTLD_DI_LINKMAP), so a descriptor's path
// (/proc/self/fd/N) becomes the file it was opened from.
std::string LoadedPath(void* handle) {
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    return std::string();
  }
  char resolved[PATH_MAX];
  if (realpath(map->l_name, resolved) == nullptr) return map->l_name;
  return resolved;
}

}  // namespace

BareNameFind FindByBareName(const std::string& name, bool load_new) {
  dlerror();
  // Left open, as every load of the vendor's library here: it may leave
  // threads behind that must not outlive its code.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | (load_new ? 0 : RTLD_NOLOAD));
  if (handle == nullptr) {
    std::string error = LoaderError();
    // RTLD_NOLOAD gives no message for a file it found and did not load.
    if (error.empty() && !load_new) return {BareNameFind::Outcome::kElsewhere, "", ""};
    if (error.empty()) error = "the loader gave no reason";
    return {BareNameFind::Outcome::kNotFound, "", std::move(error)};
  }
  std::string path = LoadedPath(handle);
  if (!load_new) dlclose(handle);  // only the reference RTLD_NOLOAD added
  return {BareNameFind::Outcome::kFound, std::move(path), ""};
}

BareNameFind FindByBareNameAfterLoading(const std::string& library, const std::string& name) {
  dlerror();
  if (dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
    std::string error = LoaderError();
    if (error.empty()) error = "the loader gave no reason";
    return {BareNameFind::Outcome::kNotLoaded, "", std::move(error)};
  }
  return FindByBareName(name, false);
}

}  // namespace kravo::platform
