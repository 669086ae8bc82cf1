#include "system_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace kravo::platform {
namespace {

std::string LoaderMessage() {
  const char* message = dlerror();
  return message != nullptr ? message : "no reason given";
}

}  // namespace

SystemLibrary::SystemLibrary(const char* soname) : soname_(soname) {
  // A name with a slash would be opened as a path, from wherever it points.
  if (std::string(soname).find('/') != std::string::npos)
    throw std::logic_error(std::string("not a soname: ") + soname);
  // RTLD_LOCAL: the library's symbols stay out of the global scope, so that
  // a library loaded later binds to nothing of it by accident.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr)
    throw std::runtime_error(std::string("cannot load the system library ") + soname + " (" +
                             LoaderMessage() + ")");
}

void* SystemLibrary::Symbol(const char* symbol) const {
  dlerror();
  void* address = dlsym(handle_, symbol);
  if (address == nullptr)
    throw std::runtime_error(std::string("the system library ") + soname_ + " has no " + symbol +
                             " (" + LoaderMessage() + ")");
  return address;
}

}  // namespace kravo::platform
