// Small helpers shared by the tests: a private temporary directory per case,
// file fixtures, processes with captured output, and a private /usr/local.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/child_query.h"
#include "core/driver_layout.h"
#include "core/root_script.h"

namespace kravo::test_support {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes `contents` to `path`, creating missing parent directories.
void WriteFile(const std::string& path, std::string_view contents);
// The whole file, or "<missing>" when it cannot be read.
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);
void MakeSymlink(const std::string& target, const std::string& link);
// Symbolic link text, or "<not a link>".
std::string LinkText(const std::string& path);
// Everything below `dir` as sorted relative paths ("" for a missing dir).
std::vector<std::string> ListTree(const std::string& dir);

// Everything below `root` as sorted lines "<relative path>: <what>", where
// <what> is "dir", "-> <link text>" or the file's contents: equal snapshots
// mean nothing below `root` was added, removed or rewritten differently.
std::vector<std::string> Snapshot(const std::string& root);

// Snapshot(root) with each entry's inode, type and mode bits and owner (a
// file's contents by size and hash), and a first line for `root` itself:
// equal inode snapshots mean that nothing below `root` was replaced, not even
// by a copy of itself.
std::vector<std::string> InodeSnapshot(const std::string& root);

// The built payload file `name` (e.g. "ftd2xx.h"): its path, and its contents.
std::string PayloadPath(std::string_view name);
std::string Payload(std::string_view name);

// Lays the built payload out at `layout`'s four installed paths as a
// complete install leaves it (directories made as needed, the library link
// pointing at the versioned library's absolute path), without the install
// script.
void InstallPayload(const DriverLayout& layout);

// Copies the built payload into `<app>/Contents/Resources/d2xx` and returns
// the Resources directory.
std::string MakeBundleResources(const std::string& app);

// A copy of the assembled bundle's `executables` (from Contents/MacOS) and
// its payload, laid out as the bundle is, in a fresh directory under /tmp
// that every user can enter and read. For tests that run the bundle's pieces
// as another user: the build may sit in a folder only its owner can enter
// (a 0700 home folder, a `mktemp -d` folder). Removed when the object goes.
class WorldReadableBundle {
 public:
  explicit WorldReadableBundle(const std::vector<std::string>& executables);
  ~WorldReadableBundle();
  WorldReadableBundle(const WorldReadableBundle&) = delete;
  WorldReadableBundle& operator=(const WorldReadableBundle&) = delete;

  // <copy>/Contents/MacOS
  const std::string& macos_dir() const { return macos_dir_; }

 private:
  std::string root_;
  std::string macos_dir_;
};

// A QueryRunner for a root process's unprivileged child: its program is a
// copy of the built kravo-drivers in a WorldReadableBundle made once per test
// process, so that nobody can run it wherever the build tree is.
QueryRunner ReachableQueryRunner(std::chrono::milliseconds time_limit = platform::kChildTimeLimit);

// The `n`th number (from 0) from 4242 up that is neither a user's nor a
// group's id on this machine (no passwd or group entry), as the first call
// found them; the same for the rest of the test program. Tests that act as
// another user take their ids from here, so that `id`, the doctor and the
// program's messages show the number they expect, never an account's name.
id_t UnnamedId(int n = 0);

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_;
  std::string old_value_;
};

struct ProcessOutput {
  int status = -1;  // as platform::RunProcess gives it
  std::string out;
  std::string err;
};

// Runs argv (argv[0] a path) with its standard output and error captured.
ProcessOutput RunCaptured(const std::vector<std::string>& argv);

// The argument vector that runs `script` in `shell` (dash, bash) the way
// root's clean shell runs it: through /usr/bin/env -i with nothing but
// kRootShellEnvironment, the body after -c, then its name and arguments.
std::vector<std::string> InCleanShell(const std::string& shell, const RootScript& script);

// The SHA-256 of the file at `path` in lowercase hex, from /usr/bin/sha256sum.
std::string Sha256Of(const std::string& path);

// `layout` with the digests of the payload files in `payload_dir`, for tests
// that install a payload of their own.
DriverLayout WithDigestsOf(DriverLayout layout, const std::string& payload_dir);

// Moves this process into a private mount namespace with an empty tmpfs on
// /usr/local, so that installing there touches nothing outside the process
// and its children. Returns "" on success, otherwise why it could not.
std::string EnterPrivateUsrLocal();

// In the private mount namespace of EnterPrivateUsrLocal(): an overlay over
// /etc whose upper layer is a tmpfs mounted on `scratch`, an empty directory
// (an upper layer cannot sit on every file system /tmp may be, such as a
// container's overlay), so that what a test writes or removes in /etc (the
// loader's cache, udev's rules) never reaches the machine's own. Returns ""
// or why it could not. Unmount /etc, then `scratch`, before removing it.
std::string OverlayEtc(const std::string& scratch);
// Undoes OverlayEtc(scratch).
void UnmountOverlayEtc(const std::string& scratch);

// Whether a test that cannot have its private /usr/local must fail instead of
// being skipped: on Linux under CI=true, where CI runs as root with the rights
// to make one, so a skip there would hide that nothing was tested.
bool PrivateUsrLocalRequired();

// Ends the running test because EnterPrivateUsrLocal() gave `why_not`: skipped
// with the reason, or failed when PrivateUsrLocalRequired().
#define KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(why_not)                                   \
  do {                                                                                  \
    if (::kravo::test_support::PrivateUsrLocalRequired()) {                             \
      GTEST_FAIL() << "CI=true needs a private /usr/local, unavailable: " << (why_not); \
    }                                                                                   \
    GTEST_SKIP() << "private /usr/local unavailable: " << (why_not);                    \
  } while (false)

// FTDI's own Linux D2XX for the tests, as scripts/ftdi-linux-test-library.sh
// makes it: the folder holding libftd2xx.so.1.4.24 (FTDI's archive linked
// into a shared library), ftd2xx.h and WinTypes.h. Returns "" when it is not
// there, with why in `why_not`.
std::string FtdiTestLibraryDir(std::string& why_not);

// Ends the running test because FtdiTestLibraryDir() gave `why_not`: skipped
// with the reason and the command that fetches the library, or failed under
// CI=true on Linux x86_64, where the test stage fetches it.
#define KRAVO_SKIP_WITHOUT_FTDI_LIBRARY(why_not)                                        \
  do {                                                                                  \
    if (::kravo::test_support::FtdiTestLibraryRequired()) {                             \
      GTEST_FAIL() << "CI=true needs FTDI's Linux library, unavailable: " << (why_not); \
    }                                                                                   \
    GTEST_SKIP() << (why_not) << "; scripts/ftdi-linux-test-library.sh fetches it";     \
  } while (false)

// Whether a test without FTDI's Linux library must fail rather than skip.
bool FtdiTestLibraryRequired();

}  // namespace kravo::test_support
