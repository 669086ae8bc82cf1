// Installing into the real /usr/local paths while things go wrong, inside a
// private mount namespace. Every case must end with the drivers reported
// absent (the window then says "Error"), and a file that was there before is
// either left as it was or replaced whole, never half-written.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/install_script.h"
#include "core/probe.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using test_support::ListTree;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

constexpr char kOldLibrary[] = "an older library that must not be half-overwritten\n";

// Replaces whatever is on /usr/local with a fresh tmpfs mounted with `options`.
void FreshUsrLocal(const char* options) {
  umount2("/usr/local", MNT_DETACH);
  ASSERT_EQ(mount("tmpfs", "/usr/local", "tmpfs", 0, options), 0) << std::strerror(errno);
}

void RemountReadOnly() {
  ASSERT_EQ(mount(nullptr, "/usr/local", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
}

// Runs `body` in a child process that has lost root's power to bypass file
// permissions, as an ordinary user would not have it either.
void WithoutPermissionOverride(const std::function<void()>& body) {
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    body();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class InstallFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { skip_reason_ = test_support::EnterPrivateUsrLocal(); }

  void SetUp() override {
    if (!skip_reason_.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(skip_reason_);
    resources_ = test_support::MakeBundleResources(app_);
  }

  // An earlier, incomplete install: the library is there, the headers are
  // not, so the drivers count as absent and the window goes on to install.
  void PlaceOldLibrary() {
    WriteFile(FixedDriverLayout().versioned_library, kOldLibrary);
    ASSERT_FALSE(CheckDriverFiles());
  }

  void Install(const std::string& runner) {
    InstallDrivers(FixedDriverLayout(), resources_, runner);
  }

  // The invariants every fault must keep.
  void ExpectNothingHalfDone() {
    EXPECT_FALSE(CheckDriverFiles()) << "a failed install must not look installed";
    const std::string library = ReadFile(FixedDriverLayout().versioned_library);
    EXPECT_TRUE(library == kOldLibrary ||
                library == ReadFile(resources_ + "/d2xx/libftd2xx.1.4.30.dylib"))
        << "library is neither the old one nor the new one (" << library.size() << " bytes)";
    ExpectNoStagingLeft();
  }

  static void ExpectNoStagingLeft() {
    for (const std::string& entry : ListTree("/usr/local")) {
      EXPECT_EQ(entry.find(".kravo"), std::string::npos) << "temporary copy left: " << entry;
    }
  }

  static inline std::string skip_reason_;
  TempDir dir_;
  std::string app_ = dir_ / "KRAVO USB drivers.app";
  std::string resources_;
  std::string runner_ = test_support::kStandinRunner;
  ScopedEnv approve_{"OSASCRIPT_PROMPT", "/usr/bin/true"};
};

TEST_F(InstallFaultsTest, ReadOnlyUsrLocal) {
  FreshUsrLocal("mode=0755");
  PlaceOldLibrary();
  RemountReadOnly();
  Install(runner_);
  ExpectNothingHalfDone();
  EXPECT_EQ(ReadFile(FixedDriverLayout().versioned_library), kOldLibrary);
}

TEST_F(InstallFaultsTest, DiskFullDuringTheLibraryCopy) {
  // Room for the old library and little else: the new one cannot fit.
  FreshUsrLocal("mode=0755,size=8k");
  PlaceOldLibrary();
  Install(runner_);
  ExpectNothingHalfDone();
  EXPECT_EQ(ReadFile(FixedDriverLayout().versioned_library), kOldLibrary);
  EXPECT_EQ(ListTree("/usr/local/include"), std::vector<std::string>{});
}

// The runner, its shell and the copy are killed while the library is being
// staged. The installed files stay as they were: the half-written copy sits
// only in the private staging directory, which the next install removes.
TEST_F(InstallFaultsTest, RunnerKilledInTheMiddleOfTheCopy) {
  FreshUsrLocal("mode=0755");
  PlaceOldLibrary();
  // Large enough that the copy takes a while.
  const std::string payload_library = resources_ + "/d2xx/libftd2xx.1.4.30.dylib";
  constexpr size_t kLibrarySize = size_t{256} << 20;
  WriteFile(payload_library, std::string(kLibrarySize, 'x'));

  const pid_t installer = fork();
  ASSERT_NE(installer, -1);
  if (installer == 0) {
    setpgid(0, 0);
    Install(runner_);
    _exit(0);
  }
  setpgid(installer, installer);
  // Wait until the copy has started but not finished, then kill the
  // whole process group: the runner, the shell and cp.
  uintmax_t staged_size = 0;
  for (bool killed = false; !killed;) {
    // Wherever the new library is being written: any file of that name that
    // is neither the old library nor complete yet.
    for (const std::string& entry : ListTree("/usr/local")) {
      if (!entry.ends_with("libftd2xx.1.4.30.dylib")) continue;
      std::error_code error;
      staged_size = std::filesystem::file_size("/usr/local/" + entry, error);
      if (!error && staged_size > 0 && staged_size != sizeof kOldLibrary - 1 &&
          staged_size < kLibrarySize) {
        killpg(installer, SIGKILL);
        killed = true;
      }
    }
    int status = 0;
    if (!killed) {
      ASSERT_EQ(waitpid(installer, &status, WNOHANG), 0)
          << "the install ended before the copy was seen";
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(installer, &status, 0), installer);
  ASSERT_LT(staged_size, kLibrarySize) << "the copy had finished before the kill";

  EXPECT_TRUE(ReadFile(FixedDriverLayout().versioned_library) == kOldLibrary)
      << "the installed library was touched";
  EXPECT_EQ(ListTree("/usr/local/include"), std::vector<std::string>{});
  for (const std::string& entry : ListTree("/usr/local")) {
    const std::string path = "/usr/local/" + entry;
    if (entry.starts_with(".kravo-stage.")) continue;  // root's own, mode 0700
    if (std::filesystem::is_regular_file(path)) {
      const std::string contents = ReadFile(path);
      EXPECT_TRUE(contents == kOldLibrary)
          << "half-written: " << path << ", " << contents.size() << " bytes";
    }
  }

  // The next install completes. It leaves the killed run's staging
  // directory, which another install running now could still be using,
  // until that directory is an hour old.
  WriteFile(payload_library, ReadFile(test_support::PayloadPath("libftd2xx.1.4.30.dylib")));
  Install(runner_);
  EXPECT_TRUE(CheckDriverFiles());
  EXPECT_EQ(ReadFile(FixedDriverLayout().versioned_library), ReadFile(payload_library));
  std::vector<std::string> left;
  for (const std::string& entry : ListTree("/usr/local")) {
    if (entry.starts_with(".kravo-stage.") && entry.find('/') == std::string::npos) {
      left.push_back("/usr/local/" + entry);
    }
  }
  ASSERT_EQ(left.size(), 1u) << "the killed run's staging directory";
  // 61 minutes old: the next install removes it.
  const auto an_hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(61);
  std::filesystem::last_write_time(left[0], an_hour_ago);
  Install(runner_);
  EXPECT_TRUE(CheckDriverFiles());
  ExpectNoStagingLeft();
}

// Without its runner nothing is installed; with it, the same fixture installs.
TEST_F(InstallFaultsTest, RunnerMissingFromTheBundle) {
  const struct {
    std::string runner;
    bool installs;
  } cases[] = {
      {app_ + "/Contents/MacOS/osascript", false},
      {runner_, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runner);
    FreshUsrLocal("mode=0755");
    PlaceOldLibrary();
    Install(c.runner);
    EXPECT_EQ(CheckDriverFiles(), c.installs);
    EXPECT_EQ(ReadFile(FixedDriverLayout().versioned_library),
              c.installs ? ReadFile(resources_ + "/d2xx/libftd2xx.1.4.30.dylib") : kOldLibrary);
    ExpectNoStagingLeft();
  }
}

// A directory where a file belongs fails that step; nothing is written into
// it and no temporary file is left anywhere.
TEST_F(InstallFaultsTest, DirectoryAtADestination) {
  FreshUsrLocal("mode=0755");
  PlaceOldLibrary();
  const std::string header = FixedDriverLayout().header;
  std::filesystem::create_directories(header);
  Install(runner_);
  ExpectNothingHalfDone();
  EXPECT_TRUE(std::filesystem::is_directory(header));
  EXPECT_EQ(ListTree(header), std::vector<std::string>{});
}

TEST_F(InstallFaultsTest, PayloadLibraryUnreadable) {
  FreshUsrLocal("mode=0755");
  PlaceOldLibrary();
  std::filesystem::permissions(resources_ + "/d2xx/libftd2xx.1.4.30.dylib",
                               std::filesystem::perms::none);
  WithoutPermissionOverride([&] { Install(runner_); });
  ExpectNothingHalfDone();
  EXPECT_EQ(ReadFile(FixedDriverLayout().versioned_library), kOldLibrary);
  EXPECT_EQ(ListTree("/usr/local/include"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kravo
