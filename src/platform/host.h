// What the doctor needs to know about the machine and this process.
// One implementation per platform: host-linux.cc and host-mac.cc.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kravo::platform {

// The CPU this process runs as, in Apple's spelling ("x86_64", "arm64").
[[nodiscard]] std::string ProcessArchitecture();

// The machine's own CPU in the same spelling. Differs from
// ProcessArchitecture() when this process is translated (Rosetta on an arm64
// Mac) or is a 32-bit process on a 64-bit kernel.
[[nodiscard]] std::string NativeArchitecture();

// The object format this platform's loader takes: "ELF" or "Mach-O".
[[nodiscard]] std::string NativeBinaryFormat();

// How this platform lists USB devices for the doctor.
enum class UsbListing {
  kSysfs,  // read /sys (doctor/usb_sysfs.h)
  kIoreg,  // ask ioreg (ReadIoregUsbDevices)
};
[[nodiscard]] UsbListing NativeUsbListing();

// macOS: the XML property list `ioreg -a -l -r -c IOUSBHostDevice` prints,
// run from /usr/sbin/ioreg with an argument vector. nullopt, with `error`
// set, when ioreg cannot be started or fails. Elsewhere always nullopt.
[[nodiscard]] std::optional<std::string> ReadIoregUsbDevices(std::string& error);

// "macOS" or "Linux".
[[nodiscard]] std::string OsName();

// The version of the GNU C library this process runs with
// (gnu_get_libc_version(): "2.36"); "" where there is none, as on macOS.
[[nodiscard]] std::string GlibcVersion();

// The system's version: macOS's product version ("14.4.1", from
// kern.osproductversion), Linux's kernel release. "" when it cannot be read.
[[nodiscard]] std::string OsVersion();

// The processor's model name (macOS machdep.cpu.brand_string, Linux's
// /proc/cpuinfo "model name"), or NativeArchitecture() when there is none.
[[nodiscard]] std::string CpuName();

// Whether this process runs translated (Rosetta), from sysctl.proc_translated;
// false where the name does not exist (no Rosetta, Linux), nullopt when it
// cannot be asked.
[[nodiscard]] std::optional<bool> ProcessTranslated();

// Where other D2XX libraries that programs may load end up: macOS
// /usr/local/lib, /opt/homebrew/lib (Homebrew on Apple silicon) and
// /opt/local/lib (MacPorts); Linux the loader's trusted directories /lib,
// /usr/lib, /lib64, /usr/lib64, their multiarch subdirectories for this
// machine, and /usr/local/lib. Directories that do not exist are included.
[[nodiscard]] std::vector<std::string> LibraryDirectories();

// Where the dynamic loader looks, unasked, for a library a program names
// without a folder: macOS dyld's fallback /usr/local/lib and /usr/lib; on
// Linux the trusted directories of LibraryDirectories(), /usr/local/lib
// among them. A library elsewhere loads only into a program that names its
// folder.
[[nodiscard]] std::vector<std::string> LoaderDefaultDirectories();

// A variable of the environment that changes which libraries the dynamic
// loader loads.
struct LoaderVariable {
  const char* name;
  bool files;              // a list of libraries loaded into every program, not of directories
  const char* separators;  // the characters that separate its entries
};

// macOS: DYLD_LIBRARY_PATH, DYLD_FALLBACK_LIBRARY_PATH and DYLD_FRAMEWORK_PATH
// (directories, ':'), DYLD_INSERT_LIBRARIES (files, ':'). Linux:
// LD_LIBRARY_PATH (directories, ':' or ';') and LD_PRELOAD (files, ':' or
// ' ').
[[nodiscard]] std::vector<LoaderVariable> LoaderVariables();

// The absolute path of this process's own executable as the system records
// it (Linux: /proc/self/exe; macOS: dyld's path, resolved with realpath), or
// "" when it cannot be found. Never taken from argv[0] or the environment,
// so the caller cannot choose it; the file at the path can still be replaced
// by whoever can write its folder.
[[nodiscard]] std::string ExecutablePath();

}  // namespace kravo::platform
