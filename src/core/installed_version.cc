#include "installed_version.h"

#include <algorithm>
#include <compare>
#include <vector>

#include "d2xx_query.h"
#include "probe.h"

namespace kravo {

std::string BundledVersion(const DriverLayout& layout) {
  return VersionFromLinkText(layout.payload_library_name);
}

std::optional<std::strong_ordering> CompareVersions(std::string_view a, std::string_view b) {
  const std::optional<std::vector<int>> left = ParseDottedVersion(a);
  const std::optional<std::vector<int>> right = ParseDottedVersion(b);
  if (!left || !right) return std::nullopt;
  const size_t size = std::max(left->size(), right->size());
  for (size_t i = 0; i < size; ++i) {
    const int x = i < left->size() ? (*left)[i] : 0;
    const int y = i < right->size() ? (*right)[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

InstalledCheck CheckInstalledDrivers(const DriverLayout& layout) {
  InstalledCheck check;
  check.version = GetDriversVersion(layout);
  if (!CheckDriverFiles(layout)) return check;

  check.state = InstalledDrivers::kBroken;
  const PathState link = ExaminePath(layout.library_link);
  // GetDriversVersion is "" unless the link leads to an existing file.
  if (link.kind != PathKind::kLink || check.version.empty()) return check;
  // Only a name in the same directory, or an absolute path into it, counts:
  // a program that links by the unversioned name gets the library there.
  const size_t slash = link.target.rfind('/');
  if (slash != std::string::npos && link.target.substr(0, slash) != layout.library_dir) {
    return check;
  }

  const auto order = CompareVersions(check.version, BundledVersion(layout));
  if (!order || std::is_lt(*order)) {
    check.state = InstalledDrivers::kOlder;
  } else if (std::is_eq(*order)) {
    check.state = InstalledDrivers::kSame;
  } else {
    check.state = InstalledDrivers::kNewer;
  }
  return check;
}

bool BundledVersionOrNewer(InstalledDrivers state) {
  return state == InstalledDrivers::kSame || state == InstalledDrivers::kNewer;
}

}  // namespace kravo
