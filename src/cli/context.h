// What every command of kravo-drivers takes from the machine it runs on,
// and the exit statuses they give. Below the command table (command.h) and
// RunCli (cli.h), which both include it.
#pragma once

#include <string>

#include "core/admin_runner.h"
#include "core/child_query.h"
#include "core/driver_layout.h"
#include "core/payload_origin.h"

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
  RunnerKind runner_kind = RunnerKind::kOsascript;  // how `runner` is handed a script
  Privilege privilege = Privilege::kAskAdministrator;
  // As root, what loads the library or reads its header for `status` and
  // `doctor`: this program itself, in a child that has given up root.
  QueryRunner query;
  PayloadOrigin payload = {};  // whose library the bundle carries
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTrouble = 3;  // a path could not be examined, output not written

}  // namespace kravo
