// The doctor's checks of the installed library: architecture, load,
// library-version, quarantine, payload and app-payload. The library's header
// is read from a process that may be root by core/library_header.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "binfmt/binary_header.h"
#include "check.h"
#include "core/child_query.h"
#include "core/driver_layout.h"
#include "core/library_header.h"
#include "core/payload_origin.h"
#include "d2xx_query.h"

namespace kravo {

// The path the loader is given: the link when something is at it, otherwise
// the versioned library.
[[nodiscard]] std::string LibraryToLoad(const DriverLayout& layout);

// FTDI's Team ID, with which it signs its libraries.
inline constexpr char kFtdiTeamId[] = "658CPPCMJJ";

// What reading a library's code signature gave.
struct SignatureRead {
  std::string library;              // the path read
  std::optional<MachOImage> image;  // nullopt: not read; `skipped` says why
  std::string skipped;
};

// Each slice's code signature of the Mach-O `library`, read from its bytes
// (never loaded): not root, here; as root only `runner`'s clean child opens
// the file (the "signature" query), as for its header.
[[nodiscard]] SignatureRead ReadLibrarySignature(const std::string& library,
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
// only in `runner`'s child; never loads it. With `signature_told`, files
// has said who signed the installed library, and this check leaves it to
// files.
[[nodiscard]] DoctorCheck CheckPayload(const DriverLayout& layout, const PayloadOrigin& origin,
                                       const QueryRunner& runner, bool signature_told = false);
// app-payload: whether the app's own payload below `resources_dir` is what
// the build recorded (the layout's digests), read as root only in
// `runner`'s child. Its fix is getting the app again, never the install,
// which refuses such a payload.
[[nodiscard]] DoctorCheck CheckAppPayload(const DriverLayout& layout,
                                          const std::string& resources_dir,
                                          const QueryRunner& runner);

}  // namespace kravo
