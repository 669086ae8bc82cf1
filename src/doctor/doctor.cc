#include "doctor.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <compare>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app.h"
#include "core/installed_version.h"
#include "core/path.h"
#include "core/probe.h"
#include "core/quoting.h"
#include "core/sha256.h"
#include "platform/directory.h"
#include "platform/host.h"
#include "platform/links.h"
#include "platform/quarantine.h"

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

// Rules for /etc/udev/rules.d: the first gives every user read and write
// access to FTDI's devices; the second hands each interface back from
// ftdi_sio as soon as the kernel binds it.
constexpr const char kUdevAccessRule[] =
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0403\", MODE=\"0666\"";
constexpr const char kUdevUnbindRule[] =
    "ACTION==\"bind\", SUBSYSTEM==\"usb\", DRIVER==\"ftdi_sio\", ATTRS{idVendor}==\"0403\", "
    "RUN+=\"/bin/sh -c 'echo $kernel > /sys/bus/usb/drivers/ftdi_sio/unbind'\"";
constexpr const char kUdevRulesFile[] = "/etc/udev/rules.d/99-kravo-d2xx.rules";

// `program args` as a line to paste: the program's full path as one word.
std::string Command(const std::string& program, const char* args) {
  return ShellQuote(program) + " " + args;
}

std::string ForceInstall(const std::string& program) { return Command(program, "install --force"); }

// For a newer version than the bundled one: it is kept; going back is a
// choice, so the command is only shown, as a comment.
std::vector<std::string> NewerKept(const std::string& version, const std::string& bundled,
                                   const std::string& program) {
  return {"# " + version + " is newer than the bundled " + bundled +
              " and is kept; to go back to " + bundled + " on purpose:",
          "# " + ForceInstall(program)};
}

DoctorCheck Make(std::string id, CheckStatus status, std::string summary) {
  DoctorCheck check;
  check.id = std::move(id);
  check.status = status;
  check.summary = std::move(summary);
  return check;
}

// The shell command that writes `rule` to the rules file and applies it.
std::string UdevInstallCommand(const std::string& rules) {
  return "printf '%s\\n' " + ShellQuote(rules) + " | sudo tee -a " + kUdevRulesFile +
         " && sudo udevadm control --reload && sudo udevadm trigger";
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : "gid " + std::to_string(gid);
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What lstat finds at a path, as `kravo-drivers status` names it.
Json PathReport(const std::string& path) {
  const PathState state = ExaminePath(path);
  Json report = {{"path", path}, {"kind", PathKindName(state.kind)}, {"target", nullptr}};
  if (state.kind == PathKind::kLink) report["target"] = state.target;
  if (state.kind == PathKind::kUnknown) report["error"] = state.error;
  return report;
}

bool SomethingAt(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Whether `path` is a real directory that only root can change: then no
// other user can swap what is below it for a link, and a command run as
// root on a name directly in it does what it says.
bool RootsAlone(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether Homebrew lives in the layout's prefix, as it does on Intel Macs.
bool HomebrewLayout(const DriverLayout& layout) {
  const std::array<const char*, 3> names = {"/Homebrew", "/Cellar", "/bin/brew"};
  return std::any_of(names.begin(), names.end(),
                     [&layout](const char* name) { return SomethingAt(layout.prefix_dir + name); });
}

std::string Hex4(int64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04llx", static_cast<unsigned long long>(value & 0xffff));
  return text;
}

}  // namespace

const char* CheckStatusName(CheckStatus status) {
  switch (status) {
    case CheckStatus::kOk:
      return "ok";
    case CheckStatus::kWarn:
      return "warn";
    case CheckStatus::kFail:
      return "fail";
    case CheckStatus::kSkip:
      break;
  }
  return "skip";
}

std::optional<std::string> HintText(const DoctorCheck& check) {
  if (check.hint.empty()) return std::nullopt;
  return Join(check.hint, "\n");
}

std::string LibraryToLoad(const DriverLayout& layout) {
  return SomethingAt(layout.library_link) ? layout.library_link : layout.versioned_library;
}

DoctorCheck CheckFiles(const DriverLayout& layout, const InstalledCheck& installed,
                       const std::string& program) {
  Json paths = Json::object();
  for (const InstalledPath& path : kInstalledPaths) {
    paths[std::string(path.key)] = PathReport(layout.*path.path);
  }
  const bool present = CheckDriverFiles(layout);
  const std::string bundled = BundledVersion(layout);
  DoctorCheck check;
  if (installed.unexaminable) {
    check = Make("files", CheckStatus::kFail, Join(installed.problems, "; "));
    // A directory nobody but its owner may enter hides the drivers from every
    // program run by anyone else.
    for (const std::string* dir : {&layout.library_dir, &layout.include_dir}) {
      struct stat st {};
      if (lstat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if ((st.st_mode & (S_IROTH | S_IXOTH)) == (S_IROTH | S_IXOTH)) continue;
      if (st.st_uid == 0 && RootsAlone(layout.prefix_dir)) {
        check.hint.push_back("sudo chmod go+rx " + ShellQuote(*dir));
      } else if (st.st_uid != 0) {
        check.hint.push_back("# " + *dir + " belongs to " + UserName(st.st_uid) +
                             ", who can let others read it: chmod go+rx " + ShellQuote(*dir));
      }
    }
  } else if (installed.absent) {
    check = Make("files", CheckStatus::kFail, "drivers not installed");
    check.hint = {Command(program, "install")};
  } else if (installed.state == InstalledDrivers::kMissing) {
    check =
        Make("files", CheckStatus::kFail, "drivers not present: " + Join(installed.problems, "; "));
    // rename refuses to replace a directory: one at a file's name must go
    // first. rmdir removes only an empty one.
    for (const std::string* path :
         {&layout.versioned_library, &layout.header, &layout.types_header}) {
      struct stat st {};
      if (lstat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      struct stat parent {};
      const std::string dir(ParentPath(*path));
      if (lstat(dir.c_str(), &parent) == 0 && parent.st_uid != 0) {
        check.hint.push_back("# " + dir + " belongs to " + UserName(parent.st_uid) +
                             ", who can remove the directory once it is empty: rmdir " +
                             ShellQuote(*path));
      } else if (RootsAlone(dir) && RootsAlone(layout.prefix_dir)) {
        check.hint.push_back("sudo rmdir " + ShellQuote(*path));
      }
    }
    check.hint.push_back(ForceInstall(program));
  } else if (installed.unverified) {
    check = Make("files", CheckStatus::kWarn,
                 "drivers present; " + InstalledProblem(installed, bundled));
  } else if (installed.state == InstalledDrivers::kSame && !installed.intact) {
    check = Make("files", CheckStatus::kFail, InstalledProblem(installed, bundled));
    check.hint = {ForceInstall(program)};
  } else {
    check = Make("files", CheckStatus::kOk, "drivers present");
  }
  check.details = {{"present", present},
                   {"intact", installed.state == InstalledDrivers::kSame ? Json(installed.intact)
                                                                         : Json(nullptr)},
                   {"problems", installed.problems},
                   {"paths", std::move(paths)}};
  return check;
}

DoctorCheck CheckLink(const DriverLayout& layout, const InstalledCheck& installed,
                      const std::string& program) {
  const std::string dir = NormalPath(layout.library_dir);
  const std::string link_name(BaseName(layout.library_link));
  const std::string versioned_name(BaseName(layout.versioned_library));
  const std::string bundled = BundledVersion(layout);
  Json details = PathReport(layout.library_link);

  DoctorCheck check;
  const std::string kind = details["kind"];
  const bool library_there =
      PathExists(layout.library_link) || PathExists(layout.versioned_library);
  if (installed.unexaminable) {
    check = Make("link", CheckStatus::kSkip, "not judged: " + Join(installed.problems, "; "));
  } else if (!library_there) {
    check = Make("link", CheckStatus::kSkip, "not judged: the library is missing");
  } else if (kind == "link") {
    const std::string text = details["target"].get<std::string>();
    const std::string resolved = NormalPath(text.starts_with('/') ? text : dir + "/" + text);
    details["resolved"] = resolved;
    if (ParentPath(resolved) != dir) {
      check = Make("link", CheckStatus::kWarn, link_name + " points outside " + dir + ": " + text);
      check.hint = {ForceInstall(program)};
    } else if (!PathExists(resolved)) {
      check =
          Make("link", CheckStatus::kFail, link_name + " -> " + text + " names nothing that loads");
      check.hint = {ForceInstall(program)};
    } else if (BaseName(resolved) == versioned_name) {
      check = Make("link", CheckStatus::kOk, link_name + " -> " + text);
    } else if (const auto order = CompareVersions(VersionFromLinkText(resolved), bundled);
               order && std::is_gt(*order)) {
      const std::string version = VersionFromLinkText(resolved);
      check = Make("link", CheckStatus::kOk,
                   link_name + " -> " + text + ": " + version + ", newer than the bundled " +
                       bundled + ", is kept");
      check.hint = NewerKept(version, bundled, program);
    } else {
      check =
          Make("link", CheckStatus::kWarn,
               link_name + " links " + std::string(BaseName(resolved)) + ", not " + versioned_name);
      check.hint = {ForceInstall(program)};
    }
  } else if (kind == "nothing") {
    check = Make("link", CheckStatus::kFail,
                 link_name + " missing: programs that link by that name fail");
    check.hint = {ForceInstall(program)};
  } else {
    check = Make("link", CheckStatus::kWarn,
                 layout.library_link + " is a " + kind + ", not a symbolic link");
    check.hint = {ForceInstall(program)};
  }

  check.details = std::move(details);
  return check;
}

HeaderRead ReadLibraryHeader(const std::string& library, const QueryRunner& runner) {
  using Outcome = platform::ChildRun::Outcome;
  if (geteuid() != 0) return {ReadBinaryHeader(library), "", ""};
  const QueryAnswer answer = AskWithoutRoot(runner, kQueryHeader, {library});
  switch (answer.outcome) {
    case Outcome::kNotRun:
      return {std::nullopt,
              "running as root, and the header could not be read as " +
                  (answer.as.empty() ? std::string("another user") : answer.as) + ": " +
                  answer.reason,
              answer.as};
    case Outcome::kTimedOut:
    case Outcome::kFailed: {
      BinaryHeader header;
      header.problem = answer.reason;
      return {header, "", answer.as};
    }
    case Outcome::kAnswered:
      break;
  }
  auto header = BinaryHeaderFromJson(answer.answer);
  if (!header) {
    header = BinaryHeader();
    header->problem = "the reader gave no answer the doctor understands";
  }
  return {header, "", answer.as};
}

DoctorCheck CheckArchitecture(const std::string& library, const HeaderRead& read,
                              const std::string& process, const std::string& native,
                              const std::string& loader_format, const std::string& program) {
  if (!PathExists(library) || !read.header) {
    DoctorCheck check = Make("architecture", CheckStatus::kSkip,
                             PathExists(library) ? read.skipped : "no library to examine");
    check.details = {{"library", library}, {"process", process}, {"native", native}};
    return check;
  }
  const BinaryHeader& header = *read.header;
  Json details = {{"library", library},
                  {"format", FormatName(header.format)},
                  {"bits", header.bits},
                  {"architectures", header.architectures},
                  {"process", process},
                  {"native", native},
                  {"loader_format", loader_format},
                  {"read_as", read.read_as}};
  if (header.format == BinaryHeader::Format::kUnreadable) {
    details["problem"] = header.problem;
    DoctorCheck check = Make("architecture", CheckStatus::kFail,
                             "library header unreadable (" + header.problem + ")");
    check.hint = {ForceInstall(program)};
    check.details = std::move(details);
    return check;
  }
  const std::string format = FormatName(header.format);
  const std::string archs = Join(header.architectures, " + ");
  const std::string what = archs + " " + format + " library";
  const std::string here = "this process " + process + ", the machine " + native;
  const bool right_format = format.starts_with(loader_format);
  const auto has = [&header](const std::string& arch) {
    return std::find(header.architectures.begin(), header.architectures.end(), arch) !=
           header.architectures.end();
  };
  DoctorCheck check;
  if (!right_format) {
    check = Make("architecture", CheckStatus::kFail,
                 what + ", but this system loads " + loader_format + "; " + here);
  } else if (!has(process)) {
    check = Make("architecture", CheckStatus::kFail, what + " cannot load here; " + here);
  } else if (native != process && !has(native)) {
    check = Make("architecture", CheckStatus::kWarn,
                 what + "; " + here + ": programs running natively need a " + native + " slice");
  } else {
    check = Make("architecture", CheckStatus::kOk, what + "; " + here);
  }
  check.details = std::move(details);
  return check;
}

DoctorCheck CheckLoad(const D2xxQuery& query) {
  Json details = {{"library", query.library}, {"ran_as", query.ran_as}};
  DoctorCheck check;
  if (!query.ran) {
    check = Make("load", CheckStatus::kSkip, query.skipped);
  } else if (!query.failed.empty()) {
    details["error"] = query.failed;
    check =
        Make("load", CheckStatus::kFail, "loading the library did not complete: " + query.failed);
  } else if (query.loaded) {
    check = Make("load", CheckStatus::kOk, "the library loads with immediate binding");
  } else {
    details["error"] = query.load_error;
    check = Make("load", CheckStatus::kFail, "the loader refuses it: " + query.load_error);
  }
  if (!query.ran_as.empty()) check.summary += " (as " + query.ran_as + ")";
  check.details = std::move(details);
  return check;
}

DoctorCheck CheckLibraryVersion(const D2xxQuery& query, const std::string& link_version,
                                const std::string& program) {
  Json details = {{"reported", nullptr}, {"decoded", nullptr}, {"link_version", link_version}};
  if (!query.loaded) {
    DoctorCheck check = Make("library-version", CheckStatus::kSkip, "the library does not load");
    check.details = std::move(details);
    return check;
  }
  if (!query.version) {
    DoctorCheck check = Make("library-version", CheckStatus::kFail, query.version_error);
    check.hint = {ForceInstall(program)};
    check.details = std::move(details);
    return check;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(*query.version));
  details["reported"] = hex;
  const auto decoded = DecodeLibraryVersion(*query.version);
  DoctorCheck check;
  if (!decoded) {
    check = Make("library-version", CheckStatus::kWarn,
                 std::string("the library reports ") + hex + ", which is no version number");
  } else {
    const std::string text = VersionString(*decoded);
    details["decoded"] = text;
    const auto named = ParseDottedVersion(link_version);
    if (!named) {
      check = Make("library-version", CheckStatus::kWarn,
                   "the library reports " + text + "; the link's name gives no version" +
                       (link_version.empty() ? "" : " (\"" + link_version + "\")"));
    } else if (!SameVersion(*named, {(*decoded)[0], (*decoded)[1], (*decoded)[2]})) {
      check = Make("library-version", CheckStatus::kWarn,
                   "the library reports " + text + ", its link's name says " + link_version);
      check.hint = {ForceInstall(program)};
    } else {
      check = Make("library-version", CheckStatus::kOk, "the library reports " + text);
    }
  }
  check.details = std::move(details);
  return check;
}

DoctorCheck CheckPermissions(const DriverLayout& layout, const std::string& program,
                             const InstalledCheck* installed) {
  // What files reports already is not a second problem here.
  const auto reported = [installed](const std::string& problem) {
    return installed != nullptr && std::find(installed->problems.begin(), installed->problems.end(),
                                             problem) != installed->problems.end();
  };
  // What the install refuses: a prefix that is not a real directory only
  // root can change, and lib or include that exist but are not real
  // directories (a link would carry root's writes elsewhere).
  std::vector<std::string> refused;
  std::vector<std::string> fixes;
  Json prefix = {{"path", layout.prefix_dir}};
  if (struct stat st{}; lstat(layout.prefix_dir.c_str(), &st) == 0) {
    const bool directory = S_ISDIR(st.st_mode);
    const bool private_to_root =
        directory && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    prefix.update({{"exists", true},
                   {"kind", directory             ? "directory"
                            : S_ISLNK(st.st_mode) ? "link"
                                                  : "other"},
                   {"owner", UserName(st.st_uid)},
                   {"group", GroupName(st.st_gid)},
                   {"mode", Octal(st.st_mode)},
                   {"only_root_can_change", private_to_root}});
    if (!directory) {
      refused.push_back(layout.prefix_dir + " is not a real directory");
    } else if (!private_to_root) {
      refused.push_back(layout.prefix_dir + " is not a directory only root can change (owner " +
                        UserName(st.st_uid) + ", group " + GroupName(st.st_gid) + ", mode " +
                        Octal(st.st_mode) + ")");
      fixes.push_back("sudo chown root " + ShellQuote(layout.prefix_dir) + " && sudo chmod go-w " +
                      ShellQuote(layout.prefix_dir));
    }
  } else {
    prefix["exists"] = false;
  }

  Json directories = Json::array();
  std::vector<std::string> risky;
  std::vector<std::string> risky_fixes;
  std::vector<std::string> homebrew_owned;
  const bool homebrew = HomebrewLayout(layout);
  for (const std::string* dir : {&layout.library_dir, &layout.include_dir}) {
    struct stat st {};
    if (lstat(dir->c_str(), &st) != 0) {
      directories.push_back({{"path", *dir}, {"exists", false}});
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      const PathState state = ExaminePath(*dir);
      directories.push_back(
          {{"path", *dir},
           {"exists", true},
           {"kind", PathKindName(state.kind)},
           {"target", state.kind == PathKind::kLink ? Json(state.target) : Json(nullptr)}});
      refused.push_back(*dir + (state.kind == PathKind::kLink
                                    ? " is a link (to " + state.target + "), not a real directory"
                                    : " is not a real directory"));
      // Only the link goes (rm without -r never follows it); what it names
      // stays where it is. Only where /usr/local is root's alone: otherwise
      // another user could swap the name before the paste.
      if (state.kind == PathKind::kLink && RootsAlone(layout.prefix_dir)) {
        fixes.push_back("# the install writes only into a real directory; " + *dir +
                        " is a link to " + state.target + ", whose files stay where they are:");
        fixes.push_back("sudo rm " + ShellQuote(*dir) + " && sudo mkdir " + ShellQuote(*dir));
      } else {
        fixes.push_back("# the install writes only into a real directory: move " + *dir +
                        " aside first");
      }
      continue;
    }
    // Root's own group (gid 0: root, or wheel on macOS) counts as root.
    const bool writable = (st.st_uid != 0 && (st.st_mode & S_IWUSR) != 0) ||
                          (st.st_gid != 0 && (st.st_mode & S_IWGRP) != 0) ||
                          (st.st_mode & S_IWOTH) != 0;
    directories.push_back({{"path", *dir},
                           {"exists", true},
                           {"kind", "directory"},
                           {"owner", UserName(st.st_uid)},
                           {"group", GroupName(st.st_gid)},
                           {"mode", Octal(st.st_mode)},
                           {"writable_by_non_root", writable}});
    if (!writable) continue;
    if (st.st_uid != 0 && homebrew) {
      // Homebrew on Intel Macs hands /usr/local's folders to the user who
      // installed it; taking them back would break Homebrew.
      homebrew_owned.push_back(*dir + " belongs to " + UserName(st.st_uid) +
                               ", as Homebrew lays out " + layout.prefix_dir +
                               ": any program running as " + UserName(st.st_uid) +
                               " can replace the driver there");
      continue;
    }
    risky.push_back(*dir + " (owner " + UserName(st.st_uid) + ", group " + GroupName(st.st_gid) +
                    ", mode " + Octal(st.st_mode) + ")");
    risky_fixes.push_back("sudo chown root " + ShellQuote(*dir) + " && sudo chmod go-w " +
                          ShellQuote(*dir));
  }
  // The installed files are judged by what is at their names, never by what
  // a link there leads to: in a directory another user can write, a link to
  // a root-only file would have root's hint widen that file's mode, and the
  // doctor run as root would tell its owner and mode.
  Json files = Json::array();
  std::vector<std::string> not_installed_files;
  std::vector<std::string> unreadable;
  for (const std::string* path :
       {&layout.versioned_library, &layout.header, &layout.types_header}) {
    struct stat st {};
    if (lstat(path->c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      files.push_back({{"path", *path},
                       {"kind", "link"},
                       {"target", platform::ReadLinkText(*path).value_or(std::string())}});
      if (!reported(*path + " is a link, not the installed file")) {
        not_installed_files.push_back(*path + " is a link, not the installed file");
      }
      continue;
    }
    // A directory at a file's name is files's finding, with its own fix.
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      const PathState state = ExaminePath(*path);
      files.push_back({{"path", *path}, {"kind", PathKindName(state.kind)}});
      not_installed_files.push_back(*path + " is a " + PathKindName(state.kind) +
                                    ", not the installed file");
      continue;
    }
    const bool readable = (st.st_mode & S_IROTH) != 0;
    files.push_back({{"path", *path},
                     {"kind", "file"},
                     {"owner", UserName(st.st_uid)},
                     {"mode", Octal(st.st_mode)},
                     {"readable_by_others", readable}});
    if (!readable) unreadable.push_back(*path);
  }
  DoctorCheck check;
  if (!refused.empty() || !not_installed_files.empty() || !unreadable.empty()) {
    std::vector<std::string> problems;
    if (!refused.empty()) problems.push_back("the install refuses: " + Join(refused, "; "));
    problems.insert(problems.end(), not_installed_files.begin(), not_installed_files.end());
    if (!unreadable.empty()) {
      problems.push_back("not readable by other users: " + Join(unreadable, ", "));
    }
    // The install puts fresh copies in place by rename, with fixed modes;
    // nothing is ever changed through the names that are there now.
    if (!not_installed_files.empty() || !unreadable.empty()) {
      fixes.push_back(ForceInstall(program));
    }
    check = Make("permissions", CheckStatus::kFail, Join(problems, "; "));
    check.hint = fixes;
  } else if (!risky.empty() || !homebrew_owned.empty()) {
    std::vector<std::string> problems = homebrew_owned;
    if (!risky.empty()) {
      problems.push_back("writable by users other than root, who could replace the driver: " +
                         Join(risky, "; "));
    }
    check = Make("permissions", CheckStatus::kWarn, Join(problems, "; "));
    check.hint = risky_fixes;
  } else {
    check = Make("permissions", CheckStatus::kOk,
                 "only root can change " + layout.library_dir + " and " + layout.include_dir);
  }
  check.details = {{"prefix", std::move(prefix)},
                   {"directories", std::move(directories)},
                   {"files", std::move(files)}};
  return check;
}

DoctorCheck CheckQuarantine(const DriverLayout& layout, const std::string& program) {
  if (!platform::HasQuarantine()) {
    return Make("quarantine", CheckStatus::kSkip, "no quarantine on this system (macOS only)");
  }
  Json files = Json::array();
  std::vector<std::string> marked;
  for (const std::string* path :
       {&layout.versioned_library, &layout.header, &layout.types_header}) {
    const std::string value = platform::QuarantineValue(*path).value_or("");
    files.push_back({{"path", *path}, {"quarantine", value.empty() ? Json(nullptr) : Json(value)}});
    if (!value.empty()) marked.push_back(*path);
  }
  DoctorCheck check;
  if (marked.empty()) {
    check = Make("quarantine", CheckStatus::kOk, "no installed file is quarantined");
  } else {
    check = Make("quarantine", CheckStatus::kWarn, "quarantined: " + Join(marked, ", "));
    // The install copies without extended attributes and puts the copies in
    // place by rename.
    check.hint = {ForceInstall(program)};
  }
  check.details = {{"files", std::move(files)}};
  return check;
}

DoctorCheck CheckSysfsDevices(const std::string& sysfs_root, const std::string& dev_root) {
  const SysfsUsbScan scan = ScanSysfsUsb(sysfs_root, kFtdiVendorId);
  Json details = {{"source", "sysfs"}, {"sysfs_root", sysfs_root}, {"dev_root", dev_root}};
  if (!scan.bus_present) {
    DoctorCheck check = Make("devices", CheckStatus::kSkip, scan.problem);
    details["devices"] = Json::array();
    check.details = std::move(details);
    return check;
  }
  std::vector<std::string> nodes;
  nodes.reserve(scan.devices.size());
  std::transform(
      scan.devices.begin(), scan.devices.end(), std::back_inserter(nodes),
      [&dev_root](const SysfsUsbDevice& device) { return UsbDeviceNode(dev_root, device); });
  const std::vector<NodeAccess> access = CheckNodeAccess(nodes);

  Json devices = Json::array();
  std::vector<std::string> held;    // interfaces ftdi_sio holds
  std::vector<std::string> closed;  // nodes the user cannot open
  for (size_t i = 0; i < scan.devices.size(); ++i) {
    const SysfsUsbDevice& device = scan.devices[i];
    Json interfaces = Json::array();
    for (const SysfsUsbInterface& interface : device.interfaces) {
      interfaces.push_back(
          {{"name", interface.name},
           {"driver", interface.driver.empty() ? Json(nullptr) : Json(interface.driver)}});
      if (interface.driver == "ftdi_sio") held.push_back(interface.name);
    }
    const char* access_name = "unknown";
    switch (access[i]) {
      case NodeAccess::kOk:
        access_name = "ok";
        break;
      case NodeAccess::kDenied:
        access_name = "denied";
        closed.push_back(nodes[i]);
        break;
      case NodeAccess::kMissing:
        access_name = "missing";
        closed.push_back(nodes[i] + " (missing)");
        break;
      case NodeAccess::kUnknown:
        break;
    }
    devices.push_back({{"name", device.name},
                       {"vendor_id", device.vendor_id},
                       {"product_id", device.product_id},
                       {"serial", device.serial},
                       {"node", nodes[i]},
                       {"node_access", access_name},
                       {"interfaces", std::move(interfaces)}});
  }
  details["devices"] = std::move(devices);

  DoctorCheck check;
  const std::string count = std::to_string(scan.devices.size()) + " FTDI device" +
                            (scan.devices.size() == 1 ? "" : "s") + " on the USB bus";
  if (held.empty() && closed.empty()) {
    check = Make("devices", CheckStatus::kOk,
                 scan.devices.empty() ? "no FTDI device on the USB bus"
                                      : count + ", none held by a serial driver");
  } else {
    std::vector<std::string> problems;
    std::vector<std::string> hints;
    if (!held.empty()) {
      problems.push_back("ftdi_sio holds " + Join(held, ", "));
      std::transform(
          held.begin(), held.end(), std::back_inserter(hints), [](const std::string& name) {
            return "echo " + ShellQuote(name) + " | sudo tee /sys/bus/usb/drivers/ftdi_sio/unbind";
          });
      hints.emplace_back("# and to keep ftdi_sio off them for good:");
      hints.push_back(UdevInstallCommand(kUdevUnbindRule));
    }
    if (!closed.empty()) {
      problems.push_back("you cannot open " + Join(closed, ", ") + " for reading and writing");
      hints.emplace_back("# to let every user open FTDI's devices:");
      hints.push_back(UdevInstallCommand(kUdevAccessRule));
    }
    check = Make("devices", CheckStatus::kWarn, count + "; " + Join(problems, "; "));
    check.hint = hints;
  }
  check.details = std::move(details);
  return check;
}

IoregDriver ClassifyIoregDriver(const platform::IoregInterface& interface) {
  IoregDriver driver;
  if (interface.driver.empty() && interface.driver_bundle.empty() &&
      interface.driver_user_server.empty()) {
    return driver;
  }
  const auto has = [](const std::string& text, std::string_view part) {
    const auto lower = [](std::string value) {
      std::transform(value.begin(), value.end(), value.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return value;
    };
    return lower(text).find(lower(std::string(part))) != std::string::npos;
  };
  // A DriverKit extension's node names the extension as its server.
  const bool dext = !interface.driver_user_server.empty() || !interface.driver_user_class.empty() ||
                    interface.driver_bundle.ends_with(".dext") ||
                    interface.driver_bundle.starts_with("com.apple.DriverKit");
  driver.bundle = !interface.driver_user_server.empty() ? interface.driver_user_server
                                                        : interface.driver_bundle;
  driver.name =
      !interface.driver_user_class.empty() ? interface.driver_user_class : interface.driver;
  if (has(driver.bundle, "D2xxHelper") || has(interface.driver, "D2xxHelper")) {
    driver.kind = IoregDriverKind::kD2xxHelper;
  } else if (dext) {
    driver.kind = IoregDriverKind::kDriverKitExtension;
  } else {
    driver.kind = IoregDriverKind::kKext;
    if (driver.bundle.empty()) {
      // Older kexts' nodes carry no bundle identifier; the two serial kexts
      // are known by their class.
      if (interface.driver == "AppleUSBFTDI") driver.bundle = "com.apple.driver.AppleUSBFTDI";
      if (has(interface.driver, "FTDIUSBSerialDriver")) {
        driver.bundle = "com.FTDI.driver.FTDIUSBSerialDriver";
      }
    }
  }
  return driver;
}

const char* IoregDriverKindName(IoregDriverKind kind) {
  switch (kind) {
    case IoregDriverKind::kDriverKitExtension:
      return "dext";
    case IoregDriverKind::kKext:
      return "kext";
    case IoregDriverKind::kD2xxHelper:
      return "d2xxhelper";
    case IoregDriverKind::kNone:
      break;
  }
  return "none";
}

DoctorCheck CheckIoregDevices(const std::optional<std::string>& xml, const std::string& error) {
  Json details = {{"source", "ioreg"}};
  if (!xml) {
    DoctorCheck check = Make("devices", CheckStatus::kSkip, "cannot list USB devices: " + error);
    check.details = std::move(details);
    return check;
  }
  std::string parse_error;
  const auto devices = platform::ParseIoregUsbDevices(*xml, 0x0403, parse_error);
  if (!devices) {
    DoctorCheck check = Make("devices", CheckStatus::kSkip, parse_error);
    check.details = std::move(details);
    return check;
  }
  Json list = Json::array();
  std::vector<std::string> held;
  std::vector<std::string> helped;   // interfaces D2xxHelper keeps free
  std::vector<IoregDriver> drivers;  // each serial driver once
  for (const platform::IoregUsbDevice& device : *devices) {
    Json interfaces = Json::array();
    for (const platform::IoregInterface& interface : device.interfaces) {
      const IoregDriver driver = ClassifyIoregDriver(interface);
      interfaces.push_back(
          {{"number", interface.number},
           {"driver", interface.driver.empty() ? Json(nullptr) : Json(interface.driver)},
           {"driver_kind", IoregDriverKindName(driver.kind)},
           {"driver_bundle", driver.bundle.empty() ? Json(nullptr) : Json(driver.bundle)}});
      const std::string which = Hex4(device.product_id) +
                                (device.serial.empty() ? "" : " " + device.serial) + " interface " +
                                std::to_string(interface.number);
      if (driver.kind == IoregDriverKind::kD2xxHelper) helped.push_back(which);
      if (driver.kind != IoregDriverKind::kDriverKitExtension &&
          driver.kind != IoregDriverKind::kKext) {
        continue;
      }
      const std::string what =
          driver.kind == IoregDriverKind::kDriverKitExtension ? "DriverKit extension " : "kext ";
      std::string line = which;
      line.append(" (").append(what);
      line.append(driver.bundle.empty() ? driver.name : driver.bundle).append(")");
      held.push_back(std::move(line));
      if (std::none_of(drivers.begin(), drivers.end(), [&driver](const IoregDriver& known) {
            return known.kind == driver.kind && known.bundle == driver.bundle &&
                   known.name == driver.name;
          })) {
        drivers.push_back(driver);
      }
    }
    list.push_back({{"vendor_id", Hex4(device.vendor_id)},
                    {"product_id", Hex4(device.product_id)},
                    {"serial", device.serial},
                    {"product", device.product},
                    {"location_id", device.location_id},
                    {"interfaces", std::move(interfaces)}});
  }
  details["devices"] = std::move(list);
  const std::string count = std::to_string(devices->size()) + " FTDI device" +
                            (devices->size() == 1 ? "" : "s") + " on the USB bus";
  const std::string helper_note =
      helped.empty() ? "" : "; D2xxHelper keeps " + Join(helped, ", ") + " free for D2XX";
  DoctorCheck check;
  if (held.empty()) {
    check = Make("devices", CheckStatus::kOk,
                 devices->empty() ? "no FTDI device on the USB bus"
                                  : count + ", none held by a serial driver" + helper_note);
  } else {
    check = Make("devices", CheckStatus::kWarn,
                 count + "; a serial driver holds " + Join(held, ", ") + helper_note);
    std::vector<std::string> hints;
    for (const IoregDriver& driver : drivers) {
      if (driver.kind == IoregDriverKind::kKext && !driver.bundle.empty()) {
        hints.emplace_back("# until the device is plugged in again or the Mac restarts:");
        hints.push_back("sudo kextunload -b " + ShellQuote(driver.bundle));
      } else if (driver.kind == IoregDriverKind::kDriverKitExtension) {
        hints.push_back("# " + (driver.bundle.empty() ? driver.name : driver.bundle) +
                        " is a DriverKit extension: kextunload does not apply to it");
        if (driver.bundle == "com.ftdi.vcp.dext") {
          hints.emplace_back(
              "# it comes with FTDI's VCP driver app; removing that app removes the extension "
              "(and the serial port)");
        }
      } else {
        hints.push_back("# the driver " + driver.name + " holds it");
      }
    }
    hints.emplace_back("# lasting choices, each with its cost:");
    hints.emplace_back(
        "#  - FTDI's D2xxHelper keeps serial drivers off FTDI's own ids: no serial port for "
        "them, a restart, and on Apple silicon Reduced Security");
    hints.emplace_back(
        "#  - a custom product id in the device (FT_PROG) that no serial driver matches, opened "
        "with FT_SetVIDPID(0x0403, <id>) before FT_Open: the device must be reprogrammed");
    check.hint = hints;
  }
  check.details = std::move(details);
  return check;
}

DoctorCheck CheckD2xxDevices(const D2xxQuery& query) {
  Json details = {{"count", nullptr}, {"devices", Json::array()}};
  if (!query.loaded) {
    DoctorCheck check = Make("d2xx-devices", CheckStatus::kSkip, "the library does not load");
    check.details = std::move(details);
    return check;
  }
  if (!query.listed) {
    DoctorCheck check = Make("d2xx-devices", CheckStatus::kWarn, query.list_error);
    check.details = std::move(details);
    return check;
  }
  std::vector<std::string> open_elsewhere;
  for (size_t i = 0; i < query.devices.size(); ++i) {
    const D2xxDevice& device = query.devices[i];
    const bool opened = (device.flags & 1U) != 0;
    details["devices"].push_back({{"index", i},
                                  {"type", D2xxDeviceTypeName(device.type)},
                                  {"vendor_id", Hex4(device.id >> 16)},
                                  {"product_id", Hex4(device.id & 0xffff)},
                                  {"location", device.location},
                                  {"serial", device.serial},
                                  {"description", device.description},
                                  {"opened", opened},
                                  {"high_speed", (device.flags & 2U) != 0}});
    if (opened) {
      open_elsewhere.push_back(device.serial.empty() ? "device " + std::to_string(i)
                                                     : device.serial);
    }
  }
  details["count"] = query.devices.size();
  std::string summary = "D2XX sees " + std::to_string(query.devices.size()) + " device" +
                        (query.devices.size() == 1 ? "" : "s");
  DoctorCheck check;
  if (open_elsewhere.empty()) {
    check = Make("d2xx-devices", CheckStatus::kOk, summary);
  } else {
    check = Make("d2xx-devices", CheckStatus::kWarn,
                 summary + "; open in another process: " + Join(open_elsewhere, ", "));
    check.hint = {"# close the program that has it open, then try again"};
  }
  check.details = std::move(details);
  return check;
}

std::string CopyVersion(std::string_view name) {
  constexpr std::string_view kStem = "libftd2xx";
  if (!name.starts_with(kStem)) return std::string();
  name.remove_prefix(kStem.size());
  if (name.starts_with(".")) name.remove_prefix(1);
  if (name.ends_with(kLibrarySuffix)) name.remove_suffix(kLibrarySuffix.size());
  if (name.starts_with("so.")) name.remove_prefix(3);
  return ParseDottedVersion(name) ? std::string(name) : std::string();
}

DoctorCheck CheckOtherCopies(const DriverLayout& layout, const std::vector<std::string>& dirs,
                             const PayloadDigests& digests, bool homebrew,
                             const std::string& program, const QueryRunner& runner,
                             const InstalledCheck* installed) {
  // The file the link names, in its own directory, is the installed library
  // whatever its version.
  std::string linked_name;
  if (const auto text = platform::ReadLinkText(layout.library_link)) {
    const std::string resolved =
        NormalPath(text->starts_with('/') ? *text : layout.library_dir + "/" + *text);
    if (ParentPath(resolved) == NormalPath(layout.library_dir)) linked_name = BaseName(resolved);
  }
  const std::string bundled_version = BundledVersion(layout);
  std::vector<std::string> left_by_upgrade;
  struct stat installed_dir {};
  const bool have_installed_dir = stat(layout.library_dir.c_str(), &installed_dir) == 0;
  std::vector<std::pair<dev_t, ino_t>> seen;
  Json copies = Json::array();
  std::vector<std::string> listed;
  Json searched = Json::array();
  for (const std::string& dir : dirs) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // /lib is /usr/lib on many systems: each directory once.
    const std::pair<dev_t, ino_t> id = {st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    searched.push_back(dir);
    const bool installed_here = have_installed_dir && st.st_dev == installed_dir.st_dev &&
                                st.st_ino == installed_dir.st_ino;
    std::vector<std::string> names =
        platform::ListDirectory(dir).value_or(std::vector<std::string>());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (!name.starts_with("libftd2xx")) continue;
      if (installed_here && (name == BaseName(layout.library_link) ||
                             name == BaseName(layout.versioned_library) || name == linked_name)) {
        continue;
      }
      std::string path = dir;
      path.append("/").append(name);
      const PathState state = ExaminePath(path);
      const std::string version = CopyVersion(name);
      const BinaryHeader header = ReadLibraryHeader(path, runner).header.value_or(BinaryHeader{});
      Json copy = {{"path", path},
                   {"kind", PathKindName(state.kind)},
                   {"target", state.kind == PathKind::kLink ? Json(state.target) : Json(nullptr)},
                   {"version", version.empty() ? Json(nullptr) : Json(version)},
                   {"format", FormatName(header.format)},
                   {"architectures", header.architectures}};
      copies.push_back(std::move(copy));
      std::string what = version.empty() ? "" : version;
      if (!header.architectures.empty()) {
        what += (what.empty() ? "" : ", ") + Join(header.architectures, " + ");
      }
      if (state.kind == PathKind::kLink)
        what += (what.empty() ? "" : ", ") + ("-> " + state.target);
      if (!what.empty()) path.append(" (").append(what).append(")");
      // An older version's file beside the installed one: the install keeps
      // it, since programs may link that versioned name.
      const auto order = CompareVersions(version, bundled_version);
      const bool leftover =
          installed_here && state.kind == PathKind::kFile &&
          name == std::string(kLinkTargetPrefix) + version + std::string(kLibrarySuffix) && order &&
          std::is_lt(*order);
      copies.back()["left_by_upgrade"] = leftover;
      (leftover ? left_by_upgrade : listed).push_back(path);
    }
  }

  Json headers = Json::array();
  std::vector<std::string> out_of_step;
  for (const auto& [path, expected] : {std::pair{&layout.header, &digests.header},
                                       std::pair{&layout.types_header, &digests.types_header}}) {
    const auto actual = FileSha256(*path, runner);
    Json bundled = nullptr;
    if (actual && !expected->empty()) bundled = *actual == *expected;
    headers.push_back({{"path", *path},
                       {"sha256", actual ? Json(*actual) : Json(nullptr)},
                       {"expected", expected->empty() ? Json(nullptr) : Json(*expected)},
                       {"bundled", bundled}});
    if (bundled == false) out_of_step.push_back(*path);
  }

  std::vector<std::string> problems;
  std::vector<std::string> hints;
  if (!listed.empty()) {
    problems.push_back("other D2XX libraries: " + Join(listed, ", "));
    hints.push_back("# a program may load one of these instead of " + layout.library_link +
                    "; remove one only when no program needs it");
  }
  // With the installed state known, files judges the bundled version's
  // headers, and another version's headers are its own.
  if (!out_of_step.empty() && installed == nullptr) {
    problems.push_back("not the bundled headers: " + Join(out_of_step, ", "));
    hints.push_back(ForceInstall(program));
  }
  if (homebrew) {
    hints.push_back("# `brew doctor` warns of \"unbrewed dylibs\" for " + layout.library_link +
                    " and " + layout.versioned_library + ": that is expected; do not delete them");
  }
  DoctorCheck check;
  if (problems.empty()) {
    // Said of the headers only what was compared: one that matched beside
    // one that could not be read names each.
    std::vector<std::string> matched;
    std::vector<std::string> unchecked;
    for (const Json& header : headers) {
      if (header["bundled"] == true) matched.push_back(header["path"].get<std::string>());
      if (header["bundled"].is_null() && !header["expected"].is_null()) {
        unchecked.push_back(header["path"].get<std::string>());
      }
    }
    std::string about_headers;
    if (!matched.empty() && unchecked.empty()) {
      about_headers = "; the headers are the bundled ones";
    } else if (!matched.empty()) {
      about_headers = "; " + Join(matched, ", ") + " is the bundled one; " + Join(unchecked, ", ") +
                      " could not be checked";
    }
    check = Make("other-copies", CheckStatus::kOk,
                 std::string("no other libftd2xx in ") +
                     (searched.empty() ? "the searched directories"
                                       : Join(searched.get<std::vector<std::string>>(), ", ")) +
                     about_headers);
  } else {
    check = Make("other-copies", CheckStatus::kWarn, Join(problems, "; "));
  }
  if (!left_by_upgrade.empty()) {
    check.summary += "; left by an upgrade, harmless: " + Join(left_by_upgrade, ", ");
  }
  check.hint = hints;
  check.details = {{"searched", std::move(searched)},
                   {"copies", std::move(copies)},
                   {"headers", std::move(headers)}};
  return check;
}

namespace {

bool IsComment(const std::string& line) { return line.starts_with("#"); }

// After every check: the repair hint where a check of the installed library
// failed without one, the way back shown only as a comment for a newer
// version, the install's refusal named before its commands, and each
// command once.
void ReviewHints(std::vector<DoctorCheck>& checks, const InstalledCheck& installed,
                 const std::string& bundled, const std::string& program) {
  const std::string force = ForceInstall(program);
  const std::string plain = Command(program, "install");
  const std::vector<std::string> repair = installed.state == InstalledDrivers::kNewer
                                              ? NewerKept(installed.version, bundled, program)
                                              : std::vector<std::string>{force};
  std::vector<std::string> blockers;
  for (const DoctorCheck& check : checks) {
    if (check.status != CheckStatus::kFail) continue;
    if (check.id == "app-payload" ||
        (check.id == "permissions" &&
         check.summary.find("the install refuses") != std::string::npos)) {
      blockers.push_back(check.id);
    }
  }
  std::vector<std::pair<std::string, std::string>> seen;  // command, the check that gave it
  for (DoctorCheck& check : checks) {
    if ((check.id == "architecture" || check.id == "load") && check.status == CheckStatus::kFail &&
        check.hint.empty()) {
      check.hint = repair;
    }
    std::vector<std::string> lines;
    for (const std::string& line : check.hint) {
      const bool installs = line == force || line == plain;
      if (installs && installed.state == InstalledDrivers::kNewer) {
        lines.insert(lines.end(), repair.begin(), repair.end());
        continue;
      }
      if (installs && !blockers.empty() &&
          std::find(blockers.begin(), blockers.end(), check.id) == blockers.end()) {
        lines.push_back("# the install refuses until what " + Join(blockers, " and ") +
                        " reports is fixed; then:");
      }
      const auto earlier = std::find_if(seen.begin(), seen.end(),
                                        [&line](const auto& entry) { return entry.first == line; });
      if (!IsComment(line) && earlier != seen.end() && earlier->second != check.id) {
        lines.push_back("# the same command as for " + earlier->second + " above");
        continue;
      }
      if (!IsComment(line) && earlier == seen.end()) seen.emplace_back(line, check.id);
      lines.push_back(line);
    }
    check.hint = std::move(lines);
  }
}

}  // namespace

std::vector<DoctorCheck> RunDoctor(const DoctorInputs& inputs) {
  const DriverLayout& layout = inputs.layout;
  const std::string& program = inputs.program;
  const std::string bundled = BundledVersion(layout);
  const InstalledCheck installed = CheckInstalledDrivers(layout, inputs.runner);
  const std::string library = LibraryToLoad(layout);

  // Why the library's own checks cannot be judged, or "" when they can.
  std::string not_judged;
  if (installed.unexaminable) {
    not_judged = Join(installed.problems, "; ");
  } else if (!PathExists(library)) {
    not_judged = "the library is missing";
  } else if (!installed.unverified &&
             std::any_of(installed.problems.begin(), installed.problems.end(),
                         [&layout](const std::string& problem) {
                           return problem.starts_with(layout.versioned_library + " ");
                         })) {
    not_judged = "the library is not the bundled file (see files)";
  }
  const HeaderRead header =
      not_judged.empty() ? ReadLibraryHeader(library, inputs.runner) : HeaderRead{};
  const D2xxQuery query = not_judged.empty()
                              ? QueryD2xx(library, layout.payload_library_sha256, inputs.runner)
                              : D2xxQuery{};
  std::string link_version = GetDriversVersion(layout);
  if (link_version.empty()) link_version = VersionFromLinkText(layout.versioned_library);
  const auto skipped = [&not_judged](const char* id) {
    return Make(id, CheckStatus::kSkip, "not judged: " + not_judged);
  };

  std::vector<DoctorCheck> checks;
  checks.push_back(CheckFiles(layout, installed, program));
  checks.push_back(CheckLink(layout, installed, program));
  if (not_judged.empty()) {
    checks.push_back(CheckArchitecture(library, header, platform::ProcessArchitecture(),
                                       platform::NativeArchitecture(),
                                       platform::NativeBinaryFormat(), program));
    checks.push_back(CheckLoad(query));
    checks.push_back(CheckLibraryVersion(query, link_version, program));
  } else {
    const std::array<const char*, 3> ids = {"architecture", "load", "library-version"};
    std::transform(ids.begin(), ids.end(), std::back_inserter(checks), skipped);
  }
  checks.push_back(CheckPermissions(layout, program, &installed));
  checks.push_back(CheckQuarantine(layout, program));
  if (platform::NativeUsbListing() == platform::UsbListing::kIoreg) {
    std::string error;
    const auto xml = platform::ReadIoregUsbDevices(error);
    checks.push_back(CheckIoregDevices(xml, error));
  } else {
    checks.push_back(CheckSysfsDevices(inputs.sysfs_root, inputs.dev_root));
  }
  checks.push_back(not_judged.empty() ? CheckD2xxDevices(query) : skipped("d2xx-devices"));
  checks.push_back(CheckPayload(layout, inputs.payload, inputs.runner));
  checks.push_back(CheckAppPayload(layout, inputs.resources_dir, inputs.runner));
  checks.push_back(CheckOtherCopies(
      layout, inputs.library_dirs.value_or(platform::LibraryDirectories()), inputs.payload_digests,
      platform::OsName() == "macOS", program, inputs.runner, &installed));
  if (inputs.app) {
    const AppAnalysis app = AnalyzeApp(*inputs.app, inputs.runner);
    // The header read above, through the child as root.
    std::string no_header = header.skipped.empty() ? "no library to examine" : header.skipped;
    if (!not_judged.empty()) no_header = not_judged;
    const BinaryHeader library_header =
        header.header.value_or(BinaryHeader{.format = BinaryHeader::Format::kUnreadable,
                                            .bits = 0,
                                            .architectures = {},
                                            .problem = no_header});
    checks.push_back(CheckAppArchitecture(app, library_header, platform::NativeArchitecture()));
    checks.push_back(CheckAppLibraryReference(app, library_header, layout));
    checks.push_back(CheckAppLibraryValidation(app, library_header));
  }
  ReviewHints(checks, installed, bundled, program);
  return checks;
}

DoctorCheck CheckAppPayload(const DriverLayout& layout, const std::string& resources_dir,
                            const QueryRunner& runner) {
  if (resources_dir.empty()) {
    return Make("app-payload", CheckStatus::kSkip, "not run from the app: no payload to check");
  }
  const std::string payload = resources_dir + "/" + layout.payload_dir_name;
  Json files = Json::array();
  std::vector<std::string> problems;
  for (const auto& [name, digest] :
       {std::pair{&layout.payload_library_name, &layout.payload_library_sha256},
        std::pair{&layout.payload_header_name, &layout.payload_header_sha256},
        std::pair{&layout.payload_types_header_name, &layout.payload_types_header_sha256}}) {
    const std::string path = payload + "/" + *name;
    struct stat st {};
    std::optional<std::string> actual;
    if (lstat(path.c_str(), &st) != 0) {
      problems.push_back(path + " is missing");
    } else if (!S_ISREG(st.st_mode)) {
      problems.push_back(path + " is not a regular file");
    } else if (actual = FileSha256(path, runner); !actual) {
      problems.push_back(path + " could not be read");
    } else if (*actual != *digest) {
      problems.push_back(path + " is not what this app was built with");
    }
    files.push_back({{"path", path},
                     {"sha256", actual ? Json(*actual) : Json(nullptr)},
                     {"expected", *digest}});
  }
  DoctorCheck check;
  if (problems.empty()) {
    check = Make("app-payload", CheckStatus::kOk, "the app's payload is what it was built with");
  } else {
    check = Make("app-payload", CheckStatus::kFail,
                 "the app's payload does not match its build: " + Join(problems, "; "));
    check.hint = {
        "# this copy of the app was changed after it was built, and the install refuses its "
        "payload: get the app again (a fresh download, or build it) and run its kravo-drivers"};
  }
  check.details = {{"payload", payload}, {"files", std::move(files)}};
  return check;
}

DoctorCheck CheckPayload(const DriverLayout& layout, const PayloadOrigin& origin,
                         const QueryRunner& runner) {
  if (origin.kind == PayloadKind::kFtdi) {
    DoctorCheck check = Make("payload", CheckStatus::kOk, "this app carries FTDI's library");
    check.details = {{"payload", PayloadKindName(origin.kind)},
                     {"installed_library", layout.versioned_library},
                     {"installed_is_standin", nullptr}};
    return check;
  }
  const bool installed = InstalledLibraryIsStandin(layout.versioned_library, origin, runner);
  std::string summary(kStandinPayloadNotice);
  if (installed) summary += "; " + std::string(kInstalledStandinNotice);
  DoctorCheck check = Make("payload", CheckStatus::kWarn, std::move(summary));
  check.details = {{"payload", PayloadKindName(origin.kind)},
                   {"installed_library", layout.versioned_library},
                   {"installed_is_standin", installed}};
  return check;
}

}  // namespace kravo
