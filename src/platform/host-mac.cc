#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/sysctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host.h"
#include "subprocess.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace kravo::platform {
namespace {

// sysctlbyname's integer, or nullopt when the name does not exist.
std::optional<int> SysctlInt(const char* name) {
  int value = 0;
  size_t size = sizeof value;
  if (sysctlbyname(name, &value, &size, nullptr, 0) != 0) return std::nullopt;
  return value;
}

// sysctlbyname's string, or "" when the name does not exist.
std::string SysctlString(const char* name) {
  size_t size = 0;
  if (sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0 || size > 4096) return "";
  std::vector<char> value(size);
  if (sysctlbyname(name, value.data(), &size, nullptr, 0) != 0) return "";
  return std::string(value.data(), strnlen(value.data(), size));
}

}  // namespace

std::string ProcessArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__) || defined(__arm64__)
  return "arm64";
#else
  return "unknown";
#endif
}

std::string NativeArchitecture() {
  // hw.optional.arm64 is 1 on Apple silicon, also for a translated process;
  // the name does not exist on Intel Macs before macOS 11.
  if (SysctlInt("hw.optional.arm64").value_or(0) == 1) return "arm64";
  return ProcessArchitecture();
}

std::string NativeBinaryFormat() { return "Mach-O"; }

UsbListing NativeUsbListing() { return UsbListing::kIoreg; }

std::string OsName() { return "macOS"; }

std::string GlibcVersion() { return std::string(); }

std::string OsVersion() { return SysctlString("kern.osproductversion"); }

std::string CpuName() {
  const std::string name = SysctlString("machdep.cpu.brand_string");
  return name.empty() ? NativeArchitecture() : name;
}

std::optional<bool> ProcessTranslated() {
  int value = 0;
  size_t size = sizeof value;
  if (sysctlbyname("sysctl.proc_translated", &value, &size, nullptr, 0) != 0) {
    if (errno == ENOENT) return false;
    return std::nullopt;
  }
  return value == 1;
}

std::vector<std::string> LibraryDirectories() {
  return {"/usr/local/lib", "/opt/homebrew/lib", "/opt/local/lib"};
}

std::vector<std::string> LoaderDefaultDirectories() { return {"/usr/local/lib", "/usr/lib"}; }

std::optional<std::string> ReadIoregUsbDevices(std::string& error) {
  int fds[2];
  if (pipe(fds) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char* argv[] = {const_cast<char*>("/usr/sbin/ioreg"),
                  const_cast<char*>("-a"),
                  const_cast<char*>("-l"),
                  const_cast<char*>("-r"),
                  const_cast<char*>("-c"),
                  const_cast<char*>("IOUSBHostDevice"),
                  nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    error = std::string("cannot start /usr/sbin/ioreg: ") + std::strerror(spawned);
    return std::nullopt;
  }
  std::string output = ReadToEnd(fds[0]);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) break;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "/usr/sbin/ioreg failed";
    return std::nullopt;
  }
  return output;
}

std::vector<LoaderVariable> LoaderVariables() {
  return {{"DYLD_LIBRARY_PATH", false, ":"},
          {"DYLD_FALLBACK_LIBRARY_PATH", false, ":"},
          {"DYLD_FRAMEWORK_PATH", false, ":"},
          {"DYLD_INSERT_LIBRARIES", true, ":"}};
}

std::string ExecutablePath() {
  // dyld's record of the executable it loaded; it may hold links or "..".
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (size == 0 || _NSGetExecutablePath(raw.data(), &size) != 0) return std::string();
  raw.resize(std::strlen(raw.c_str()));
  char resolved[PATH_MAX];
  if (realpath(raw.c_str(), resolved) == nullptr || resolved[0] != '/') return std::string();
  return resolved;
}

}  // namespace kravo::platform
