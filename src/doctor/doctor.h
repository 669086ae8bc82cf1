// `kravo-drivers doctor`: every check in order, on the inputs the program
// or a test gives. Each group of checks has its own file (check.h names the
// file of every check).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "check.h"
#include "core/child_query.h"
#include "core/driver_layout.h"
#include "core/payload_origin.h"
#include "devices.h"
#include "installed_files.h"
#include "library.h"

namespace kravo {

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
  // Only these checks and those they need (selection.h); empty for all.
  std::vector<std::string> checks = {};
};

// Every check in order: files, link, architecture, load, library-version,
// permissions, quarantine, devices, d2xx-devices, payload, app-payload,
// other-copies, vcp-dext, accessory-approval, environment, and with an app app-architecture,
// app-library-reference, app-library-validation (kDoctorChecks). One cause is one problem: a check
// that cannot be judged because of an earlier finding (no library, a
// directory that cannot be read, a library that is not the bundled file) is
// skipped and says why, and no command of a hint is repeated in a later
// check's. Load and architecture failures get the repair hint; a newer
// version is never replaced by a hint; where the install would refuse
// (permissions, app-payload), its commands say to fix that first. The
// library's header is read through ReadLibraryHeader and the library loaded
// once, through QueryD2xx, so as root neither happens in this process; as
// root the app is read only through the same child (the "app" query). With
// `inputs.checks`, only those and the checks they need are given
// (SelectChecks), and their hints are reviewed among themselves.
[[nodiscard]] std::vector<DoctorCheck> RunDoctor(const DoctorInputs& inputs);

}  // namespace kravo
