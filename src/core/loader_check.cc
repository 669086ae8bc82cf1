#include "loader_check.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "library_owner.h"
#include "path.h"

namespace kravo {
namespace {

using Find = platform::BareNameFind;
using Outcome = platform::BareNameFind::Outcome;

// `path` with its links resolved, or `path` itself where it cannot be
// (missing). Resolving reads link texts only, never a file's bytes.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kFound:
      return "found";
    case Outcome::kElsewhere:
      return "elsewhere";
    case Outcome::kNotLoaded:
      return "not_loaded";
    case Outcome::kNotFound:
      break;
  }
  return "not_found";
}

}  // namespace

std::string BareNameFindToJson(const Find& find) {
  const nlohmann::json json = {
      {"outcome", OutcomeName(find.outcome)}, {"path", find.path}, {"error", find.error}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Find> BareNameFindFromJson(std::string_view json_text) {
  const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    Find find;
    const std::string outcome = json.at("outcome").get<std::string>();
    bool known = false;
    for (const Outcome each :
         {Outcome::kFound, Outcome::kNotFound, Outcome::kElsewhere, Outcome::kNotLoaded}) {
      if (outcome == OutcomeName(each)) {
        find.outcome = each;
        known = true;
      }
    }
    if (!known) return std::nullopt;
    find.path = json.at("path").get<std::string>();
    find.error = json.at("error").get<std::string>();
    return find;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string ExpectedLibrary(const DriverLayout& layout, const InstalledCheck& installed) {
  if (installed.state == InstalledDrivers::kNewer && InstalledInPlace(installed)) {
    return InstalledLibraryFile(layout);
  }
  return layout.versioned_library;
}

LoaderCheck CheckLoaderFindsLibrary(const DriverLayout& layout, const std::string& expected,
                                    const QueryRunner& runner) {
  using Result = LoaderCheck::Result;
  using ChildOutcome = platform::ChildRun::Outcome;
  LoaderCheck check;
  check.name = std::string(BaseName(layout.library_link));
  check.installed = Resolved(expected);
  Find find;
  if (geteuid() != 0) {
    find = platform::FindByBareName(check.name, true);
  } else {
    const LibraryOwner owner = WhoRunsLibrary(layout.library_link, layout.payload_library_sha256);
    if (owner.missing || !owner.as) {
      check.detail = "not run: " + owner.reason;
      return check;
    }
    const QueryAnswer answer = AskToRunLibrary(owner, runner, kQueryLoader, {check.name});
    check.ran_as = answer.as;
    if (answer.outcome != ChildOutcome::kAnswered) {
      check.detail = answer.as.empty()
                         ? answer.reason
                         : "the check could not run as " + answer.as + ": " + answer.reason;
      return check;
    }
    auto parsed = BareNameFindFromJson(answer.answer);
    if (!parsed) {
      check.detail = answer.as + ": it gave no answer the check understands";
      return check;
    }
    find = std::move(*parsed);
  }
  switch (find.outcome) {
    case Outcome::kNotLoaded:
      check.detail = "the library does not load: " + find.error;
      break;
    case Outcome::kNotFound:
      check.result = Result::kNotFound;
      check.detail = find.error;
      break;
    case Outcome::kElsewhere:
      check.result = Result::kFindsOther;
      break;
    case Outcome::kFound:
      check.found = find.path;
      check.result = find.path == check.installed ? Result::kFinds : Result::kFindsOther;
      break;
  }
  return check;
}

}  // namespace kravo
