// FTDI's own Linux D2XX (scripts/ftdi-linux-test-library.sh) laid out as
// FTDI's ReadMe lays it, the versioned library and the libftd2xx.so link in
// /usr/local/lib and the headers in /usr/local/include, then found the way a
// user's program finds it: the compiler and linker by their default paths
// (`-lftd2xx`, no -I or -L), the loader from its cache after ldconfig. It all
// happens in a private mount namespace: a tmpfs over /usr/local, and an
// overlay over /etc whose upper layer is a tmpfs, so that ldconfig writes
// /etc/ld.so.cache there and the machine's own /etc never changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using test_support::ProcessOutput;
using test_support::RunCaptured;
using test_support::TempDir;

constexpr const char kLibrary[] = "libftd2xx.so.1.4.24";
constexpr const char kLdconfig[] = "/sbin/ldconfig";

// The argument vector that runs `argv` with no environment but a fixed
// PATH, so that no LD_LIBRARY_PATH, LIBRARY_PATH or CPATH of the caller's
// helps the loader or the compiler.
std::vector<std::string> Clean(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "LC_ALL=C"});
  return argv;
}

class FtdiLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    ftdi_dir_ = test_support::FtdiTestLibraryDir(why_not);
    if (ftdi_dir_.empty()) KRAVO_SKIP_WITHOUT_FTDI_LIBRARY(why_not);
    why_not = test_support::EnterPrivateUsrLocal();
    if (!why_not.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(why_not);
    why_not = test_support::OverlayEtc(etc_layer_.path());
    ASSERT_EQ(why_not, "");
    overlaid_ = true;
  }

  void TearDown() override {
    // The namespace goes with this process; the mounts go first so that the
    // scratch folder can be removed.
    if (overlaid_) test_support::UnmountOverlayEtc(etc_layer_.path());
  }

  // FTDI's files where FTDI's ReadMe puts them: cp, chmod 0755, the link.
  void LayOut() const {
    fs::create_directories("/usr/local/lib");
    fs::create_directories("/usr/local/include");
    fs::copy_file(ftdi_dir_ + "/" + kLibrary, std::string("/usr/local/lib/") + kLibrary);
    fs::permissions(std::string("/usr/local/lib/") + kLibrary, fs::perms(0755));
    fs::create_symlink(kLibrary, "/usr/local/lib/libftd2xx.so");
    for (const char* header : {"ftd2xx.h", "WinTypes.h"}) {
      fs::copy_file(ftdi_dir_ + "/" + header, std::string("/usr/local/include/") + header);
    }
  }

  std::string ftdi_dir_;
  TempDir etc_layer_;
  TempDir work_;
  bool overlaid_ = false;
};

TEST_F(FtdiLoaderTest, ProgramLinkedWithLftd2xxRunsFtdiCodeAfterLdconfig) {
  LayOut();
  const std::string program = work_ / "ftdi_version";
  const ProcessOutput built =
      RunCaptured(Clean({"/usr/bin/cc", "-o", program, KRAVO_FTDI_VERSION_SOURCE, "-lftd2xx"}));
  ASSERT_EQ(built.status, 0) << built.err;
  // The link named the library by its soname, the name the loader looks for.
  const ProcessOutput dynamic = RunCaptured({"/usr/bin/readelf", "-d", program});
  EXPECT_NE(dynamic.out.find(std::string("Shared library: [") + kLibrary + "]"), std::string::npos)
      << dynamic.out;

  // Before ldconfig the loader does not search /usr/local/lib: only its
  // cache knows it (unless this machine's own cache already lists the name).
  const ProcessOutput cached = RunCaptured({kLdconfig, "-p"});
  if (cached.out.find(kLibrary) == std::string::npos) {
    const ProcessOutput before = RunCaptured(Clean({program}));
    EXPECT_NE(before.status, 0) << before.out;
    EXPECT_NE(before.err.find(std::string(kLibrary) + ": cannot open shared object file"),
              std::string::npos)
        << before.err;
  }

  const ProcessOutput ldconfig = RunCaptured({kLdconfig});
  ASSERT_EQ(ldconfig.status, 0) << ldconfig.err;
  // ldconfig wrote its cache into the overlay's upper layer, not into /etc.
  EXPECT_TRUE(fs::is_regular_file(etc_layer_ / "upper/ld.so.cache"));

  const ProcessOutput run = RunCaptured(Clean({program}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // FTDI encodes 1.4.24 as 0x00010424: a byte each for 1, 04 and 24.
  EXPECT_TRUE(run.out.starts_with("library version 0x00010424\n")) << run.out;

  // With no USB bus at all, FTDI's library cannot start its USB layer and
  // FT_CreateDeviceInfoList says FT_OTHER_ERROR (18), with no devices. With
  // a bus, what it finds is the machine's; the call only has to return.
  std::cout << "FTDI's D2XX here: " << run.out;
  if (!fs::exists("/dev/bus/usb") && !fs::exists("/sys/bus/usb")) {
    EXPECT_NE(run.out.find("device list status 18 count 0\n"), std::string::npos) << run.out;
  } else {
    EXPECT_NE(run.out.find("device list status "), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace kravo
