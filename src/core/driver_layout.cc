#include "driver_layout.h"

#include <sys/stat.h>

#include <algorithm>

#include "payload_digests.h"

namespace kravo {

DriverLayout MakeDriverLayout(LayoutKind kind, std::string_view library_name) {
  const bool mac = kind == LayoutKind::kMacos;
  const std::string name(library_name);
  return DriverLayout{
      .kind = kind,
      .prefix_dir = "/usr/local",
      .library_dir = "/usr/local/lib",
      .include_dir = "/usr/local/include",
      .versioned_library = "/usr/local/lib/" + name,
      .library_link = mac ? "/usr/local/lib/libftd2xx.dylib" : "/usr/local/lib/libftd2xx.so",
      .header = "/usr/local/include/ftd2xx.h",
      .types_header = "/usr/local/include/WinTypes.h",
      .payload_dir_name = "d2xx",
      .payload_library_name = name,
      .payload_header_name = "ftd2xx.h",
      .payload_types_header_name = "WinTypes.h",
      .payload_library_sha256 = {},
      .payload_header_sha256 = {},
      .payload_types_header_sha256 = {},
      .library_name_prefix = std::string(mac ? kLinkTargetPrefix : kLinuxLibraryPrefix),
      .library_name_suffix = std::string(mac ? kLibrarySuffix : ""),
      .udev_rules_dir = mac ? "" : "/etc/udev/rules.d",
      .udev_rule = mac ? "" : "/etc/udev/rules.d/60-kravo-ftdi.rules",
      .loader_conf_dir = mac ? "" : "/etc/ld.so.conf.d",
      .loader_drop_in = mac ? "" : "/etc/ld.so.conf.d/kravo-ftd2xx.conf",
      .udev_control = mac ? "" : "/run/udev/control",
      .ldconfig = std::string(mac ? "" : LdconfigPath()),
      .udevadm = mac ? "" : "/bin/udevadm",
      .product_usb_ids = {},
  };
}

std::vector<std::string> SplitUsbIds(std::string_view ids) {
  std::vector<std::string> split;
  for (size_t start = 0; start < ids.size();) {
    const size_t end = std::min(ids.find(',', start), ids.size());
    split.emplace_back(ids.substr(start, end - start));
    start = end + 1;
  }
  return split;
}

std::string_view LdconfigPathFor(bool sbin_is_link) {
  return sbin_is_link ? "/usr/sbin/ldconfig" : "/sbin/ldconfig";
}

std::string_view LdconfigPath() {
  struct stat st {};
  return LdconfigPathFor(lstat("/sbin", &st) == 0 && S_ISLNK(st.st_mode));
}

const DriverLayout& FixedDriverLayout() {
  static const DriverLayout layout = [] {
    DriverLayout fixed = MakeDriverLayout(
        kPayloadLayoutIsLinux ? LayoutKind::kLinux : LayoutKind::kMacos, kPayloadLibraryName);
    fixed.payload_library_sha256 = std::string(kPayloadLibrarySha256);
    fixed.payload_header_sha256 = std::string(kPayloadHeaderSha256);
    fixed.payload_types_header_sha256 = std::string(kPayloadTypesHeaderSha256);
    if (fixed.kind == LayoutKind::kLinux)
      fixed.product_usb_ids = SplitUsbIds(KRAVO_PRODUCT_USB_IDS);
    return fixed;
  }();
  return layout;
}

DriverLayout DriverLayoutUnder(DriverLayout layout, std::string_view root) {
  const std::string prefix(root);
  for (std::string* dir : {&layout.prefix_dir, &layout.library_dir, &layout.include_dir}) {
    *dir = prefix + *dir;
  }
  for (const InstalledPath& installed : kInstalledPaths) {
    layout.*installed.path = prefix + layout.*installed.path;
  }
  for (std::string* path : {&layout.udev_rules_dir, &layout.udev_rule, &layout.loader_conf_dir,
                            &layout.loader_drop_in, &layout.udev_control}) {
    if (!path->empty()) *path = prefix + *path;
  }
  return layout;
}

DriverLayout DriverLayoutUnder(std::string_view root) {
  return DriverLayoutUnder(FixedDriverLayout(), root);
}

}  // namespace kravo
