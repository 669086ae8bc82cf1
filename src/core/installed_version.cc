#include "installed_version.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "library_header.h"
#include "path.h"
#include "platform/host.h"
#include "probe.h"

namespace kravo {

std::string BundledVersion(const DriverLayout& layout) {
  return VersionFromLinkText(layout.payload_library_name);
}

std::optional<std::vector<int>> ParseDottedVersion(std::string_view text) {
  std::vector<int> parts;
  for (;;) {
    const size_t dot = text.find('.');
    const std::string_view group = text.substr(0, dot);
    if (group.empty() || group.size() > 4) return std::nullopt;
    if (!std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), value);
    if (error != std::errc() || end != group.data() + group.size()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool SameVersion(const std::vector<int>& a, const std::vector<int>& b) {
  const size_t size = std::max(a.size(), b.size());
  for (size_t i = 0; i < size; ++i) {
    if ((i < a.size() ? a[i] : 0) != (i < b.size() ? b[i] : 0)) return false;
  }
  return true;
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

namespace {

constexpr char kCouldNotBeRead[] = " could not be read";

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

// Why a file that belongs at `path` is not there, or "" when one is.
std::string FileProblem(const std::string& path, const PathState& state) {
  if (PathExists(path)) return "";
  switch (state.kind) {
    case PathKind::kNothing:
      return path + " is missing";
    case PathKind::kDirectory:
      return path + " is a directory, not the installed file";
    case PathKind::kLink:
      return path + " -> " + state.target + " names nothing that exists";
    case PathKind::kFile:
    case PathKind::kUnknown:
      break;
  }
  return path + " is missing";
}

// Whether a file holds the bundled bytes: "" when it does, otherwise why not.
std::string BundledFileProblem(const std::string& path, const PathState& state,
                               const std::string& digest,
                               const std::optional<std::string>& actual) {
  if (state.kind == PathKind::kLink) return path + " is a link, not the installed file";
  if (!actual) return path + kCouldNotBeRead;
  if (*actual != digest) return path + " is not the bundled file";
  return "";
}

}  // namespace

InstalledCheck CheckInstalledDrivers(const DriverLayout& layout, const QueryRunner& runner) {
  InstalledCheck check;
  check.version = GetDriversVersion(layout);
  const PathState link = ExaminePath(layout.library_link);
  const PathState library = ExaminePath(layout.versioned_library);
  const PathState header = ExaminePath(layout.header);
  const PathState types_header = ExaminePath(layout.types_header);
  const std::pair<const std::string*, const PathState*> paths[] = {
      {&layout.library_link, &link},
      {&layout.versioned_library, &library},
      {&layout.header, &header},
      {&layout.types_header, &types_header}};

  // A directory that cannot be searched hides everything below it.
  for (const auto& [path, state] : paths) {
    if (state->kind != PathKind::kUnknown) continue;
    check.unexaminable = true;
    const std::string problem =
        "cannot read " + std::string(ParentPath(*path)) + ": " + state->error;
    if (std::find(check.problems.begin(), check.problems.end(), problem) == check.problems.end()) {
      check.problems.push_back(problem);
    }
  }
  if (check.unexaminable) return check;
  check.absent = std::all_of(std::begin(paths), std::end(paths), [](const auto& entry) {
    return entry.second->kind == PathKind::kNothing;
  });

  if (!PathExists(layout.library_link) && !PathExists(layout.versioned_library)) {
    check.problems.push_back(FileProblem(layout.versioned_library, library));
  }
  for (const auto& [path, state] : {paths[2], paths[3]}) {
    if (std::string problem = FileProblem(*path, *state); !problem.empty()) {
      check.problems.push_back(std::move(problem));
    }
  }
  if (!check.problems.empty()) return check;

  check.state = InstalledDrivers::kBroken;
  // The install writes only into real directories, and root loads nothing
  // through a linked one: files reached through such a link are not in place.
  for (const std::string* dir : {&layout.library_dir, &layout.include_dir}) {
    if (const PathState state = ExaminePath(*dir); state.kind == PathKind::kLink) {
      check.problems.push_back(*dir + " is a link (to " + state.target + "), not a real directory");
    }
  }
  if (!check.problems.empty()) return check;
  if (link.kind == PathKind::kNothing) {
    check.problems.push_back(layout.library_link + " is missing");
    return check;
  }
  if (link.kind != PathKind::kLink) {
    check.problems.push_back(layout.library_link + " is a " + PathKindName(link.kind) +
                             ", not a link");
    return check;
  }
  // GetDriversVersion is "" unless the link leads to an existing file.
  if (check.version.empty()) {
    check.problems.push_back(layout.library_link + " -> " + link.target +
                             " names nothing that exists");
    return check;
  }
  // Only a name in the same directory, or an absolute path into it, counts:
  // a program that links by the unversioned name gets the library there.
  const size_t slash = link.target.rfind('/');
  if (slash != std::string::npos && link.target.substr(0, slash) != layout.library_dir) {
    check.problems.push_back(layout.library_link + " -> " + link.target +
                             " names a library outside " + layout.library_dir);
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
  if (check.state != InstalledDrivers::kSame) {
    // Another version is judged by its header alone, which runs none of its
    // code: one that cannot load here is no install in place. A header that
    // could not be examined (root's child did not answer) proves nothing.
    const std::string file = InstalledLibraryFile(layout);
    const HeaderRead read = ReadLibraryHeader(file, runner);
    if (read.examined && read.header) {
      const std::string why = WhyCannotLoadHere(*read.header, platform::ProcessArchitecture(),
                                                platform::NativeBinaryFormat());
      if (!why.empty()) check.problems.push_back(file + " is " + why);
    }
    return check;
  }

  // The bundled version: its files must be the bundled bytes. A link at a
  // file's name is a problem of its own and is not read.
  bool unreadable_only = true;
  const std::tuple<const std::string*, const PathState*, const std::string*> files[] = {
      {&layout.versioned_library, &library, &layout.payload_library_sha256},
      {&layout.header, &header, &layout.payload_header_sha256},
      {&layout.types_header, &types_header, &layout.payload_types_header_sha256}};
  std::vector<std::string> to_read;
  for (const auto& [path, state, digest] : files) {
    if (state->kind != PathKind::kLink) to_read.push_back(*path);
  }
  const std::vector<std::optional<std::string>> digests = FileSha256s(to_read, runner);
  size_t next = 0;
  for (const auto& [path, state, digest] : files) {
    const std::optional<std::string> actual =
        state->kind == PathKind::kLink ? std::nullopt : digests[next++];
    if (std::string problem = BundledFileProblem(*path, *state, *digest, actual);
        !problem.empty()) {
      if (!problem.ends_with(kCouldNotBeRead)) unreadable_only = false;
      check.problems.push_back(std::move(problem));
    }
  }
  check.intact = check.problems.empty();
  check.unverified = !check.intact && unreadable_only;
  return check;
}

std::string InstalledLibraryFile(const DriverLayout& layout) {
  const PathState link = ExaminePath(layout.library_link);
  if (link.kind != PathKind::kLink) return layout.versioned_library;
  const size_t slash = link.target.rfind('/');
  if (slash != std::string::npos && link.target.substr(0, slash) != layout.library_dir) {
    return layout.versioned_library;
  }
  const std::string_view name = BaseName(link.target);
  if (name.empty() || name == "." || name == "..") return layout.versioned_library;
  return layout.library_dir + "/" + std::string(name);
}

bool InstalledInPlace(const InstalledCheck& check) {
  switch (check.state) {
    case InstalledDrivers::kSame:
      return check.intact;
    case InstalledDrivers::kOlder:
    case InstalledDrivers::kNewer:
      return check.problems.empty();
    case InstalledDrivers::kMissing:
    case InstalledDrivers::kBroken:
      break;
  }
  return false;
}

bool BundledVersionOrNewer(const InstalledCheck& check) {
  return (check.state == InstalledDrivers::kSame && check.intact) ||
         (check.state == InstalledDrivers::kNewer && check.problems.empty());
}

std::string InstalledProblem(const InstalledCheck& check, const std::string& bundled) {
  if (InstalledInPlace(check)) return "";
  if (check.unexaminable) return Joined(check.problems);
  if (check.absent) return "the drivers are not installed";
  if (check.state == InstalledDrivers::kSame) {
    return bundled + (check.unverified ? " could not be checked: " : " is not intact: ") +
           Joined(check.problems);
  }
  if (check.state == InstalledDrivers::kOlder || check.state == InstalledDrivers::kNewer) {
    return check.version + " cannot load here: " + Joined(check.problems);
  }
  return "the drivers are incomplete: " + Joined(check.problems);
}

}  // namespace kravo
