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
#include "environment.h"
#include "hints.h"
#include "library.h"
#include "platform/directory.h"
#include "platform/links.h"
#include "platform/root_shell.h"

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

// ---- files: who signed the installed library ----

enum class Signer { kFtdi, kTeam, kAdHoc, kNoTeam, kUnsigned, kUnreadable };

Signer SignerOf(const MachOSlice& slice) {
  if (!slice.problem.empty()) return Signer::kUnreadable;
  if (!slice.code_signature) return Signer::kUnsigned;
  if (slice.team_id && *slice.team_id == kFtdiTeamId) return Signer::kFtdi;
  if (slice.team_id) return Signer::kTeam;
  if ((slice.code_flags.value_or(0) & kCsAdhoc) != 0) return Signer::kAdHoc;
  return Signer::kNoTeam;
}

const char* SignerName(Signer signer) {
  switch (signer) {
    case Signer::kFtdi:
      return "ftdi";
    case Signer::kTeam:
      return "team";
    case Signer::kAdHoc:
      return "ad hoc";
    case Signer::kNoTeam:
      return "no team";
    case Signer::kUnsigned:
      return "unsigned";
    case Signer::kUnreadable:
      break;
  }
  return "unreadable";
}

// "FTDI (658CPPCMJJ)", "team ABCDE12345", "ad hoc", "no Team ID", "none" or
// "unreadable (why)".
std::string SignerText(const MachOSlice& slice) {
  switch (SignerOf(slice)) {
    case Signer::kFtdi:
      return std::string("FTDI (") + kFtdiTeamId + ")";
    case Signer::kTeam:
      return "team " + *slice.team_id;
    case Signer::kAdHoc:
      return "ad hoc";
    case Signer::kNoTeam:
      return "no Team ID";
    case Signer::kUnsigned:
      return "none";
    case Signer::kUnreadable:
      break;
  }
  return "unreadable (" + slice.problem + ")";
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// What files says of the installed library's signature.
struct SignatureFacts {
  std::string text;   // "FTDI (658CPPCMJJ)", or per slice "x86_64 ad hoc, arm64 none"
  bool ftdi = false;  // every slice signed by FTDI
};

// nullopt when it was not read: the details then say why.
std::optional<SignatureFacts> JudgeSignature(const SignatureRead& read, Json& details) {
  details = {{"library", read.library}};
  if (!read.image) {
    details["not_read"] = read.skipped;
    return std::nullopt;
  }
  SignatureFacts facts;
  const MachOImage& image = *read.image;
  if (!image.problem.empty() || image.slices.empty()) {
    details["problem"] = image.problem;
    facts.text = "unreadable (" + image.problem + ")";
    return facts;
  }
  Json slices = Json::array();
  std::vector<std::string> texts;
  std::vector<std::string> per_slice;
  facts.ftdi = true;
  for (const MachOSlice& slice : image.slices) {
    const Signer signer = SignerOf(slice);
    facts.ftdi = facts.ftdi && signer == Signer::kFtdi;
    texts.push_back(SignerText(slice));
    per_slice.push_back(slice.architecture + " " + texts.back());
    slices.push_back(
        {{"architecture", slice.architecture},
         {"signer", SignerName(signer)},
         {"team_id", slice.team_id ? Json(*slice.team_id) : Json(nullptr)},
         {"identifier", slice.identifier ? Json(*slice.identifier) : Json(nullptr)},
         {"code_flags", slice.code_flags ? Json(Hex8(*slice.code_flags)) : Json(nullptr)},
         {"hardened_runtime", (slice.code_flags.value_or(0) & kCsRuntime) != 0},
         {"problem", slice.problem}});
  }
  const bool alike = std::all_of(texts.begin(), texts.end(),
                                 [&texts](const std::string& text) { return text == texts[0]; });
  facts.text = alike ? texts[0] : Join(per_slice, ", ");
  details["slices"] = std::move(slices);
  return facts;
}

// Who loads the copies `scans` found in directories the loader does not
// search unasked, in one clause: only the programs that name that folder;
// and which variable set here does.
template <typename Scans>
std::string WhoLoadsThem(const Scans& scans, const CopyLoaders& loaders) {
  std::vector<std::string> dirs;
  std::vector<std::string> copies;  // the examined copies in them
  for (const auto& scan : scans) {
    if (scan.installed_here || (scan.names.empty() && scan.more == 0)) continue;
    const bool searched =
        std::any_of(loaders.default_dirs.begin(), loaders.default_dirs.end(),
                    [&scan](const std::string& dir) { return platform::SameFile(dir, scan.dir); });
    if (searched) continue;
    dirs.push_back(scan.dir);
    for (const std::string& name : scan.names) {
      // cppcheck-suppress useStlAlgorithm
      copies.push_back(scan.dir + "/" + name);
    }
  }
  if (dirs.empty()) return std::string();
  std::string text = "those in " + Join(dirs, " and ") + " load only into programs that name " +
                     (dirs.size() == 1 ? "that folder" : "their folder") +
                     ": by a full path or an rpath";
  if (!loaders.variables.empty()) {
    const std::string name = loaders.variables.front().name;
    text += ", or in " + name.substr(0, name.find('_') + 1) + "* variables";
  }
  // What the environment this doctor runs in sets: environment says more.
  std::vector<std::string> here;
  for (const platform::LoaderVariable& variable : loaders.variables) {
    const auto set = loaders.set.find(variable.name);
    if (set == loaders.set.end()) continue;
    for (const std::string& entry : LoaderEntries(set->second, variable.separators)) {
      const std::vector<std::string>& candidates = variable.files ? copies : dirs;
      const auto named = std::find_if(
          candidates.begin(), candidates.end(),
          [&entry](const std::string& candidate) { return platform::SameFile(entry, candidate); });
      if (named != candidates.end()) {
        here.push_back(std::string(variable.name) + " names " + entry);
        break;
      }
    }
  }
  if (!here.empty()) text += " (here " + Join(here, ", ") + ": see environment)";
  return text;
}

}  // namespace

DoctorCheck CheckFiles(const DriverLayout& layout, const InstalledCheck& installed,
                       const std::string& program, const SignatureRead* signature) {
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
  } else if ((installed.state == InstalledDrivers::kSame && !installed.intact) ||
             ((installed.state == InstalledDrivers::kOlder ||
               installed.state == InstalledDrivers::kNewer) &&
              !installed.problems.empty())) {
    // The bundled version not intact, or another version that cannot load
    // here: what status says.
    check = Make("files", CheckStatus::kFail, InstalledProblem(installed, bundled));
    check.hint = {ForceInstall(program)};
  } else {
    check = Make("files", CheckStatus::kOk, "drivers present");
  }
  Json signature_details = nullptr;
  if (signature != nullptr) {
    if (const auto facts = JudgeSignature(*signature, signature_details)) {
      // Another version in place that FTDI did not sign: the bundled file is
      // what this app carries, and a failure already gives the install.
      if (check.status == CheckStatus::kOk && !facts->ftdi &&
          installed.state != InstalledDrivers::kSame) {
        check = Make("files", CheckStatus::kWarn,
                     "drivers present; " + signature->library +
                         " is not signed by FTDI; signature: " + facts->text);
        check.hint = {ForceInstall(program)};
      } else {
        check.summary += "; signature of " + signature->library + ": " + facts->text;
      }
    }
  }
  check.details = {{"present", present},
                   {"intact", installed.state == InstalledDrivers::kSame ? Json(installed.intact)
                                                                         : Json(nullptr)},
                   {"problems", installed.problems},
                   {"paths", std::move(paths)},
                   {"signature", std::move(signature_details)}};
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
      // A newer version whose header shows it cannot load here is not kept:
      // files says why.
      const bool kept = installed.state != InstalledDrivers::kNewer || installed.problems.empty();
      check = Make("link", CheckStatus::kOk,
                   link_name + " -> " + text + ": " + version + ", newer than the bundled " +
                       bundled + (kept ? ", is kept" : ""));
      if (kept) check.hint = NewerKept(version, bundled, program);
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

namespace {

// ---- permissions: the facts, gathered with lstat and changing nothing ----

// What lstat (and the ACL) shows of a directory the install writes in or
// below.
struct DirectoryFacts {
  std::string path;
  bool exists = false;
  PathKind kind = PathKind::kNothing;
  std::string target;  // for a link
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  bool acl = false;  // an ACL that may grant more than the mode bits show
  std::string acl_error;
};

// What lstat shows at an installed file's name; a link is not followed.
struct FileFacts {
  std::string path;
  PathKind kind = PathKind::kNothing;
  std::string target;  // for a link
  uid_t uid = 0;
  mode_t mode = 0;
};

struct PermissionFacts {
  DirectoryFacts prefix;
  std::array<DirectoryFacts, 2> directories;  // lib, include
  std::vector<FileFacts> files;               // those that exist
  bool homebrew = false;
};

DirectoryFacts GatherDirectory(const std::string& path) {
  DirectoryFacts facts;
  facts.path = path;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return facts;
  const PathState state = ExaminePath(path);
  facts.exists = true;
  facts.kind = S_ISDIR(st.st_mode) ? PathKind::kDirectory : state.kind;
  if (state.kind == PathKind::kLink) facts.target = state.target;
  facts.uid = st.st_uid;
  facts.gid = st.st_gid;
  facts.mode = st.st_mode;
  if (S_ISDIR(st.st_mode)) facts.acl = platform::AclMayGrantMore(path, &facts.acl_error);
  return facts;
}

PermissionFacts GatherPermissionFacts(const DriverLayout& layout) {
  PermissionFacts facts;
  facts.prefix = GatherDirectory(layout.prefix_dir);
  facts.directories = {GatherDirectory(layout.library_dir), GatherDirectory(layout.include_dir)};
  for (const std::string* path :
       {&layout.versioned_library, &layout.header, &layout.types_header}) {
    struct stat st {};
    if (lstat(path->c_str(), &st) != 0) continue;
    FileFacts file;
    file.path = *path;
    file.kind = ExaminePath(*path).kind;
    file.uid = st.st_uid;
    file.mode = st.st_mode;
    if (S_ISLNK(st.st_mode)) {
      file.kind = PathKind::kLink;
      file.target = platform::ReadLinkText(*path).value_or(std::string());
    } else if (S_ISREG(st.st_mode)) {
      file.kind = PathKind::kFile;
    } else if (S_ISDIR(st.st_mode)) {
      file.kind = PathKind::kDirectory;
    }
    facts.files.push_back(std::move(file));
  }
  facts.homebrew = HomebrewLayout(layout);
  return facts;
}

// ---- permissions: a rule per finding ----

enum class FindingKind {
  kRefused,       // the install would refuse: only a future install meets it
  kNotInstalled,  // an installed file that is a link or no regular file
  kUnreadable,    // an installed file other users cannot read
  kHomebrew,      // a folder Homebrew gave a user
  kWritable,      // a folder users other than root can change
};

struct Finding {
  FindingKind kind;
  std::string text;
  std::vector<std::string> fix;
};

std::string Owned(const DirectoryFacts& dir) {
  return "owner " + UserName(dir.uid) + ", group " + GroupName(dir.gid) + ", mode " +
         Octal(dir.mode) + (dir.acl ? ", an ACL that may grant more" : "") +
         (dir.acl_error.empty() ? "" : " (" + dir.acl_error + ")");
}

// The paste that leaves `dir` to root alone: owner, group and others' write,
// and the ACL where there is one. Each step only takes rights away.
std::string RootAloneFix(const DirectoryFacts& dir) {
  const std::string quoted = ShellQuote(dir.path);
  std::string fix;
  if (dir.uid != 0) fix = "sudo chown root " + quoted + " && ";
  if (dir.acl) fix += "sudo " + std::string(platform::RemoveAclCommand()) + " " + quoted + " && ";
  return fix + "sudo chmod go-w " + quoted;
}

// The install refuses a prefix that is not a real directory only root can
// change: its owner, any group write and an ACL count, as in PrefixProblem.
std::optional<Finding> PrefixRule(const DirectoryFacts& prefix) {
  if (!prefix.exists) return std::nullopt;
  if (prefix.kind != PathKind::kDirectory) {
    return Finding{FindingKind::kRefused, prefix.path + " is not a real directory", {}};
  }
  if (prefix.uid == 0 && (prefix.mode & (S_IWGRP | S_IWOTH)) == 0 && !prefix.acl) {
    return std::nullopt;
  }
  return Finding{FindingKind::kRefused,
                 prefix.path + " is not a directory only root can change (" + Owned(prefix) + ")",
                 {RootAloneFix(prefix)}};
}

// lib or include that exist must be real directories: a link would carry
// root's writes elsewhere. Only the link goes (rm without -r never follows
// it), and only where the prefix is root's alone: otherwise another user
// could swap the name before the paste.
std::optional<Finding> RealDirectoryRule(const DirectoryFacts& dir, bool prefix_roots_alone) {
  if (!dir.exists || dir.kind == PathKind::kDirectory) return std::nullopt;
  if (dir.kind != PathKind::kLink) {
    return Finding{
        FindingKind::kRefused,
        dir.path + " is not a real directory",
        {"# the install writes only into a real directory: move " + dir.path + " aside first"}};
  }
  Finding finding{FindingKind::kRefused,
                  dir.path + " is a link (to " + dir.target + "), not a real directory",
                  {}};
  if (prefix_roots_alone) {
    finding.fix = {"# the install writes only into a real directory; " + dir.path +
                       " is a link to " + dir.target + ", whose files stay where they are:",
                   "sudo rm " + ShellQuote(dir.path) + " && sudo mkdir " + ShellQuote(dir.path)};
  } else {
    finding.fix = {"# the install writes only into a real directory: move " + dir.path +
                   " aside first"};
  }
  return finding;
}

// lib or include that users other than root can change: its owner, a group
// other than root's own (gid 0: root, or wheel on macOS), others, or an ACL.
// Where Homebrew lives in the prefix, a folder owned by a user is its
// layout: taking it back would break Homebrew. The fix runs on the folder's
// name, so it is given only where the prefix is root's alone: otherwise
// another user could turn that name into a link before the paste.
std::optional<Finding> WritableRule(const DirectoryFacts& dir, const PermissionFacts& facts,
                                    bool prefix_roots_alone) {
  if (dir.kind != PathKind::kDirectory) return std::nullopt;
  const bool writable = (dir.uid != 0 && (dir.mode & S_IWUSR) != 0) ||
                        (dir.gid != 0 && (dir.mode & S_IWGRP) != 0) || (dir.mode & S_IWOTH) != 0 ||
                        dir.acl;
  if (!writable) return std::nullopt;
  if (dir.uid != 0 && facts.homebrew) {
    return Finding{FindingKind::kHomebrew,
                   dir.path + " belongs to " + UserName(dir.uid) + ", as Homebrew lays out " +
                       facts.prefix.path + ": any program running as " + UserName(dir.uid) +
                       " can replace the driver there",
                   {}};
  }
  Finding finding{FindingKind::kWritable, dir.path + " (" + Owned(dir) + ")", {}};
  if (prefix_roots_alone) {
    finding.fix = {RootAloneFix(dir)};
  } else {
    finding.fix = {"# once " + facts.prefix.path +
                   " is root's alone, the doctor gives the fix for " + dir.path};
  }
  return finding;
}

// An installed file is judged by what is at its name, never by what a link
// there leads to: in a directory another user can write, a link to a
// root-only file would have root's hint widen that file's mode, and the
// doctor run as root would tell its owner and mode. A directory at a file's
// name is files's finding, with its own fix.
std::optional<Finding> InstalledFileRule(const FileFacts& file) {
  if (file.kind == PathKind::kLink) {
    return Finding{
        FindingKind::kNotInstalled, file.path + " is a link, not the installed file", {}};
  }
  if (file.kind == PathKind::kDirectory) return std::nullopt;
  if (file.kind != PathKind::kFile) {
    return Finding{FindingKind::kNotInstalled,
                   file.path + " is a " + PathKindName(file.kind) + ", not the installed file",
                   {}};
  }
  if ((file.mode & S_IROTH) == 0) return Finding{FindingKind::kUnreadable, file.path, {}};
  return std::nullopt;
}

std::vector<Finding> PermissionFindings(const PermissionFacts& facts) {
  std::vector<Finding> findings;
  const auto add = [&findings](std::optional<Finding> finding) {
    if (finding) findings.push_back(std::move(*finding));
  };
  add(PrefixRule(facts.prefix));
  const bool prefix_roots_alone =
      facts.prefix.exists && facts.prefix.kind == PathKind::kDirectory && !PrefixRule(facts.prefix);
  for (const DirectoryFacts& dir : facts.directories)
    add(RealDirectoryRule(dir, prefix_roots_alone));
  for (const DirectoryFacts& dir : facts.directories) {
    add(WritableRule(dir, facts, prefix_roots_alone));
  }
  for (const FileFacts& file : facts.files) add(InstalledFileRule(file));
  return findings;
}

// ---- permissions: the wording ----

std::vector<std::string> Texts(const std::vector<Finding>& findings, FindingKind kind) {
  std::vector<std::string> texts;
  for (const Finding& finding : findings) {
    if (finding.kind == kind) texts.push_back(finding.text);
  }
  return texts;
}

Json DirectoryDetails(const DirectoryFacts& dir, bool prefix) {
  Json details = {{"path", dir.path}, {"exists", dir.exists}};
  if (!dir.exists) return details;
  if (dir.kind != PathKind::kDirectory) {
    details["kind"] =
        prefix ? (dir.kind == PathKind::kLink ? "link" : "other") : PathKindName(dir.kind);
    if (!prefix) {
      details["target"] = dir.kind == PathKind::kLink ? Json(dir.target) : Json(nullptr);
      return details;
    }
  } else {
    details["kind"] = "directory";
  }
  details["owner"] = UserName(dir.uid);
  details["group"] = GroupName(dir.gid);
  details["mode"] = Octal(dir.mode);
  details["acl"] = dir.acl;
  return details;
}

}  // namespace

DoctorCheck CheckPermissions(const DriverLayout& layout, const std::string& program,
                             const InstalledCheck* installed, bool drivers_work) {
  const PermissionFacts facts = GatherPermissionFacts(layout);
  std::vector<Finding> findings = PermissionFindings(facts);
  // What files reports already is not a second problem here.
  if (installed != nullptr) {
    std::erase_if(findings, [installed](const Finding& finding) {
      return finding.kind == FindingKind::kNotInstalled &&
             std::find(installed->problems.begin(), installed->problems.end(), finding.text) !=
                 installed->problems.end();
    });
  }
  const std::vector<std::string> refused = Texts(findings, FindingKind::kRefused);
  const std::vector<std::string> not_installed = Texts(findings, FindingKind::kNotInstalled);
  const std::vector<std::string> unreadable = Texts(findings, FindingKind::kUnreadable);
  const std::vector<std::string> homebrew = Texts(findings, FindingKind::kHomebrew);
  const std::vector<std::string> writable = Texts(findings, FindingKind::kWritable);

  std::vector<std::string> problems;
  if (!refused.empty()) problems.push_back("the install refuses: " + Join(refused, "; "));
  problems.insert(problems.end(), not_installed.begin(), not_installed.end());
  if (!unreadable.empty()) {
    problems.push_back("not readable by other users: " + Join(unreadable, ", "));
  }
  problems.insert(problems.end(), homebrew.begin(), homebrew.end());
  if (!writable.empty()) {
    problems.push_back("writable by users other than root, who could replace the driver: " +
                       Join(writable, "; "));
  }
  std::vector<std::string> hint;
  for (const Finding& finding : findings) {
    hint.insert(hint.end(), finding.fix.begin(), finding.fix.end());
  }
  // The install puts fresh copies in place by rename, with fixed modes;
  // nothing is ever changed through the names that are there now.
  if (!not_installed.empty() || !unreadable.empty()) hint.push_back(ForceInstall(program));

  // D2XX fails today for what it cannot read; what only the next install
  // meets fails only when the drivers in place do not work.
  CheckStatus status = CheckStatus::kOk;
  if (!not_installed.empty() || !unreadable.empty() || (!refused.empty() && !drivers_work)) {
    status = CheckStatus::kFail;
  } else if (!problems.empty()) {
    status = CheckStatus::kWarn;
  }
  DoctorCheck check =
      status == CheckStatus::kOk
          ? Make("permissions", status,
                 "only root can change " + layout.library_dir + " and " + layout.include_dir)
          : Make("permissions", status, Join(problems, "; "));
  check.hint = std::move(hint);

  Json directories = Json::array();
  for (const DirectoryFacts& dir : facts.directories) {
    Json details = DirectoryDetails(dir, false);
    if (dir.kind == PathKind::kDirectory) {
      details["writable_by_non_root"] = WritableRule(dir, PermissionFacts{}, false).has_value();
    }
    directories.push_back(std::move(details));
  }
  Json prefix = DirectoryDetails(facts.prefix, true);
  if (facts.prefix.exists) prefix["only_root_can_change"] = !PrefixRule(facts.prefix).has_value();
  Json files = Json::array();
  for (const FileFacts& file : facts.files) {
    if (file.kind == PathKind::kDirectory) continue;
    if (file.kind == PathKind::kLink) {
      files.push_back({{"path", file.path}, {"kind", "link"}, {"target", file.target}});
    } else if (file.kind != PathKind::kFile) {
      files.push_back({{"path", file.path}, {"kind", PathKindName(file.kind)}});
    } else {
      files.push_back({{"path", file.path},
                       {"kind", "file"},
                       {"owner", UserName(file.uid)},
                       {"mode", Octal(file.mode)},
                       {"readable_by_others", (file.mode & S_IROTH) != 0}});
    }
  }
  check.details = {{"prefix", std::move(prefix)},
                   {"directories", std::move(directories)},
                   {"files", std::move(files)}};
  return check;
}

DoctorCheck CheckOtherCopies(const DriverLayout& layout, const std::vector<std::string>& dirs,
                             const PayloadDigests& digests, bool homebrew,
                             const std::string& program, const QueryRunner& runner,
                             const InstalledCheck* installed, const CopyLoaders& loaders) {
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
      std::string path = dir;
      path += '/';
      path += name;
      paths.push_back(std::move(path));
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
      // A link without a version of its own has its target's.
      std::string version = CopyVersion(name);
      if (version.empty() && state.kind == PathKind::kLink)
        version = CopyVersion(BaseName(state.target));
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
          name == layout.library_name_prefix + version + layout.library_name_suffix && order &&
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
       {std::tuple{&layout.header, &digests.header, digests_read.data()},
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
    const std::string who = WhoLoadsThem(scans, loaders);
    if (!who.empty()) problems.push_back(who);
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
