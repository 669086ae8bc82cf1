#include "installed_files.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>

#include "core/path.h"
#include "core/probe.h"
#include "core/quoting.h"
#include "hints.h"
#include "library.h"
#include "platform/directory.h"
#include "platform/links.h"

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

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

// `count` with a comma between each group of three digits: "1,468".
std::string CountText(size_t count) {
  std::string digits = std::to_string(count);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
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

}  // namespace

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
  struct stat installed_dir {};
  const bool have_installed_dir = stat(layout.library_dir.c_str(), &installed_dir) == 0;
  // First the names, at most kCopiesPerDirectory in each directory; then
  // every header they need, read in one go (as root, in as few children as
  // fit), so that the time a run takes does not grow with what a user plants.
  struct Scan {
    std::string dir;
    bool installed_here = false;
    std::vector<std::string> names;  // examined, sorted
    size_t more = 0;                 // libftd2xx names past the cap
  };
  std::vector<Scan> scans;
  std::vector<std::string> paths;
  std::vector<std::pair<dev_t, ino_t>> seen;
  Json searched = Json::array();
  for (const std::string& dir : dirs) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // /lib is /usr/lib on many systems: each directory once.
    const std::pair<dev_t, ino_t> id = {st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    searched.push_back(dir);
    Scan scan{dir,
              have_installed_dir && st.st_dev == installed_dir.st_dev &&
                  st.st_ino == installed_dir.st_ino,
              {},
              0};
    std::vector<std::string> names =
        platform::ListDirectory(dir).value_or(std::vector<std::string>());
    std::sort(names.begin(), names.end());
    for (std::string& name : names) {
      if (!name.starts_with("libftd2xx")) continue;
      if (scan.installed_here &&
          (name == BaseName(layout.library_link) || name == BaseName(layout.versioned_library) ||
           name == linked_name)) {
        continue;
      }
      if (scan.names.size() == kCopiesPerDirectory) {
        ++scan.more;
        continue;
      }
      paths.push_back(dir + "/" + name);
      scan.names.push_back(std::move(name));
    }
    scans.push_back(std::move(scan));
  }
  const std::vector<HeaderRead> reads = ReadLibraryHeaders(paths, runner);

  std::vector<std::string> left_by_upgrade;
  Json copies = Json::array();
  Json not_examined = Json::array();
  std::vector<std::string> listed;
  size_t next = 0;
  for (const Scan& scan : scans) {
    for (const std::string& name : scan.names) {
      std::string path = paths[next];
      const BinaryHeader header = reads[next].header.value_or(BinaryHeader{});
      ++next;
      const PathState state = ExaminePath(path);
      const std::string version = CopyVersion(name);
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
          scan.installed_here && state.kind == PathKind::kFile &&
          name == std::string(kLinkTargetPrefix) + version + std::string(kLibrarySuffix) && order &&
          std::is_lt(*order);
      copies.back()["left_by_upgrade"] = leftover;
      (leftover ? left_by_upgrade : listed).push_back(path);
    }
    // What was not examined could be anything: counted, never judged fine.
    if (scan.more > 0) {
      not_examined.push_back({{"directory", scan.dir}, {"count", scan.more}});
      listed.push_back("and " + CountText(scan.more) + " more in " + scan.dir);
    }
  }

  Json headers = Json::array();
  std::vector<std::string> out_of_step;
  // Both in one child as root, as FileSha256s reads what it may not read here.
  const std::vector<std::optional<std::string>> digests_read =
      FileSha256s({layout.header, layout.types_header}, runner);
  for (const auto& [path, expected, actual] :
       {std::tuple{&layout.header, &digests.header, &digests_read[0]},
        std::tuple{&layout.types_header, &digests.types_header, &digests_read[1]}}) {
    Json bundled = nullptr;
    if (*actual && !expected->empty()) bundled = **actual == *expected;
    headers.push_back({{"path", *path},
                       {"sha256", *actual ? Json(**actual) : Json(nullptr)},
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
                   {"not_examined", std::move(not_examined)},
                   {"headers", std::move(headers)}};
  return check;
}

}  // namespace kravo
