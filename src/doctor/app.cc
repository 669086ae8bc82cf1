#include "app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/path.h"
#include "core/quoting.h"
#include "hints.h"
#include "platform/bundle.h"
#include "platform/directory.h"
#include "platform/plist.h"

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char kLibraryPrefix[] = "libftd2xx";
constexpr const char kDisableLibraryValidation[] =
    "com.apple.security.cs.disable-library-validation";
constexpr const char kAppSandbox[] = "com.apple.security.app-sandbox";
constexpr const char kDeviceUsb[] = "com.apple.security.device.usb";
// The entitlements the checks read; AnalyzeAppHere keeps only these.
constexpr const char* kReadEntitlements[] = {kDisableLibraryValidation, kAppSandbox, kDeviceUsb};
// FTDI's libraries that load D2XX themselves. Case matters: the unrelated
// open-source libmpsse is built on libftdi, not D2XX.
constexpr const char* kCompanionPrefixes[] = {"libft4222", "libMPSSE", kLibraryPrefix};
// @rpath candidates tried for one companion, whatever the program holds.
constexpr size_t kMaxCandidates = 32;

bool IsLibftd2xx(std::string_view name) { return BaseName(name).starts_with(kLibraryPrefix); }

bool IsCompanionName(std::string_view name) {
  const std::string_view base = BaseName(name);
  return std::any_of(std::begin(kCompanionPrefixes), std::end(kCompanionPrefixes),
                     [base](const char* prefix) { return base.starts_with(prefix); });
}

// The entitlements' top-level dictionary; nullopt when the slice has none
// or they cannot be parsed (`error` then says why, or is empty).
std::optional<std::map<std::string, platform::PlistValue>> EntitlementsOf(const MachOSlice& slice,
                                                                          std::string& error) {
  if (!slice.entitlements) return std::nullopt;
  return platform::ParseXmlPlistDict(*slice.entitlements, error);
}

// Whether the slice's entitlements set `key` to true.
bool Entitled(const MachOSlice& slice, const char* key) {
  std::string error;
  const auto entries = EntitlementsOf(slice, error);
  if (!entries) return false;
  const auto entry = entries->find(key);
  return entry != entries->end() && entry->second.type == "true";
}

// Entitlements as AnalyzeAppHere keeps them: those the checks read that are
// set to true; "" (which parses as nothing) for entitlements that cannot be
// parsed.
std::string KeptEntitlements(const MachOSlice& slice) {
  std::string error;
  if (!EntitlementsOf(slice, error)) return {};
  std::string kept = "<plist version=\"1.0\"><dict>";
  for (const char* key : kReadEntitlements) {
    if (Entitled(slice, key)) kept += std::string("<key>") + key + "</key><true/>";
  }
  return kept + "</dict></plist>";
}

int Severity(CheckStatus status) {
  switch (status) {
    case CheckStatus::kFail:
      return 3;
    case CheckStatus::kWarn:
      return 2;
    case CheckStatus::kOk:
      return 1;
    case CheckStatus::kSkip:
      break;
  }
  return 0;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::vector<std::string> Architectures(const MachOImage& image) {
  std::vector<std::string> names;
  // cppcheck-suppress useStlAlgorithm
  for (const MachOSlice& slice : image.slices) names.push_back(slice.architecture);
  return names;
}

// The slices that matter: those the library can serve, or every one when
// none can (app-architecture reports that).
std::vector<const MachOSlice*> SlicesToJudge(const AppAnalysis& app, const BinaryHeader& library) {
  std::vector<const MachOSlice*> matching;
  std::vector<const MachOSlice*> all;
  for (const MachOSlice& slice : app.image.slices) {
    all.push_back(&slice);
    if (Contains(library.architectures, slice.architecture)) matching.push_back(&slice);
  }
  return matching.empty() ? all : matching;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// @loader_path (the folder of `loader`, the image whose load command or
// LC_RPATH it is) and @executable_path (the program's folder) at the start
// of `path`.
std::string ExpandLoaderPaths(const std::string& path, const std::string& loader,
                              const std::string& executable) {
  const std::pair<std::string, const std::string*> prefixes[] = {{"@loader_path", &loader},
                                                                 {"@executable_path", &executable}};
  for (const auto& [prefix, image] : prefixes) {
    // cppcheck-suppress useStlAlgorithm
    if (path == prefix || path.starts_with(prefix + "/")) {
      const std::string_view dir = ParentPath(*image);
      return std::string(dir.empty() ? "." : dir) + path.substr(prefix.size());
    }
  }
  return path;
}

// One LC_RPATH and the image that holds it, whose folder @loader_path means.
struct Rpath {
  std::string path;
  std::string owner;
};

std::vector<Rpath> RpathsOf(const MachOSlice& slice, const std::string& owner) {
  std::vector<Rpath> rpaths;
  // cppcheck-suppress useStlAlgorithm
  for (const std::string& rpath : slice.rpaths) rpaths.push_back({rpath, owner});
  return rpaths;
}

// The image that names libftd2xx: the program itself, or a companion it
// loads.
struct Loader {
  std::string label;       // "" for the program, else the companion's name
  std::string path;        // its file; @loader_path is its folder
  std::string executable;  // the program's file; @executable_path is its folder
  // Where @rpath/ leads: its own LC_RPATHs, then those of the program.
  std::vector<Rpath> rpaths;
  bool hardened = false;  // the process's hardened runtime, from the program's flags
};

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

Json Nullable(const std::optional<uint32_t>& version) {
  return version ? Json(MachOVersionString(*version)) : Json(nullptr);
}

// One slice's verdict for a check.
struct SliceResult {
  CheckStatus status = CheckStatus::kOk;
  std::string summary;
  std::string hint;
  Json details = Json::object();
};

// The worst of the slices' results as one check: the summary of each slice
// with that status, prefixed by its architecture when there are several.
DoctorCheck Combine(const char* id, const std::vector<const MachOSlice*>& slices,
                    const std::vector<SliceResult>& results, Json details) {
  CheckStatus worst = CheckStatus::kSkip;
  for (const SliceResult& result : results) {
    if (Severity(result.status) > Severity(worst)) worst = result.status;
  }
  std::vector<std::string> summaries;
  std::vector<std::string> hints;
  Json per_slice = Json::array();
  for (size_t i = 0; i < results.size(); ++i) {
    per_slice.push_back(results[i].details);
    if (results[i].status != worst) continue;
    const std::string summary = results.size() > 1
                                    ? slices[i]->architecture + ": " + results[i].summary
                                    : results[i].summary;
    if (!Contains(summaries, summary)) summaries.push_back(summary);
    if (!results[i].hint.empty() && !Contains(hints, results[i].hint)) {
      hints.push_back(results[i].hint);
    }
  }
  // Slices that agree read as one.
  bool same = results.size() > 1;
  for (const SliceResult& result : results) same = same && result.summary == results[0].summary;
  DoctorCheck check = Make(id, worst, same ? results[0].summary : Join(summaries, "; "));
  // One hint line per line of text.
  for (const std::string& hint : hints) {
    size_t start = 0;
    for (size_t end = hint.find('\n'); end != std::string::npos; end = hint.find('\n', start)) {
      check.hint.push_back(hint.substr(start, end - start));
      start = end + 1;
    }
    check.hint.push_back(hint.substr(start));
  }
  details["slices"] = std::move(per_slice);
  check.details = std::move(details);
  return check;
}

Json Common(const AppAnalysis& app) {
  return {{"program", app.path}, {"executable", app.executable}};
}

// Checks that cannot run: the program was not read, or has no slices.
std::optional<DoctorCheck> Unreadable(const char* id, const AppAnalysis& app) {
  if (app.problem.empty() && app.image.problem.empty() && !app.image.slices.empty()) {
    return std::nullopt;
  }
  DoctorCheck check = Make(id, CheckStatus::kSkip, "the program could not be read");
  check.details = Common(app);
  return check;
}

// ---- app-library-reference, one slice ----------------------------------------
//
// Three steps: the facts (what the slice names and what is on disk where
// dyld would look), the rules (the first that holds is the finding), and the
// wording of each finding.

// How the first libftd2xx a slice links is named.
enum class NameKind {
  kNone,            // the slice links no libftd2xx
  kRpath,           // @rpath/…
  kLoaderRelative,  // @loader_path/… or @executable_path/…
  kAbsolute,        // /…
  kRelative,        // a path relative to the working directory
  kBare,            // a name alone, which dyld looks for in its fallback folder
};

// What one slice says about libftd2xx, and what is on disk where dyld would
// look for it.
struct ReferenceFacts {
  std::vector<MachOLibraryLoad> loads;  // every libftd2xx the slice links
  NameKind kind = NameKind::kNone;
  MachOLibraryLoad load;        // the first of `loads`
  bool hardened = false;        // the process's hardened runtime, from the program's flags
  std::optional<uint32_t> sdk;  // of the image that names it
  bool has_rpaths = false;
  // @rpath: each candidate in LC_RPATH order up to the first file, and the
  // LC_RPATH that led to it.
  std::vector<std::string> tried;
  std::string rpath;
  // Where dyld loads from (a path it tries as it stands), and what is there.
  std::optional<std::string> resolves_to;
  bool is_file = false;         // resolves_to or fallback is a regular file
  bool installed = false;       // resolves_to is the installed link or library itself
  bool installed_name = false;  // resolves_to names the installed link or library
  // A bare name: the file in the fallback folder.
  std::string fallback;
};

// `slice` is the loader's own slice: the program's, or a companion's.
ReferenceFacts GatherReference(const MachOSlice& slice, const Loader& loader,
                               const DriverLayout& layout) {
  ReferenceFacts facts;
  std::copy_if(slice.libraries.begin(), slice.libraries.end(), std::back_inserter(facts.loads),
               [](const MachOLibraryLoad& load) { return IsLibftd2xx(load.name); });
  facts.hardened = loader.hardened;
  facts.sdk = slice.sdk;
  facts.has_rpaths = !loader.rpaths.empty();
  if (facts.loads.empty()) return facts;
  facts.load = facts.loads.front();
  const std::string& name = facts.load.name;
  const auto resolve = [&](const std::string& path) {
    facts.resolves_to = path;
    facts.is_file = IsFile(path);
    facts.installed = facts.is_file && (platform::SameFile(path, layout.library_link) ||
                                        platform::SameFile(path, layout.versioned_library));
    facts.installed_name = NormalPath(path) == NormalPath(layout.library_link) ||
                           NormalPath(path) == NormalPath(layout.versioned_library);
  };
  if (name.starts_with("@rpath/")) {
    facts.kind = NameKind::kRpath;
    const std::string rest = name.substr(std::string("@rpath").size());
    for (const Rpath& rpath : loader.rpaths) {
      const std::string candidate =
          NormalPath(ExpandLoaderPaths(rpath.path, rpath.owner, loader.executable) + rest);
      facts.tried.push_back(candidate);
      if (IsFile(candidate)) {
        facts.rpath = rpath.path;
        resolve(candidate);
        break;
      }
    }
  } else if (name.starts_with("@loader_path/") || name.starts_with("@executable_path/")) {
    facts.kind = NameKind::kLoaderRelative;
    resolve(NormalPath(ExpandLoaderPaths(name, loader.path, loader.executable)));
  } else if (name.starts_with('/')) {
    facts.kind = NameKind::kAbsolute;
    resolve(name);
  } else if (name.find('/') != std::string::npos) {
    facts.kind = NameKind::kRelative;
  } else {
    facts.kind = NameKind::kBare;
    facts.fallback = layout.library_dir + "/" + name;
    facts.is_file = IsFile(facts.fallback);
  }
  return facts;
}

// What a slice's reference to libftd2xx comes to.
enum class ReferenceFinding {
  kNotLinked,          // maybe opened at run time, which no header shows
  kInstalledLibrary,   // the path is the installed library
  kOtherCopy,          // the path is a file, not the installed library
  kNotInstalled,       // the path is the installed library's name, with nothing there
  kNoSuchFile,         // the path names nothing
  kNoRpath,            // @rpath/… in a program without LC_RPATH
  kNoRpathLeadsThere,  // @rpath/…, and no LC_RPATH leads to a file
  kRelativePath,       // a path relative to the working directory
  kBareWithoutSdk,     // a bare name; no SDK version to tell whether dyld falls back
  kBareWithNewSdk,     // a bare name, built with an SDK whose dyld does not fall back
  kBareHardened,       // a bare name in a hardened-runtime program, which gets no fallback
  kBareNoFallback,     // a bare name, with nothing in the fallback folder
  kBareFallback,       // a bare name that dyld finds in the fallback folder
};

// One rule per finding, in order: the first that holds is the slice's.
struct ReferenceRule {
  ReferenceFinding finding;
  CheckStatus status;
  bool (*holds)(const ReferenceFacts&);
};

constexpr ReferenceRule kReferenceRules[] = {
    {ReferenceFinding::kNotLinked, CheckStatus::kWarn,
     [](const ReferenceFacts& f) { return f.kind == NameKind::kNone; }},
    {ReferenceFinding::kNoRpath, CheckStatus::kFail,
     [](const ReferenceFacts& f) { return f.kind == NameKind::kRpath && !f.has_rpaths; }},
    {ReferenceFinding::kNoRpathLeadsThere, CheckStatus::kFail,
     [](const ReferenceFacts& f) { return f.kind == NameKind::kRpath && !f.resolves_to; }},
    {ReferenceFinding::kInstalledLibrary, CheckStatus::kOk,
     [](const ReferenceFacts& f) { return f.resolves_to && f.installed; }},
    {ReferenceFinding::kOtherCopy, CheckStatus::kWarn,
     [](const ReferenceFacts& f) { return f.resolves_to && f.is_file; }},
    // The right name; the files check says how to install.
    {ReferenceFinding::kNotInstalled, CheckStatus::kFail,
     [](const ReferenceFacts& f) { return f.resolves_to && f.installed_name; }},
    {ReferenceFinding::kNoSuchFile, CheckStatus::kFail,
     [](const ReferenceFacts& f) { return f.resolves_to.has_value(); }},
    {ReferenceFinding::kRelativePath, CheckStatus::kWarn,
     [](const ReferenceFacts& f) { return f.kind == NameKind::kRelative; }},
    // dyld falls back to /usr/local/lib only for an image built with an SDK
    // before macOS 14, and not in a restricted process.
    {ReferenceFinding::kBareWithoutSdk, CheckStatus::kWarn,
     [](const ReferenceFacts& f) { return f.kind == NameKind::kBare && !f.sdk; }},
    {ReferenceFinding::kBareWithNewSdk, CheckStatus::kFail,
     [](const ReferenceFacts& f) {
       return f.kind == NameKind::kBare && f.sdk && *f.sdk >= kSdkWithoutFallback;
     }},
    {ReferenceFinding::kBareHardened, CheckStatus::kWarn,
     [](const ReferenceFacts& f) { return f.kind == NameKind::kBare && f.hardened; }},
    {ReferenceFinding::kBareNoFallback, CheckStatus::kFail,
     [](const ReferenceFacts& f) { return f.kind == NameKind::kBare && !f.is_file; }},
    {ReferenceFinding::kBareFallback, CheckStatus::kOk,
     [](const ReferenceFacts& f) { return f.kind == NameKind::kBare; }},
};

const ReferenceRule& ApplyReferenceRules(const ReferenceFacts& facts) {
  const auto* rule = std::find_if(std::begin(kReferenceRules), std::end(kReferenceRules),
                                  [&facts](const ReferenceRule& r) { return r.holds(facts); });
  // Every kind of name has a last rule that always holds.
  return rule != std::end(kReferenceRules) ? *rule : kReferenceRules[0];
}

// The finding in words, as the check's summary.
std::string ReferenceSummary(ReferenceFinding finding, const ReferenceFacts& facts,
                             const Loader& loader, const DriverLayout& layout) {
  const std::string& name = facts.load.name;
  const std::string weak = facts.load.weak ? " (weak)" : "";
  const std::string path = facts.resolves_to.value_or("");
  // How dyld comes to `path`.
  std::string how = "links";
  if (facts.kind == NameKind::kRpath) how = name + " through LC_RPATH " + facts.rpath + " loads";
  if (facts.kind == NameKind::kLoaderRelative) how = name + " is";
  const std::string sdk = facts.sdk ? MachOVersionString(*facts.sdk) : "";
  switch (finding) {
    case ReferenceFinding::kNotLinked:
      return "the program does not link libftd2xx; it may open it at run time (dlopen), which "
             "this check cannot see";
    case ReferenceFinding::kInstalledLibrary:
      return how + " the installed library" + weak;
    case ReferenceFinding::kOtherCopy:
      return how + " " + path + ", not the installed library" + weak;
    case ReferenceFinding::kNotInstalled:
      return how + " " + path + ", which is not installed" + weak;
    case ReferenceFinding::kNoSuchFile:
      return how + " " + path + ", which does not exist" + weak;
    case ReferenceFinding::kNoRpath:
      return name + weak +
             (loader.label.empty() ? ", but the program has no LC_RPATH"
                                   : ", but neither it nor the program has an LC_RPATH");
    case ReferenceFinding::kNoRpathLeadsThere:
      return name + weak + ": no rpath leads to it (tried " + Join(facts.tried, ", ") + ")";
    case ReferenceFinding::kRelativePath:
      return "names " + name + weak + ", a path relative to the working directory";
    case ReferenceFinding::kBareWithoutSdk:
      return "names the bare " + name + weak +
             " and gives no SDK version; with the macOS 14 SDK or later dyld does not look in " +
             layout.library_dir;
    case ReferenceFinding::kBareWithNewSdk:
      return "names the bare " + name + weak + " and was built with the macOS " + sdk +
             " SDK: dyld does not look in " + layout.library_dir + " for it";
    case ReferenceFinding::kBareHardened:
      return "names the bare " + name + weak +
             " in a hardened-runtime program: a restricted process gets no fallback to " +
             layout.library_dir;
    case ReferenceFinding::kBareNoFallback:
      return "names the bare " + name + weak + "; dyld falls back to " + facts.fallback +
             ", which does not exist";
    case ReferenceFinding::kBareFallback:
      return "names the bare " + name + weak + "; built with the macOS " + sdk +
             " SDK, dyld falls back to " + facts.fallback;
  }
  return {};
}

// The commands that fix the finding; "" when there is nothing to do here.
std::string ReferenceHint(ReferenceFinding finding, const ReferenceFacts& facts,
                          const Loader& loader, const DriverLayout& layout) {
  const std::string exe = ShellQuote(loader.path);
  const std::string full = layout.library_link;
  const std::string& name = facts.load.name;
  switch (finding) {
    case ReferenceFinding::kNotLinked:
      return "# a program that opens D2XX itself should give dlopen the full path " + full;
    case ReferenceFinding::kNoRpath:
    case ReferenceFinding::kNoRpathLeadsThere:
      return "install_name_tool -add_rpath " + ShellQuote(layout.library_dir) + " " + exe +
             " && codesign --force --sign - " + exe;
    case ReferenceFinding::kNoSuchFile:
    case ReferenceFinding::kRelativePath:
    case ReferenceFinding::kBareWithoutSdk:
    case ReferenceFinding::kBareWithNewSdk:
    case ReferenceFinding::kBareHardened:
    case ReferenceFinding::kBareNoFallback:
      return "# link with the full path " + full + " (not -lftd2xx), or change the name in " +
             (loader.label.empty() ? std::string("the program") : loader.label) + ":\n" +
             "install_name_tool -change " + ShellQuote(name) + " " + ShellQuote(full) + " " + exe +
             " && codesign --force --sign - " + exe +
             "\n# or use an rpath:\ninstall_name_tool -change " + ShellQuote(name) + " " +
             ShellQuote("@rpath/" + std::string(BaseName(full))) + " -add_rpath " +
             ShellQuote(layout.library_dir) + " " + exe + " && codesign --force --sign - " + exe;
    case ReferenceFinding::kInstalledLibrary:
    case ReferenceFinding::kOtherCopy:
    case ReferenceFinding::kNotInstalled:
    case ReferenceFinding::kBareFallback:
      break;
  }
  return {};
}

// The slice's facts as the check's details.
Json ReferenceDetails(const MachOSlice& slice, const ReferenceFacts& facts) {
  Json names = Json::array();
  for (const MachOLibraryLoad& load : facts.loads) {
    // cppcheck-suppress useStlAlgorithm
    names.push_back({{"name", load.name}, {"weak", load.weak}});
  }
  Json details = {{"architecture", slice.architecture},
                  {"libraries", std::move(names)},
                  {"rpaths", slice.rpaths},
                  {"version_command", slice.version_command},
                  {"sdk", Nullable(slice.sdk)},
                  {"min_os", Nullable(slice.min_os)},
                  {"hardened_runtime", facts.hardened}};
  if (!slice.problem.empty()) details["problem"] = slice.problem;
  if (facts.resolves_to) details["resolves_to"] = *facts.resolves_to;
  if (facts.kind == NameKind::kRpath) details["tried"] = facts.tried;
  if (facts.kind == NameKind::kBare) details["fallback"] = facts.fallback;
  return details;
}

SliceResult JudgeReference(const MachOSlice& slice, const Loader& loader,
                           const DriverLayout& layout) {
  const ReferenceFacts facts = GatherReference(slice, loader, layout);
  const ReferenceRule& rule = ApplyReferenceRules(facts);
  return {.status = rule.status,
          .summary = ReferenceSummary(rule.finding, facts, loader, layout),
          .hint = ReferenceHint(rule.finding, facts, loader, layout),
          .details = ReferenceDetails(slice, facts)};
}

bool Hardened(const MachOSlice& slice) {
  return slice.code_flags && (*slice.code_flags & kCsRuntime) != 0;
}

Loader ProgramLoader(const MachOSlice& slice, const AppAnalysis& app) {
  return {.label = "",
          .path = app.executable,
          .executable = app.executable,
          .rpaths = RpathsOf(slice, app.executable),
          .hardened = Hardened(slice)};
}

// ---- Companions: FTDI's libraries that load D2XX themselves -------------------

std::string CompanionLabel(const AppCompanion& companion) {
  return std::string(BaseName(companion.name));
}

const MachOSlice* SliceFor(const MachOImage& image, const std::string& architecture) {
  const auto found =
      std::find_if(image.slices.begin(), image.slices.end(),
                   [&](const MachOSlice& slice) { return slice.architecture == architecture; });
  return found == image.slices.end() ? nullptr : &*found;
}

bool LinksLibftd2xx(const MachOImage& image) {
  return std::any_of(image.slices.begin(), image.slices.end(), [](const MachOSlice& slice) {
    return std::any_of(slice.libraries.begin(), slice.libraries.end(),
                       [](const MachOLibraryLoad& load) { return IsLibftd2xx(load.name); });
  });
}

// Read, and linking libftd2xx: a companion whose reference the checks judge.
bool LoadsD2xx(const AppCompanion& companion) {
  return companion.problem.empty() && LinksLibftd2xx(companion.image);
}

// The companions that matter for the program's `slice`: those that load
// D2XX, and those of libft4222* or libMPSSE* that could not be read (a
// libftd2xx* that could not be read is the program's own reference, judged
// as such).
std::vector<const AppCompanion*> CompanionsOf(const AppAnalysis& app, const MachOSlice& slice) {
  std::vector<const AppCompanion*> found;
  for (const AppCompanion& companion : app.companions) {
    if (!Contains(companion.architectures, slice.architecture)) continue;
    if (LoadsD2xx(companion) || (!companion.problem.empty() && !IsLibftd2xx(companion.name))) {
      found.push_back(&companion);
    }
  }
  return found;
}

Json CompanionDetails(const AppCompanion& companion) {
  Json details = {{"name", companion.name},
                  {"path", companion.path},
                  {"architectures", Architectures(companion.image)}};
  if (!companion.problem.empty()) details["problem"] = companion.problem;
  return details;
}

// A companion's own reference to libftd2xx, for the program's `slice`.
SliceResult JudgeCompanionReference(const AppCompanion& companion, const MachOSlice& slice,
                                    const AppAnalysis& app, const DriverLayout& layout) {
  const std::string label = CompanionLabel(companion);
  SliceResult result;
  result.details = CompanionDetails(companion);
  if (!companion.problem.empty()) {
    result.status = CheckStatus::kWarn;
    result.summary =
        label + ": " + companion.problem + "; its own reference to libftd2xx was not judged";
    return result;
  }
  const MachOSlice* own = SliceFor(companion.image, slice.architecture);
  if (own == nullptr) {
    result.status = CheckStatus::kSkip;
    result.summary = label + " has no " + slice.architecture + " slice (see app-architecture)";
    return result;
  }
  std::vector<Rpath> rpaths = RpathsOf(*own, companion.path);
  const std::vector<Rpath> program = RpathsOf(slice, app.executable);
  rpaths.insert(rpaths.end(), program.begin(), program.end());
  const Loader loader{.label = label,
                      .path = companion.path,
                      .executable = app.executable,
                      .rpaths = std::move(rpaths),
                      .hardened = Hardened(slice)};
  const ReferenceFacts facts = GatherReference(*own, loader, layout);
  if (facts.kind == NameKind::kNone) {
    result.summary = label + " does not link libftd2xx in its " + slice.architecture + " slice";
    return result;
  }
  const ReferenceRule& rule = ApplyReferenceRules(facts);
  result.status = rule.status;
  result.summary = label + ": " + ReferenceSummary(rule.finding, facts, loader, layout);
  result.hint = ReferenceHint(rule.finding, facts, loader, layout);
  result.details["reference"] = ReferenceDetails(*own, facts);
  return result;
}

// Several findings for one slice as one: the worst, each summary and hint
// of that status once.
SliceResult MergeFindings(const std::vector<SliceResult>& parts, Json details) {
  SliceResult merged;
  merged.status = CheckStatus::kSkip;
  for (const SliceResult& part : parts) {
    if (Severity(part.status) > Severity(merged.status)) merged.status = part.status;
  }
  std::vector<std::string> summaries;
  std::vector<std::string> hints;
  for (const SliceResult& part : parts) {
    if (part.status != merged.status) continue;
    if (!Contains(summaries, part.summary)) summaries.push_back(part.summary);
    if (!part.hint.empty() && !Contains(hints, part.hint)) hints.push_back(part.hint);
  }
  merged.summary = Join(summaries, "; ");
  merged.hint = Join(hints, "\n");
  merged.details = std::move(details);
  return merged;
}

// The program's own reference and each companion's, for one slice. A
// program that reaches D2XX only through companions is not said to open it
// at run time.
SliceResult JudgeReferences(const MachOSlice& slice, const AppAnalysis& app,
                            const DriverLayout& layout) {
  SliceResult own = JudgeReference(slice, ProgramLoader(slice, app), layout);
  const std::vector<const AppCompanion*> companions = CompanionsOf(app, slice);
  if (companions.empty()) return own;
  std::vector<SliceResult> parts;
  if (std::any_of(slice.libraries.begin(), slice.libraries.end(),
                  [](const MachOLibraryLoad& load) { return IsLibftd2xx(load.name); })) {
    parts.push_back(own);
  }
  Json details = std::move(own.details);
  details["companions"] = Json::array();
  for (const AppCompanion* companion : companions) {
    parts.push_back(JudgeCompanionReference(*companion, slice, app, layout));
    details["companions"].push_back(parts.back().details);
  }
  return MergeFindings(parts, std::move(details));
}

// ---- app-library-validation, one slice ---------------------------------------

SliceResult JudgeValidation(const MachOSlice& slice, const AppAnalysis& app) {
  SliceResult result;
  const uint32_t flags = slice.code_flags.value_or(0);
  const bool runtime = (flags & kCsRuntime) != 0;
  const bool require_lv = (flags & kCsRequireLv) != 0;
  const bool exempt = Entitled(slice, kDisableLibraryValidation);
  result.details = {{"architecture", slice.architecture},
                    {"signed", slice.code_signature},
                    {"code_flags", slice.code_flags ? Json(Hex8(flags)) : Json(nullptr)},
                    {"hardened_runtime", runtime},
                    {"library_validation", require_lv},
                    {"entitlements", slice.entitlements.has_value()},
                    {"disable_library_validation", exempt}};
  if (!slice.problem.empty()) result.details["problem"] = slice.problem;
  if (!slice.code_signature) {
    result.summary = "not signed: nothing asks for library validation";
  } else if (!slice.code_flags) {
    result.status = CheckStatus::kWarn;
    result.summary = "signed, but its code directory could not be read" +
                     (slice.problem.empty() ? std::string() : " (" + slice.problem + ")");
  } else if ((runtime || require_lv) && !exempt) {
    result.status = CheckStatus::kFail;
    result.summary = std::string(runtime ? "hardened runtime" : "library validation required") +
                     " without " + kDisableLibraryValidation +
                     ": it refuses FTDI's library (\"different Team IDs\")";
    // The process refuses it whichever of its images loads it.
    std::vector<std::string> through;
    for (const AppCompanion* companion : CompanionsOf(app, slice)) {
      if (LoadsD2xx(*companion)) through.push_back(CompanionLabel(*companion));
    }
    if (!through.empty()) {
      result.summary += "; the same holds for D2XX loaded through " + Join(through, " and ");
    }
    const std::string exe = ShellQuote(app.executable);
    result.hint = std::string("# sign the program with the entitlement ") +
                  kDisableLibraryValidation +
                  " set to true, e.g.:\ncodesign --force --options runtime --entitlements " +
                  "entitlements.plist --sign \"Developer ID Application: …\" " + exe;
  } else if (runtime || require_lv) {
    result.summary = std::string(runtime ? "hardened runtime" : "library validation required") +
                     " with " + kDisableLibraryValidation;
  } else {
    result.summary = "signed without the hardened runtime or library validation";
  }
  return result;
}

// ---- app-sandbox, one slice ----------------------------------------------------

SliceResult JudgeSandbox(const MachOSlice& slice, const AppAnalysis& app) {
  SliceResult result;
  std::string error;
  const auto entitlements = EntitlementsOf(slice, error);
  const bool sandboxed = Entitled(slice, kAppSandbox);
  const bool usb = Entitled(slice, kDeviceUsb);
  result.details = {{"architecture", slice.architecture},
                    {"signed", slice.code_signature},
                    {"entitlements", slice.entitlements.has_value()},
                    {"app_sandbox", sandboxed},
                    {"device_usb", usb}};
  if (!slice.problem.empty()) result.details["problem"] = slice.problem;
  if (!slice.code_signature) {
    result.summary = "not signed: not in the App Sandbox";
  } else if (!slice.entitlements) {
    result.summary = "no entitlements: not in the App Sandbox";
  } else if (!entitlements) {
    result.status = CheckStatus::kWarn;
    result.summary = "its entitlements could not be read" +
                     (error.empty() ? std::string() : " (" + error + ")") +
                     ": whether the App Sandbox lets it open a USB device is not known";
  } else if (sandboxed && !usb) {
    result.status = CheckStatus::kFail;
    result.summary = std::string("in the App Sandbox (") + kAppSandbox + ") without " + kDeviceUsb +
                     ": it cannot open an FTDI device through IOKit (\"IOServiceOpen failed\")";
    const std::string exe = ShellQuote(app.executable);
    const std::string runtime = Hardened(slice) ? "--options runtime " : "";
    result.hint = std::string("# sign the program with the entitlement ") + kDeviceUsb +
                  " set to true, beside " + kAppSandbox + ", e.g.:\ncodesign --force " + runtime +
                  "--entitlements entitlements.plist --sign \"Developer ID Application: …\" " + exe;
  } else if (sandboxed) {
    result.summary = std::string("in the App Sandbox with ") + kDeviceUsb;
  } else {
    result.summary = "not in the App Sandbox";
  }
  return result;
}

// ---- app-architecture, each companion ------------------------------------------

struct Finding {
  CheckStatus status = CheckStatus::kOk;
  std::string summary;
  std::string hint;
};

// A companion that loads D2XX against the slices the program and the library
// share (`shared`, in the program's order); `runs` is the slice the machine
// runs the program as. No finding when nothing is shared, which the
// program's own finding already says.
std::optional<Finding> CompanionArchitecture(const AppCompanion& companion,
                                             const std::vector<std::string>& shared,
                                             const std::string& runs) {
  if (shared.empty()) return std::nullopt;
  const std::string label = CompanionLabel(companion);
  const std::vector<std::string> has = Architectures(companion.image);
  std::vector<std::string> usable;
  std::copy_if(shared.begin(), shared.end(), std::back_inserter(usable),
               [&has](const std::string& arch) { return Contains(has, arch); });
  const std::string have = has.empty() ? "no slice" : Join(has, " + ");
  if (usable.empty()) {
    return Finding{.status = CheckStatus::kFail,
                   .summary = label + " is " + have + ": it has none of the slices (" +
                              Join(shared, " + ") +
                              ") the program and the library share (\"incompatible "
                              "architecture\")",
                   .hint = "# put a " + label + " built for " + Join(shared, " + ") +
                           " in the program's bundle (" + companion.path + ")"};
  }
  if (Contains(shared, runs) && !Contains(usable, runs)) {
    return Finding{.status = CheckStatus::kWarn,
                   .summary = label + " is " + have + ": the program runs as " + runs +
                              " on this machine, and only as " + Join(usable, " or ") +
                              " (Rosetta) can it load D2XX through " + label,
                   .hint = "# in the Finder: Get Info on the program, \"Open using Rosetta\""};
  }
  return Finding{.status = CheckStatus::kOk,
                 .summary = label + " (" + have + ") has " + Join(usable, " and "),
                 .hint = ""};
}

// ---- Finding the companions, in the reading process ---------------------------

// The folder a companion must lie in: X.app for X.app/Contents/MacOS/exe,
// else the executable's own folder.
std::string BundleOf(const std::string& executable) {
  const std::string macos(ParentPath(NormalPath(executable)));
  const std::string contents(ParentPath(macos));
  if (BaseName(macos) == "MacOS" && BaseName(contents) == "Contents") {
    return std::string(ParentPath(contents));
  }
  return macos.empty() ? "." : macos;
}

// `path` with every link resolved; "" when it cannot be.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string text(real);
  free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
  return text;
}

// Where dyld finds `name` for the program's `slice`: the first candidate
// that is a regular file. `tried` gets every candidate looked at.
std::optional<std::string> FindLibrary(const std::string& name, const MachOSlice& slice,
                                       const std::string& executable,
                                       std::vector<std::string>& tried) {
  std::vector<std::string> candidates;
  if (name.starts_with("@rpath/")) {
    const std::string rest = name.substr(std::string("@rpath").size());
    for (const std::string& rpath : slice.rpaths) {
      if (candidates.size() == kMaxCandidates) break;
      candidates.push_back(NormalPath(ExpandLoaderPaths(rpath, executable, executable) + rest));
    }
  } else if (name.starts_with("@loader_path/") || name.starts_with("@executable_path/") ||
             name.starts_with('/')) {
    candidates.push_back(NormalPath(ExpandLoaderPaths(name, executable, executable)));
  }
  for (const std::string& candidate : candidates) {
    tried.push_back(candidate);
    if (IsFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// Follows each libft4222*, libMPSSE* and libftd2xx* library the program's
// slices name to its file, and reads those in the bundle: at most
// kMaxAppCompanions files, each through the bounded reader, never one that
// lies outside the bundle once links are resolved.
void FindCompanions(AppAnalysis& app) {
  const std::string bundle = RealPath(app.bundle);
  std::set<std::string> not_read;
  for (const MachOSlice& slice : app.image.slices) {
    for (const MachOLibraryLoad& load : slice.libraries) {
      // Once the companions are full, a new name is only counted, unlooked for.
      const bool known =
          std::any_of(app.companions.begin(), app.companions.end(),
                      [&load](const AppCompanion& c) { return c.name == load.name; });
      if (!known && app.companions.size() == kMaxAppCompanions) {
        if (!IsLibftd2xx(load.name)) not_read.insert(load.name);
        continue;
      }
      std::vector<std::string> tried;
      const std::optional<std::string> found = FindLibrary(load.name, slice, app.executable, tried);
      const std::string path = found.value_or("");
      const auto same = std::find_if(
          app.companions.begin(), app.companions.end(),
          [&](const AppCompanion& c) { return c.name == load.name && c.path == path; });
      if (same != app.companions.end()) {
        if (!Contains(same->architectures, slice.architecture)) {
          same->architectures.push_back(slice.architecture);
        }
        continue;
      }
      const std::string real = found ? RealPath(*found) : std::string();
      const bool inside = !bundle.empty() && real.starts_with(bundle + "/");
      // A libftd2xx* outside the bundle is the program's own reference to
      // D2XX, which app-library-reference judges as such.
      if (IsLibftd2xx(load.name) && !inside) continue;
      if (app.companions.size() == kMaxAppCompanions) {
        if (!IsLibftd2xx(load.name)) not_read.insert(load.name);
        continue;
      }
      AppCompanion companion{.name = load.name,
                             .architectures = {slice.architecture},
                             .path = path,
                             .problem = "",
                             .image = {}};
      if (!found) {
        companion.problem =
            tried.empty()
                ? "not in the program's bundle (dyld looks for " + load.name + " elsewhere)"
                : "no such file in the program's bundle (tried " + Join(tried, ", ") + ")";
      } else if (!inside) {
        companion.problem =
            "loads from " + path +
            (real.empty() ? std::string(", which cannot be resolved")
                          : (real == path ? std::string() : ", which leads to " + real) +
                                ", outside the program's bundle");
      } else {
        companion.image = ReadMachOImageFile(real);
        if (!companion.image.problem.empty()) {
          companion.problem = "cannot read " + path + ": " + companion.image.problem;
        }
        for (MachOSlice& own : companion.image.slices) {
          std::erase_if(own.libraries,
                        [](const MachOLibraryLoad& l) { return !IsLibftd2xx(l.name); });
          own.entitlements = std::nullopt;
        }
      }
      app.companions.push_back(std::move(companion));
    }
  }
  app.companions_not_read = not_read.size();
}

}  // namespace

AppAnalysis AnalyzeAppHere(const std::string& path) {
  AppAnalysis app;
  app.path = path;
  app.executable = path;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    app.problem = "cannot find " + path;
    return app;
  }
  if (S_ISDIR(st.st_mode)) {
    std::string error;
    const auto executable = platform::BundleExecutablePath(path, error);
    if (!executable) {
      app.problem = error;
      return app;
    }
    app.executable = *executable;
  }
  app.bundle = BundleOf(app.executable);
  app.image = ReadMachOImageFile(app.executable);
  if (!app.image.problem.empty()) app.problem = app.executable + ": " + app.image.problem;
  for (MachOSlice& slice : app.image.slices) {
    std::erase_if(slice.libraries,
                  [](const MachOLibraryLoad& load) { return !IsCompanionName(load.name); });
    if (slice.entitlements) slice.entitlements = KeptEntitlements(slice);
  }
  FindCompanions(app);
  return app;
}

AppAnalysis AnalyzeApp(const std::string& path, const QueryRunner& runner) {
  using Outcome = platform::ChildRun::Outcome;
  if (geteuid() != 0) return AnalyzeAppHere(path);
  AppAnalysis app;
  app.path = path;
  app.executable = path;
  const QueryAnswer answer = AskWithoutRoot(runner, kQueryApp, {path});
  if (answer.outcome != Outcome::kAnswered) {
    app.problem = "running as root, and the program could not be read as " +
                  (answer.as.empty() ? std::string("another user") : answer.as) + ": " +
                  answer.reason;
    return app;
  }
  auto parsed = AppAnalysisFromJson(answer.answer);
  if (!parsed || parsed->path != path) {
    app.problem = "running as root, and the reader gave no answer the doctor understands";
    return app;
  }
  return *parsed;
}

namespace {

nlohmann::json SlicesToJson(const MachOImage& image) {
  nlohmann::json slices = nlohmann::json::array();
  for (const MachOSlice& slice : image.slices) {
    nlohmann::json libraries = nlohmann::json::array();
    for (const MachOLibraryLoad& load : slice.libraries) {
      // cppcheck-suppress useStlAlgorithm
      libraries.push_back({{"name", load.name}, {"weak", load.weak}});
    }
    const auto optional = [](const auto& value) {
      return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    slices.push_back({{"architecture", slice.architecture},
                      {"offset", slice.offset},
                      {"size", slice.size},
                      {"problem", slice.problem},
                      {"libraries", std::move(libraries)},
                      {"rpaths", slice.rpaths},
                      {"version_command", slice.version_command},
                      {"platform", optional(slice.platform)},
                      {"min_os", optional(slice.min_os)},
                      {"sdk", optional(slice.sdk)},
                      {"code_signature", slice.code_signature},
                      {"code_flags", optional(slice.code_flags)},
                      {"entitlements", optional(slice.entitlements)}});
  }
  return slices;
}

// Throws nlohmann::json::exception for a value of the wrong shape.
std::vector<MachOSlice> SlicesFromJson(const nlohmann::json& json) {
  const auto optional_u32 = [](const nlohmann::json& value) -> std::optional<uint32_t> {
    if (value.is_null()) return std::nullopt;
    return value.get<uint32_t>();
  };
  std::vector<MachOSlice> slices;
  for (const auto& entry : json) {
    MachOSlice slice;
    slice.architecture = entry.at("architecture").get<std::string>();
    slice.offset = entry.at("offset").get<uint64_t>();
    slice.size = entry.at("size").get<uint64_t>();
    slice.problem = entry.at("problem").get<std::string>();
    for (const auto& load : entry.at("libraries")) {
      slice.libraries.push_back({load.at("name").get<std::string>(), load.at("weak").get<bool>()});
    }
    slice.rpaths = entry.at("rpaths").get<std::vector<std::string>>();
    slice.version_command = entry.at("version_command").get<std::string>();
    slice.platform = optional_u32(entry.at("platform"));
    slice.min_os = optional_u32(entry.at("min_os"));
    slice.sdk = optional_u32(entry.at("sdk"));
    slice.code_signature = entry.at("code_signature").get<bool>();
    slice.code_flags = optional_u32(entry.at("code_flags"));
    if (!entry.at("entitlements").is_null()) {
      slice.entitlements = entry.at("entitlements").get<std::string>();
    }
    slices.push_back(std::move(slice));
  }
  return slices;
}

}  // namespace

std::string AppAnalysisToJson(const AppAnalysis& app) {
  nlohmann::json companions = nlohmann::json::array();
  for (const AppCompanion& companion : app.companions) {
    // cppcheck-suppress useStlAlgorithm
    companions.push_back({{"name", companion.name},
                          {"architectures", companion.architectures},
                          {"path", companion.path},
                          {"problem", companion.problem},
                          {"universal", companion.image.universal},
                          {"image_problem", companion.image.problem},
                          {"slices", SlicesToJson(companion.image)}});
  }
  const nlohmann::json json = {{"path", app.path},
                               {"executable", app.executable},
                               {"problem", app.problem},
                               {"universal", app.image.universal},
                               {"image_problem", app.image.problem},
                               {"slices", SlicesToJson(app.image)},
                               {"bundle", app.bundle},
                               {"companions", std::move(companions)},
                               {"companions_not_read", app.companions_not_read}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<AppAnalysis> AppAnalysisFromJson(std::string_view json_text) {
  const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    AppAnalysis app;
    app.path = json.at("path").get<std::string>();
    app.executable = json.at("executable").get<std::string>();
    app.problem = json.at("problem").get<std::string>();
    app.image.universal = json.at("universal").get<bool>();
    app.image.problem = json.at("image_problem").get<std::string>();
    app.image.slices = SlicesFromJson(json.at("slices"));
    app.bundle = json.at("bundle").get<std::string>();
    for (const auto& entry : json.at("companions")) {
      AppCompanion companion;
      companion.name = entry.at("name").get<std::string>();
      companion.architectures = entry.at("architectures").get<std::vector<std::string>>();
      companion.path = entry.at("path").get<std::string>();
      companion.problem = entry.at("problem").get<std::string>();
      companion.image.universal = entry.at("universal").get<bool>();
      companion.image.problem = entry.at("image_problem").get<std::string>();
      companion.image.slices = SlicesFromJson(entry.at("slices"));
      app.companions.push_back(std::move(companion));
    }
    app.companions_not_read = json.at("companions_not_read").get<size_t>();
    return app;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

DoctorCheck CheckAppArchitecture(const AppAnalysis& app, const BinaryHeader& library,
                                 const std::string& native) {
  const char* id = "app-architecture";
  Json details = Common(app);
  if (!app.problem.empty() || app.image.slices.empty()) {
    const std::string why = !app.problem.empty() ? app.problem : "no slices";
    DoctorCheck check = Make(id, CheckStatus::kFail, "cannot read the program: " + why);
    details["problem"] = why;
    check.details = std::move(details);
    return check;
  }
  const std::vector<std::string> program = Architectures(app.image);
  details["program_architectures"] = program;
  details["library_architectures"] = library.architectures;
  details["native"] = native;
  if (library.format == BinaryHeader::Format::kUnreadable) {
    DoctorCheck check = Make(id, CheckStatus::kSkip,
                             "no installed library to compare with (" + library.problem + ")");
    check.details = std::move(details);
    return check;
  }
  std::vector<std::string> common;
  std::copy_if(
      program.begin(), program.end(), std::back_inserter(common),
      [&library](const std::string& arch) { return Contains(library.architectures, arch); });
  details["common"] = common;
  const std::string have = Join(program, " + ");
  const std::string library_has = Join(library.architectures, " + ");
  // macOS runs the machine's own slice when there is one; an x86_64 one on
  // Apple silicon only under Rosetta.
  const std::string runs = Contains(program, native) ? native : program.front();
  std::vector<Finding> findings(1);
  Finding& own = findings.front();
  if (common.empty()) {
    own = {.status = CheckStatus::kFail,
           .summary = "the program is " + have + ", the library " + library_has +
                      ": no slice of one matches a slice of the other (\"incompatible "
                      "architecture\")",
           .hint = "# build the program for " + library_has +
                   ", or install a D2XX library that holds " + runs +
                   " (FTDI's releases since 1.4.24 are universal)"};
  } else if (!Contains(common, runs)) {
    own = {.status = CheckStatus::kWarn,
           .summary = "the program runs as " + runs + " on this machine, which the library (" +
                      library_has + ") lacks; only as " + Join(common, " or ") +
                      " (Rosetta) can it load D2XX",
           .hint = "# in the Finder: Get Info on the program, \"Open using Rosetta\""};
  } else {
    own = {.status = CheckStatus::kOk,
           .summary = "the program (" + have + ") runs as " + runs + ", which the library (" +
                      library_has + ") has",
           .hint = ""};
  }
  // Each companion that loads D2XX, once.
  Json companions = Json::array();
  std::vector<std::string> seen;
  for (const AppCompanion& companion : app.companions) {
    if (!LoadsD2xx(companion) || Contains(seen, companion.path)) continue;
    seen.push_back(companion.path);
    companions.push_back(CompanionDetails(companion));
    if (auto finding = CompanionArchitecture(companion, common, runs)) {
      findings.push_back(std::move(*finding));
    }
  }
  if (!companions.empty()) details["companions"] = std::move(companions);
  CheckStatus worst = CheckStatus::kSkip;
  for (const Finding& finding : findings) {
    if (Severity(finding.status) > Severity(worst)) worst = finding.status;
  }
  std::vector<std::string> summaries;
  DoctorCheck check = Make(id, worst, "");
  for (const Finding& finding : findings) {
    if (finding.status != worst) continue;
    summaries.push_back(finding.summary);
    if (!finding.hint.empty() && !Contains(check.hint, finding.hint)) {
      check.hint.push_back(finding.hint);
    }
  }
  check.summary = Join(summaries, "; ");
  check.details = std::move(details);
  return check;
}

DoctorCheck CheckAppLibraryReference(const AppAnalysis& app, const BinaryHeader& library,
                                     const DriverLayout& layout) {
  if (auto skipped = Unreadable("app-library-reference", app)) return *skipped;
  const std::vector<const MachOSlice*> slices = SlicesToJudge(app, library);
  std::vector<SliceResult> results;
  results.reserve(slices.size());
  // cppcheck-suppress useStlAlgorithm
  for (const MachOSlice* slice : slices) results.push_back(JudgeReferences(*slice, app, layout));
  DoctorCheck check = Combine("app-library-reference", slices, results, Common(app));
  if (app.companions_not_read > 0) {
    if (Severity(check.status) < Severity(CheckStatus::kWarn)) check.status = CheckStatus::kWarn;
    check.summary += "; " + std::to_string(app.companions_not_read) +
                     " more of FTDI's libraries were not followed (at most " +
                     std::to_string(kMaxAppCompanions) + " are)";
    check.details["companions_not_read"] = app.companions_not_read;
  }
  return check;
}

DoctorCheck CheckAppLibraryValidation(const AppAnalysis& app, const BinaryHeader& library) {
  if (auto skipped = Unreadable("app-library-validation", app)) return *skipped;
  const std::vector<const MachOSlice*> slices = SlicesToJudge(app, library);
  std::vector<SliceResult> results;
  results.reserve(slices.size());
  // cppcheck-suppress useStlAlgorithm
  for (const MachOSlice* slice : slices) results.push_back(JudgeValidation(*slice, app));
  return Combine("app-library-validation", slices, results, Common(app));
}

DoctorCheck CheckAppSandbox(const AppAnalysis& app, const BinaryHeader& library) {
  if (auto skipped = Unreadable("app-sandbox", app)) return *skipped;
  const std::vector<const MachOSlice*> slices = SlicesToJudge(app, library);
  std::vector<SliceResult> results;
  results.reserve(slices.size());
  // cppcheck-suppress useStlAlgorithm
  for (const MachOSlice* slice : slices) results.push_back(JudgeSandbox(*slice, app));
  return Combine("app-sandbox", slices, results, Common(app));
}

}  // namespace kravo
