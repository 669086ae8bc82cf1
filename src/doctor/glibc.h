// The doctor's glibc check: whether this system's C library has every
// GLIBC_x.y version the installed library needs, which the loader checks
// before it runs any of the library's code.
#pragma once

#include <optional>
#include <string>

#include "binfmt/binary_header.h"
#include "check.h"
#include "core/library_header.h"

namespace kravo {

// Where the check runs: the system's name (platform::OsName()), its glibc
// version (platform::GlibcVersion(), "" for none), and whether the process
// runs inside a snap (SNAP set), whose base brings its own glibc.
struct GlibcSystem {
  std::string os;
  std::string glibc;
  bool in_snap = false;
};

// glibc: ok when the system's glibc is at least the highest GLIBC_x.y the
// library needs (or it needs none); fail naming both versions when it is
// older ("libftd2xx needs GLIBC_2.38; this system has 2.36"); a warning when
// the needs could not be read in full. Skipped on macOS, where there is no
// glibc, on a system whose C library is not glibc, and for a library that
// is no ELF file (architecture judges that). Inside a snap the comparison is
// with the snap's glibc, and the summary says so.
[[nodiscard]] DoctorCheck CheckGlibc(const std::string& library, const GlibcRead& read,
                                     const GlibcSystem& system);

}  // namespace kravo
