// The install script run as root while another user attacks it. That user
// owns /usr/local/lib, /usr/local/include and the folder the app is kept in,
// as on many Macs where a package manager handed them over; /usr/local itself
// stays root's. Whatever the attacker plants or races, root must never write
// through the planted names, never copy bytes only root could read to where
// the attacker can read them, and never leave a stray file behind. A case may
// end in a failed install, never in a write elsewhere.
//
// The install runs as the runner runs it, from /bin/sh -c. Each case runs
// twice: with dash as /bin/sh, and with bash mounted over it, as macOS's
// /bin/sh is bash started as sh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "core/install_script.h"
#include "core/probe.h"
#include "core/uninstall_script.h"
#include "platform/root_shell.h"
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
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// The other user: an id no account has here.
const platform::Identity kAttacker = {test_support::UnnamedId(0), test_support::UnnamedId(0),
                                      "uid " + std::to_string(test_support::UnnamedId(0))};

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

// Mounts `file` over the file /bin/sh or another command path leads to, in
// this process's private mount namespace, until the object goes.
class MountedOver {
 public:
  MountedOver(const std::string& file, const std::string& path) : target_(fs::canonical(path)) {
    if (mount(file.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ADD_FAILURE() << "mounting " << file << " over " << target_ << ": " << std::strerror(errno);
      target_.clear();
    }
  }
  ~MountedOver() {
    if (!target_.empty()) umount2(target_.c_str(), MNT_DETACH);
  }
  MountedOver(const MountedOver&) = delete;
  MountedOver& operator=(const MountedOver&) = delete;

 private:
  std::string target_;
};

// Starts `argv` with its standard output going nowhere and its standard
// error to `err_path`; the caller waits for it.
pid_t Start(const std::vector<std::string>& argv, const std::string& err_path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int out = open("/dev/null", O_WRONLY);
  if (out >= 0) dup2(out, 1);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err >= 0) dup2(err, 2);
  std::vector<char*> args(argv.size() + 1, nullptr);
  std::transform(argv.begin(), argv.end(), args.begin(),
                 [](const std::string& arg) { return const_cast<char*>(arg.c_str()); });
  execv(args[0], args.data());
  _exit(127);
}

// The exit status of `pid`, or -1.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class InstallAttacksTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { skip_reason_ = test_support::EnterPrivateUsrLocal(); }

  void SetUp() override {
    if (!skip_reason_.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(skip_reason_);
    if (std::string(GetParam()) != "/bin/dash") {
      shell_ = std::make_unique<MountedOver>(GetParam(), "/bin/sh");
    }
    ASSERT_EQ(RunCaptured({"/bin/sh", "-c", "echo ${BASH_VERSION:+bash}"}).out,
              std::string(GetParam()) == "/bin/bash" ? "bash\n" : "\n")
        << "/bin/sh is not " << GetParam();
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

  // Runs the install script as root, as the runner does; true when it
  // succeeded.
  bool Install() const { return RunInstall().status == 0; }
  ProcessOutput RunInstall(const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {"/bin/sh", "-c", ComposeInstallScript(layout, resources_)});
    return RunCaptured(argv);
  }
  // kravo-drivers COMMAND in this process as a user runs it: through the
  // stand-in runner, whose prompt approves (root's, here), for the app in
  // the attacker's folder.
  ProcessOutput RunCliThroughTheRunner(const std::string& command) const {
    const CliContext context = {
        .layout = layout,
        .resources_dir = resources_,
        .runner = test_support::kStandinRunner,
        .privilege = Privilege::kAskAdministrator,
        .query = {},
    };
    const ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunCli({command}, context, out, err);
    return {.status = status, .out = out.str(), .err = err.str()};
  }
  // The attacker's lib and include, emptied.
  static void EmptyInstallDirs() {
    for (const std::string* dir : {&layout.library_dir, &layout.include_dir}) {
      for (const std::string& entry : ListTree(*dir)) fs::remove_all(*dir + "/" + entry);
    }
  }
  // lib and include are as empty as the case found them.
  void ExpectNothingInstalled() const {
    EXPECT_EQ(ListTree(layout.library_dir), std::vector<std::string>{});
    EXPECT_EQ(ListTree(layout.include_dir), std::vector<std::string>{});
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
  std::unique_ptr<MountedOver> shell_;  // bash as /bin/sh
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
    EXPECT_TRUE(Install());
    ExpectNoHarm();
    EXPECT_EQ(ReadFile(layout.versioned_library), ReadFile(Payload("libftd2xx.1.4.30.dylib")));
    EXPECT_EQ(test_support::LinkText(layout.library_link), layout.versioned_library);
    EXPECT_EQ(ReadFile(layout.header), ReadFile(Payload("ftd2xx.h")));
  }
}

// Sets or clears the immutable flag of `path` (a file or a directory).
void SetImmutable(const std::string& path, bool immutable) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  int flags = 0;
  const bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL,
                    ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  const int error = errno;
  close(fd);
  ASSERT_TRUE(set) << path << ": " << std::strerror(error);
}

// Whole or nothing: whatever would stop one of the renames into place, found
// beside an earlier install, refuses the install before anything changes,
// rather than after the library and its link were replaced. Every inode
// below /usr/local stays as it was, and the window (the runner's reason),
// the script as the runner runs it and kravo-drivers each give the one line
// that says why.
TEST_P(InstallAttacksTest, WhatWouldStopARenameInstallsNothing) {
  const std::string older = layout.library_dir + "/libftd2xx.1.4.20.dylib";
  // The attacker's, as a package manager that was given lib and include
  // leaves its files.
  const auto older_install = [&] {
    WriteFile(older, "FTDI's 1.4.20\n");
    test_support::MakeSymlink(older, layout.library_link);
    WriteFile(layout.header, "1.4.20's header\n");
    WriteFile(layout.types_header, "1.4.20's types\n");
    for (const std::string* path :
         {&older, &layout.library_link, &layout.header, &layout.types_header}) {
      Chown(*path, kAttacker);
    }
  };
  const auto directory_at = [](const std::string& path) {
    fs::remove_all(path);
    fs::create_directory(path);
    WriteFile(path + "/inside", "a file in the way\n");
    Chown(path + "/inside", kAttacker);
    Chown(path, kAttacker);
  };
  const ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  const struct {
    const char* name;
    std::function<void()> plant;
    std::string refused;  // the line, without "kravo: "
    std::function<void()> undo = [] {};
  } cases[] = {
      {"the link names an older 1.4.20, WinTypes.h edited, a directory at ftd2xx.h",
       [&] {
         older_install();
         WriteFile(layout.types_header, "edited by hand\n");
         directory_at(layout.header);
       },
       layout.header + " is a directory"},
      {"the bundled install with a directory at ftd2xx.h",
       [&] {
         test_support::InstallPayload(layout);
         directory_at(layout.header);
       },
       layout.header + " is a directory"},
      {"a directory at the versioned library's name",
       [&] {
         older_install();
         directory_at(layout.versioned_library);
       },
       layout.versioned_library + " is a directory"},
      {"a directory at the link's name",
       [&] {
         older_install();
         fs::remove(layout.library_link);
         directory_at(layout.library_link);
       },
       layout.library_link + " is a directory"},
      {"a directory at WinTypes.h",
       [&] {
         older_install();
         directory_at(layout.types_header);
       },
       layout.types_header + " is a directory"},
      {"include on a read-only file system",
       [&] {
         older_install();
         ASSERT_EQ(mount(layout.include_dir.c_str(), layout.include_dir.c_str(), nullptr, MS_BIND,
                         nullptr),
                   0);
         ASSERT_EQ(mount(nullptr, layout.include_dir.c_str(), nullptr,
                         MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                   0);
       },
       layout.include_dir + " cannot be written",
       [&] { umount2(layout.include_dir.c_str(), MNT_DETACH); }},
      {"an immutable include",
       [&] {
         older_install();
         SetImmutable(layout.include_dir, true);
       },
       layout.include_dir + " cannot be written", [&] { SetImmutable(layout.include_dir, false); }},
      {"an immutable WinTypes.h",
       [&] {
         older_install();
         SetImmutable(layout.types_header, true);
       },
       layout.types_header + " cannot be replaced",
       [&] { SetImmutable(layout.types_header, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyInstallDirs();
    c.plant();
    const std::string line = "kravo: " + c.refused + "; nothing was installed\n";
    const std::vector<std::string> before = test_support::InodeSnapshot(layout.prefix_dir);

    EXPECT_EQ(InstallDrivers(layout, resources_, test_support::kStandinRunner),
              c.refused + "; nothing was installed");
    EXPECT_EQ(test_support::InodeSnapshot(layout.prefix_dir), before);

    const ProcessOutput script = RunInstall();
    EXPECT_EQ(script.status, 1);
    EXPECT_EQ(script.err, line);
    EXPECT_EQ(test_support::InodeSnapshot(layout.prefix_dir), before);

    const ProcessOutput cli = RunCliThroughTheRunner("install");
    EXPECT_EQ(cli.status, 1);
    EXPECT_EQ(cli.out, "");
    EXPECT_TRUE(cli.err.starts_with(line)) << cli.err;
    EXPECT_EQ(test_support::InodeSnapshot(layout.prefix_dir), before);

    c.undo();
    ExpectNoHarm();
  }
}

// The attacker's payload: an entry, the payload folder or a folder in its
// path is a link (to a root-only file or folder, to root's directory), a hard
// link to a root-only file, or simply other bytes. No byte that differs from
// the build leaves root's staging directory, so nothing root alone can read
// becomes readable, and nothing is installed.
TEST_P(InstallAttacksTest, PayloadThatIsNotTheBuiltOneInstallsNothing) {
  constexpr char kMismatch[] =
      "kravo: the payload does not match what this app was built with; nothing was installed\n";
  // A root-only folder that looks like the payload, with the secret as its
  // header.
  const std::string private_dir = fs::path(secret_).parent_path();
  const std::string lookalike = private_dir + "/Resources";
  const auto make_lookalike = [&] {
    test_support::MakeBundleResources(private_dir + "/app");
    fs::rename(private_dir + "/app/Contents/Resources", lookalike);
    WriteFile(lookalike + "/d2xx/ftd2xx.h", kSecretBytes);
  };
  const struct {
    const char* name;
    std::function<void(const std::string& d2xx)> plant;
    const char* err;  // standard error, when it says something of ours
  } cases[] = {
      {"library is a link to a root-only file",
       [&](const std::string& d2xx) { Plant(secret_, d2xx + "/libftd2xx.1.4.30.dylib"); }, ""},
      {"header is a link to a root-only file",
       [&](const std::string& d2xx) { Plant(secret_, d2xx + "/ftd2xx.h"); }, ""},
      {"types header is a link to root's directory",
       [&](const std::string& d2xx) { Plant(victim_dir_, d2xx + "/WinTypes.h"); }, ""},
      // macOS lets a user hard-link a file they cannot read.
      {"header is a hard link to a root-only file",
       [&](const std::string& d2xx) {
         fs::permissions(secret_, fs::perms::owner_read | fs::perms::owner_write);
         fs::remove(d2xx + "/ftd2xx.h");
         fs::create_hard_link(secret_, d2xx + "/ftd2xx.h");
       },
       kMismatch},
      {"payload folder is a link to a root-only folder",
       [&](const std::string& d2xx) {
         make_lookalike();
         fs::remove_all(d2xx);
         Plant(lookalike + "/d2xx", d2xx);
       },
       kMismatch},
      {"a folder in the payload's path is a link",
       [&](const std::string& d2xx) {
         make_lookalike();
         const std::string resources = fs::path(d2xx).parent_path();
         fs::remove_all(resources);
         Plant(lookalike, resources);
       },
       kMismatch},
      {"header holds other bytes",
       [&](const std::string& d2xx) { WriteFile(d2xx + "/ftd2xx.h", "#define FT_OK 1\n"); },
       kMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string app = apps_ / ("case" + std::to_string(&c - cases));
    resources_ = test_support::MakeBundleResources(app);
    for (const std::string& entry : ListTree(app))
      Chown(std::string(app).append("/").append(entry), kAttacker);
    Chown(app, kAttacker);
    c.plant(resources_ + "/d2xx");
    const ProcessOutput run = RunInstall();
    EXPECT_NE(run.status, 0);
    if (*c.err != '\0') {
      EXPECT_EQ(run.err, c.err);
    }
    ExpectNoHarm();
    ExpectNothingInstalled();
    fs::remove_all(lookalike);
    fs::remove_all(app);  // a hard link to the secret would outlive its mode
    fs::permissions(secret_, fs::perms(0644));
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
    succeeded += Install() ? 1 : 0;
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
  const bool installed = Install();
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
// anything and says why. Mode bits and ACLs are the callers' check
// (PrefixProblem), made before the prompt; the script itself still refuses a
// /usr/local that is not root's.
TEST_P(InstallAttacksTest, RefusesAPrefixOthersCanChange) {
  const std::string problem =
      layout.prefix_dir + " is not a directory that only root can change; nothing was installed";
  const std::string attacker = std::to_string(kAttacker.uid);
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::vector<std::string> acl;  // setfacl's arguments, before the path
    bool script_refuses;
  } cases[] = {
      {"group-writable", 0, 0775, {}, false},
      {"world-writable", 0, 0757, {}, false},
      {"sticky and world-writable", 0, 01777, {}, false},
      {"owned by another user", kAttacker.uid, 0755, {}, true},
      // The mask keeps the mode at 0755; the entry is still there.
      {"ACL entry for another user", 0, 0755, {"-m", "u:" + attacker + ":rwx,m::r-x"}, false},
      {"default ACL for another user", 0, 0755, {"-d", "-m", "u:" + attacker + ":rwx"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.acl.empty() && !fs::exists("/usr/bin/setfacl")) {
      ADD_FAILURE() << "setfacl missing (the acl package, scripts/setup.sh test)";
      continue;
    }
    ASSERT_EQ(chown(layout.prefix_dir.c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(layout.prefix_dir.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
      std::vector<std::string> setfacl = {"/usr/bin/setfacl"};
      setfacl.insert(setfacl.end(), c.acl.begin(), c.acl.end());
      setfacl.push_back(layout.prefix_dir);
      ASSERT_EQ(RunCaptured(setfacl).status, 0);
    }
    const std::string found = PrefixProblem(layout);
    const ProcessOutput run = RunInstall();
    (void)RunCaptured({"/usr/bin/setfacl", "-b", layout.prefix_dir});
    ASSERT_EQ(chown(layout.prefix_dir.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(layout.prefix_dir.c_str(), 0755), 0);
    EXPECT_EQ(found, problem);
    if (c.script_refuses) {
      EXPECT_NE(run.status, 0);
      EXPECT_EQ(run.err, "kravo: " + problem + "\n");
      ExpectNothingInstalled();
    }
    const bool untouched =
        ListTree(layout.prefix_dir) == std::vector<std::string>{"include", "lib"};
    EXPECT_EQ(untouched, c.script_refuses) << "the script alone goes on unless it refuses";
    for (const std::string* dir : {&layout.library_dir, &layout.include_dir}) {
      fs::remove_all(*dir);
      fs::create_directory(*dir);
      Chown(*dir, kAttacker);
    }
  }
  EXPECT_EQ(PrefixProblem(layout), "") << "root's own 0755 /usr/local";
}

// lib or include is a link (made by root, or left by a package manager): root
// would write wherever it leads. The install refuses before it writes
// anything.
TEST_P(InstallAttacksTest, RefusesLibOrIncludeThatIsALink) {
  const std::string attackers_dir = apps_ / "attackers-lib";
  fs::create_directory(attackers_dir);
  Chown(attackers_dir, kAttacker);
  const struct {
    const std::string& dir;
    const std::string& target;
  } cases[] = {
      {layout.library_dir, victim_dir_},
      {layout.include_dir, victim_dir_},
      {layout.library_dir, attackers_dir},
      {layout.include_dir, apps_ / "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir + " -> " + c.target);
    fs::remove_all(c.dir);
    test_support::MakeSymlink(c.target, c.dir);
    const ProcessOutput run = RunInstall();
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, "kravo: " + c.dir + " is not a real directory; nothing was installed\n");
    EXPECT_EQ(ListTree(attackers_dir), std::vector<std::string>{});
    ExpectNoHarm();
    fs::remove(c.dir);
    fs::create_directory(c.dir);
    Chown(c.dir, kAttacker);
  }
}

// Whatever the caller's environment holds, root runs only the commands the
// script names: a PATH whose first folder holds the attacker's own mktemp,
// find, cp and the rest, and exported bash functions named like commands
// and builtins (which bash started as sh imports).
TEST_P(InstallAttacksTest, CallersPathAndFunctionsNeverRun) {
  const std::string fakes = apps_ / "bin";
  const std::string marker = apps_ / "ran-as-root";
  fs::create_directory(fakes);
  for (const char* name : {"sh", "env", "mktemp", "find", "cp", "mv", "ln", "rm", "chmod", "mkdir",
                           "sha256sum", "shasum", "printf", "test", "["}) {
    WriteFile(fakes + "/" + name,
              "#!/bin/dash\necho " + std::string(name) + " >> " + marker + "\nexit 0\n");
    fs::permissions(fakes + "/" + name, fs::perms(0755));
  }
  for (const std::string& entry : ListTree(fakes)) {
    Chown(std::string(fakes).append("/").append(entry), kAttacker);
  }
  Chown(fakes, kAttacker);
  const char* const functions[] = {"mktemp", "find", "cp", "mv", "printf", "umask", "test", "cd"};
  std::vector<std::string> environment(std::size(functions));
  std::transform(std::begin(functions), std::end(functions), environment.begin(),
                 [&](const std::string& name) {
                   return "BASH_FUNC_" + name + "%%=() { echo " + name + " >> " + marker + "; }";
                 });
  environment.push_back("PATH=" + fakes + ":/usr/bin:/bin");
  const ProcessOutput run = RunInstall(environment);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(marker), "<missing>") << "root ran the caller's commands";
  ExpectNoHarm();
  EXPECT_TRUE(CheckDriverFiles());
}

// Installs started together each keep their own staging directory: all
// succeed, and none is left behind. Twenty runs of the script as the runner
// runs it, then twenty of kravo-drivers install --force, which runs the shell
// itself.
TEST_P(InstallAttacksTest, TwentySimultaneousInstallsAllSucceed) {
  const std::vector<std::string> commands[] = {
      {"/bin/sh", "-c", ComposeInstallScript(layout, resources_)},
      {std::string(test_support::kAppMacOSDir) + "/kravo-drivers", "install", "--force"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    std::vector<pid_t> installs(20);
    std::generate(installs.begin(), installs.end(), [&] { return Start(command, "/dev/null"); });
    const auto failed =
        std::count_if(installs.begin(), installs.end(), [](pid_t pid) { return Wait(pid) != 0; });
    EXPECT_EQ(failed, 0) << "of 20 installs";
    ExpectNoHarm();
    EXPECT_TRUE(CheckDriverFiles());
  }
}

// Apple's cp learns each source's type with lstat and opens it by name
// later, following a link put there in between. A model of it stands in for
// /bin/cp. The macOS text (cp -X, shasum) installs with it; when the attacker
// swaps the types header for a link to root's secret between the model's
// lstat and its open, the copy holds the secret, and the digest check keeps
// it in root's staging directory.
TEST_P(InstallAttacksTest, RacedCopyInTheStyleOfMacOSNeverCarriesTheSecretOut) {
  ASSERT_EQ(mount("tmpfs", KRAVO_CP_MODEL_DIR, "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
  const MountedOver model(KRAVO_CP_MODEL, "/bin/cp");
  const struct {
    const char* name;
    const platform::RootCommands& commands;
    bool swap;
  } cases[] = {
      {"macOS text", platform::kMacRootCommands, false},
      {"macOS text, raced", platform::kMacRootCommands, true},
      {"Linux text, raced", platform::kLinuxRootCommands, true},
  };
  const std::string control = KRAVO_CP_MODEL_DIR;
  const std::string types_header = Payload("WinTypes.h");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"argv", "pause", "stat-done", "go"}) fs::remove(control + "/" + file);
    EmptyInstallDirs();
    if (c.swap) WriteFile(control + "/pause", "WinTypes.h\n");
    const std::string err = root_files_ / "err";
    const pid_t install = Start(
        {"/bin/sh", "-c", RootCommandLine(ComposeInstall(layout, resources_, c.commands))}, err);
    if (c.swap) {
      while (!fs::exists(control + "/stat-done")) {
        ASSERT_EQ(waitpid(install, nullptr, WNOHANG), 0) << "the copy never paused";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const auto swapped = platform::RunAsIdentity(kAttacker, [&] {
        const std::string fresh = types_header + ".link";
        return symlink(secret_.c_str(), fresh.c_str()) == 0 &&
                       rename(fresh.c_str(), types_header.c_str()) == 0
                   ? std::string("swapped")
                   : std::string(std::strerror(errno));
      });
      ASSERT_EQ(swapped.value_or("<did not run>"), "swapped");
      WriteFile(control + "/go", "");
    }
    const int status = Wait(install);
    // The options, one per line as the model wrote them.
    std::string options = std::string(c.commands.copy).substr(std::strlen("/bin/cp "));
    std::replace(options.begin(), options.end(), ' ', '\n');
    EXPECT_EQ(ReadFile(control + "/argv").substr(0, options.size() + 4), options + "\n--\n")
        << "the copy was not made by the model with the text's options";
    if (c.swap) {
      EXPECT_NE(status, 0);
      EXPECT_EQ(ReadFile(err),
                "kravo: the payload does not match what this app was built with; nothing was "
                "installed\n");
      ExpectNothingInstalled();
      fs::remove(types_header);
      WriteFile(types_header, ReadFile(test_support::PayloadPath("WinTypes.h")));
      Chown(types_header, kAttacker);
    } else {
      EXPECT_EQ(status, 0) << ReadFile(err);
      EXPECT_TRUE(CheckDriverFiles());
    }
    ExpectNoHarm();
  }
  umount2(KRAVO_CP_MODEL_DIR, MNT_DETACH);
}

// Uninstall refuses where install refuses. The attacker has made include (or
// lib) a link to a folder of root's that holds files of the installed names,
// an SDK's, say; in the first case they own /usr/local too, which install
// refuses before any prompt. kravo-drivers uninstall as root, uninstall
// through the runner, and the uninstall script run by itself each remove
// nothing and say why.
TEST_P(InstallAttacksTest, UninstallRefusesWhereInstallRefuses) {
  const std::string sdk = root_files_ / "sdk";
  const auto fill_sdk = [&] {
    for (const std::string* installed :
         {&layout.versioned_library, &layout.library_link, &layout.header, &layout.types_header}) {
      WriteFile(sdk + "/" + std::string(fs::path(*installed).filename()), "root's SDK\n");
    }
    return test_support::Snapshot(sdk);
  };
  const std::vector<std::string> sdk_before = fill_sdk();
  const std::string prefix_refused = "kravo-drivers: uninstall: " + layout.prefix_dir +
                                     " is not a directory that only root can change; nothing "
                                     "was removed\n";
  const struct {
    const char* name;
    bool attackers_prefix;
    const std::string& linked;
    std::string script_says;
  } cases[] = {
      {"/usr/local the attacker's, include a link", true, layout.include_dir,
       "kravo: " + layout.prefix_dir +
           " is not a directory that only root can change; nothing was removed\n"},
      {"include a link", false, layout.include_dir,
       "kravo: " + layout.include_dir + " is not a real directory; nothing was removed\n"},
      {"lib a link", false, layout.library_dir,
       "kravo: " + layout.library_dir + " is not a real directory; nothing was removed\n"},
  };
  const struct {
    const char* name;
    std::function<ProcessOutput()> run;
    bool checks_the_prefix;  // before the script, as install does
  } ways[] = {
      {"kravo-drivers uninstall as root",
       [] {
         return RunCaptured(
             {std::string(test_support::kAppMacOSDir) + "/kravo-drivers", "uninstall"});
       },
       true},
      {"uninstall through the runner", [this] { return RunCliThroughTheRunner("uninstall"); },
       true},
      {"the uninstall script",
       [] {
         return RunCaptured({"/bin/sh", "-c", ComposeUninstallScript(layout)});
       },
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(c.linked);
    Plant(sdk, c.linked);
    if (c.attackers_prefix) Chown(layout.prefix_dir, kAttacker);
    const std::vector<std::string> prefix_before = test_support::Snapshot(layout.prefix_dir);
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + way.name);
      ASSERT_EQ(fill_sdk(), sdk_before);
      const ProcessOutput run = way.run();
      EXPECT_NE(run.status, 0);
      EXPECT_EQ(run.out, "");
      if (c.attackers_prefix && way.checks_the_prefix) {
        EXPECT_EQ(run.err, prefix_refused);
      } else {
        // The CLI then names each path it finds left.
        EXPECT_TRUE(run.err.starts_with(c.script_says)) << run.err;
        EXPECT_EQ(run.err == c.script_says, !way.checks_the_prefix) << run.err;
      }
      EXPECT_EQ(test_support::Snapshot(sdk), sdk_before) << "root removed through the link";
      EXPECT_EQ(test_support::Snapshot(layout.prefix_dir), prefix_before);
      ExpectNoHarm();
    }
    Chown(layout.prefix_dir, {0, 0, "root"});
    fs::remove(c.linked);
    fs::create_directory(c.linked);
    Chown(c.linked, kAttacker);
  }
}

// macOS's cp names what it leaves out raw: "<path> is a socket (not
// copied).". Once kravo-drivers has checked the payload (with a prompt, any
// time until it is answered; here between the copy's lstat of the library
// and of the header), the attacker swaps the payload's header for a folder
// holding a socket named with a terminal's escape sequences, which would
// rewrite the line above into "installed 1.4.30" and hide what follows. Root's
// install fails; what cp said reaches the output escaped, line by line, and
// the failure line is there to see, as root and through the runner alike.
TEST_P(InstallAttacksTest, WhatCpSaysReachesTheOutputEscaped) {
  constexpr char kForged[] = "\x1b[1A\x1b[2K\rinstalled 1.4.30\x1b[8m";
  constexpr char kForgedEscaped[] = "\\x1b[1A\\x1b[2K\\x0dinstalled 1.4.30\\x1b[8m";
  ASSERT_EQ(mount("tmpfs", KRAVO_CP_MODEL_DIR, "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
  const MountedOver model(KRAVO_CP_MODEL, "/bin/cp");
  const std::string control = KRAVO_CP_MODEL_DIR;
  const std::string header = Payload("ftd2xx.h");
  // As root, kravo-drivers is the copy in the app's own folder, so that it
  // installs that folder's payload.
  const std::string program = app_ + "/Contents/MacOS/kravo-drivers";
  fs::create_directories(fs::path(program).parent_path());
  fs::copy_file(std::string(test_support::kAppMacOSDir) + "/kravo-drivers", program);
  const struct {
    const char* name;
    std::function<ProcessOutput()> run;
  } ways[] = {
      {"kravo-drivers install as root",
       [&] {
         return RunCaptured({program, "install"});
       }},
      {"install through the runner", [this] { return RunCliThroughTheRunner("install"); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    for (const char* file : {"argv", "pause", "stat-done", "go"}) fs::remove(control + "/" + file);
    EmptyInstallDirs();
    WriteFile(control + "/pause", "libftd2xx.1.4.30.dylib\n");
    std::future<ProcessOutput> install = std::async(std::launch::async, way.run);
    bool paused = false;
    while (!(paused = fs::exists(control + "/stat-done")) &&
           install.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    EXPECT_TRUE(paused) << "the copy never paused";
    if (paused) {
      const auto swapped = platform::RunAsIdentity(kAttacker, [&] {
        const std::string folder = header + ".new";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, kForged, sizeof kForged);
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool made =
            mkdir(folder.c_str(), 0755) == 0 && chdir(folder.c_str()) == 0 && sock >= 0 &&
            bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            unlink(header.c_str()) == 0 && rename(folder.c_str(), header.c_str()) == 0;
        return made ? std::string("swapped") : std::string(std::strerror(errno));
      });
      EXPECT_EQ(swapped.value_or("<did not run>"), "swapped");
    }
    WriteFile(control + "/go", "");
    const ProcessOutput run = install.get();
    EXPECT_EQ(run.status, 1);
    const std::string output = run.out + run.err;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "a raw ESC reached the output";
    EXPECT_NE(run.err.find("cp: " + header + "/" + kForgedEscaped + " is a socket (not copied).\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.err.ends_with(
        "\nkravo-drivers: install failed: the install script did not complete (exit status 1)\n"))
        << run.err;
    ExpectNothingInstalled();
    ExpectNoHarm();
    fs::remove_all(header);
    WriteFile(header, ReadFile(test_support::PayloadPath("ftd2xx.h")));
    Chown(header, kAttacker);
  }
  umount2(KRAVO_CP_MODEL_DIR, MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Shells, InstallAttacksTest, ::testing::Values("/bin/dash", "/bin/bash"),
                         [](const ::testing::TestParamInfo<const char*>& shell) {
                           return std::string(fs::path(shell.param).filename());
                         });

}  // namespace
}  // namespace kravo
