// The doctor's checks of the installed library: architecture, load,
// library-version, quarantine, payload and app-payload, and how the
// library's header is read from a process that may be root.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "binfmt/binary_header.h"
#include "check.h"
#include "core/child_query.h"
#include "core/driver_layout.h"
#include "core/payload_origin.h"
#include "d2xx_query.h"

namespace kravo {

// The path the loader is given: the link when something is at it, otherwise
// the versioned library.
[[nodiscard]] std::string LibraryToLoad(const DriverLayout& layout);

// What reading the library's header gave.
struct HeaderRead {
  std::optional<BinaryHeader> header;  // nullopt: not read; `skipped` says why
  std::string skipped;
  std::string read_as;  // as root: the user who read it; else ""
};

// ReadBinaryHeader(library) for a process that may be root: not root, it
// reads here; as root only `runner`'s clean child opens the file, as
// platform::UnprivilegedIdentity(), so a FIFO, a device or a file only root
// may read is never opened by root. A child that hangs or fails gives an
// unreadable header with the reason; one that cannot start gives nullopt.
[[nodiscard]] HeaderRead ReadLibraryHeader(const std::string& library, const QueryRunner& runner);

// ReadLibraryHeader of each of `libraries`, in order, as root in as few
// children as the answer's size allows: one for every kHeadersPerChild, so
// that even headers of 32 slices each fit platform::kChildAnswerLimit.
inline constexpr size_t kHeadersPerChild = 64;
[[nodiscard]] std::vector<HeaderRead> ReadLibraryHeaders(const std::vector<std::string>& libraries,
                                                         const QueryRunner& runner);

// `program` is this program's path for the hints that run it.
// architecture: `read` is what ReadLibraryHeader gave for `library`;
// `process`, `native` in Apple's spelling; `loader_format` "ELF" or "Mach-O".
[[nodiscard]] DoctorCheck CheckArchitecture(const std::string& library, const HeaderRead& read,
                                            const std::string& process, const std::string& native,
                                            const std::string& loader_format,
                                            const std::string& program);
// load: whether the library loaded with immediate binding (QueryD2xx).
[[nodiscard]] DoctorCheck CheckLoad(const D2xxQuery& query);
// library-version: `link_version` is the version the link's name gives (""
// when none).
[[nodiscard]] DoctorCheck CheckLibraryVersion(const D2xxQuery& query,
                                              const std::string& link_version,
                                              const std::string& program);
// quarantine (macOS): warns for an installed file that carries the
// quarantine attribute; the hint is `program` install --force, whose copies
// carry no attributes.
[[nodiscard]] DoctorCheck CheckQuarantine(const DriverLayout& layout, const std::string& program);
// payload: whose library the app carries: a warning in a build that carries
// the stand-in, which also says when the installed library is that
// stand-in. Reads the installed library only to compare its SHA-256, as root
// only in `runner`'s child; never loads it.
[[nodiscard]] DoctorCheck CheckPayload(const DriverLayout& layout, const PayloadOrigin& origin,
                                       const QueryRunner& runner);
// app-payload: whether the app's own payload below `resources_dir` is what
// the build recorded (the layout's digests), read as root only in
// `runner`'s child. Its fix is getting the app again, never the install,
// which refuses such a payload.
[[nodiscard]] DoctorCheck CheckAppPayload(const DriverLayout& layout,
                                          const std::string& resources_dir,
                                          const QueryRunner& runner);

}  // namespace kravo
