#include "app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/path.h"
#include "core/quoting.h"
#include "hints.h"
#include "platform/bundle.h"
#include "platform/plist.h"

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char kLibraryPrefix[] = "libftd2xx";
constexpr const char kDisableLibraryValidation[] =
    "com.apple.security.cs.disable-library-validation";

// Entitlements as AnalyzeAppHere keeps them: the exemption, or nothing.
std::string KeptEntitlements(bool exempt) {
  if (!exempt) return "<plist version=\"1.0\"><dict/></plist>";
  return std::string("<plist version=\"1.0\"><dict><key>") + kDisableLibraryValidation +
         "</key><true/></dict></plist>";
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

// The same file, by device and inode, following links.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// @loader_path and @executable_path at the start of `path`, for the main
// executable, whose loader is itself.
std::string ExpandLoaderPaths(const std::string& path, const std::string& executable) {
  for (const std::string prefix : {"@loader_path", "@executable_path"}) {
    // cppcheck-suppress useStlAlgorithm
    if (path == prefix || path.starts_with(prefix + "/")) {
      const std::string_view dir = ParentPath(executable);
      return std::string(dir.empty() ? "." : dir) + path.substr(prefix.size());
    }
  }
  return path;
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

Json Nullable(const std::optional<uint32_t>& version) {
  return version ? Json(MachOVersionString(*version)) : Json(nullptr);
}

// Whether the entitlements grant the exemption from library validation.
bool DisablesLibraryValidation(const MachOSlice& slice) {
  if (!slice.entitlements) return false;
  std::string error;
  const auto entries = platform::ParseXmlPlistDict(*slice.entitlements, error);
  if (!entries) return false;
  const auto entry = entries->find(kDisableLibraryValidation);
  return entry != entries->end() && entry->second.type == "true";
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
  MachOLibraryLoad load;  // the first of `loads`
  bool hardened = false;  // the hardened runtime, from the code directory's flags
  std::optional<uint32_t> sdk;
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

ReferenceFacts GatherReference(const MachOSlice& slice, const AppAnalysis& app,
                               const DriverLayout& layout) {
  ReferenceFacts facts;
  std::copy_if(
      slice.libraries.begin(), slice.libraries.end(), std::back_inserter(facts.loads),
      [](const MachOLibraryLoad& load) { return BaseName(load.name).starts_with(kLibraryPrefix); });
  facts.hardened = slice.code_flags && (*slice.code_flags & kCsRuntime) != 0;
  facts.sdk = slice.sdk;
  facts.has_rpaths = !slice.rpaths.empty();
  if (facts.loads.empty()) return facts;
  facts.load = facts.loads.front();
  const std::string& name = facts.load.name;
  const auto resolve = [&](const std::string& path) {
    facts.resolves_to = path;
    facts.is_file = IsFile(path);
    facts.installed = facts.is_file && (SameFile(path, layout.library_link) ||
                                        SameFile(path, layout.versioned_library));
    facts.installed_name = NormalPath(path) == NormalPath(layout.library_link) ||
                           NormalPath(path) == NormalPath(layout.versioned_library);
  };
  if (name.starts_with("@rpath/")) {
    facts.kind = NameKind::kRpath;
    const std::string rest = name.substr(std::string("@rpath").size());
    for (const std::string& rpath : slice.rpaths) {
      const std::string candidate = NormalPath(ExpandLoaderPaths(rpath, app.executable) + rest);
      facts.tried.push_back(candidate);
      if (IsFile(candidate)) {
        facts.rpath = rpath;
        resolve(candidate);
        break;
      }
    }
  } else if (name.starts_with("@loader_path/") || name.starts_with("@executable_path/")) {
    facts.kind = NameKind::kLoaderRelative;
    resolve(NormalPath(ExpandLoaderPaths(name, app.executable)));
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
                             const DriverLayout& layout) {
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
      return name + weak + ", but the program has no LC_RPATH";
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
                          const AppAnalysis& app, const DriverLayout& layout) {
  const std::string exe = ShellQuote(app.executable);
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
      return "# link with the full path " + full +
             " (not -lftd2xx), or change the name in the program:\n" +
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

SliceResult JudgeReference(const MachOSlice& slice, const AppAnalysis& app,
                           const DriverLayout& layout) {
  const ReferenceFacts facts = GatherReference(slice, app, layout);
  const ReferenceRule& rule = ApplyReferenceRules(facts);
  return {.status = rule.status,
          .summary = ReferenceSummary(rule.finding, facts, layout),
          .hint = ReferenceHint(rule.finding, facts, app, layout),
          .details = ReferenceDetails(slice, facts)};
}

// ---- app-library-validation, one slice ---------------------------------------

SliceResult JudgeValidation(const MachOSlice& slice, const AppAnalysis& app) {
  SliceResult result;
  const uint32_t flags = slice.code_flags.value_or(0);
  const bool runtime = (flags & kCsRuntime) != 0;
  const bool require_lv = (flags & kCsRequireLv) != 0;
  const bool exempt = DisablesLibraryValidation(slice);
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
  app.image = ReadMachOImageFile(app.executable);
  if (!app.image.problem.empty()) app.problem = app.executable + ": " + app.image.problem;
  for (MachOSlice& slice : app.image.slices) {
    std::erase_if(slice.libraries, [](const MachOLibraryLoad& load) {
      return !BaseName(load.name).starts_with(kLibraryPrefix);
    });
    if (slice.entitlements) {
      slice.entitlements = KeptEntitlements(DisablesLibraryValidation(slice));
    }
  }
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

std::string AppAnalysisToJson(const AppAnalysis& app) {
  nlohmann::json slices = nlohmann::json::array();
  for (const MachOSlice& slice : app.image.slices) {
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
  const nlohmann::json json = {{"path", app.path},
                               {"executable", app.executable},
                               {"problem", app.problem},
                               {"universal", app.image.universal},
                               {"image_problem", app.image.problem},
                               {"slices", std::move(slices)}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<AppAnalysis> AppAnalysisFromJson(std::string_view json_text) {
  const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto optional_u32 = [](const nlohmann::json& value) -> std::optional<uint32_t> {
    if (value.is_null()) return std::nullopt;
    return value.get<uint32_t>();
  };
  try {
    AppAnalysis app;
    app.path = json.at("path").get<std::string>();
    app.executable = json.at("executable").get<std::string>();
    app.problem = json.at("problem").get<std::string>();
    app.image.universal = json.at("universal").get<bool>();
    app.image.problem = json.at("image_problem").get<std::string>();
    for (const auto& entry : json.at("slices")) {
      MachOSlice slice;
      slice.architecture = entry.at("architecture").get<std::string>();
      slice.offset = entry.at("offset").get<uint64_t>();
      slice.size = entry.at("size").get<uint64_t>();
      slice.problem = entry.at("problem").get<std::string>();
      for (const auto& load : entry.at("libraries")) {
        slice.libraries.push_back(
            {load.at("name").get<std::string>(), load.at("weak").get<bool>()});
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
      app.image.slices.push_back(std::move(slice));
    }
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
  DoctorCheck check;
  if (common.empty()) {
    check = Make(id, CheckStatus::kFail,
                 "the program is " + have + ", the library " + library_has +
                     ": no slice of one matches a slice of the other (\"incompatible "
                     "architecture\")");
    check.hint = {"# build the program for " + library_has +
                  ", or install a D2XX library that holds " + runs +
                  " (FTDI's releases since 1.4.24 are universal)"};
  } else if (!Contains(common, runs)) {
    check =
        Make(id, CheckStatus::kWarn,
             "the program runs as " + runs + " on this machine, which the library (" + library_has +
                 ") lacks; only as " + Join(common, " or ") + " (Rosetta) can it load D2XX");
    check.hint = {"# in the Finder: Get Info on the program, \"Open using Rosetta\""};
  } else {
    check = Make(id, CheckStatus::kOk,
                 "the program (" + have + ") runs as " + runs + ", which the library (" +
                     library_has + ") has");
  }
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
  for (const MachOSlice* slice : slices) results.push_back(JudgeReference(*slice, app, layout));
  return Combine("app-library-reference", slices, results, Common(app));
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

}  // namespace kravo
