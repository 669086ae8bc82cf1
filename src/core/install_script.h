// The script that lays the bundled driver files into the system, and the
// routine that runs it as root.
#pragma once

#include <string>
#include <string_view>

#include "admin_runner.h"
#include "child_query.h"
#include "driver_layout.h"
#include "library_header.h"
#include "platform/root_shell.h"
#include "root_script.h"

namespace kravo {

// What a refusal says happened: the install's and the uninstall's ends of
// their reasons.
inline constexpr std::string_view kNothingInstalled = "nothing was installed";
inline constexpr std::string_view kNothingRemoved = "nothing was removed";

// The guards root's scripts start with, one and-list of shell builtins (the
// install script and the uninstall script share this text): the layout's
// prefix directory must be missing or a real directory (not a link) owned by
// the user running the script, and its library and include directories each
// missing or a real directory, not a link. Otherwise the list fails and
// prints one line on standard error, for example
//   kravo: /usr/local/include is not a real directory; <consequence>
//   kravo: /usr/local is not a directory that only root can change; <consequence>
// `consequence` is fixed text (kNothingInstalled, kNothingRemoved) without
// quotes, backslashes or percent signs.
[[nodiscard]] std::string ComposePrefixGuards(const DriverLayout& layout,
                                              std::string_view consequence);

// The Linux layout's device rule, as the install script lays it: FTDI's USB
// devices (vendor 0403) tagged "uaccess", so that the user logged in at the
// seat may open them; no group, nothing blacklisted. Only the interfaces of
// the layout's own product_usb_ids are unbound from ftdi_sio when it takes
// them (a line each); FTDI's other devices keep it.
[[nodiscard]] std::string UdevRuleText(const DriverLayout& layout);

// The Linux layout's loader drop-in, naming its library directory. The
// uninstall script removes a drop-in only when it holds exactly this text.
[[nodiscard]] std::string LoaderDropInText(const DriverLayout& layout);

// The guards root's scripts add for the Linux layout, one and-list of shell
// builtins and /bin/ls: the device rule's and the loader drop-in's
// directories must each be missing or a real directory (not a link) of the
// user running the script that neither its group nor others can write and
// that carries no access control list. Otherwise it fails with one line:
//   kravo: /etc/udev/rules.d is not a directory that only root can change; <consequence>
[[nodiscard]] std::string ComposeSystemDirGuards(const DriverLayout& layout,
                                                 std::string_view consequence);

// The commands both scripts run after their changes in the Linux layout: the
// loader's cache made again (ldconfig -X: no links made in the library
// directories, which another user may own), and udev told to read its rules
// again, within a time limit.
[[nodiscard]] std::string ComposeLoaderCache(const DriverLayout& layout);
[[nodiscard]] std::string ComposeUdevReload(const DriverLayout& layout);

// The fixed part of the install script: everything but the three payload
// paths, which it takes as "$1" (library), "$2" (header) and "$3" (types
// header). It depends only on `layout` and `commands`, never on where the app
// is kept, and runs in the clean shell of root_script.h: every command is
// named by its absolute path.
//
// Run as root, it starts with ComposePrefixGuards(layout, kNothingInstalled)
// (whether others can change the prefix, the callers check first:
// PrefixProblem). Then, before it changes anything, it refuses what would
// stop a rename into place: lib or include that root cannot write (a
// read-only file system, an immutable flag), and at any of the four
// installed paths a real directory (not a link to one) or a file that root
// cannot write, each with one line:
//   kravo: /usr/local/include cannot be written; nothing was installed
//   kravo: /usr/local/include/ftd2xx.h is a directory; nothing was installed
//   kravo: /usr/local/include/ftd2xx.h cannot be replaced; nothing was installed
// Then it makes both
// install directories, copies the payload into a fresh private staging
// directory inside the prefix (links are copied as links, never followed),
// checks that each copy is a regular file whose SHA-256 is the layout's
// digest for it, caps the modes (0755 through the umask; headers also lose any
// execute bit), creates the library link there, and renames the library, the
// link, the header and the types header into place, in that order: one mv for
// the library and its link, then, when both went, one for the headers. rename
// replaces a file or link at a destination without following it, so a
// destination is either left as it was or replaced whole; after those
// checks, a later rename fails after an earlier one only on a fault outside
// the script (a file system that fails or fills, an append-only flag, lib or
// include that is another file system's mount point, a kill between the two
// mv, or the owner of a user-owned lib or include changing it meanwhile).
//
// The Linux layout adds, among the refusals before anything changes,
// ComposeSystemDirGuards and the same checks of the rule's and drop-in's
// directories and paths (writable; no directory and no file that cannot be
// replaced there). It makes those directories when they are missing, writes
// the rule and the drop-in (UdevRuleText, LoaderDropInText) into private
// staging directories beside them and checks their digests with the
// payload's, then after the headers renames the rule into place, runs
// ldconfig -X, and, when the loader's cache then lists no library in the
// library directory itself, renames the drop-in into place and runs
// ldconfig -X again; where others can change the library directory it lays
// no drop-in and says so instead ("kravo: /usr/local/lib is not in the search
// path of the loader, and others can change it, so it was not added"). Last,
// where udev's control socket exists, udevadm control --reload and udevadm
// trigger --action=add --subsystem-match=usb --attr-match=idVendor=0403, each
// within 30 seconds; where it does not, or udevadm fails, a "kravo: " line
// says so and the install still succeeds. ldconfig failing fails it.
//
// At the end it removes its own staging directories and any other left in
// the same directories for more than an hour by a run that was killed, never
// one that another install running now is using. The exit status is that of
// the first step that failed; a refusal or a digest mismatch also prints one
// line starting "kravo: " on standard error.
// Throws std::invalid_argument for a layout whose payload names differ from
// its destinations' names, whose directories do not nest as the fixed
// layout's do, or whose digests are not 64 lowercase hex digits; for the
// Linux layout also one whose rule or drop-in is not in its directory or not
// named *.rules and *.conf, whose commands, directories or control socket
// are not absolute paths, or whose product_usb_ids are not each four
// lowercase hex digits, a colon and four more.
[[nodiscard]] std::string ComposeInstallBody(
    const DriverLayout& layout,
    const platform::RootCommands& commands = platform::HostRootCommands());

// The install script for the payload below `resources_dir`: the body above,
// named "kravo-install", with the library, header and types header paths as
// its arguments. Throws InvalidPathError when `resources_dir` holds a control
// character: C0 (U+0000 to U+001F), DEL, or C1 in UTF-8 (C2 80 to C2 9F),
// or is not well-formed UTF-8 (core/utf8.h: a lone byte 0x80 to 0x9f is C1
// to an 8-bit terminal), which cp and the runner would print raw in their
// messages; and std::invalid_argument as ComposeInstallBody does.
[[nodiscard]] RootScript ComposeInstall(
    const DriverLayout& layout, std::string_view resources_dir,
    const platform::RootCommands& commands = platform::HostRootCommands());

// RootCommandLine(ComposeInstall(layout, resources_dir)): the one line the
// administrator runner is given.
[[nodiscard]] std::string ComposeInstallScript(const DriverLayout& layout,
                                               std::string_view resources_dir);

// Why the layout's prefix directory (/usr/local) is not safe to install
// below, or "" when it is: it must be missing, or a real directory owned by
// root or by this process's user (the script itself then insists on the user
// that runs it, root) that neither group nor others can write and that
// carries no access control list that could grant more
// (platform::AclMayGrantMore). Whoever can change it could swap lib or
// include for a link at any moment. Only its owner can change any of that, so
// the answer holds until the script runs. The reason is one line:
//   "/usr/local is not a directory that only root can change; <consequence>"
// Install and uninstall both ask before anything runs.
[[nodiscard]] std::string PrefixProblem(const DriverLayout& layout,
                                        std::string_view consequence = kNothingInstalled);

// Why this system cannot load the payload library `library_name`, whose
// glibc needs are `read`, on a glibc of version `system_glibc`, or "" when it
// can, or when that cannot be told (the needs not read in full, no glibc):
//   "libftd2xx.so.1.4.34 needs glibc 2.38, and this system has 2.36;
//    nothing was installed"
// Inside a snap (`in_snap`) the process runs on the snap's glibc, and the
// reason says so.
[[nodiscard]] std::string GlibcRefusal(const std::string& library_name, const GlibcRead& read,
                                       const std::string& system_glibc, bool in_snap);

// Why the install must not start, as far as this process can tell before any
// prompt, or "" when nothing stops it: PrefixProblem(layout), then the
// layout's library or include directory when it exists and is not a real
// directory (a link, a file), in the words of the install script's own guard:
//   "/usr/local/lib is not a real directory; nothing was installed"
// then, given the bundle's `resources_dir`, a payload library that this
// system's glibc cannot load (GlibcRefusal against platform::GlibcVersion(),
// the library read as ReadLibraryGlibcNeeds reads it, as root only in
// `query`'s child). What cannot be examined here is left to the script,
// which checks it again as root.
[[nodiscard]] std::string InstallRefusal(const DriverLayout& layout,
                                         std::string_view resources_dir = {},
                                         const QueryRunner& query = {});

// Why a run through the administrator runner did not install, as one line
// for a person; "" when the runner reports success:
//   "cancelled at the administrator prompt; nothing was installed"
//   "no administrator prompt could be shown (<prompt_failure>); nothing was
//     installed" when `prompt_failure` (AdministratorRun) is not empty:
//     pkexec found no polkit agent or polkit refused
//   the install script's own reason, from its last line that starts with
//     "kravo: ", without that prefix ("the payload does not match what this
//     app was built with; nothing was installed")
//   otherwise the last line the runner or a command printed ("mv: cannot
//     overwrite directory '/usr/local/include/ftd2xx.h' with non-directory",
//     "The administrator user name or password was incorrect."), where
//     osascript's "execution error: " and its error number are dropped, and
//     its line for a failed script, which says nothing more, is skipped
//   "the install script did not complete (exit status N)" when there is none
// osascript joins a script's lines of error output with carriage returns;
// they count as line breaks. Control characters become "?".
[[nodiscard]] std::string InstallFailureReason(int status, bool cancelled,
                                               std::string_view messages,
                                               std::string_view prompt_failure = {});

// Composes the install script for `layout` and `resources_dir` and, unless
// InstallRefusal(layout, resources_dir, query) finds a reason not to start,
// runs it through the administrator runner `runner` with its error output
// captured. Returns that refusal, without a prompt, or InstallFailureReason
// for the run: "" when the runner reported success. Callers still judge the
// installed files afterwards. Throws InvalidPathError before running
// anything when `resources_dir` holds a control character or is not UTF-8
// (as ComposeInstall).
std::string InstallDrivers(const DriverLayout& layout, std::string_view resources_dir,
                           const AdministratorRunner& runner, const QueryRunner& query = {});

// InstallDrivers through the osascript runner at `runner`.
std::string InstallDrivers(const DriverLayout& layout, std::string_view resources_dir,
                           const std::string& runner, const QueryRunner& query = {});

// Installs the bundle's payload into the fixed layout with the build's
// runner (FixedAdministratorRunner). Returns and throws as above.
std::string InstallDrivers();

}  // namespace kravo
