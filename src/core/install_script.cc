#include "install_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "admin_runner.h"
#include "path.h"
#include "platform/bundle.h"
#include "platform/digest.h"
#include "platform/host.h"
#include "quoting.h"
#include "utf8.h"

namespace kravo {
namespace {

// The name of the staging directories inside the prefix, before mktemp's
// random suffix.
constexpr std::string_view kStagingName = ".kravo-stage.";

// "$s"/'name': an entry of the staging directory.
std::string Staged(std::string_view name) { return "\"$s\"/" + ShellQuote(name); }

// Prints "kravo: <path> <what>; <consequence>" on standard error and fails.
// `what` and `consequence` are fixed text without quotes or percent signs.
std::string Refuse(const std::string& path, std::string_view what, std::string_view consequence) {
  return "{ printf 'kravo: %s " + std::string(what) + "; " + std::string(consequence) + "\\n' " +
         path + " >&2; false; }";
}

// Succeeds when `path` is missing or `real` holds for it; otherwise refuses.
std::string RefuseUnless(const std::string& path, const std::string& real, std::string_view what,
                         std::string_view consequence) {
  return "{ { [ ! -e " + path + " ] && [ ! -h " + path + " ]; } || { " + real + "; } || " +
         Refuse(path, what, consequence) + "; }";
}

// Succeeds when a rename can put a file at `path`, an installed path:
// refuses a real directory there, which no rename replaces, and a file that
// root cannot write (an immutable flag), which no rename replaces either. A
// link is not asked where it leads: the rename replaces the link itself.
std::string RefuseUnreplaceable(const std::string& path) {
  return "{ [ -h " + path + " ] || { { [ ! -d " + path + " ] || " +
         Refuse(path, "is a directory", kNothingInstalled) + "; } && { [ ! -e " + path +
         " ] || [ -w " + path + " ] || " + Refuse(path, "cannot be replaced", kNothingInstalled) +
         "; }; }; }";
}

// Succeeds when `dir` is missing or root can write to it: not on a read-only
// file system, no immutable flag. The guards made sure it is no link.
std::string RefuseUnwritable(const std::string& dir) {
  return "{ [ ! -d " + dir + " ] || [ -w " + dir + " ] || " +
         Refuse(dir, "cannot be written", kNothingInstalled) + "; }";
}

// The commands joined with " && ".
std::string AndList(const std::vector<std::string>& commands) {
  std::string list;
  for (const std::string& command : commands) {
    if (!list.empty()) list += " && ";
    list += command;
  }
  return list;
}

// Succeeds when `dir` is a real directory (ls -ld shows a link as a link),
// root's, that neither its group nor others can write to, and without an
// access control list that could let anyone else (ls marks one with "+"
// after the mode).
std::string OnlyRootCanChange(const std::string& dir) {
  return "[ -O " + dir + " ] && m=$(/bin/ls -ld -- " + dir +
         ") && case $m in d????[!w]??[!w]?[!+]*) true;; *) false;; esac";
}

// Removes the staging directory in "$<var>", then, only when another one is
// left in `dir`, those a killed run left there more than an hour ago; an
// install running now keeps its own. Nobody but root can add a name to
// `dir`, so what the glob finds is root's.
std::string CleanUpStaging(std::string_view var, const std::string& dir) {
  const std::string stale = dir + "/" + std::string(kStagingName) + "*";
  return "{ [ -z \"$" + std::string(var) + "\" ] || /bin/rm -rf -- \"$" + std::string(var) +
         "\"; }; for o in " + stale + "; do [ -d \"$o\" ] && { /usr/bin/find " + dir +
         " -maxdepth 1 -name " + ShellQuote(std::string(kStagingName) + "*") +
         " -type d -mmin +60 -exec /bin/rm -rf -- {} +; break; }; done";
}

// A bounded run of udevadm: it talks to udevd, which may not answer.
constexpr std::string_view kUdevadmTimeLimit = "/usr/bin/timeout -k 5 30 ";

void CheckLayoutFits(const DriverLayout& layout) {
  const bool names_match = BaseName(layout.versioned_library) == layout.payload_library_name &&
                           BaseName(layout.header) == layout.payload_header_name &&
                           BaseName(layout.types_header) == layout.payload_types_header_name;
  const bool dirs_match = ParentPath(layout.library_dir) == layout.prefix_dir &&
                          ParentPath(layout.include_dir) == layout.prefix_dir &&
                          ParentPath(layout.versioned_library) == layout.library_dir &&
                          ParentPath(layout.library_link) == layout.library_dir &&
                          ParentPath(layout.header) == layout.include_dir &&
                          ParentPath(layout.types_header) == layout.include_dir;
  const bool digests_valid = platform::IsSha256Hex(layout.payload_library_sha256) &&
                             platform::IsSha256Hex(layout.payload_header_sha256) &&
                             platform::IsSha256Hex(layout.payload_types_header_sha256);
  bool system_files_fit = true;
  if (layout.kind == LayoutKind::kLinux) {
    system_files_fit = ParentPath(layout.udev_rule) == layout.udev_rules_dir &&
                       ParentPath(layout.loader_drop_in) == layout.loader_conf_dir &&
                       layout.udev_rule.ends_with(".rules") &&
                       layout.loader_drop_in.ends_with(".conf");
    for (const std::string* path : {&layout.udev_rules_dir, &layout.loader_conf_dir,
                                    &layout.udev_control, &layout.ldconfig, &layout.udevadm}) {
      if (!path->starts_with('/') || path->size() < 2) system_files_fit = false;
    }
    for (const std::string& id : layout.product_usb_ids) {
      const bool hex = id.find_first_not_of("0123456789abcdef:") == std::string::npos;
      if (id.size() != 9 || id[4] != ':' || !hex || id.find(':', 5) != std::string::npos) {
        system_files_fit = false;
      }
    }
  }
  if (!names_match || !dirs_match || !digests_valid || !system_files_fit) {
    throw std::invalid_argument("driver layout does not fit the install script");
  }
}

}  // namespace

std::string ComposePrefixGuards(const DriverLayout& layout, std::string_view consequence) {
  const std::string prefix = ShellQuote(layout.prefix_dir);
  const std::string library_dir = ShellQuote(layout.library_dir);
  const std::string include_dir = ShellQuote(layout.include_dir);
  // Everything the scripts change is in the prefix or below it. Their
  // callers have made sure that nobody but its owner can change it
  // (PrefixProblem); here, builtins only, it must be a real directory and
  // that owner must be us (root). A missing prefix is made by mkdir.
  const std::string prefix_is_ours = RefuseUnless(
      prefix, "[ -d " + prefix + " ] && [ ! -h " + prefix + " ] && [ -O " + prefix + " ]",
      "is not a directory that only root can change", consequence);
  // lib and include may be another user's, but must not be links: root would
  // write or remove wherever they lead. Only root can swap them, since only
  // root can change the prefix.
  return AndList({
      prefix_is_ours,
      RefuseUnless(library_dir, "[ -d " + library_dir + " ] && [ ! -h " + library_dir + " ]",
                   "is not a real directory", consequence),
      RefuseUnless(include_dir, "[ -d " + include_dir + " ] && [ ! -h " + include_dir + " ]",
                   "is not a real directory", consequence),
  });
}

std::string UdevRuleText(const DriverLayout& layout) {
  std::string text =
      "# FTDI's USB devices (vendor 0403), for D2XX: the user logged in at the seat may open\n"
      "# them. Laid by the KRAVO USB drivers installer; its uninstall removes it.\n"
      "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0403\", "
      "TAG+=\"uaccess\"\n";
  if (!layout.product_usb_ids.empty()) {
    text +=
        "# This product's own devices: ftdi_sio lets go of each interface it takes, so that D2XX\n"
        "# can claim it. Other devices keep their serial driver.\n";
  }
  for (const std::string& id : layout.product_usb_ids) {
    text +=
        "ACTION==\"bind\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_interface\", "
        "DRIVER==\"ftdi_sio\", ATTRS{idVendor}==\"" +
        id.substr(0, 4) + "\", ATTRS{idProduct}==\"" + id.substr(5) +
        "\", RUN+=\"/bin/sh -c 'echo $kernel > /sys/bus/usb/drivers/ftdi_sio/unbind'\"\n";
  }
  return text;
}

std::string LoaderDropInText(const DriverLayout& layout) {
  return "# Laid by the KRAVO USB drivers installer for FTDI's D2XX; its uninstall removes it.\n" +
         layout.library_dir + "\n";
}

std::string ComposeSystemDirGuards(const DriverLayout& layout, std::string_view consequence) {
  std::vector<std::string> guards;
  for (const std::string* dir : {&layout.udev_rules_dir, &layout.loader_conf_dir}) {
    const std::string quoted = ShellQuote(*dir);
    guards.push_back(RefuseUnless(quoted, OnlyRootCanChange(quoted),
                                  "is not a directory that only root can change", consequence));
  }
  return AndList(guards);
}

std::string ComposeLoaderCache(const DriverLayout& layout) {
  return ShellQuote(layout.ldconfig) + " -X";
}

std::string ComposeUdevReload(const DriverLayout& layout) {
  return std::string(kUdevadmTimeLimit) + ShellQuote(layout.udevadm) + " control --reload";
}

std::string ComposeInstallBody(const DriverLayout& layout, const platform::RootCommands& commands) {
  CheckLayoutFits(layout);
  const std::string prefix = ShellQuote(layout.prefix_dir);
  const std::string library_dir = ShellQuote(layout.library_dir);
  const std::string include_dir = ShellQuote(layout.include_dir);
  const std::string library = Staged(layout.payload_library_name);
  const std::string link = Staged(BaseName(layout.library_link));
  const std::string header = Staged(layout.payload_header_name);
  const std::string types_header = Staged(layout.payload_types_header_name);

  const std::string guards = ComposePrefixGuards(layout, kNothingInstalled);
  // -R -P copies a link as a link and a special file as a special file;
  // anything that did not arrive as a regular file fails the install.
  std::string regular_files;
  for (const std::string* staged : {&library, &header, &types_header}) {
    if (!regular_files.empty()) regular_files += " && ";
    regular_files += "[ -f " + *staged + " ] && [ ! -h " + *staged + " ]";
  }
  // A copy can still differ from the payload as built: a file swapped while
  // cp read it, a link in the payload folder's own path, a hard link to
  // another file. Only bytes that match the build leave the staging
  // directory, which nobody but root can enter.
  const std::string digests_match =
      "{ printf '%s  %s\\n' " + ShellQuote(layout.payload_library_sha256) + " " + library + " " +
      ShellQuote(layout.payload_header_sha256) + " " + header + " " +
      ShellQuote(layout.payload_types_header_sha256) + " " + types_header + " | " +
      std::string(commands.sha256) +
      " -c --status || { printf 'kravo: the payload does not match what this app was built "
      "with; nothing was installed\\n' >&2; false; }; }";
  // The umask leaves the copies at most 0755; headers lose any execute bit.
  const std::string header_modes = "{ { [ ! -x " + header + " ] && [ ! -x " + types_header +
                                   " ]; } || /bin/chmod a-x " + header + " " + types_header + "; }";
  // Staging, then the install's own steps in their order: the library and
  // its link, then both headers. mv into a directory renames each entry to
  // the same name there, one after the other; one mv per directory because
  // every process started costs more than anything else here.
  std::vector<std::string> stage_and_place = {
      std::string(commands.copy) + " -- \"$1\" \"$2\" \"$3\" \"$s\"",
      regular_files,
      digests_match,
      header_modes,
      "/bin/ln -s -- " + ShellQuote(layout.versioned_library) + " " + link,
  };
  const bool linux_layout = layout.kind == LayoutKind::kLinux;
  const std::string rules_dir = ShellQuote(layout.udev_rules_dir);
  const std::string conf_dir = ShellQuote(layout.loader_conf_dir);
  const std::string rule = "\"$u\"/" + ShellQuote(BaseName(layout.udev_rule));
  const std::string drop_in = "\"$c\"/" + ShellQuote(BaseName(layout.loader_drop_in));
  if (linux_layout) {
    // The rule and the drop-in are this script's own text, written into
    // files just made in root's private staging directories beside their
    // destinations (udev reads only *.rules there, ldconfig only *.conf),
    // and checked like the payload before anything is renamed.
    stage_and_place.push_back("printf '%s' " + ShellQuote(UdevRuleText(layout)) + " > " + rule);
    stage_and_place.push_back("printf '%s' " + ShellQuote(LoaderDropInText(layout)) + " > " +
                              drop_in);
    stage_and_place.push_back(
        "{ printf '%s  %s\\n' " + ShellQuote(platform::Sha256Hex(UdevRuleText(layout))) + " " +
        rule + " " + ShellQuote(platform::Sha256Hex(LoaderDropInText(layout))) + " " + drop_in +
        " | " + std::string(commands.sha256) +
        " -c --status || { printf 'kravo: the device rule or the loader drop-in was not written as "
        "built; nothing was installed\\n' >&2; false; }; }");
  }
  stage_and_place.push_back("/bin/mv -f -- " + library + " " + link + " " + library_dir + "/");
  stage_and_place.push_back("/bin/mv -f -- " + header + " " + types_header + " " + include_dir +
                            "/");
  if (linux_layout) {
    stage_and_place.push_back("/bin/mv -f -- " + rule + " " + rules_dir + "/");
    // The loader's cache, then whether it now finds libraries in lib
    // directly (a line "<name> (<flags>) => <lib>/<file>"). Where it does
    // not, the drop-in adds lib to its search path, and the cache is made
    // again; but not a lib that others can change, since every program's
    // loader, root's too, would then trust what they put there. Only names
    // in the directories already searched reach that answer, so what another
    // user plants can at most keep the drop-in out.
    const std::string lib_dir_pattern = "*' => '" + library_dir + "/";
    stage_and_place.push_back(
        ComposeLoaderCache(layout) + " && { " + ShellQuote(layout.ldconfig) +
        " -p | { while IFS= read -r l; do case $l in " + lib_dir_pattern + "*/*) ;; " +
        lib_dir_pattern + "*) exit 0;; esac; done; exit 1; } || if " +
        OnlyRootCanChange(library_dir) + "; then /bin/mv -f -- " + drop_in + " " + conf_dir +
        "/ && " + ComposeLoaderCache(layout) +
        "; else printf 'kravo: %s is not in the search path of the loader, and others can "
        "change it, so it was not added\\n' " +
        library_dir + " >&2; fi; }");
    // udev reads the rule again and replays FTDI's devices already plugged
    // in, so that they get the new access now.
    const std::string control = ShellQuote(layout.udev_control);
    stage_and_place.push_back(
        "if [ -e " + control + " ]; then { " + ComposeUdevReload(layout) + " && " +
        std::string(kUdevadmTimeLimit) + ShellQuote(layout.udevadm) +
        " trigger --action=add --subsystem-match=usb --attr-match=idVendor=0403; } || printf "
        "'kravo: udev did not take the device rule; unplug and plug in the device\\n' >&2; "
        "else printf 'kravo: udev is not running here (no %s); the device rule applies once it "
        "does\\n' " +
        control + " >&2; fi");
  }
  std::string clean_up = CleanUpStaging("s", prefix);
  if (linux_layout) {
    clean_up += "; " + CleanUpStaging("u", rules_dir) + "; " + CleanUpStaging("c", conf_dir);
  }
  // Every rename below must be able to take its name, so that none fails
  // after another has replaced a file: what would stop one refuses the
  // install before anything changes. Once the guards passed, only root or
  // the owner of lib and include can change that, and that owner can change
  // those files at any time anyway.
  std::vector<std::string> steps = {
      "umask 022",
      guards,
      RefuseUnwritable(library_dir),
      RefuseUnwritable(include_dir),
      RefuseUnreplaceable(ShellQuote(layout.versioned_library)),
      RefuseUnreplaceable(ShellQuote(layout.library_link)),
      RefuseUnreplaceable(ShellQuote(layout.header)),
      RefuseUnreplaceable(ShellQuote(layout.types_header)),
  };
  if (linux_layout) {
    // The same for the rule and the drop-in, in directories that only root
    // may change: udev and the loader trust what is in them.
    steps.insert(steps.end(),
                 {ComposeSystemDirGuards(layout, kNothingInstalled), RefuseUnwritable(rules_dir),
                  RefuseUnwritable(conf_dir), RefuseUnreplaceable(ShellQuote(layout.udev_rule)),
                  RefuseUnreplaceable(ShellQuote(layout.loader_drop_in))});
  }
  // Both directories usually exist; mkdir runs only when one does not.
  steps.push_back("{ { [ -d " + library_dir + " ] && [ -d " + include_dir +
                  " ]; } || /bin/mkdir -p -- " + library_dir + " " + include_dir + "; }");
  std::string make_staging =
      "s=$(/usr/bin/mktemp -d " + prefix + "/" + std::string(kStagingName) + "XXXXXXXX)";
  if (linux_layout) {
    steps.push_back("{ { [ -d " + rules_dir + " ] && [ -d " + conf_dir +
                    " ]; } || /bin/mkdir -p -- " + rules_dir + " " + conf_dir + "; }");
    make_staging = "u='' c=''; " + make_staging + " && u=$(/usr/bin/mktemp -d " + rules_dir + "/" +
                   std::string(kStagingName) + "XXXXXXXX) && c=$(/usr/bin/mktemp -d " + conf_dir +
                   "/" + std::string(kStagingName) + "XXXXXXXX)";
  }
  steps.push_back("{ " + make_staging + " && { " + AndList(stage_and_place) + "; }; r=$?; " +
                  clean_up + "; [ \"$r\" = 0 ]; }");
  return AndList(steps);
}

RootScript ComposeInstall(const DriverLayout& layout, std::string_view resources_dir,
                          const platform::RootCommands& commands) {
  // CombinePath refuses C0; DEL, C1 and bytes that are not UTF-8 (a lone
  // 0x9b is CSI to an 8-bit terminal) would reach a terminal raw in cp's and
  // the runner's messages, which print the payload's paths.
  if (HoldsControlCharacter(resources_dir) || !IsUtf8(resources_dir)) {
    throw InvalidPathError(resources_dir);
  }
  const std::string payload = CombinePath(resources_dir, layout.payload_dir_name);
  return RootScript{
      .name = "kravo-install",
      .body = ComposeInstallBody(layout, commands),
      .args = {CombinePath(payload, layout.payload_library_name),
               CombinePath(payload, layout.payload_header_name),
               CombinePath(payload, layout.payload_types_header_name)},
  };
}

std::string ComposeInstallScript(const DriverLayout& layout, std::string_view resources_dir) {
  return RootCommandLine(ComposeInstall(layout, resources_dir));
}

std::string PrefixProblem(const DriverLayout& layout, std::string_view consequence) {
  std::string problem = layout.prefix_dir + " is not a directory that only root can change; " +
                        std::string(consequence);
  struct stat st {};
  if (lstat(layout.prefix_dir.c_str(), &st) != 0) return errno == ENOENT ? "" : problem;
  const bool owner_ok = st.st_uid == 0 || st.st_uid == geteuid();
  if (!S_ISDIR(st.st_mode) || !owner_ok || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return problem;
  std::string acl_error;
  if (platform::AclMayGrantMore(layout.prefix_dir, &acl_error)) {
    return acl_error.empty() ? problem : problem + " (" + acl_error + ")";
  }
  return "";
}

std::string GlibcRefusal(const std::string& library_name, const GlibcRead& read,
                         const std::string& system_glibc, bool in_snap) {
  // Needs not read in full tell nothing for certain; the loader has the
  // last word, and the doctor's glibc check reports them.
  if (system_glibc.empty() || !read.needs || !read.needs->problem.empty()) return "";
  const std::string highest = HighestGlibc(*read.needs);
  if (highest.empty() || !GlibcVersionLess(system_glibc, highest)) return "";
  return library_name + " needs glibc " + highest + ", and " +
         (in_snap ? "this snap has " + system_glibc +
                        " (inside a snap, the snap's own glibc applies, not the system's)"
                  : "this system has " + system_glibc) +
         "; " + std::string(kNothingInstalled);
}

std::string InstallRefusal(const DriverLayout& layout, std::string_view resources_dir,
                           const QueryRunner& query) {
  if (std::string problem = PrefixProblem(layout); !problem.empty()) return problem;
  for (const std::string* dir : {&layout.library_dir, &layout.include_dir}) {
    // lstat: a link is not a real directory, wherever it leads. A missing
    // one is made by the script.
    struct stat st {};
    if (lstat(dir->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return *dir + " is not a real directory; " + std::string(kNothingInstalled);
    }
  }
  // A library the loader would refuse is not worth a prompt: programs
  // linked with it would fail with "version `GLIBC_x.y' not found".
  if (const std::string glibc = platform::GlibcVersion();
      !glibc.empty() && !resources_dir.empty()) {
    const std::string library = CombinePath(CombinePath(resources_dir, layout.payload_dir_name),
                                            layout.payload_library_name);
    return GlibcRefusal(layout.payload_library_name, ReadLibraryGlibcNeeds(library, query), glibc,
                        std::getenv("SNAP") != nullptr);
  }
  return "";
}

namespace {

// `text` without the error number osascript appends to its errors: " (1)",
// " (-60007)".
std::string_view WithoutErrorNumber(std::string_view text) {
  const size_t open = text.rfind(" (");
  if (open == std::string_view::npos || !text.ends_with(')')) return text;
  const std::string_view number = text.substr(open + 2, text.size() - open - 3);
  if (number.empty() || number.find_first_not_of("-0123456789") != std::string_view::npos) {
    return text;
  }
  return text.substr(0, open);
}

// `text` with each control character as "?".
std::string Printable(std::string_view text) {
  std::string printable(text);
  std::replace_if(
      printable.begin(), printable.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return printable;
}

}  // namespace

std::string InstallFailureReason(int status, bool cancelled, std::string_view messages,
                                 std::string_view prompt_failure) {
  if (cancelled) return "cancelled at the administrator prompt; nothing was installed";
  if (!prompt_failure.empty()) {
    return "no administrator prompt could be shown (" + Printable(prompt_failure) + "); " +
           std::string(kNothingInstalled);
  }
  if (status == 0) return "";
  constexpr std::string_view kScriptPrefix = "kravo: ";
  constexpr std::string_view kExecutionError = "execution error: ";
  std::string_view script_line;  // the script's own reason, without its prefix
  std::string_view last_line;    // the last line of anyone's
  for (size_t start = 0; start < messages.size();) {
    size_t end = messages.find('\n', start);
    if (end == std::string_view::npos) end = messages.size();
    std::string_view line = messages.substr(start, end - start);
    start = end + 1;
    // osascript's own form, "0:180: execution error: <message> (<number>)";
    // its line for a failed script names only the status.
    if (const size_t at = line.find(kExecutionError); at != std::string_view::npos) {
      line = WithoutErrorNumber(line.substr(at + kExecutionError.size()));
      if (line.starts_with("The command exited with a non-zero status")) continue;
    }
    for (size_t from = 0; from <= line.size();) {
      size_t to = line.find('\r', from);
      if (to == std::string_view::npos) to = line.size();
      const std::string_view piece = line.substr(from, to - from);
      from = to + 1;
      if (piece.empty()) continue;
      if (piece.starts_with(kScriptPrefix)) script_line = piece.substr(kScriptPrefix.size());
      last_line = piece;
    }
  }
  std::string reason = Printable(script_line.empty() ? last_line : script_line);
  if (reason.empty()) {
    reason = "the install script did not complete (exit status " + std::to_string(status) + ")";
  }
  return reason;
}

std::string InstallDrivers(const DriverLayout& layout, std::string_view resources_dir,
                           const AdministratorRunner& runner, const QueryRunner& query) {
  const RootScript script = ComposeInstall(layout, resources_dir);
  if (std::string refusal = InstallRefusal(layout, resources_dir, query); !refusal.empty()) {
    return refusal;
  }
  const AdministratorRun run = RunAsAdministratorReporting(script, runner);
  return InstallFailureReason(run.status, run.cancelled, run.messages, run.prompt_failure);
}

std::string InstallDrivers(const DriverLayout& layout, std::string_view resources_dir,
                           const std::string& runner, const QueryRunner& query) {
  return InstallDrivers(layout, resources_dir,
                        AdministratorRunner{.kind = RunnerKind::kOsascript, .path = runner}, query);
}

std::string InstallDrivers() {
  return InstallDrivers(FixedDriverLayout(), platform::GetResourcesPath(),
                        FixedAdministratorRunner());
}

}  // namespace kravo
