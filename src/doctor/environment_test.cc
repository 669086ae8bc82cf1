// environment: the loader's variables, as macOS and Linux name them, against
// directories that hold another libftd2xx or none.
#include "environment.h"

#include <gtest/gtest.h>

#include <string>

#include "doctor_test_util.h"
#include "support/test_support.h"

namespace kravo {
namespace {

using doctor_test_util::Contains;
using test_support::MakeDirs;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Both platforms' lists, as platform::LoaderVariables gives them.
const std::vector<platform::LoaderVariable> kMac = {{"DYLD_LIBRARY_PATH", false, ":"},
                                                    {"DYLD_FALLBACK_LIBRARY_PATH", false, ":"},
                                                    {"DYLD_FRAMEWORK_PATH", false, ":"},
                                                    {"DYLD_INSERT_LIBRARIES", true, ":"}};
const std::vector<platform::LoaderVariable> kLinux = {{"LD_LIBRARY_PATH", false, ":;"},
                                                      {"LD_PRELOAD", true, ": "}};

TEST(EnvironmentCheckTest, SaysWhichVariableLeadsToAnotherLibftd2xx) {
  const TempDir dir;
  const DriverLayout layout = DriverLayoutUnder(dir.path());
  test_support::InstallPayload(layout);
  const std::string copies = dir / "copies";  // another libftd2xx
  WriteFile(copies + "/libftd2xx.dylib", "another");
  WriteFile(copies + "/libftd2xx.so.1.4.24", "another");
  const std::string empty = dir / "empty";
  MakeDirs(empty);
  WriteFile(empty + "/libusb.dylib", "");
  const std::string escape = "\x1b[31m";
  const struct {
    const char* name;
    const std::vector<platform::LoaderVariable>& variables;
    std::map<std::string, std::string> set;
    CheckStatus status;
    std::string summary;  // part of it
    std::string hint;     // part of it; "" for none
  } cases[] = {
      {"nothing set",
       kLinux,
       {},
       CheckStatus::kOk,
       "none of LD_LIBRARY_PATH, LD_PRELOAD is set",
       ""},
      {"nothing set (macOS)",
       kMac,
       {{"LD_PRELOAD", copies + "/libftd2xx.dylib"}},
       CheckStatus::kOk,
       "none of DYLD_LIBRARY_PATH, DYLD_FALLBACK_LIBRARY_PATH, DYLD_FRAMEWORK_PATH, "
       "DYLD_INSERT_LIBRARIES is set",
       ""},
      {"a directory without one",
       kLinux,
       {{"LD_LIBRARY_PATH", empty}},
       CheckStatus::kOk,
       "LD_LIBRARY_PATH=" + empty + " (set; no other libftd2xx there)",
       ""},
      {"the installed library's own directory",
       kMac,
       {{"DYLD_LIBRARY_PATH", layout.library_dir}},
       CheckStatus::kOk,
       "DYLD_LIBRARY_PATH=" + layout.library_dir,
       ""},
      {"a directory with copies",
       kLinux,
       {{"LD_LIBRARY_PATH", empty + "::" + copies}},
       CheckStatus::kWarn,
       "LD_LIBRARY_PATH=" + empty + "::" + copies + " leads programs to " + copies +
           "/libftd2xx.dylib, " + copies + "/libftd2xx.so.1.4.24",
       "unset LD_LIBRARY_PATH"},
      {"glibc's other separator",
       kLinux,
       {{"LD_LIBRARY_PATH", empty + ";" + copies}},
       CheckStatus::kWarn,
       "leads programs to " + copies + "/libftd2xx.dylib",
       ""},
      {"the fallback path",
       kMac,
       {{"DYLD_FALLBACK_LIBRARY_PATH", copies}},
       CheckStatus::kWarn,
       "DYLD_FALLBACK_LIBRARY_PATH=" + copies + " leads programs to",
       "unset DYLD_FALLBACK_LIBRARY_PATH"},
      {"the framework path",
       kMac,
       {{"DYLD_FRAMEWORK_PATH", copies}},
       CheckStatus::kWarn,
       "DYLD_FRAMEWORK_PATH=",
       "unset DYLD_FRAMEWORK_PATH"},
      {"a preloaded copy",
       kLinux,
       {{"LD_PRELOAD", "libm.so.6 " + copies + "/libftd2xx.dylib"}},
       CheckStatus::kWarn,
       "leads programs to " + copies + "/libftd2xx.dylib",
       "unset LD_PRELOAD"},
      {"an inserted copy",
       kMac,
       {{"DYLD_INSERT_LIBRARIES", copies + "/libftd2xx.dylib"}},
       CheckStatus::kWarn,
       "DYLD_INSERT_LIBRARIES=" + copies + "/libftd2xx.dylib leads",
       "unset DYLD_INSERT_LIBRARIES"},
      {"the installed library inserted",
       kMac,
       {{"DYLD_INSERT_LIBRARIES", layout.library_link}},
       CheckStatus::kOk,
       "(set; no other libftd2xx there)",
       ""},
      // The value reaches the summary as it is; the output escapes it.
      {"control characters in the value",
       kLinux,
       {{"LD_LIBRARY_PATH", copies + ":" + escape}},
       CheckStatus::kWarn,
       "LD_LIBRARY_PATH=" + copies + ":" + escape + " leads",
       ""},
      {"set but empty", kLinux, {{"LD_PRELOAD", ""}}, CheckStatus::kOk, "LD_PRELOAD= (set;", ""},
  };
  for (const auto& c : cases) {
    const DoctorCheck check = CheckEnvironment(c.variables, c.set, layout);
    EXPECT_EQ(check.id, "environment");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary)) << c.name << ": " << check.summary;
    const std::string hint = HintText(check).value_or("");
    if (c.status != CheckStatus::kWarn) {
      EXPECT_EQ(hint, "") << c.name;
    }
    EXPECT_TRUE(Contains(hint, c.hint)) << c.name << ":\n" << hint;
  }
}

TEST(EnvironmentCheckTest, ReadsEachVariableFromThisProcesssEnvironment) {
  const ScopedEnv set("KRAVO_TEST_LOADER_A", "/x:/y");
  const ScopedEnv empty("KRAVO_TEST_LOADER_B", "");
  unsetenv("KRAVO_TEST_LOADER_C");
  const auto found = LoaderEnvironment({{"KRAVO_TEST_LOADER_A", false, ":"},
                                        {"KRAVO_TEST_LOADER_B", false, ":"},
                                        {"KRAVO_TEST_LOADER_C", true, ":"}});
  EXPECT_EQ(found, (std::map<std::string, std::string>{{"KRAVO_TEST_LOADER_A", "/x:/y"},
                                                       {"KRAVO_TEST_LOADER_B", ""}}));
  // This platform's list is one of the two above.
  const auto here = platform::LoaderVariables();
  ASSERT_FALSE(here.empty());
  EXPECT_TRUE(std::string(here[0].name) == "LD_LIBRARY_PATH" ||
              std::string(here[0].name) == "DYLD_LIBRARY_PATH");
}

}  // namespace
}  // namespace kravo
