// Which version of the drivers is installed, against the one the app
// carries: what `kravo-drivers install` and `status` decide on. The window
// keeps its own rule (CheckDriverFiles).
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "driver_layout.h"

namespace kravo {

// The version the app carries, from the payload library's file name
// ("libftd2xx.1.4.30.dylib" gives "1.4.30"). Nothing is opened or loaded.
[[nodiscard]] std::string BundledVersion(const DriverLayout& layout);

// How dotted version `a` compares with `b`, part by part as numbers, missing
// trailing parts counting as 0 ("1.4.30" > "1.4.4", "1.4" == "1.4.0");
// nullopt when either is not a dotted version (ParseDottedVersion).
[[nodiscard]] std::optional<std::strong_ordering> CompareVersions(std::string_view a,
                                                                  std::string_view b);

enum class InstalledDrivers {
  kMissing,  // the library (under either name) or a header is missing
  kBroken,   // they are there, but the library link is not a symbolic link,
             // names nothing that exists, or names a file outside library_dir
  kOlder,    // complete, and the link names an older version, or a name
             // that gives no version
  kSame,     // complete, and the link names the bundled version
  kNewer,    // complete, and the link names a newer version
};

struct InstalledCheck {
  InstalledDrivers state = InstalledDrivers::kMissing;
  // The version the library link names (GetDriversVersion): "" when there
  // is no link to an existing file.
  std::string version;
};

// Examines the installed paths of `layout` against BundledVersion(layout).
// Reads links and file types only; loads nothing.
[[nodiscard]] InstalledCheck CheckInstalledDrivers(const DriverLayout& layout);

// True for kSame and kNewer: what `install` leaves alone without --force and
// what `status` counts as success.
[[nodiscard]] bool BundledVersionOrNewer(InstalledDrivers state);

}  // namespace kravo
