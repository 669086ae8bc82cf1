// Where the D2XX driver files belong, and what they are called in the payload.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kravo {

// Whose conventions a layout follows: the Mac app's, or FTDI's on Linux.
enum class LayoutKind { kMacos, kLinux };

// A complete set of install locations and payload names. The program uses
// only FixedDriverLayout(); other values exist so that tests can point the
// same code at a throwaway root.
struct DriverLayout {
  LayoutKind kind = LayoutKind::kMacos;
  // "/usr/local", the parent of both install directories. The install script
  // stages its files in a private directory here, so it must be a directory
  // that only root can change.
  std::string prefix_dir;
  std::string library_dir;        // "/usr/local/lib"
  std::string include_dir;        // "/usr/local/include"
  std::string versioned_library;  // the library file itself
  std::string library_link;       // symbolic link to versioned_library
  std::string header;
  std::string types_header;
  // Inside the bundle's resources directory. Each payload file is installed
  // under its own name, so these equal the destinations' last components.
  std::string payload_dir_name;
  std::string payload_library_name;
  std::string payload_header_name;
  std::string payload_types_header_name;
  // The SHA-256 of each payload file as this program was built with it, in
  // lowercase hex. The install script installs nothing unless its copies
  // match. FixedDriverLayout() has the build's; tests give their fixtures'.
  std::string payload_library_sha256;
  std::string payload_header_sha256;
  std::string payload_types_header_sha256;
  // The library's file name is library_name_prefix, its version, then
  // library_name_suffix: "libftd2xx." and ".dylib" on macOS, "libftd2xx.so."
  // and "" on Linux.
  std::string library_name_prefix;
  std::string library_name_suffix;
  // What the Linux layout adds outside the prefix; all empty in the macOS
  // layout. The device rule gives the logged-in user FTDI's USB devices; the
  // loader drop-in adds library_dir to the loader's search path where it is
  // not there already. Each of the two directories must be one only root can
  // change.
  std::string udev_rules_dir;   // "/etc/udev/rules.d"
  std::string udev_rule;        // "/etc/udev/rules.d/60-kravo-ftdi.rules"
  std::string loader_conf_dir;  // "/etc/ld.so.conf.d"
  std::string loader_drop_in;   // "/etc/ld.so.conf.d/kravo-ftd2xx.conf"
  // udev's control socket: where it is missing, udev is not running (a
  // container, a chroot).
  std::string udev_control;  // "/run/udev/control"
  // The commands root runs after the renames, by absolute path. Tests point
  // them at stand-ins.
  std::string ldconfig;  // LdconfigPath()
  std::string udevadm;   // "/bin/udevadm"
  // The product's own USB devices, "vendor:product" in lowercase hex
  // ("0403:6015"), whose interfaces the device rule takes from ftdi_sio.
  // The build's KRAVO_PRODUCT_USB_IDS in FixedDriverLayout(), empty by
  // default; FTDI's other devices keep their serial driver.
  std::vector<std::string> product_usb_ids;
};

// One of the four paths the install script lays down: its name (the key in
// `kravo-drivers status --json`) and where a layout keeps it.
struct InstalledPath {
  std::string_view key;
  std::string DriverLayout::*path;
};

// The four installed paths in the order they are shown and removed: the
// library link, the versioned library, the header, the types header.
inline constexpr std::array<InstalledPath, 4> kInstalledPaths = {{
    {"library_link", &DriverLayout::library_link},
    {"versioned_library", &DriverLayout::versioned_library},
    {"header", &DriverLayout::header},
    {"types_header", &DriverLayout::types_header},
}};

// The layout of `kind` in /usr/local/lib and /usr/local/include for the
// payload library `library_name` ("libftd2xx.1.4.30.dylib",
// "libftd2xx.so.1.4.24"), without digests. The macOS layout's link is
// libftd2xx.dylib, the Linux one's libftd2xx.so, as FTDI names them; only
// the Linux layout has a device rule, a loader drop-in and their commands.
[[nodiscard]] DriverLayout MakeDriverLayout(LayoutKind kind, std::string_view library_name);

// The build's list of USB ids as it reaches the program ("0403:6015,0403:6001",
// "" for none), one id an element, each as given.
[[nodiscard]] std::vector<std::string> SplitUsbIds(std::string_view ids);

// Where ldconfig is: /sbin/ldconfig, or /usr/sbin/ldconfig where /sbin is a
// link (a merged /usr), so that root's script names it without following a
// link.
[[nodiscard]] std::string_view LdconfigPathFor(bool sbin_is_link);

// LdconfigPathFor this system's /sbin.
[[nodiscard]] std::string_view LdconfigPath();

// The layout compiled into the program: the build's kind (KRAVO_DRIVER_LAYOUT)
// and payload, with the payload's digests.
[[nodiscard]] const DriverLayout& FixedDriverLayout();

// `layout` with every install location moved below `root`, an absolute
// directory without a trailing "/": the prefix and what is in it, and the
// device rule, the loader drop-in, their directories and udev's control
// socket where the layout has them. Payload names, digests and commands are
// unchanged.
[[nodiscard]] DriverLayout DriverLayoutUnder(DriverLayout layout, std::string_view root);

// FixedDriverLayout() moved below `root`.
[[nodiscard]] DriverLayout DriverLayoutUnder(std::string_view root);

// The macOS layout's library name, as written around its version.
inline constexpr std::string_view kLinkTargetPrefix = "libftd2xx.";
inline constexpr std::string_view kLibrarySuffix = ".dylib";
// What the Linux layout's library name holds before its version.
inline constexpr std::string_view kLinuxLibraryPrefix = "libftd2xx.so.";

}  // namespace kravo
