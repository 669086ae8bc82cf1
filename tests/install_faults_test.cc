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
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/install_script.h"
#include "core/probe.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using testing::ListTree;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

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
  static void SetUpTestSuite() { skip_reason_ = testing::EnterPrivateUsrLocal(); }

  void SetUp() override {
    if (!skip_reason_.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(skip_reason_);
    resources_ = testing::MakeBundleResources(app_);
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
    for (const std::string& entry : ListTree("/usr/local")) {
      EXPECT_EQ(entry.find(".kravo-new"), std::string::npos) << "temporary copy left: " << entry;
    }
  }

  static inline std::string skip_reason_;
  TempDir dir_;
  std::string app_ = dir_ / "KRAVO USB drivers.app";
  std::string resources_;
  std::string runner_ = testing::kStandinRunner;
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

TEST_F(InstallFaultsTest, RunnerKilledWhileItRuns) {
  FreshUsrLocal("mode=0755");
  PlaceOldLibrary();
  // The "prompt" kills the runner that started it.
  const std::string killer = dir_ / "kill-runner";
  WriteFile(killer, "#!/bin/sh\nkill -KILL $PPID\nexit 0\n");
  std::filesystem::permissions(killer, std::filesystem::perms::owner_all);
  ScopedEnv prompt("OSASCRIPT_PROMPT", killer);
  Install(runner_);
  ExpectNothingHalfDone();
}

TEST_F(InstallFaultsTest, RunnerMissingFromTheBundle) {
  FreshUsrLocal("mode=0755");
  PlaceOldLibrary();
  Install(app_ + "/Contents/MacOS/osascript");
  ExpectNothingHalfDone();
  EXPECT_EQ(ReadFile(FixedDriverLayout().versioned_library), kOldLibrary);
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
