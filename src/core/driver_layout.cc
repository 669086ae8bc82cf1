#include "driver_layout.h"

#include "payload_digests.h"

namespace kravo {

const DriverLayout& FixedDriverLayout() {
  static const DriverLayout layout = {
      .prefix_dir = "/usr/local",
      .library_dir = "/usr/local/lib",
      .include_dir = "/usr/local/include",
      .versioned_library = "/usr/local/lib/libftd2xx.1.4.30.dylib",
      .library_link = "/usr/local/lib/libftd2xx.dylib",
      .header = "/usr/local/include/ftd2xx.h",
      .types_header = "/usr/local/include/WinTypes.h",
      .payload_dir_name = "d2xx",
      .payload_library_name = "libftd2xx.1.4.30.dylib",
      .payload_header_name = "ftd2xx.h",
      .payload_types_header_name = "WinTypes.h",
      .payload_library_sha256 = std::string(kPayloadLibrarySha256),
      .payload_header_sha256 = std::string(kPayloadHeaderSha256),
      .payload_types_header_sha256 = std::string(kPayloadTypesHeaderSha256),
  };
  return layout;
}

DriverLayout DriverLayoutUnder(std::string_view root) {
  DriverLayout layout = FixedDriverLayout();
  const std::string prefix(root);
  for (std::string* dir : {&layout.prefix_dir, &layout.library_dir, &layout.include_dir}) {
    *dir = prefix + *dir;
  }
  for (const InstalledPath& installed : kInstalledPaths) {
    layout.*installed.path = prefix + layout.*installed.path;
  }
  return layout;
}

}  // namespace kravo
