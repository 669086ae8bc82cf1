// Which version of the drivers is installed, against the one the app
// carries, and whether the bundled version's files are the bundled bytes: the
// one judgement that the window, `kravo-drivers status`, `install` and
// `doctor` all decide on.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "child_query.h"
#include "driver_layout.h"

namespace kravo {

// The version the app carries, from the payload library's file name
// ("libftd2xx.1.4.30.dylib" gives "1.4.30"). Nothing is opened or loaded.
[[nodiscard]] std::string BundledVersion(const DriverLayout& layout);

// A dotted version such as "1.04.30" as numbers; nullopt unless it is one or
// more groups of at most 4 decimal digits separated by single dots.
[[nodiscard]] std::optional<std::vector<int>> ParseDottedVersion(std::string_view text);

// True when both name the same version part by part, missing trailing parts
// counting as 0: "1.04.30" and "1.4.30" are the same, "1.4" and "1.4.0" too.
[[nodiscard]] bool SameVersion(const std::vector<int>& a, const std::vector<int>& b);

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
  // For kOlder and kNewer, `problems` holds the library's header when it
  // shows that the library cannot load here (not a library, another
  // architecture or format): then that version is not in place.
};

struct InstalledCheck {
  InstalledDrivers state = InstalledDrivers::kMissing;
  // The version the library link names (GetDriversVersion): "" when there
  // is no link to an existing file.
  std::string version;
  // For kSame: the versioned library and both headers are regular files
  // (lstat: no link at their names) whose SHA-256 is the layout's digest for
  // them, byte for byte the bundled files. False for every other state.
  bool intact = false;
  // What is wrong, one line each, naming the path and how ("<path> is
  // missing", "<link> names nothing that exists", "<path> is a directory,
  // not the installed file", "<path> is not the bundled file", "cannot read
  // <dir>: Permission denied", "<dir> is a link (to <target>), not a real
  // directory", "<library> is an arm64 Mach-O library, but this system
  // loads ELF"). Empty when InstalledInPlace.
  std::vector<std::string> problems;
  // A path could not be examined (lstat failed for another reason than
  // its absence, such as a directory this user cannot search), so the state
  // is not known: kMissing, with the reason in `problems`.
  bool unexaminable = false;
  // Nothing at all at any of the four installed paths.
  bool absent = false;
  // For kSame: nothing was found wrong, but a file's digest could not be had
  // (as root, the unprivileged child could not read it or could not run).
  // Not intact, since not shown to be; `problems` says which.
  bool unverified = false;
};

// Examines the installed paths of `layout` against BundledVersion(layout),
// with lstat, never following a link but the library link. Only for kSame
// it reads the versioned library and both headers for their SHA-256
// (FileSha256s: as root, `runner`'s unprivileged child opens those whose
// names another user can change). For another version it reads the header
// of the library the link names (ReadLibraryHeader: as root only in
// `runner`'s child) and judges it against this process's architecture and
// the system's binary format (WhyCannotLoadHere). Loads nothing.
[[nodiscard]] InstalledCheck CheckInstalledDrivers(const DriverLayout& layout,
                                                   const QueryRunner& runner);

// The installed library's file: the one the library link names, when it
// names a file directly in library_dir; otherwise the versioned library's
// path. Looked at with lstat only.
[[nodiscard]] std::string InstalledLibraryFile(const DriverLayout& layout);

// True for a complete install that needs nothing done: the bundled version
// intact, or a complete install of another version (older or newer), which
// cannot be compared byte for byte, whose header does not show that it
// cannot load here. What the window counts as "already
// installed".
[[nodiscard]] bool InstalledInPlace(const InstalledCheck& check);

// True for the bundled version intact and for a complete newer version that
// is in place (InstalledInPlace): what `install` leaves alone without --force.
[[nodiscard]] bool BundledVersionOrNewer(const InstalledCheck& check);

// One line saying what is wrong, for every front end alike; "" when
// InstalledInPlace. `bundled` is BundledVersion(layout):
//   "cannot read /usr/local/lib: Permission denied" (unexaminable)
//   "the drivers are not installed"                (absent)
//   "the drivers are incomplete: <problems>"       (kMissing, kBroken)
//   "1.4.30 is not intact: <problems>"             (kSame, not intact)
//   "1.4.30 could not be checked: <problems>"      (kSame, unverified)
//   "1.4.31 cannot load here: <problems>"          (kOlder, kNewer)
[[nodiscard]] std::string InstalledProblem(const InstalledCheck& check, const std::string& bundled);

}  // namespace kravo
