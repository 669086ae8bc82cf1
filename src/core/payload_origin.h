// Whose library the app carries: FTDI's, or the stand-in that lets the
// program be built and tested without FTDI's files. A build that carries the
// stand-in says so wherever it reports on the drivers.
#pragma once

#include <string>
#include <string_view>

#include "child_query.h"

namespace kravo {

enum class PayloadKind { kFtdi, kStandin };

// What the build put into the bundle. main() fills it from the build; tests
// make their own.
struct PayloadOrigin {
  PayloadKind kind = PayloadKind::kFtdi;
  // For kStandin: the SHA-256 of the stand-in library as the bundle carries
  // it, 64 lowercase hex digits. Empty for kFtdi.
  std::string standin_library_sha256;
};

// "ftdi" or "stand-in", the value of "payload" in `status --json`.
[[nodiscard]] const char* PayloadKindName(PayloadKind kind);

// What `status` and `doctor` say in a build that carries the stand-in.
inline constexpr std::string_view kStandinPayloadNotice =
    "this app carries a stand-in payload, not FTDI's library";
// What they add when the installed library is that stand-in.
inline constexpr std::string_view kInstalledStandinNotice =
    "the installed library is the stand-in, not FTDI's library";

// What `doctor` says when the installed library is something else: this
// app knows no other library's bytes, so whose it is stays untold.
inline constexpr std::string_view kInstalledNotStandinNotice =
    "the installed library is not the bundled stand-in, and whether it is FTDI's cannot be told";

// Files larger than this are never the stand-in and are not read.
inline constexpr long long kStandinSizeLimit = 4 << 20;

// Whether the regular file at `path` (a link there is not followed) has the
// stand-in's SHA-256. False for a kFtdi origin, for anything that is not a
// regular file, for a file larger than kStandinSizeLimit and for a file that
// cannot be read. Never loads the file, never waits on a FIFO and never
// opens a device. As root the file is read by `runner`'s clean child unless
// only root can change its name (FileSha256).
[[nodiscard]] bool InstalledLibraryIsStandin(const std::string& path, const PayloadOrigin& origin,
                                             const QueryRunner& runner);

}  // namespace kravo
