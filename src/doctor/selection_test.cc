// `doctor CHECK...`: which checks run, and how the ones that were needed are
// marked.
#include "selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hints.h"

namespace kravo {
namespace {

using Ids = std::vector<std::string>;

TEST(CheckSelectionTest, AddsWhatEachCheckNeedsInRunOrder) {
  const struct {
    Ids asked;
    bool app;
    std::optional<Ids> ids;
    const char* error;  // part of it
    LayoutKind kind = LayoutKind::kMacos;
  } cases[] = {
      {{"devices"}, false, Ids{"devices"}, ""},
      {{"load"}, false, Ids{"files", "architecture", "glibc", "load"}, ""},
      {{"d2xx-devices", "files"},
       false,
       Ids{"files", "architecture", "glibc", "load", "devices", "d2xx-devices"},
       ""},
      {{"library-version"},
       false,
       Ids{"files", "link", "architecture", "glibc", "load", "library-version"},
       ""},
      {{"environment", "environment"}, false, Ids{"environment"}, ""},
      {{"app-payload"}, false, Ids{"app-payload"}, ""},
      {{"app-architecture"}, true, Ids{"files", "architecture", "app-architecture"}, ""},
      {{"app-architecture"}, false, std::nullopt, "the check app-architecture needs --app PATH"},
      {{"files", "lod"},
       false,
       std::nullopt,
       "unknown check 'lod'; the checks are: files link architecture glibc load "
       "library-version"},
      // loader is a check of FTDI's Linux layout only.
      {{"loader"},
       false,
       Ids{"files", "link", "architecture", "glibc", "load", "loader"},
       "",
       LayoutKind::kLinux},
      {{"library-version"},
       false,
       Ids{"files", "link", "architecture", "glibc", "load", "library-version"},
       "",
       LayoutKind::kLinux},
      {{"loader"}, false, std::nullopt, "unknown check 'loader'; the checks are: files link"},
      {{"lod"},
       false,
       std::nullopt,
       "the checks are: files link architecture glibc load loader library-version",
       LayoutKind::kLinux},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ResolveChecks(c.asked, c.app, c.kind, error), c.ids) << c.asked.back();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

DoctorCheck Check(const char* id, CheckStatus status, const char* summary,
                  std::vector<std::string> hint = {}) {
  DoctorCheck check = Make(id, status, summary);
  check.hint = std::move(hint);
  return check;
}

TEST(CheckSelectionTest, MarksWhatWasNeededAndKeepsWhatTheInstallWaitsFor) {
  const std::string program = "/p/kravo-drivers";
  const std::vector<DoctorCheck> all = {
      Check("files", CheckStatus::kFail, "missing", {ForceInstall(program)}),
      Check("link", CheckStatus::kOk, "ok"),
      Check("architecture", CheckStatus::kSkip, "not judged"),
      Check("load", CheckStatus::kSkip, "not judged"),
      Check("permissions", CheckStatus::kFail, "/usr/local is group-writable: the install refuses"),
      Check("devices", CheckStatus::kOk, "none"),
      Check("d2xx-devices", CheckStatus::kSkip, "not judged"),
  };
  const auto ids = [](const std::vector<DoctorCheck>& checks) {
    Ids list;
    for (const DoctorCheck& check : checks)
      // cppcheck-suppress useStlAlgorithm
      list.push_back(check.id + ":" + [&check] {
        std::string by;
        for (const std::string& each : check.needed_by) by += (by.empty() ? "" : ",") + each;
        return by;
      }());
    return list;
  };
  EXPECT_EQ(ids(SelectChecks(all, {"d2xx-devices"}, program)),
            (Ids{"files:d2xx-devices", "architecture:d2xx-devices", "load:d2xx-devices",
                 "permissions:files", "devices:d2xx-devices", "d2xx-devices:"}));
  // files is asked for: its install waits for permissions.
  EXPECT_EQ(ids(SelectChecks(all, {"files"}, program)), (Ids{"files:", "permissions:files"}));
  EXPECT_EQ(ids(SelectChecks(all, {"devices", "link"}, program)), (Ids{"link:", "devices:"}));
}

}  // namespace
}  // namespace kravo
