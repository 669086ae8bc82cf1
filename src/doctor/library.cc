#include "library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/installed_version.h"
#include "core/probe.h"
#include "hints.h"
#include "platform/quarantine.h"

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kInstalledNotStandinSignedNotice =
    "the installed library is not the bundled stand-in; files says who signed it";

}  // namespace

SignatureRead ReadLibrarySignature(const std::string& library, const QueryRunner& runner) {
  if (geteuid() != 0) return {library, ReadMachOImageFile(library), ""};
  const QueryAnswer answer = AskWithoutRoot(runner, kQuerySignature, {library});
  if (answer.outcome != platform::ChildRun::Outcome::kAnswered) {
    return {library, std::nullopt, answer.reason};
  }
  if (auto image = MachOSignaturesFromJson(answer.answer)) return {library, std::move(*image), ""};
  return {library, std::nullopt, "the reader gave no answer the doctor understands"};
}

std::string LibraryToLoad(const DriverLayout& layout) {
  struct stat st {};
  return lstat(layout.library_link.c_str(), &st) == 0 ? layout.library_link
                                                      : layout.versioned_library;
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
    std::string summary = "library header unreadable (" + header.problem + ")";
    if (read.examined && NotALibrary(header)) {
      // What is at the name. Its size only when read as this user: root
      // tells nothing of a file through a name another user may have made.
      summary = "not a library: " + header.problem;
      struct stat st {};
      if (geteuid() != 0 && stat(library.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        summary += " (" + std::to_string(st.st_size) + (st.st_size == 1 ? " byte)" : " bytes)");
        details["bytes"] = st.st_size;
      }
    }
    DoctorCheck check = Make("architecture", CheckStatus::kFail, std::move(summary));
    check.hint = {ForceInstall(program)};
    check.details = std::move(details);
    return check;
  }
  const std::string what =
      Join(header.architectures, " + ") + " " + FormatName(header.format) + " library";
  const std::string here = "this process " + process + ", the machine " + native;
  const auto has = [&header](const std::string& arch) {
    return std::find(header.architectures.begin(), header.architectures.end(), arch) !=
           header.architectures.end();
  };
  DoctorCheck check;
  if (const std::string cannot = WhyCannotLoadHere(header, process, loader_format);
      !cannot.empty()) {
    check = Make("architecture", CheckStatus::kFail, cannot + "; " + here);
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

DoctorCheck CheckPayload(const DriverLayout& layout, const PayloadOrigin& origin,
                         const QueryRunner& runner, bool signature_told) {
  if (origin.kind == PayloadKind::kFtdi) {
    DoctorCheck check = Make("payload", CheckStatus::kOk, "this app carries FTDI's library");
    check.details = {{"payload", PayloadKindName(origin.kind)},
                     {"installed_library", layout.versioned_library},
                     {"installed_is_standin", nullptr}};
    return check;
  }
  // The library the link names, not whatever is left at the bundled name.
  const std::string library = InstalledLibraryFile(layout);
  const bool installed = InstalledLibraryIsStandin(library, origin, runner);
  std::string summary(kStandinPayloadNotice);
  if (installed) {
    summary += "; " + std::string(kInstalledStandinNotice);
  } else if (struct stat st{}; lstat(library.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Whose it is, files tells from its signature where it could be read.
    summary += "; " + std::string(signature_told ? kInstalledNotStandinSignedNotice
                                                 : kInstalledNotStandinNotice);
  }
  DoctorCheck check = Make("payload", CheckStatus::kWarn, std::move(summary));
  check.details = {{"payload", PayloadKindName(origin.kind)},
                   {"installed_library", library},
                   {"installed_is_standin", installed}};
  return check;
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

}  // namespace kravo
