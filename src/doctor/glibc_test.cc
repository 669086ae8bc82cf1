// glibc: the library's highest GLIBC_x.y need against this system's glibc,
// as the doctor words it; and the needs of real libraries read as root in
// the unprivileged child.
#include "glibc.h"

#include <gtest/gtest.h>

#include <string>

#include "doctor_test_util.h"
#include "platform/host.h"
#include "support/test_support.h"

namespace kravo {
namespace {

using doctor_test_util::OpenTempDir;

TEST(GlibcCheckTest, ComparesTheHighestNeedWithTheSystemsGlibc) {
  const GlibcNeeds ftdi_like{{"2.2.5", "2.3.2", "2.33", "2.34"}, ""};
  const GlibcNeeds newer{{"2.2.5", "2.38"}, ""};
  const struct {
    const char* name;
    GlibcRead read;
    GlibcSystem system;
    CheckStatus status;
    std::string summary;
  } cases[] = {
      {"covered",
       {ftdi_like, "", ""},
       {"Linux", "2.36", false},
       CheckStatus::kOk,
       "libftd2xx needs GLIBC_2.34; this system has 2.36"},
      {"exactly covered",
       {ftdi_like, "", ""},
       {"Linux", "2.34", false},
       CheckStatus::kOk,
       "libftd2xx needs GLIBC_2.34; this system has 2.34"},
      // 2.38 above 2.4 as numbers; as text "2.4" would sort above it.
      {"too old",
       {newer, "", ""},
       {"Linux", "2.36", false},
       CheckStatus::kFail,
       "libftd2xx needs GLIBC_2.38; this system has 2.36"},
      {"too old by text order",
       {newer, "", ""},
       {"Linux", "2.4", false},
       CheckStatus::kFail,
       "libftd2xx needs GLIBC_2.38; this system has 2.4"},
      {"in a snap",
       {newer, "", ""},
       {"Linux", "2.35", true},
       CheckStatus::kFail,
       "libftd2xx needs GLIBC_2.38; this snap has 2.35 (inside a snap, the snap's own glibc "
       "applies, not the system's)"},
      {"no needs",
       {GlibcNeeds{}, "", ""},
       {"Linux", "2.36", false},
       CheckStatus::kOk,
       "libftd2xx needs no GLIBC version; this system has 2.36"},
      {"needs unreadable",
       {GlibcNeeds{{"2.2.5"}, "version name outside the file"}, "", ""},
       {"Linux", "2.36", false},
       CheckStatus::kWarn,
       "the library's glibc needs could not be read in full (version name outside the file); "
       "this system has 2.36"},
      {"not ELF",
       {GlibcNeeds{{}, "not an ELF file"}, "", ""},
       {"Linux", "2.36", false},
       CheckStatus::kSkip,
       "not an ELF library, so no glibc versions (see architecture)"},
      {"not read",
       {std::nullopt, "running as root, and ...", ""},
       {"Linux", "2.36", false},
       CheckStatus::kSkip,
       "running as root, and ..."},
      {"macOS",
       {ftdi_like, "", ""},
       {"macOS", "", false},
       CheckStatus::kSkip,
       "macOS has no glibc"},
      {"another C library",
       {newer, "", ""},
       {"Linux", "", false},
       CheckStatus::kSkip,
       "this system's C library is not glibc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DoctorCheck check = CheckGlibc("/usr/local/lib/libftd2xx.so", c.read, c.system);
    EXPECT_EQ(check.id, "glibc");
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.summary, c.summary);
    EXPECT_TRUE(check.hint.empty());
  }
}

// Real libraries, read as this process reads them (as root: in the child,
// as nobody): this build's own D2XX fixture and, when it has been fetched,
// FTDI's Linux library, which this system's glibc must cover.
TEST(GlibcCheckTest, RealLibrariesAgainstThisSystem) {
  if (platform::GlibcVersion().empty()) GTEST_SKIP() << "no glibc here";
  const OpenTempDir dir;
  std::vector<std::string> libraries = {D2XX_FIXTURE};
  std::string why_not;
  const std::string ftdi = test_support::FtdiTestLibraryDir(why_not);
  if (!ftdi.empty()) libraries.push_back(ftdi + "/libftd2xx.so.1.4.24");
  for (const std::string& original : libraries) {
    SCOPED_TRACE(original);
    // A copy that nobody can read, wherever the build is.
    const std::string library = dir / "libftd2xx.so";
    std::filesystem::copy_file(original, library,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(library, std::filesystem::perms(0644));
    const GlibcRead read = ReadLibraryGlibcNeeds(library, test_support::ReachableQueryRunner());
    ASSERT_TRUE(read.needs) << read.skipped;
    EXPECT_EQ(read.needs->problem, "");
    EXPECT_FALSE(read.needs->versions.empty());
    const DoctorCheck check = CheckGlibc(library, read, {"Linux", platform::GlibcVersion(), false});
    EXPECT_EQ(check.status, CheckStatus::kOk) << check.summary;
    std::cout << original << ": " << check.summary << "\n";
  }
  if (ftdi.empty()) KRAVO_SKIP_WITHOUT_FTDI_LIBRARY(why_not);
}

}  // namespace
}  // namespace kravo
