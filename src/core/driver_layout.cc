#include "driver_layout.h"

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
  };
}

const DriverLayout& FixedDriverLayout() {
  static const DriverLayout layout = [] {
    DriverLayout fixed = MakeDriverLayout(
        kPayloadLayoutIsLinux ? LayoutKind::kLinux : LayoutKind::kMacos, kPayloadLibraryName);
    fixed.payload_library_sha256 = std::string(kPayloadLibrarySha256);
    fixed.payload_header_sha256 = std::string(kPayloadHeaderSha256);
    fixed.payload_types_header_sha256 = std::string(kPayloadTypesHeaderSha256);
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
  return layout;
}

DriverLayout DriverLayoutUnder(std::string_view root) {
  return DriverLayoutUnder(FixedDriverLayout(), root);
}

}  // namespace kravo
