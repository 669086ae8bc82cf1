// kravo-drivers, the command-line front end on the installer's core:
//
//   kravo-drivers status [--json]
//   kravo-drivers install [--force]
//   kravo-drivers uninstall
//   kravo-drivers doctor [--json | --report] [--app PATH | --list-checks] [CHECK...]
//   kravo-drivers help [COMMAND]
//   kravo-drivers version
//
// Output is plain text for people; `status --json` and `doctor --json` are
// the machine formats. Each command's options are declared once, in the
// command table in cli.cc, which the parser and the help text both read.
// The commands' bodies are in the files of their groups: status, install and
// uninstall in installer_commands.h, doctor in doctor.h, help and version in
// help.h.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "context.h"

namespace kravo {

// Runs one command; `args` are the arguments after the program name.
//   status     prints what is at each of the four installed paths, whether the
//              drivers count as present, the installed and the bundled
//              version, whether the library loads, and whose library the
//              bundle carries (a stand-in build says so, and says when the
//              installed library is its stand-in); kExitOk when the
//              bundled version or a newer one is completely installed
//              (BundledVersionOrNewer), kExitFailure when not, kExitTrouble
//              when a path cannot be examined.
//   install    without --force does nothing when BundledVersionOrNewer holds;
//              otherwise runs the install script and gives kExitOk only when
//              the bundled version is in place afterwards. A cancelled
//              prompt, a failed script or an unusable payload is
//              kExitFailure.
//   uninstall  removes the library link, the versioned library and both
//              headers (never a directory), reports what went, and gives
//              kExitOk when none of the four paths is left, including when
//              nothing was there to begin with (then nothing is run). It
//              refuses, before any prompt, the prefix that install refuses
//              (PrefixProblem), and its script starts with install's guards.
//   doctor     runs the checks of doctor/doctor.h and prints them (doctor.h);
//              changes nothing; kExitOk unless a check failed.
//   help       the commands, or one command's options and exit statuses.
//   version    the program's version and the bundled drivers' version.
// Text output shows every path and link text through OneLine (one_line.h).
// kQueryCommand runs RunQueryCommand (query.h), which the usage leaves out.
// `--help` (or `-h`) after a command prints its help; `--help` and
// `--version` (or `-V`) alone stand for `help` and `version`. Anything else
// prints one line naming the problem and the usage to `err` and gives
// kExitUsage without touching anything. Every other failure is one line on
// `err`. When `out` cannot be written (checked by flushing it at the end),
// that is one line on `err` and kExitTrouble, whatever the command did.
// Scripts inherit this process's standard output; `out` and `err` are
// flushed before one starts. Their error output (as root) or the
// administrator runner's, which carries the script's, is captured and passed
// on to `err` line by line through OneLine.
int RunCli(const std::vector<std::string>& args, const CliContext& context, std::ostream& out,
           std::ostream& err);

}  // namespace kravo
