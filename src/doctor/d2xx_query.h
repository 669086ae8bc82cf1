// Asking the installed D2XX library about itself: does it load, which
// version does it report, which devices does it see. The library's code runs
// for this, so as root it only ever runs in a child that has given up root.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_query.h"

namespace kravo {

// One entry of FT_GetDeviceInfoDetail.
struct D2xxDevice {
  uint32_t flags = 0;     // bit 0: opened by some process; bit 1: high speed
  uint32_t type = 0;      // FT_DEVICE_*
  uint32_t id = 0;        // vendor id in the high 16 bits, product id in the low
  uint32_t location = 0;  // location id
  std::string serial;
  std::string description;
};

struct D2xxQuery {
  std::string library;  // the path given to the loader
  // Whether the query ran at all; when not, `skipped` says why and the rest
  // is empty (root with nobody to hand the library to).
  bool ran = false;
  std::string skipped;
  std::string ran_as;  // the user the library ran as when this process is root; else ""
  // As root: why the child that loaded the library did not complete ("it did
  // not finish within 10 s and was stopped"); the library counts as not
  // loading. Never sent by the child itself.
  std::string failed;

  bool loaded = false;
  std::string load_error;  // dlerror() when not loaded

  std::optional<uint32_t> version;  // what FT_GetLibraryVersion reported
  std::string version_error;        // why there is no version (after loading)

  bool listed = false;  // FT_CreateDeviceInfoList and every detail call succeeded
  std::vector<D2xxDevice> devices;
  std::string list_error;
};

// Loads `library` with immediate binding in this process and asks it
// everything above. Runs the library's code with this process's rights:
// never call as root with a library another user can write.
[[nodiscard]] D2xxQuery QueryD2xxHere(const std::string& library);

// QueryD2xxHere for a process that may be root: not root, it runs here; as
// root it runs in `runner`'s clean child as the account WhoRunsLibrary
// (library_owner.h) names for `library`, given the SHA-256 of the library
// this app carries, and its findings come back as JSON. When no account may
// run it or that child cannot start, the query is not run (`skipped`); when
// it hangs, fails or answers nonsense, `failed` says so.
[[nodiscard]] D2xxQuery QueryD2xx(const std::string& library, const std::string& bundled_sha256,
                                  const QueryRunner& runner);

// The findings as one JSON text and back; nullopt for text that is not such
// an object.
[[nodiscard]] std::string D2xxQueryToJson(const D2xxQuery& query);
[[nodiscard]] std::optional<D2xxQuery> D2xxQueryFromJson(std::string_view json_text);

// FT_GetLibraryVersion's number as {major, minor, build}. Bytes 2, 1 and 0
// hold the parts as binary-coded decimal (3.01.15 is 0x00030115); nullopt
// when a nibble is not a decimal digit or byte 3 is not zero.
[[nodiscard]] std::optional<std::array<int, 3>> DecodeLibraryVersion(uint32_t number);

// "1.4.30" for {1, 4, 30}.
[[nodiscard]] std::string VersionString(const std::array<int, 3>& parts);

// The D2XX device type's name ("232R", "2232H", "X_SERIES"), or
// "unknown (<number>)".
[[nodiscard]] std::string D2xxDeviceTypeName(uint32_t type);

}  // namespace kravo
