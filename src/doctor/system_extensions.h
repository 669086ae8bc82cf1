// The doctor's vcp-dext check: FTDI's own serial driver extension, which
// claims FTDI's devices before D2XX can open them and stays installed with
// no device plugged in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "platform/subprocess.h"

namespace kravo {

// Where macOS records its system extensions.
inline constexpr const char kSystemExtensionsDb[] = "/Library/SystemExtensions/db.plist";

// FTDI's serial driver extension and the app that installs it.
inline constexpr const char kVcpDextId[] = "com.ftdi.vcp.dext";
inline constexpr const char kVcpDextHostApp[] = "/Applications/FTDIUSBSerialDextInstaller.app";

struct SystemExtension {
  std::string identifier;  // bundle id, "com.ftdi.vcp.dext"
  std::string team_id;
  std::string state;     // db.plist's spelling: "activated_enabled", ...
  std::string version;   // CFBundleShortVersionString, "1.6"
  std::string host_app;  // the app it came from; "" when unknown
};

// The extensions db.plist lists: its `extensions` array of dicts with
// `identifier`, `teamID`, `state`, `originPath`, `container` -> `bundlePath`
// and `bundleVersion` -> `CFBundleShortVersionString`. The host app is the
// container's bundlePath, else originPath up to its ".app". nullopt, with
// `error` set, when it is no XML property list or has no such array.
[[nodiscard]] std::optional<std::vector<SystemExtension>> ParseSystemExtensionsDb(
    std::string_view xml, std::string& error);

// The rows of `systemextensionsctl list`: tab-separated `enabled active
// teamID bundleID (version) name [state]`, the version's short form before
// its "/", the state's words joined by "_" as db.plist spells them. Count,
// category and header lines are passed over. nullopt, with `error` set,
// when the text has no "extension(s)" count line.
[[nodiscard]] std::optional<std::vector<SystemExtension>> ParseSystemExtensionsList(
    std::string_view text, std::string& error);

// `/usr/bin/systemextensionsctl list`, run with a fixed environment, a time
// limit and its output bounded.
[[nodiscard]] platform::CommandOutput RunSystemExtensionsList();

// vcp-dext: whether FTDI's extension (kVcpDextId) is installed, from the
// property list at `db_path`, or, when that cannot be read, from the text
// `list` gives. Active and enabled warns, naming the version and the two ways
// out (remove its host app, or use the serial port); waiting for the user's
// approval warns and says so; waiting for a restart to be uninstalled is ok
// and says so; absent is ok; neither source readable skips with both
// reasons. Elsewhere than macOS (`macos` false) it skips.
[[nodiscard]] DoctorCheck CheckVcpDext(bool macos, const std::string& db_path,
                                       const std::function<platform::CommandOutput()>& list);

}  // namespace kravo
