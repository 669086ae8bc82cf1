// What the doctor needs to know about the machine and this process.
// One implementation per platform: host-linux.cc and host-mac.cc.
#pragma once

#include <optional>
#include <string>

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
  kSysfs,  // read /sys (core/usb_sysfs.h)
  kIoreg,  // ask ioreg (ReadIoregUsbDevices)
};
[[nodiscard]] UsbListing NativeUsbListing();

// macOS: the XML property list `ioreg -a -l -r -c IOUSBHostDevice` prints,
// run from /usr/sbin/ioreg with an argument vector. nullopt, with `error`
// set, when ioreg cannot be started or fails. Elsewhere always nullopt.
[[nodiscard]] std::optional<std::string> ReadIoregUsbDevices(std::string& error);

// The absolute path of this process's own executable as the system records
// it (Linux: /proc/self/exe; macOS: dyld's path, resolved with realpath), or
// "" when it cannot be found. Never taken from argv[0] or the environment,
// so the caller cannot choose it; the file at the path can still be replaced
// by whoever can write its folder.
[[nodiscard]] std::string ExecutablePath();

}  // namespace kravo::platform
