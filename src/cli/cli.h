// kravo-drivers, the command-line front end on the installer's core:
//
//   kravo-drivers status [--json]
//   kravo-drivers install [--force]
//   kravo-drivers uninstall
//   kravo-drivers doctor [--json | --report] [--app PATH]
//
// Output is plain text for people; `status --json` and `doctor --json` are
// the machine formats.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/driver_layout.h"

namespace kravo {

// How the privileged scripts get root.
enum class Privilege {
  kAlreadyRoot,       // run the script directly with /bin/sh, no prompt
  kAskAdministrator,  // go through the administrator runner, one prompt
};

// Everything a command takes from the machine it runs on.
struct CliContext {
  DriverLayout layout;
  std::string resources_dir;  // the bundle's resources directory; "" when not in a bundle
  std::string runner;         // the administrator runner, for Privilege::kAskAdministrator
  Privilege privilege = Privilege::kAskAdministrator;
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command; `args` are the arguments after the program name.
//   status     prints what is at each of the four installed paths, whether the
//              drivers count as present, the version and whether the library
//              loads; kExitOk when present, kExitFailure when not.
//   install    without --force does nothing when the drivers are present;
//              otherwise runs the install script, probes again and gives
//              kExitOk only when the drivers are present afterwards.
//   uninstall  removes the library link, the versioned library and both
//              headers (never a directory), reports what went, and gives
//              kExitOk when none of the four paths is left, including when
//              nothing was there to begin with (then nothing is run).
//   doctor     runs the checks of core/doctor.h and prints them (doctor.h) as
//              text, JSON (--json) or Markdown (--report), the two excluding
//              each other; --app PATH adds the checks of core/app_check.h on
//              that program; changes nothing; kExitOk unless a check failed.
// `--help` prints the usage to `out` and gives kExitOk. Anything else prints
// one line naming the problem and the usage to `err` and gives kExitUsage
// without touching anything. Every other failure is one line on `err`.
// Scripts inherit this process's standard streams; `out` and `err` are
// flushed before one starts.
int RunCli(const std::vector<std::string>& args, const CliContext& context, std::ostream& out,
           std::ostream& err);

}  // namespace kravo
