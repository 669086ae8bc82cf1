// loader: what the doctor says of the loader's answer for the bare name, and
// the command each failure gets. The real loader and its cache are asked in
// tests/linux.
#include "loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hints.h"

namespace kravo {
namespace {

TEST(LoaderCheckTest, SaysWhereTheBareNameLeadsAndWhatFixesIt) {
  const std::string program = "/opt/KRAVO USB drivers/kravo-drivers";
  const std::string installed = "/usr/local/lib/libftd2xx.so.1.4.24";
  const std::string ldconfig = LdconfigCommand();
  using Result = LoaderCheck::Result;
  const struct {
    const char* name;
    LoaderCheck found;
    bool link_names_library;
    CheckStatus status;
    std::string summary;
    std::vector<std::string> hint;
  } cases[] = {
      {"finds it",
       {Result::kFinds, "libftd2xx.so", installed, installed, "", ""},
       true,
       CheckStatus::kOk,
       "libftd2xx.so leads the loader to " + installed,
       {}},
      {"finds it, as root",
       {Result::kFinds, "libftd2xx.so", installed, installed, "", "nobody"},
       true,
       CheckStatus::kOk,
       "libftd2xx.so leads the loader to " + installed + " (as nobody)",
       {}},
      {"a stale cache",
       {Result::kNotFound, "libftd2xx.so", installed, "",
        "libftd2xx.so: cannot open shared object file: No such file or directory", ""},
       true,
       CheckStatus::kFail,
       "the loader finds no libftd2xx.so by that name: libftd2xx.so: cannot open shared object "
       "file: No such file or directory",
       {ldconfig}},
      {"the link names another file",
       {Result::kFindsOther, "libftd2xx.so", installed, "/usr/local/lib/libftd2xx.so.1.4.20", "",
        ""},
       false,
       CheckStatus::kFail,
       "libftd2xx.so leads the loader to /usr/local/lib/libftd2xx.so.1.4.20, not to the "
       "installed " +
           installed,
       {ForceInstall(program)}},
      {"another copy first",
       {Result::kFindsOther, "libftd2xx.so", installed, "/usr/lib/libftd2xx.so", "", ""},
       true,
       CheckStatus::kFail,
       "libftd2xx.so leads the loader to /usr/lib/libftd2xx.so, not to the installed " + installed,
       {"# /usr/lib/libftd2xx.so comes first where the loader looks for libftd2xx.so "
        "(other-copies lists the copies); once it is gone, rebuild the loader's cache:",
        ldconfig}},
      {"another file, not loaded to be named (as root)",
       {Result::kFindsOther, "libftd2xx.so", installed, "", "", "nobody"},
       false,
       CheckStatus::kFail,
       "libftd2xx.so leads the loader to another file, not to the installed " + installed +
           " (as nobody)",
       {ForceInstall(program)}},
      {"not asked",
       {Result::kSkipped, "libftd2xx.so", installed, "", "not run: the library is root's", ""},
       true,
       CheckStatus::kSkip,
       "not run: the library is root's",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DoctorCheck check = CheckLoader(c.found, c.link_names_library, program);
    EXPECT_EQ(check.id, "loader");
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.summary, c.summary);
    EXPECT_EQ(check.hint, c.hint);
  }
  // The cache is rebuilt by the path this system has, never through a shell
  // search of PATH.
  EXPECT_TRUE(ldconfig == "sudo /sbin/ldconfig" || ldconfig == "sudo /usr/sbin/ldconfig")
      << ldconfig;
}

}  // namespace
}  // namespace kravo
