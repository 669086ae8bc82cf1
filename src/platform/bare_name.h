// What the dynamic loader finds for a bare library name ("libftd2xx.so"), the
// way a program that links or dlopens that name finds it: no folder given,
// so the loader searches its own places (its cache and default folders, and
// the environment's variables).
#pragma once

#include <string>

namespace kravo::platform {

struct BareNameFind {
  enum class Outcome {
    kFound,      // `path` is the file the loader opened
    kNotFound,   // the loader found no such library; `error` is its message
    kElsewhere,  // it leads to a file that is not loaded, and was not loaded
    kNotLoaded   // FindByBareNameAfterLoading: its library did not load (`error`)
  };
  Outcome outcome = Outcome::kNotFound;
  std::string path;   // kFound: the loaded object's path, links resolved
  std::string error;  // kNotFound: the loader's own message
};

// Opens `name` by the loader's search, with immediate binding. With
// `load_new` false nothing new is loaded (RTLD_NOLOAD): the name is found
// only when it leads to an object this process has already loaded (by its
// name, its soname or the same file), and kElsewhere when it leads to any
// other file. With `load_new` true the library found is loaded and its
// initialisers run with this process's rights: never as root.
[[nodiscard]] BareNameFind FindByBareName(const std::string& name, bool load_new);

// Loads `library` (a path) with immediate binding, then FindByBareName(name,
// false): whether the bare name leads the loader to that very file, without
// running any other file's code. When `library` itself does not load, the
// outcome is kNotLoaded with the loader's message.
[[nodiscard]] BareNameFind FindByBareNameAfterLoading(const std::string& library,
                                                      const std::string& name);

}  // namespace kravo::platform
