// The doctor's checks: why D2XX may still fail once the files are in place.
// Each check looks, reports and changes nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "binfmt/binary_header.h"
#include "core/child_query.h"
#include "core/driver_layout.h"
#include "core/installed_version.h"
#include "core/payload_origin.h"
#include "d2xx_query.h"
#include "platform/usb_ioreg.h"
#include "usb_sysfs.h"

namespace kravo {

enum class CheckStatus { kOk, kWarn, kFail, kSkip };

// "ok", "warn", "fail" or "skip".
[[nodiscard]] const char* CheckStatusName(CheckStatus status);

struct DoctorCheck {
  std::string id;  // "files", "link", ...
  CheckStatus status = CheckStatus::kSkip;
  std::string summary;  // one line
  // What fixes it: shell commands, one per line; a line starting with "#" is
  // a comment. Empty when there is nothing to suggest.
  std::vector<std::string> hint;
  nlohmann::ordered_json details = nlohmann::ordered_json::object();  // what was looked at
};

// SHA-256 digests (lower-case hex) of the headers the build bundles; "" when
// unknown.
struct PayloadDigests {
  std::string header;
  std::string types_header;
};

// Where the checks look. The program uses the defaults; tests point them at
// made-up trees.
struct DoctorInputs {
  DriverLayout layout;
  std::string sysfs_root = "/sys";
  std::string dev_root = "/dev";
  // As root, the library's header is read and the library loaded only in a
  // child started through this.
  QueryRunner runner;
  PayloadOrigin payload = {};  // whose library the app carries
  // This program as hints name it: its full path.
  std::string program = "kravo-drivers";
  // Where other-copies looks; nullopt for platform::LibraryDirectories().
  std::optional<std::vector<std::string>> library_dirs = std::nullopt;
  PayloadDigests payload_digests = {};
  // A program to judge (--app): an application bundle or a Mach-O file.
  std::optional<std::string> app = std::nullopt;
  // The app's resources directory, where its payload is; "" when not run
  // from the app.
  std::string resources_dir = {};
};

// The hint's lines joined with line feeds; nullopt when there is none.
[[nodiscard]] std::optional<std::string> HintText(const DoctorCheck& check);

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

// Every check in order: files, link, architecture, load, library-version,
// permissions, quarantine, devices, d2xx-devices, payload, app-payload,
// other-copies, and with an app app-architecture, app-library-reference,
// app-library-validation. One cause is one problem: a check that cannot be
// judged because of an earlier finding (no library, a directory that cannot
// be read, a library that is not the bundled file) is skipped and says
// why, and no command of a hint is repeated in a later check's. Load and
// architecture failures get the repair hint; a newer version is never
// replaced by a hint; where the install would refuse (permissions,
// app-payload), its commands say to fix that first. The library's header is read through
// ReadLibraryHeader and the library loaded once, through QueryD2xx, so as
// root neither happens in this process; as root the app is read only through
// the same child (the "app" query).
[[nodiscard]] std::vector<DoctorCheck> RunDoctor(const DoctorInputs& inputs);

// The path the loader is given: the link when something is at it, otherwise
// the versioned library.
[[nodiscard]] std::string LibraryToLoad(const DriverLayout& layout);

// The single checks, for RunDoctor and for tests. `program` is this
// program's path for the hints that run it.
// files: the installed state as CheckInstalledDrivers judged it (`installed`):
// fails for nothing installed, a file missing or a directory at its name, a
// directory that cannot be read, and the bundled version not intact; each
// with the fix that works (a directory at a file's name must be removed
// before the install can put the file there).
[[nodiscard]] DoctorCheck CheckFiles(const DriverLayout& layout, const InstalledCheck& installed,
                                     const std::string& program);
// link: skipped when the library is missing; fails for a missing or
// dangling link (programs that link by its name fail); a newer version is
// kept, and the way back is only shown as a comment.
[[nodiscard]] DoctorCheck CheckLink(const DriverLayout& layout, const InstalledCheck& installed,
                                    const std::string& program);
// app-payload: whether the app's own payload below `resources_dir` is what
// the build recorded (the layout's digests), read as root only in
// `runner`'s child. Its fix is getting the app again, never the install,
// which refuses such a payload.
[[nodiscard]] DoctorCheck CheckAppPayload(const DriverLayout& layout,
                                          const std::string& resources_dir,
                                          const QueryRunner& runner);
// `read` is what ReadLibraryHeader gave for `library`; `process`, `native`
// in Apple's spelling; `loader_format` "ELF" or "Mach-O".
[[nodiscard]] DoctorCheck CheckArchitecture(const std::string& library, const HeaderRead& read,
                                            const std::string& process, const std::string& native,
                                            const std::string& loader_format,
                                            const std::string& program);
[[nodiscard]] DoctorCheck CheckLoad(const D2xxQuery& query);
// `link_version` is the version the link's name gives ("" when none).
[[nodiscard]] DoctorCheck CheckLibraryVersion(const D2xxQuery& query,
                                              const std::string& link_version,
                                              const std::string& program);
// Fails where the install would refuse: a prefix that is not a real
// directory only root can change, or lib or include that exist and are not
// real directories; fails for an installed file that is a link or anything
// but a regular file (judged with lstat: what a link names is never looked
// at, so its owner and mode stay untold), or that others cannot read; warns
// for lib or include that users other than root can change. A hint never
// widens a mode or changes anything through a name another user may
// control: what the install repairs gets `program` install --force. A
// problem that `installed` already names (files reports it) is left out.
[[nodiscard]] DoctorCheck CheckPermissions(const DriverLayout& layout, const std::string& program,
                                           const InstalledCheck* installed = nullptr);
// macOS: warns for an installed file that carries the quarantine attribute;
// the hint is `program` install --force, whose copies carry no attributes.
[[nodiscard]] DoctorCheck CheckQuarantine(const DriverLayout& layout, const std::string& program);
// Linux: FTDI devices from sysfs below `sysfs_root`, their nodes below
// `dev_root`.
[[nodiscard]] DoctorCheck CheckSysfsDevices(const std::string& sysfs_root,
                                            const std::string& dev_root);
// Who holds an FTDI interface on macOS, as ioreg shows it.
enum class IoregDriverKind { kNone, kDriverKitExtension, kKext, kD2xxHelper };
struct IoregDriver {
  IoregDriverKind kind = IoregDriverKind::kNone;
  std::string bundle;  // the kext's or extension's bundle identifier, "" when unknown
  std::string name;    // the driver's class
};
// Decided from the interface's child node alone, never from the OS version:
// a node with IOUserServerName or IOUserClass, or a bundle identifier that
// is a DriverKit one, is an extension; "D2xxHelper" in the bundle or class
// is FTDI's helper, which holds the device for D2XX; any other is a kext.
[[nodiscard]] IoregDriver ClassifyIoregDriver(const platform::IoregInterface& interface);
// macOS: FTDI devices from ioreg's property list; nullopt `xml` means ioreg
// could not be asked, for the reason in `error`.
[[nodiscard]] DoctorCheck CheckIoregDevices(const std::optional<std::string>& xml,
                                            const std::string& error);
[[nodiscard]] DoctorCheck CheckD2xxDevices(const D2xxQuery& query);
// Whose library the app carries: a warning in a build that carries the
// stand-in, which also says when the installed library is that stand-in.
// Reads the installed library only to compare its SHA-256, as root only in
// `runner`'s child; never loads it.
[[nodiscard]] DoctorCheck CheckPayload(const DriverLayout& layout, const PayloadOrigin& origin,
                                       const QueryRunner& runner);
// Every libftd2xx* file in `dirs` but the installed library and its link,
// with the version its name gives and its architectures; and whether the
// installed headers are the bundled ones by SHA-256. `homebrew` adds that
// brew doctor's warning about the installed files is expected. As root the
// copies' headers and the installed headers are read only in `runner`'s
// child (ReadLibraryHeader, FileSha256).
// The file the library link names is never another copy, and an older
// version's file beside it in library_dir ("libftd2xx.1.4.24.dylib") is
// listed as left by an upgrade, harmless (ok). With `installed`, the
// headers' digests are only reported, not warned about: files judges the
// bundled version's, and another version's headers are its own.
[[nodiscard]] DoctorCheck CheckOtherCopies(const DriverLayout& layout,
                                           const std::vector<std::string>& dirs,
                                           const PayloadDigests& digests, bool homebrew,
                                           const std::string& program, const QueryRunner& runner,
                                           const InstalledCheck* installed = nullptr);

// FTDI's USB vendor id.
inline constexpr const char kFtdiVendorId[] = "0403";

}  // namespace kravo
