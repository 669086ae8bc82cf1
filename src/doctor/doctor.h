// `kravo-drivers doctor`: every check in order, on the inputs the program
// or a test gives. Each group of checks has its own file (check.h names the
// file of every check).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "check.h"
#include "core/child_query.h"
#include "core/driver_layout.h"
#include "core/installed_version.h"
#include "core/payload_origin.h"
#include "devices.h"
#include "installed_files.h"
#include "library.h"

namespace kravo {

// How long a run of the doctor may take, children included, whatever a user
// planted: as root each child already stops at runner.time_limit, and this
// bounds their sum.
inline constexpr std::chrono::milliseconds kDoctorTimeLimit{30000};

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
  // How long the whole run may take (kDoctorTimeLimit).
  std::chrono::milliseconds time_limit = kDoctorTimeLimit;
  // Only these checks and those they need (selection.h); empty for all.
  std::vector<std::string> checks = {};
};

// Every check in order: files, link, architecture, glibc, load, loader (the
// linux layout only), library-version, permissions, quarantine, devices, d2xx-devices, payload,
// app-payload, other-copies, vcp-dext, accessory-approval, environment, and with an app
// app-architecture, app-library-reference, app-library-validation, app-sandbox (kDoctorChecks). One
// cause is one problem: a check that cannot be judged because of an earlier finding (no library, a
// directory that cannot be read, a library whose header shows it cannot load
// here, a library that needs a newer glibc than this system has) is skipped and says why; a check
// that fails for the cause an earlier one reports names it and repeats no hint (NameSameCauses),
// and the verdict counts the cause once; no command of a hint is repeated in a later check's. A
// library that is not the bundled file is still judged by its header and, where its header allows,
// loaded as any other version would be. Load and architecture failures get the repair hint; a newer
// version that is in place is never replaced by a hint; where the install would refuse
// (permissions, app-payload), its commands say to fix that first. The
// library's header is read through ReadLibraryHeader, a Mach-O library's
// code signature through ReadLibrarySignature (files says who signed it),
// and the library loaded once, through QueryD2xx, so as root none of this
// happens in this process; as
// root the app is read only through the same child (the "app" query).
// `inputs.time_limit` bounds the run: every child ends by then, and every
// check that would start later is skipped, saying that the doctor's time was
// up; files and link, which come from the first look, are always there.
// With `inputs.checks`, only those and the checks they need are given
// (SelectChecks), and their hints are reviewed among themselves.
[[nodiscard]] std::vector<DoctorCheck> RunDoctor(const DoctorInputs& inputs);

// Where files fails for the library itself (not the bundled file, or
// another version that cannot load here), marks each failure of
// architecture, glibc, load, library-version and d2xx-devices as the same cause
// (SameCauseAs "files").
void NameSameCauses(std::vector<DoctorCheck>& checks, const DriverLayout& layout,
                    const InstalledCheck& installed);

}  // namespace kravo
