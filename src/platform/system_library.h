// A system library opened by its soname on first use rather than linked, so
// that the commands which never need it never map it. The dynamic loader
// searches for it exactly as it searched for the libraries linked into the
// program at start (SECURITY.md, "Libraries opened on first use").
#pragma once

namespace kravo::platform {

class SystemLibrary {
 public:
  // Opens `soname` (a name without a slash, such as "libcrypto.so.3") with
  // every symbol bound now and none made global. Throws std::runtime_error
  // naming the library when the system has none by that name. The library
  // stays open for the life of the process: objects of this type are meant
  // to be function-local statics, which start once even across threads.
  explicit SystemLibrary(const char* soname);
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // The address of `symbol` in this library. Throws std::runtime_error
  // naming both when the library has no such symbol.
  [[nodiscard]] void* Symbol(const char* symbol) const;

  // Symbol(name) as a pointer to a function of type F.
  template <typename F>
  [[nodiscard]] F Function(const char* name) const {
    return reinterpret_cast<F>(
        Symbol(name));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  }

 private:
  const char* soname_;
  void* handle_;
};

}  // namespace kravo::platform
