#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "host.h"

namespace kravo::platform {
namespace {

// uname's machine names in Apple's spelling.
std::string AppleSpelling(std::string_view machine) {
  if (machine == "aarch64" || machine == "arm64") return "arm64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
    return "i386";
  }
  if (machine.starts_with("armv")) return "arm";
  return std::string(machine);
}

}  // namespace

std::string ProcessArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "ppc64";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

std::string NativeArchitecture() {
  utsname names{};
  if (uname(&names) != 0) return ProcessArchitecture();
  return AppleSpelling(names.machine);
}

std::string NativeBinaryFormat() { return "ELF"; }

UsbListing NativeUsbListing() { return UsbListing::kSysfs; }

std::string OsName() { return "Linux"; }

std::string GlibcVersion() { return gnu_get_libc_version(); }

std::string OsVersion() {
  utsname names{};
  if (uname(&names) != 0) return std::string();
  return names.release;
}

std::string CpuName() {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen("/proc/cpuinfo", "re"), std::fclose);
  char line[512];
  while (file != nullptr && std::fgets(line, sizeof line, file.get()) != nullptr) {
    const std::string_view text(line);
    if (!text.starts_with("model name")) continue;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    std::string_view name = text.substr(colon + 1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.remove_suffix(1);
    if (!name.empty()) return std::string(name);
  }
  return NativeArchitecture();
}

std::optional<bool> ProcessTranslated() { return false; }

std::vector<std::string> LibraryDirectories() {
  std::vector<std::string> dirs = {"/lib", "/usr/lib", "/lib64", "/usr/lib64"};
#if defined(__x86_64__)
  constexpr const char* kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
  constexpr const char* kMultiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
  constexpr const char* kMultiarch = "i386-linux-gnu";
#else
  constexpr const char* kMultiarch = nullptr;
#endif
  // cppcheck-suppress knownConditionTrueFalse ; it differs per architecture
  if (kMultiarch != nullptr) {
    dirs.push_back(std::string("/lib/") + kMultiarch);
    dirs.push_back(std::string("/usr/lib/") + kMultiarch);
  }
  dirs.emplace_back("/usr/local/lib");
  return dirs;
}

std::optional<std::string> ReadIoregUsbDevices(std::string& error) {
  error = "ioreg exists only on macOS";
  return std::nullopt;
}

std::vector<std::string> LoaderDefaultDirectories() { return LibraryDirectories(); }

std::vector<LoaderVariable> LoaderVariables() {
  return {{"LD_LIBRARY_PATH", false, ":;"}, {"LD_PRELOAD", true, ": "}};
}

std::string ExecutablePath() {
  // The kernel's own record of the file this process was started from.
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer || buffer[0] != '/') return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace kravo::platform
