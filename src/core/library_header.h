// A library's header read from a process that may be root, and what it says
// about loading the library here. Reading a header runs none of the
// library's code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "binfmt/binary_header.h"
#include "child_query.h"

namespace kravo {

// What reading the library's header gave.
struct HeaderRead {
  std::optional<BinaryHeader> header;  // nullopt: not read; `skipped` says why
  std::string skipped;
  std::string read_as;  // as root: the user who read it; else ""
  // The bytes were examined (here, or by a child that answered): an
  // unreadable header then says what the file is, not that the reader
  // failed.
  bool examined = false;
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

// What reading the library's glibc needs gave.
struct GlibcRead {
  std::optional<GlibcNeeds> needs;  // nullopt: not read; `skipped` says why
  std::string skipped;
  std::string read_as;  // as root: the user who read them; else ""
};

// ReadGlibcNeedsFile(library) for a process that may be root: not root, it
// reads here; as root only `runner`'s clean child opens the file, as
// platform::UnprivilegedIdentity(). A child that hangs or fails gives needs
// with the reason as their problem; one that cannot start gives nullopt.
[[nodiscard]] GlibcRead ReadLibraryGlibcNeeds(const std::string& library,
                                              const QueryRunner& runner);

// True for an unreadable `header` read from a regular file's bytes that are
// no library (too short, neither ELF nor Mach-O, truncated); false when the
// file could not be opened or read or is no regular file, and for a header
// that is readable.
[[nodiscard]] bool NotALibrary(const BinaryHeader& header);

// Why a library with `header` cannot load in a process of architecture
// `process` whose loader reads `loader_format` ("ELF" or "Mach-O"), or ""
// when it can, and when the file could not be opened or read, which says
// nothing of the library:
//   "not a library (too short for any header)"     (NotALibrary)
//   "an arm64 Mach-O library, but this system loads ELF"
//   "an arm64 Mach-O library, which an x86_64 process cannot load"
[[nodiscard]] std::string WhyCannotLoadHere(const BinaryHeader& header, const std::string& process,
                                            const std::string& loader_format);

}  // namespace kravo
