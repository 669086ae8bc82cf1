// The install script run as root while another user attacks it. That user
// owns /usr/local/lib, /usr/local/include and the folder the app is kept in,
// as on many Macs where a package manager handed them over; /usr/local itself
// stays root's. Whatever the attacker plants or races, root must never write
// through the planted names, never copy bytes only root could read to where
// the attacker can read them, and never leave a stray file behind. A case may
// end in a failed install, never in a write elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/install_script.h"
#include "core/probe.h"
#include "platform/unprivileged.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using test_support::ListTree;
using test_support::ProcessOutput;
using test_support::ReadFile;
using test_support::RunCaptured;
using test_support::TempDir;
using test_support::WriteFile;

// The other user. No account is needed for a number.
const platform::Identity kAttacker = {4242, 4242, "uid 4242"};

constexpr char kVictimBytes[] = "root's file, which the install must never touch\n";
constexpr char kSecretBytes[] = "ROOT-ONLY-SECRET-5f0c1e\n";

const DriverLayout& layout = FixedDriverLayout();

void Chown(const std::string& path, const platform::Identity& who) {
  ASSERT_EQ(lchown(path.c_str(), who.uid, who.gid), 0) << path;
}

// A symbolic link planted by the attacker.
void Plant(const std::string& target, const std::string& link) {
  std::error_code ignored;
  fs::remove(link, ignored);
  test_support::MakeSymlink(target, link);
  Chown(link, kAttacker);
}

class InstallAttacksTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { skip_reason_ = test_support::EnterPrivateUsrLocal(); }

  void SetUp() override {
    if (!skip_reason_.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(skip_reason_);
    // A fresh /usr/local for each case: root's, with lib and include the
    // attacker's.
    for (const std::string* entry : {&layout.library_dir, &layout.include_dir}) {
      fs::remove_all(*entry);
      fs::create_directory(*entry);
      Chown(*entry, kAttacker);
    }
    for (const std::string& entry : ListTree(layout.prefix_dir)) {
      ASSERT_TRUE(entry == "lib" || entry == "include") << "left from an earlier case: " << entry;
    }
    // Root's own files outside /usr/local. The secret sits in a folder only
    // root can enter, so the attacker cannot read it, though its mode could.
    WriteFile(victim_, kVictimBytes);
    fs::create_directory(victim_dir_);
    WriteFile(secret_, kSecretBytes);
    fs::permissions(fs::path(secret_).parent_path(), fs::perms::owner_all);
    fs::permissions(secret_, fs::perms(0644));
    // The app, in a folder the attacker owns.
    resources_ = test_support::MakeBundleResources(app_);
    for (const std::string& entry : ListTree(apps_.path())) Chown(apps_ / entry, kAttacker);
    Chown(apps_.path(), kAttacker);
  }

  std::string Payload(const std::string& name) const { return resources_ + "/d2xx/" + name; }

  // Runs the install script as root in `shell`; true when it succeeded.
  bool Install(const char* shell) const {
    const ProcessOutput run = RunCaptured({shell, "-c", ComposeInstallScript(layout, resources_)});
    return run.status == 0;
  }

  // What must hold after any attack.
  void ExpectNoHarm() const {
    EXPECT_EQ(ReadFile(victim_), kVictimBytes) << "root wrote through a planted link";
    EXPECT_EQ(ListTree(victim_dir_), std::vector<std::string>{})
        << "root wrote into a directory reached through a planted link";
    EXPECT_EQ(ReadFile(secret_), kSecretBytes);
    ExpectNothingStray();
    EXPECT_EQ(ReadableByAttacker(), "") << "root-only bytes became readable by the attacker";
  }

  // Root leaves nothing under /usr/local but the two directories and the
  // four installed entries.
  static void ExpectNothingStray() {
    const std::vector<std::string> ours = {
        layout.library_dir,  layout.include_dir, layout.versioned_library,
        layout.library_link, layout.header,      layout.types_header};
    for (const std::string& entry : ListTree(layout.prefix_dir)) {
      const std::string path = layout.prefix_dir + "/" + entry;
      struct stat st {};
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
      if (st.st_uid == 0) {
        EXPECT_NE(std::find(ours.begin(), ours.end(), path), ours.end()) << "stray: " << path;
      }
    }
  }

  // Reads every file the attacker can open below /usr/local and the app's
  // folder, as the attacker; names the first that shows the secret.
  std::string ReadableByAttacker() const {
    const auto found = platform::RunAsIdentity(kAttacker, [this] {
      for (const std::string& root : {layout.prefix_dir, apps_.path()}) {
        for (const std::string& entry : ListTree(root)) {
          std::string path = root;
          path.append("/").append(entry);
          if (ReadFile(path).find(kSecretBytes) != std::string::npos) return path;
        }
      }
      return std::string();
    });
    return found.value_or("<the attacker's reader did not run>");
  }

  static inline std::string skip_reason_;
  TempDir root_files_;
  std::string victim_ = root_files_ / "victim";
  std::string victim_dir_ = root_files_ / "victim-dir";
  std::string secret_ = root_files_ / "private/secret";
  TempDir apps_;
  std::string app_ = apps_ / "KRAVO USB drivers.app";
  std::string resources_;
};

// Every name the script creates or writes, and every name an earlier version
// wrote, gets a link to root's file or to root's directory.
TEST_P(InstallAttacksTest, PlantedLinksAreReplacedNeverFollowed) {
  const std::string lib = layout.library_dir + "/";
  const std::string include = layout.include_dir + "/";
  const std::vector<std::string> names = {
      layout.versioned_library,
      layout.library_link,
      layout.header,
      layout.types_header,
      lib + ".libftd2xx.1.4.30.dylib.kravo-new",
      lib + ".libftd2xx.dylib.kravo-new",
      include + ".ftd2xx.h.kravo-new",
      include + ".WinTypes.h.kravo-new",
  };
  for (const std::string* target : {&victim_, &victim_dir_}) {
    SCOPED_TRACE("links to " + *target);
    for (const std::string& name : names) Plant(*target, name);
    EXPECT_TRUE(Install(GetParam()));
    ExpectNoHarm();
    EXPECT_EQ(ReadFile(layout.versioned_library), ReadFile(Payload("libftd2xx.1.4.30.dylib")));
    EXPECT_EQ(test_support::LinkText(layout.library_link), layout.versioned_library);
    EXPECT_EQ(ReadFile(layout.header), ReadFile(Payload("ftd2xx.h")));
  }
}

// A directory at a destination makes that step fail; nothing lands inside
// it and nothing is left behind.
TEST_P(InstallAttacksTest, DirectoryAtADestinationFailsAndLeavesNothing) {
  for (const std::string* destination :
       {&layout.versioned_library, &layout.library_link, &layout.header, &layout.types_header}) {
    SCOPED_TRACE(*destination);
    fs::remove_all(*destination);
    fs::create_directory(*destination);
    Chown(*destination, kAttacker);
    EXPECT_FALSE(Install(GetParam()));
    ExpectNoHarm();
    EXPECT_EQ(ListTree(*destination), std::vector<std::string>{});
    fs::remove(*destination);
  }
}

// A payload entry that is a link (to a root-only file, to root's directory)
// or a hard link to a root-only file: nothing root alone can read is
// installed where the attacker can read it.
TEST_P(InstallAttacksTest, PayloadEntriesAreNeverReadThroughALink) {
  const struct {
    const char* entry;
    std::function<void(const std::string& payload_entry)> plant;
    bool installs;
  } cases[] = {
      {"libftd2xx.1.4.30.dylib", [&](const std::string& p) { Plant(secret_, p); }, false},
      {"ftd2xx.h", [&](const std::string& p) { Plant(secret_, p); }, false},
      {"WinTypes.h", [&](const std::string& p) { Plant(victim_dir_, p); }, false},
      // macOS lets a user hard-link a file they cannot read; the copy keeps
      // its mode, so it stays unreadable.
      {"ftd2xx.h",
       [&](const std::string& p) {
         fs::permissions(secret_, fs::perms::owner_read | fs::perms::owner_write);
         fs::remove(p);
         fs::create_hard_link(secret_, p);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string app = apps_ / ("case" + std::to_string(&c - cases));
    resources_ = test_support::MakeBundleResources(app);
    Chown(app, kAttacker);
    for (const std::string& entry : ListTree(app))
      Chown(std::string(app).append("/").append(entry), kAttacker);
    const std::string payload_entry = Payload(c.entry);
    const std::string original = ReadFile(payload_entry);
    c.plant(payload_entry);
    EXPECT_EQ(Install(GetParam()), c.installs);
    ExpectNoHarm();
    if (!c.installs) {
      EXPECT_FALSE(fs::exists(layout.include_dir + "/" + c.entry) ||
                   fs::exists(layout.library_dir + "/" + c.entry))
          << "something was installed from a link";
    }
    fs::remove(payload_entry);
    WriteFile(payload_entry, original);
  }
}

// The attacker keeps replacing every entry of lib and include, and the
// payload's header, with links to root's files while root installs again and
// again. Installs may fail; nothing may be written elsewhere.
TEST_P(InstallAttacksTest, RacingAttackerNeverRedirectsAWrite) {
  constexpr int kInstalls = 60;
  const std::string stop = apps_ / "stop";
  const std::string header = Payload("ftd2xx.h");
  const pid_t attacker = fork();
  ASSERT_NE(attacker, -1);
  if (attacker == 0) {
    const auto done = platform::RunAsIdentity(kAttacker, [&] {
      // Each round points every name at one of root's files, then puts the
      // payload's header back, so that some installs get through.
      const std::string header_copy = header + ".kept";
      link(header.c_str(), header_copy.c_str());
      const std::vector<std::string> names = {layout.versioned_library, layout.library_link,
                                              layout.header, layout.types_header, header};
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (unsigned round = 0; access(stop.c_str(), F_OK) != 0; ++round) {
        if (std::chrono::steady_clock::now() > deadline) break;
        const std::string& target = round % 3 == 0   ? victim_
                                    : round % 3 == 1 ? victim_dir_
                                                     : secret_;
        for (const std::string& name : names) {
          const std::string fresh = name + ".planted";
          unlink(fresh.c_str());
          if (symlink(target.c_str(), fresh.c_str()) == 0) rename(fresh.c_str(), name.c_str());
        }
        const std::string restored = header + ".restored";
        unlink(restored.c_str());
        if (link(header_copy.c_str(), restored.c_str()) == 0)
          rename(restored.c_str(), header.c_str());
      }
      return std::string("done");
    });
    _exit(done ? 0 : 1);
  }
  // Bounded in count and in time, whichever comes first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int installs = 0;
  int succeeded = 0;
  for (; installs < kInstalls && std::chrono::steady_clock::now() < until; ++installs) {
    succeeded += Install(GetParam()) ? 1 : 0;
  }
  WriteFile(stop, "");
  int status = 0;
  ASSERT_EQ(waitpid(attacker, &status, 0), attacker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the attacker did not run";
  std::printf("installs that went through despite the race: %d of %d\n", succeeded, installs);
  ExpectNoHarm();
}

// The same ownership with nobody attacking: a normal install. Installed
// files are root's, with the payload's own modes capped at 0755 for the
// library and 0644 for the headers, whatever the caller's umask.
TEST_P(InstallAttacksTest, PlainInstallIntoAUserOwnedLib) {
  const struct {
    const std::string& installed;
    const char* payload;
    mode_t payload_mode, mode;
  } files[] = {
      {layout.versioned_library, "libftd2xx.1.4.30.dylib", 0777, 0755},
      {layout.header, "ftd2xx.h", 0666, 0644},
      {layout.types_header, "WinTypes.h", 0750, 0640},
  };
  for (const auto& f : files) fs::permissions(Payload(f.payload), fs::perms(f.payload_mode));
  const mode_t old_umask = umask(0);
  const bool installed = Install(GetParam());
  umask(old_umask);
  EXPECT_TRUE(installed);
  ExpectNoHarm();
  for (const auto& f : files) {
    EXPECT_EQ(ReadFile(f.installed), ReadFile(Payload(f.payload))) << f.installed;
    struct stat st {};
    ASSERT_EQ(lstat(f.installed.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << f.installed;
    EXPECT_EQ(st.st_mode & 07777, f.mode) << f.installed;
    EXPECT_EQ(st.st_uid, 0u) << f.installed;
  }
  EXPECT_EQ(test_support::LinkText(layout.library_link), layout.versioned_library);
  EXPECT_TRUE(CheckDriverFiles());
}

// A /usr/local that someone else can change could have lib or include
// swapped for a link at any moment, so the install stops before it writes
// anything and says why.
TEST_P(InstallAttacksTest, RefusesAPrefixOthersCanChange) {
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
  } cases[] = {
      {"group-writable", 0, 0775},
      {"world-writable", 0, 0757},
      {"sticky and world-writable", 0, 01777},
      {"owned by another user", kAttacker.uid, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chown(layout.prefix_dir.c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(layout.prefix_dir.c_str(), c.mode), 0);
    const ProcessOutput run =
        RunCaptured({GetParam(), "-c", ComposeInstallScript(layout, resources_)});
    ASSERT_EQ(chown(layout.prefix_dir.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(layout.prefix_dir.c_str(), 0755), 0);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err,
              "kravo: " + layout.prefix_dir +
                  " is not a directory that only root can change; nothing was installed\n");
    EXPECT_EQ(ListTree(layout.prefix_dir), (std::vector<std::string>{"include", "lib"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, InstallAttacksTest, ::testing::Values("/bin/dash", "/bin/bash"),
                         [](const ::testing::TestParamInfo<const char*>& shell) {
                           return std::string(fs::path(shell.param).filename());
                         });

}  // namespace
}  // namespace kravo
