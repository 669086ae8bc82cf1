// The doctor's checks: why D2XX may still fail once the files are in place.
// Each check looks, reports and changes nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "binary_header.h"
#include "d2xx_query.h"
#include "driver_layout.h"
#include "payload_origin.h"
#include "platform/usb_ioreg.h"
#include "usb_sysfs.h"

namespace kravo {

enum class CheckStatus { kOk, kWarn, kFail, kSkip };

// "ok", "warn", "fail" or "skip".
[[nodiscard]] const char* CheckStatusName(CheckStatus status);

struct DoctorCheck {
  std::string id;  // "files", "link", ...
  CheckStatus status = CheckStatus::kSkip;
  std::string summary;              // one line
  std::optional<std::string> hint;  // the command that fixes it; may span lines
  nlohmann::ordered_json details = nlohmann::ordered_json::object();  // what was looked at
};

// Where the checks look. The program uses the defaults; tests point them at
// made-up trees.
struct DoctorInputs {
  DriverLayout layout;
  std::string sysfs_root = "/sys";
  std::string dev_root = "/dev";
  PayloadOrigin payload = {};  // whose library the app carries
};

// Every check in order: files, link, architecture, load, library-version,
// permissions, quarantine, devices, d2xx-devices, payload. The library is loaded
// once, through QueryD2xx, so as root its code runs only in a child that has
// given up root.
[[nodiscard]] std::vector<DoctorCheck> RunDoctor(const DoctorInputs& inputs);

// The path the loader is given: the link when something is at it, otherwise
// the versioned library.
[[nodiscard]] std::string LibraryToLoad(const DriverLayout& layout);

// The single checks, for RunDoctor and for tests.
[[nodiscard]] DoctorCheck CheckFiles(const DriverLayout& layout);
[[nodiscard]] DoctorCheck CheckLink(const DriverLayout& layout);
// `process`, `native` in Apple's spelling; `loader_format` "ELF" or "Mach-O".
[[nodiscard]] DoctorCheck CheckArchitecture(const DriverLayout& layout, const std::string& process,
                                            const std::string& native,
                                            const std::string& loader_format);
[[nodiscard]] DoctorCheck CheckLoad(const D2xxQuery& query);
// `link_version` is the version the link's name gives ("" when none).
[[nodiscard]] DoctorCheck CheckLibraryVersion(const D2xxQuery& query,
                                              const std::string& link_version);
[[nodiscard]] DoctorCheck CheckPermissions(const DriverLayout& layout);
[[nodiscard]] DoctorCheck CheckQuarantine(const DriverLayout& layout);
// Linux: FTDI devices from sysfs below `sysfs_root`, their nodes below
// `dev_root`.
[[nodiscard]] DoctorCheck CheckSysfsDevices(const std::string& sysfs_root,
                                            const std::string& dev_root);
// macOS: FTDI devices from ioreg's property list; nullopt `xml` means ioreg
// could not be asked, for the reason in `error`.
[[nodiscard]] DoctorCheck CheckIoregDevices(const std::optional<std::string>& xml,
                                            const std::string& error);
[[nodiscard]] DoctorCheck CheckD2xxDevices(const D2xxQuery& query);
// Whose library the app carries: a warning in a build that carries the
// stand-in, which also says when the installed library is that stand-in.
// Reads the installed library only to compare its SHA-256; never loads it.
[[nodiscard]] DoctorCheck CheckPayload(const DriverLayout& layout, const PayloadOrigin& origin);

// FTDI's USB vendor id.
inline constexpr const char kFtdiVendorId[] = "0403";

}  // namespace kravo
