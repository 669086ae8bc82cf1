#include "core/install_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/path.h"
#include "core/quoting.h"
#include "core/uninstall_script.h"
#include "platform/host.h"
#include "support/elf_fixture.h"
#include "support/test_support.h"

namespace kravo {
namespace {

// A layout with made-up digests, so the expected text does not change with
// the payload.
DriverLayout LayoutWithDigests() {
  DriverLayout layout = FixedDriverLayout();
  layout.payload_library_sha256 = std::string(64, 'a');
  layout.payload_header_sha256 = std::string(64, 'b');
  layout.payload_types_header_sha256 = std::string(64, 'c');
  return layout;
}

// The exact text root runs, step by step. Every command in it is named by its
// absolute path and must mean the same in macOS's BSD userland and in GNU
// coreutils; only the copy and the digest command differ (platform/root_shell.h).
TEST(ComposeInstallScriptTest, TheFixedStepsInRootsCleanShell) {
  const DriverLayout layout = LayoutWithDigests();
  const auto refusal = [](const std::string& path, const std::string& what) {
    return "{ printf 'kravo: %s " + what + "; nothing was installed\\n' '" + path +
           "' >&2; false; }";
  };
  // lib or include that root cannot write, then what stands at an installed
  // path that no rename would replace.
  const auto writable = [&](const std::string& dir) {
    return "{ [ ! -d '" + dir + "' ] || [ -w '" + dir + "' ] || " +
           refusal(dir, "cannot be written") + "; }";
  };
  const auto replaceable = [&](const std::string& path) {
    return "{ [ -h '" + path + "' ] || { { [ ! -d '" + path + "' ] || " +
           refusal(path, "is a directory") + "; } && { [ ! -e '" + path + "' ] || [ -w '" + path +
           "' ] || " + refusal(path, "cannot be replaced") + "; }; }; }";
  };
  // clang-format off
  const std::string steps[] = {
      "umask 022",
      "{ { [ ! -e '/usr/local' ] && [ ! -h '/usr/local' ]; }"
        " || { [ -d '/usr/local' ] && [ ! -h '/usr/local' ] && [ -O '/usr/local' ]; }"
        " || { printf 'kravo: %s is not a directory that only root can change; nothing was installed\\n' '/usr/local' >&2; false; }; }",
      "{ { [ ! -e '/usr/local/lib' ] && [ ! -h '/usr/local/lib' ]; }"
        " || { [ -d '/usr/local/lib' ] && [ ! -h '/usr/local/lib' ]; }"
        " || { printf 'kravo: %s is not a real directory; nothing was installed\\n' '/usr/local/lib' >&2; false; }; }",
      "{ { [ ! -e '/usr/local/include' ] && [ ! -h '/usr/local/include' ]; }"
        " || { [ -d '/usr/local/include' ] && [ ! -h '/usr/local/include' ]; }"
        " || { printf 'kravo: %s is not a real directory; nothing was installed\\n' '/usr/local/include' >&2; false; }; }",
      writable("/usr/local/lib"),
      writable("/usr/local/include"),
      replaceable("/usr/local/lib/libftd2xx.1.4.30.dylib"),
      replaceable("/usr/local/lib/libftd2xx.dylib"),
      replaceable("/usr/local/include/ftd2xx.h"),
      replaceable("/usr/local/include/WinTypes.h"),
      "{ { [ -d '/usr/local/lib' ] && [ -d '/usr/local/include' ]; }"
        " || /bin/mkdir -p -- '/usr/local/lib' '/usr/local/include'; }",
      "{ s=$(/usr/bin/mktemp -d '/usr/local'/.kravo-stage.XXXXXXXX)"
        " && { COPY -- \"$1\" \"$2\" \"$3\" \"$s\""
        " && [ -f \"$s\"/'libftd2xx.1.4.30.dylib' ] && [ ! -h \"$s\"/'libftd2xx.1.4.30.dylib' ]"
        " && [ -f \"$s\"/'ftd2xx.h' ] && [ ! -h \"$s\"/'ftd2xx.h' ]"
        " && [ -f \"$s\"/'WinTypes.h' ] && [ ! -h \"$s\"/'WinTypes.h' ]"
        " && { printf '%s  %s\\n' '" + std::string(64, 'a') + "' \"$s\"/'libftd2xx.1.4.30.dylib'"
        " '" + std::string(64, 'b') + "' \"$s\"/'ftd2xx.h'"
        " '" + std::string(64, 'c') + "' \"$s\"/'WinTypes.h'"
        " | SHA256 -c --status"
        " || { printf 'kravo: the payload does not match what this app was built with; nothing was installed\\n' >&2; false; }; }"
        " && { { [ ! -x \"$s\"/'ftd2xx.h' ] && [ ! -x \"$s\"/'WinTypes.h' ]; } || /bin/chmod a-x \"$s\"/'ftd2xx.h' \"$s\"/'WinTypes.h'; }"
        " && /bin/ln -s -- '/usr/local/lib/libftd2xx.1.4.30.dylib' \"$s\"/'libftd2xx.dylib'"
        " && /bin/mv -f -- \"$s\"/'libftd2xx.1.4.30.dylib' \"$s\"/'libftd2xx.dylib' '/usr/local/lib'/"
        " && /bin/mv -f -- \"$s\"/'ftd2xx.h' \"$s\"/'WinTypes.h' '/usr/local/include'/; };"
        " r=$?; { [ -z \"$s\" ] || /bin/rm -rf -- \"$s\"; };"
        " for o in '/usr/local'/.kravo-stage.*; do [ -d \"$o\" ] && { /usr/bin/find '/usr/local' -maxdepth 1"
        " -name '.kravo-stage.*' -type d -mmin +60 -exec /bin/rm -rf -- {} +; break; }; done; [ \"$r\" = 0 ]; }",
  };
  // clang-format on
  std::string expected;
  for (const std::string& step : steps) expected += (expected.empty() ? "" : " && ") + step;
  const struct {
    const platform::RootCommands& commands;
    const char* copy;
    const char* sha256;
  } systems[] = {
      {platform::kLinuxRootCommands, "/bin/cp -R -P", "/usr/bin/sha256sum"},
      {platform::kMacRootCommands, "/bin/cp -R -P -X", "/usr/bin/shasum -a 256"},
  };
  for (const auto& system : systems) {
    SCOPED_TRACE(system.copy);
    std::string body = expected;
    body.replace(body.find("COPY"), 4, system.copy);
    body.replace(body.find("SHA256"), 6, system.sha256);
    EXPECT_EQ(ComposeInstallBody(layout, system.commands), body);
  }
}

// The runner gets one command: exec of env with nothing but the fixed
// environment, which starts /bin/sh on the body, with the three payload
// paths as its arguments.
TEST(ComposeInstallScriptTest, TheRunnersLineExecsACleanShellOnTheBody) {
  const DriverLayout& layout = FixedDriverLayout();
  const std::string script =
      ComposeInstallScript(layout, "/Applications/KRAVO USB drivers.app/Contents/Resources");
  const std::string payload = "/Applications/KRAVO USB drivers.app/Contents/Resources/d2xx/";
  EXPECT_EQ(script, "exec /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin LC_ALL=C /bin/sh -c " +
                        ShellQuote(ComposeInstallBody(layout)) + " 'kravo-install' '" + payload +
                        "libftd2xx.1.4.30.dylib' '" + payload + "ftd2xx.h' '" + payload +
                        "WinTypes.h'");
}

TEST(ComposeInstallScriptTest, TheBodyDoesNotDependOnTheAppsLocation) {
  const std::string body = ComposeInstallBody(FixedDriverLayout());
  for (const char* resources : {"/Applications/X.app/Contents/Resources", "", "/a'b/$(c)"}) {
    EXPECT_EQ(ComposeInstall(FixedDriverLayout(), resources).body, body) << resources;
  }
}

TEST(ComposeInstallScriptTest, NoResourcesDirectoryGivesRelativeSources) {
  EXPECT_EQ(ComposeInstall(FixedDriverLayout(), "").args,
            (std::vector<std::string>{"d2xx/libftd2xx.1.4.30.dylib", "d2xx/ftd2xx.h",
                                      "d2xx/WinTypes.h"}));
}

TEST(ComposeInstallScriptTest, RefusesALayoutThatDoesNotNest) {
  DriverLayout renamed = FixedDriverLayout();
  renamed.payload_header_name = "other.h";
  DriverLayout moved = FixedDriverLayout();
  moved.include_dir = "/opt/include";
  // A digest goes into the script as text, so only hex digits are taken.
  DriverLayout quoted = LayoutWithDigests();
  quoted.payload_header_sha256 = std::string(63, 'a') + "'";
  DriverLayout upper = LayoutWithDigests();
  upper.payload_library_sha256 = std::string(64, 'A');
  DriverLayout short_digest = LayoutWithDigests();
  short_digest.payload_types_header_sha256 = std::string(63, 'a');
  for (const DriverLayout* layout : {&renamed, &moved, &quoted, &upper, &short_digest}) {
    EXPECT_THROW((void)ComposeInstallBody(*layout), std::invalid_argument);
  }
}

// A control character in the app's folder, in any form a terminal acts on
// (C0, DEL, C1 in UTF-8 or as one byte), or any other byte that is not
// UTF-8, stops the install before anything runs: cp and the runner would
// print the payload's paths raw. The runner here leaves a mark if it is
// started at all.
TEST(ComposeInstallScriptTest, ControlCharacterInResourcesStopsTheInstallBeforeTheRunner) {
  test_support::TempDir dir;
  const std::string runner = dir / "runner";
  test_support::WriteFile(runner, "#!/bin/sh\n: > \"$0.ran\"\n");
  ASSERT_EQ(chmod(runner.c_str(), 0755), 0);
  const DriverLayout layout = DriverLayoutUnder(dir / "root");
  for (const char* folder : {"Line\nBreak", "Del\x7f", "Csi\xc2\x9b", "Nel\xc2\x85", "Csi\x9b",
                             "Latin1 Caf\xe9", "Overlong\xc0\xaf", "Cut\xe2\x82"}) {
    const std::string resources = "/Apps/" + std::string(folder) + ".app/Contents/Resources";
    SCOPED_TRACE(resources);
    try {
      InstallDrivers(layout, resources, runner);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidPathError& error) {
      EXPECT_EQ(error.what(), "Invalid characters in path\n[" + resources + "]");
    }
  }
  EXPECT_EQ(test_support::ReadFile(runner + ".ran"), "<missing>");
  // Other characters above U+007F pass: U+00A0, U+00C9, an emoji.
  EXPECT_NO_THROW((void)ComposeInstallScript(layout, "/Apps/\xc2\xa0\xc3\x89\xf0\x9f\x98\x80.app"));
}

}  // namespace
}  // namespace kravo

namespace kravo {
namespace {

// What the window shows below "Error": the reason a run gave, as one line,
// from what the runner and the script's commands printed.
TEST(InstallFailureReasonTest, TheScriptsOwnLineOtherwiseTheLastLine) {
  const struct {
    int status;
    bool cancelled;
    const char* messages;
    const char* reason;
  } cases[] = {
      {0, false, "", ""},
      {0, false, "cp: something odd\n", ""},
      {1, true, "execution error: User canceled. (-128)\n",
       "cancelled at the administrator prompt; nothing was installed"},
      // The stand-in passes the script's error output through; osascript
      // wraps it into its own line with the status.
      {1, false,
       "kravo: the payload does not match what this app was built with; nothing was installed\n"
       "execution error: The command exited with a non-zero status. (1)\n",
       "the payload does not match what this app was built with; nothing was installed"},
      {1, false,
       "0:180: execution error: kravo: /usr/local/lib is not a real directory; nothing was "
       "installed (1)\n",
       "/usr/local/lib is not a real directory; nothing was installed"},
      // The script's line wins over a command's that follows it.
      {1, false, "kravo: first\nmv: then\n", "first"},
      // No line of the script's own: the last line a command printed.
      {1, false,
       "/bin/mv: cannot overwrite directory '/usr/local/include/ftd2xx.h' with non-directory\n"
       "execution error: The command exited with a non-zero status. (1)\n",
       "/bin/mv: cannot overwrite directory '/usr/local/include/ftd2xx.h' with non-directory"},
      {1, false, "cp: one\ncp: two\n\n", "cp: two"},
      // "kravo: " only counts at the start of a line: a name a command
      // prints may hold it.
      {1, false, "cp: /Apps/kravo: x: No such file or directory\n",
       "cp: /Apps/kravo: x: No such file or directory"},
      // osascript joins the script's lines with carriage returns.
      {1, false, "0:180: execution error: cp: one\rmv: two (1)\n", "mv: two"},
      {1, false, "0:180: execution error: kravo: why\rmv: two (1)\n", "why"},
      // The runner's own error, after what pkexec said.
      {1, false,
       "Error executing command as another user: Not authorized\n"
       "execution error: The administrator user name or password was incorrect. (-60007)\n",
       "The administrator user name or password was incorrect."},
      {1, false, "execution error: The command exited with a non-zero status. (4)\n",
       "the install script did not complete (exit status 1)"},
      {1, false, "", "the install script did not complete (exit status 1)"},
      {1, false, "kravo: a\x1b[2Jb\n", "a?[2Jb"},
      {1, false, "mv: a\x7f\tb\n", "mv: a??b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallFailureReason(c.status, c.cancelled, c.messages), c.reason) << c.messages;
  }
}

// pkexec's "no prompt" says so and names what pkexec said, as one line.
TEST(InstallFailureReasonTest, NoPromptNamesPkexecsLine) {
  EXPECT_EQ(InstallFailureReason(127, false,
                                 "Error executing command as another user: No authentication "
                                 "agent found.\n",
                                 "pkexec: Error executing command as another user: No "
                                 "authentication agent found."),
            "no administrator prompt could be shown (pkexec: Error executing command as another "
            "user: No authentication agent found.); nothing was installed");
  EXPECT_EQ(InstallFailureReason(127, false, "", "pkexec: a\x1b[2J\rb"),
            "no administrator prompt could be shown (pkexec: a?[2J?b); nothing was installed");
  EXPECT_EQ(InstallFailureReason(-1, false, "", "/usr/bin/pkexec could not be started"),
            "no administrator prompt could be shown (/usr/bin/pkexec could not be started); "
            "nothing was installed");
}

// The window's install through pkexec gives pkexec's outcomes in its words:
// here pkexec is a script that answers as polkit's pkexec does.
TEST(InstallDriversTest, PkexecsAnswersInTheWindowsWords) {
  test_support::TempDir dir;
  const std::string resources = test_support::MakeBundleResources(dir / "KRAVO USB drivers.app");
  const DriverLayout layout = DriverLayoutUnder(dir / "root");
  const AdministratorRunner pkexec = {.kind = RunnerKind::kPkexec, .path = dir / "pkexec"};
  const struct {
    const char* answer;
    std::string reason;
  } cases[] = {
      {"echo 'Error executing command as another user: Request dismissed' >&2; exit 126",
       "cancelled at the administrator prompt; nothing was installed"},
      {"echo 'Error executing command as another user: No authentication agent found.' >&2; "
       "exit 127",
       "no administrator prompt could be shown (pkexec: Error executing command as another user: "
       "No authentication agent found.); nothing was installed"},
      {"echo 'kravo: the script said why' >&2; exit 127", "the script said why"},
  };
  for (const auto& c : cases) {
    test_support::WriteFile(pkexec.path, std::string("#!/bin/sh\n") + c.answer + "\n");
    ASSERT_EQ(chmod(pkexec.path.c_str(), 0755), 0);
    EXPECT_EQ(InstallDrivers(layout, resources, pkexec), c.reason) << c.answer;
    EXPECT_EQ(test_support::ListTree(dir / "root"), std::vector<std::string>{});
  }
}

// What the install refuses before any prompt: the prefix others can change,
// and a library or include folder that is not a real directory, in the
// script's words. The window's install then starts no runner.
TEST(InstallRefusalTest, RefusedBeforeTheRunnerStarts) {
  test_support::TempDir dir;
  const std::string runner = dir / "runner";
  test_support::WriteFile(runner, "#!/bin/sh\n: > \"$0.ran\"\n");
  ASSERT_EQ(chmod(runner.c_str(), 0755), 0);
  const std::string resources = test_support::MakeBundleResources(dir / "KRAVO USB drivers.app");
  const DriverLayout layout = DriverLayoutUnder(dir / "root");
  const std::string elsewhere = dir / "elsewhere";
  test_support::MakeDirs(elsewhere);
  const struct {
    const char* name;
    std::function<void()> make;
    std::string refusal;
  } cases[] = {
      {"nothing there", [] {}, ""},
      {"both folders real",
       [&] {
         test_support::MakeDirs(layout.library_dir);
         test_support::MakeDirs(layout.include_dir);
       },
       ""},
      {"only include, real", [&] { test_support::MakeDirs(layout.include_dir); }, ""},
      {"prefix group-writable",
       [&] {
         test_support::MakeDirs(layout.prefix_dir);
         ASSERT_EQ(chmod(layout.prefix_dir.c_str(), 0775), 0);
         test_support::MakeSymlink(elsewhere, layout.library_dir);
       },
       layout.prefix_dir + " is not a directory that only root can change; nothing was installed"},
      {"lib a link to a real folder",
       [&] {
         test_support::MakeDirs(layout.include_dir);
         test_support::MakeSymlink(elsewhere, layout.library_dir);
       },
       layout.library_dir + " is not a real directory; nothing was installed"},
      {"lib a dangling link",
       [&] {
         test_support::MakeDirs(layout.prefix_dir);
         test_support::MakeSymlink(dir / "missing", layout.library_dir);
       },
       layout.library_dir + " is not a real directory; nothing was installed"},
      {"include a file",
       [&] {
         test_support::MakeDirs(layout.library_dir);
         test_support::WriteFile(layout.include_dir, "");
       },
       layout.include_dir + " is not a real directory; nothing was installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(layout.prefix_dir);
    c.make();
    EXPECT_EQ(InstallRefusal(layout), c.refusal);
    std::filesystem::remove(runner + ".ran");
    const std::string reason = InstallDrivers(layout, resources, runner);
    if (c.refusal.empty()) {
      // The runner ran, and succeeded.
      EXPECT_EQ(reason, "");
      EXPECT_EQ(test_support::ReadFile(runner + ".ran"), "");
    } else {
      EXPECT_EQ(reason, c.refusal);
      EXPECT_EQ(test_support::ReadFile(runner + ".ran"), "<missing>");
    }
  }
}

// A payload library whose glibc needs this system's glibc does not cover is
// refused before any prompt, naming both versions; one it covers, or whose
// needs cannot be told, is left to the install. The window's install then
// starts no runner.
TEST(InstallRefusalTest, RefusesAPayloadThisSystemsGlibcCannotLoad) {
  const std::string glibc = platform::GlibcVersion();
  if (glibc.empty()) GTEST_SKIP() << "no glibc here";
  if (std::getenv("SNAP") != nullptr) GTEST_SKIP() << "running inside a snap";
  test_support::TempDir dir;
  // As root the payload is read by nobody, who must reach it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string runner = dir / "runner";
  test_support::WriteFile(runner, "#!/bin/sh\n: > \"$0.ran\"\n");
  ASSERT_EQ(chmod(runner.c_str(), 0755), 0);
  const std::string resources = test_support::MakeBundleResources(dir / "KRAVO USB drivers.app");
  const DriverLayout layout = DriverLayoutUnder(dir / "root");
  const std::string library =
      resources + "/" + layout.payload_dir_name + "/" + layout.payload_library_name;
  const auto needing = [](const std::string& version) {
    test_support::ElfFixture fixture{
        .needs = {{"libc.so.6", {"GLIBC_2.2.5", "GLIBC_PRIVATE", "GLIBC_" + version}}}};
    fixture.Build();
    return std::string(fixture.bytes.begin(), fixture.bytes.end());
  };
  const std::string refused = layout.payload_library_name +
                              " needs glibc %s, and this system has " + glibc +
                              "; nothing was installed";
  const auto with = [](std::string text, const std::string& version) {
    return text.replace(text.find("%s"), 2, version);
  };
  const struct {
    const char* name;
    std::string bytes;
    bool in_snap;
    std::string refusal;
  } cases[] = {
      {"needs an old glibc", needing("2.2.5"), false, ""},
      {"needs this very glibc", needing(glibc), false, ""},
      {"needs a point release above this one", needing(glibc + ".1"), false,
       with(refused, glibc + ".1")},
      {"needs a far newer glibc", needing("99.0"), false, with(refused, "99.0")},
      {"in a snap", needing("99.0"), true,
       layout.payload_library_name + " needs glibc 99.0, and this snap has " + glibc +
           " (inside a snap, the snap's own glibc applies, not the system's); nothing was "
           "installed"},
      // What cannot be told is left to the script's digests and the loader.
      {"needs cut short", needing("99.0").substr(0, 200), false, ""},
      {"not an ELF file", "not a library\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WriteFile(library, c.bytes);
    std::optional<test_support::ScopedEnv> snap;
    if (c.in_snap) snap.emplace("SNAP", "/snap/kravo/1");
    const QueryRunner query = test_support::ReachableQueryRunner();
    EXPECT_EQ(InstallRefusal(layout, resources, query), c.refusal);
    std::filesystem::remove(runner + ".ran");
    const std::string reason = InstallDrivers(layout, resources, runner, query);
    if (c.refusal.empty()) {
      EXPECT_EQ(test_support::ReadFile(runner + ".ran"), "");
    } else {
      EXPECT_EQ(reason, c.refusal);
      EXPECT_EQ(test_support::ReadFile(runner + ".ran"), "<missing>");
    }
  }
}

}  // namespace
}  // namespace kravo

namespace kravo {
namespace {

using test_support::InodeSnapshot;
using test_support::ListTree;
using test_support::MakeDirs;
using test_support::MakeSymlink;
using test_support::ProcessOutput;
using test_support::ReadFile;
using test_support::RunCaptured;
using test_support::TempDir;
using test_support::WriteFile;

constexpr char kLinuxLibrary[] = "libftd2xx.so.1.4.24";
constexpr char kTrigger[] =
    "trigger --action=add --subsystem-match=usb --attr-match=idVendor=0403\n";

// A command that records its arguments, a line a run, in "<itself>.log";
// ldconfig's stand-in prints "<itself>.cache" for -p, as if it were the
// loader's cache, and fails when "<itself>.fail" exists.
void WriteRecorder(const std::string& path) {
  WriteFile(path,
            "#!/bin/sh\n"
            "printf '%s\\n' \"$*\" >> \"$0.log\"\n"
            "[ ! -e \"$0.fail\" ] || exit 1\n"
            "[ \"$1\" != -p ] || [ ! -f \"$0.cache\" ] || /bin/cat \"$0.cache\"\n");
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// The Linux layout below a throwaway root, with ldconfig and udevadm as
// recorders outside it, udev's control socket a file, and a payload of its
// own; both scripts run in dash and bash as root's clean shell does.
class LinuxScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(__linux__)
    GTEST_SKIP() << "the Linux layout's steps run on Linux";
#endif
    const std::string payload = resources / "d2xx";
    WriteFile(payload + "/" + kLinuxLibrary, "library");
    WriteFile(payload + "/ftd2xx.h", "header");
    WriteFile(payload + "/WinTypes.h", "types");
    linux_layout = test_support::WithDigestsOf(
        DriverLayoutUnder(MakeDriverLayout(LayoutKind::kLinux, kLinuxLibrary), root.path()),
        payload);
    linux_layout.ldconfig = tools / "ldconfig";
    linux_layout.udevadm = tools / "udevadm";
    WriteRecorder(linux_layout.ldconfig);
    WriteRecorder(linux_layout.udevadm);
    // As on a system: /etc/udev/rules.d and /etc/ld.so.conf.d root's (here
    // the test's user's) 0755, whatever this process's umask, and udev up.
    for (const char* dir : {"/etc", "/etc/udev", "/etc/udev/rules.d", "/etc/ld.so.conf.d"}) {
      MakeDirs(root.path() + dir);
      ASSERT_EQ(chmod((root.path() + dir).c_str(), 0755), 0);
    }
    WriteFile(linux_layout.udev_control, "");
    SearchedByTheLoader(true);
  }

  // What the loader's cache lists after ldconfig: a library in lib itself,
  // as where lib is in the loader's search path, or only one in a folder
  // below it.
  void SearchedByTheLoader(bool searched) const {
    WriteFile(linux_layout.ldconfig + ".cache",
              searched ? "\t" + std::string(kLinuxLibrary) + " (libc6,x86-64) => " +
                             linux_layout.versioned_library + "\n"
                       : "\tlibc.so.6 (libc6,x86-64) => /lib/x86_64-linux-gnu/libc.so.6\n"
                         "\tlibother.so.1 (libc6,x86-64) => " +
                             linux_layout.library_dir + "/x86_64-linux-gnu/libother.so.1\n");
  }

  ProcessOutput Install(const std::string& shell) const {
    return RunCaptured(
        test_support::InCleanShell(shell, ComposeInstall(linux_layout, resources.path())));
  }
  ProcessOutput Uninstall(const std::string& shell) const {
    return RunCaptured(test_support::InCleanShell(shell, ComposeUninstall(linux_layout)));
  }
  // The commands' records so far, and none after.
  std::string TakeLog(const std::string& tool) const {
    std::string log = ReadFile(tool + ".log");
    std::filesystem::remove(tool + ".log");
    return log;
  }

  TempDir root;
  TempDir tools;
  TempDir resources;
  DriverLayout linux_layout;
};

// The whole round: the rule in place, with its text and mode, the loader's
// cache made and asked, udev told; then all of it taken away again. Where
// lib is already searched there is no drop-in, and no staging folder is left
// anywhere.
TEST_F(LinuxScriptsTest, InstallThenUninstall) {
  linux_layout.product_usb_ids = {"0403:6015"};
  for (const char* shell : {"/bin/dash", "/bin/bash"}) {
    SCOPED_TRACE(shell);
    const ProcessOutput install = Install(shell);
    ASSERT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(install.err, "");
    EXPECT_EQ(ReadFile(linux_layout.udev_rule), UdevRuleText(linux_layout));
    EXPECT_NE(ReadFile(linux_layout.udev_rule).find("\"6015\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(lstat(linux_layout.udev_rule.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644U);
    EXPECT_EQ(TakeLog(linux_layout.ldconfig), "-X\n-p\n");
    EXPECT_EQ(TakeLog(linux_layout.udevadm), std::string("control --reload\n") + kTrigger);
    EXPECT_EQ(ListTree(root.path()),
              (std::vector<std::string>{
                  "etc", "etc/ld.so.conf.d", "etc/udev", "etc/udev/rules.d",
                  "etc/udev/rules.d/60-kravo-ftdi.rules", "run", "run/udev", "run/udev/control",
                  "usr", "usr/local", "usr/local/include", "usr/local/include/WinTypes.h",
                  "usr/local/include/ftd2xx.h", "usr/local/lib", "usr/local/lib/libftd2xx.so",
                  "usr/local/lib/libftd2xx.so.1.4.24"}));

    const ProcessOutput uninstall = Uninstall(shell);
    EXPECT_EQ(uninstall.status, 0) << uninstall.err;
    EXPECT_EQ(uninstall.err, "");
    EXPECT_EQ(TakeLog(linux_layout.ldconfig), "-X\n");
    EXPECT_EQ(TakeLog(linux_layout.udevadm), "control --reload\n");
    EXPECT_EQ(ListTree(root.path()),
              (std::vector<std::string>{"etc", "etc/ld.so.conf.d", "etc/udev", "etc/udev/rules.d",
                                        "run", "run/udev", "run/udev/control", "usr", "usr/local",
                                        "usr/local/include", "usr/local/lib"}));
  }
}

// The drop-in is laid only where the loader's cache lists nothing in lib
// itself after ldconfig, and lib is root's alone; then ldconfig runs again.
// Uninstall takes away only its own drop-in, byte for byte.
TEST_F(LinuxScriptsTest, LoaderDropInWhereLibIsNotSearched) {
  const struct {
    const char* name;
    bool searched;
    mode_t lib_mode;
    bool laid;
    std::string ldconfig_log;
    std::string err;
  } cases[] = {
      {"searched", true, 0755, false, "-X\n-p\n", ""},
      {"not searched", false, 0755, true, "-X\n-p\n-X\n", ""},
      {"not searched, lib group-writable", false, 0775, false, "-X\n-p\n",
       "kravo: " + linux_layout.library_dir +
           " is not in the search path of the loader, and others can change it, so it was not "
           "added\n"},
      {"not searched, lib writable by all", false, 01777, false, "-X\n-p\n",
       "kravo: " + linux_layout.library_dir +
           " is not in the search path of the loader, and others can change it, so it was not "
           "added\n"},
  };
  for (const char* shell : {"/bin/dash", "/bin/bash"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shell) + ": " + c.name);
      SearchedByTheLoader(c.searched);
      MakeDirs(linux_layout.library_dir);
      ASSERT_EQ(chmod(linux_layout.library_dir.c_str(), c.lib_mode), 0);
      const ProcessOutput install = Install(shell);
      EXPECT_EQ(install.status, 0) << install.err;
      EXPECT_EQ(install.err, c.err);
      EXPECT_EQ(TakeLog(linux_layout.ldconfig), c.ldconfig_log);
      EXPECT_EQ(ReadFile(linux_layout.loader_drop_in),
                c.laid ? LoaderDropInText(linux_layout) : std::string("<missing>"));
      EXPECT_EQ(
          ListTree(linux_layout.loader_conf_dir),
          c.laid ? std::vector<std::string>{"kravo-ftd2xx.conf"} : std::vector<std::string>{});
      struct stat st {};
      if (c.laid) {
        ASSERT_EQ(lstat(linux_layout.loader_drop_in.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644U);
      }
      const ProcessOutput uninstall = Uninstall(shell);
      EXPECT_EQ(uninstall.status, 0) << uninstall.err;
      EXPECT_EQ(ReadFile(linux_layout.loader_drop_in), "<missing>");
      (void)TakeLog(linux_layout.ldconfig);
      ASSERT_EQ(chmod(linux_layout.library_dir.c_str(), 0755), 0);
    }
  }
  EXPECT_EQ(
      LoaderDropInText(linux_layout),
      "# Laid by the KRAVO USB drivers installer for FTDI's D2XX; its uninstall removes it.\n" +
          linux_layout.library_dir + "\n");
}

TEST_F(LinuxScriptsTest, UninstallKeepsADropInThatIsNotItsOwn) {
  const std::string ours = LoaderDropInText(linux_layout);
  const std::string elsewhere = tools / "ours.conf";
  WriteFile(elsewhere, ours);
  const struct {
    const char* name;
    std::function<void()> plant;
    bool removed;
  } cases[] = {
      {"ours", [&] { WriteFile(linux_layout.loader_drop_in, ours); }, true},
      {"ours and a line more", [&] { WriteFile(linux_layout.loader_drop_in, ours + "/opt/lib\n"); },
       false},
      {"ours without its last line break",
       [&] { WriteFile(linux_layout.loader_drop_in, ours.substr(0, ours.size() - 1)); }, false},
      {"a link to a file with our text",
       [&] { MakeSymlink(elsewhere, linux_layout.loader_drop_in); }, false},
  };
  for (const char* shell : {"/bin/dash", "/bin/bash"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shell) + ": " + c.name);
      std::filesystem::remove(linux_layout.loader_drop_in);
      c.plant();
      const std::string before = test_support::LinkText(linux_layout.loader_drop_in) +
                                 ReadFile(linux_layout.loader_drop_in);
      EXPECT_EQ(Uninstall(shell).status, 0);
      EXPECT_EQ(
          std::filesystem::exists(std::filesystem::symlink_status(linux_layout.loader_drop_in)),
          !c.removed);
      if (!c.removed) {
        EXPECT_EQ(test_support::LinkText(linux_layout.loader_drop_in) +
                      ReadFile(linux_layout.loader_drop_in),
                  before);
      }
      EXPECT_EQ(ReadFile(elsewhere), ours);
    }
  }
}

// What would let others change what udev or the loader reads, or stop a
// rename, refuses the install before anything changes, and the uninstall
// before anything is removed.
TEST_F(LinuxScriptsTest, SystemFolderOthersCanChangeRefusesBeforeAnyChange) {
  const std::string elsewhere = tools / "rules";
  const auto not_root_only = [](const std::string& path, const char* consequence) {
    return "kravo: " + path + " is not a directory that only root can change; " + consequence +
           "\n";
  };
  const struct {
    const char* name;
    std::function<void()> plant;
    std::string dir;  // the refused directory, or "" for the rule's path
  } cases[] = {
      {"rules group-writable",
       [&] { ASSERT_EQ(chmod(linux_layout.udev_rules_dir.c_str(), 0775), 0); },
       linux_layout.udev_rules_dir},
      {"rules writable by all, sticky",
       [&] { ASSERT_EQ(chmod(linux_layout.udev_rules_dir.c_str(), 01777), 0); },
       linux_layout.udev_rules_dir},
      {"loader drop-ins writable by others",
       [&] { ASSERT_EQ(chmod(linux_layout.loader_conf_dir.c_str(), 0757), 0); },
       linux_layout.loader_conf_dir},
      {"rules a link to a real folder",
       [&] {
         std::filesystem::remove_all(linux_layout.udev_rules_dir);
         MakeDirs(elsewhere);
         ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
         MakeSymlink(elsewhere, linux_layout.udev_rules_dir);
       },
       linux_layout.udev_rules_dir},
      {"loader drop-ins a file",
       [&] {
         std::filesystem::remove_all(linux_layout.loader_conf_dir);
         WriteFile(linux_layout.loader_conf_dir, "");
         ASSERT_EQ(chmod(linux_layout.loader_conf_dir.c_str(), 0644), 0);
       },
       linux_layout.loader_conf_dir},
      // A default ACL leaves the mode bits as they were; it counts as well.
      {"rules with an access control list",
       [&] {
         const ProcessOutput acl =
             RunCaptured({"/usr/bin/setfacl", "-d", "-m",
                          "u:" + std::to_string(test_support::UnnamedId()) + ":rwx",
                          linux_layout.udev_rules_dir});
         ASSERT_EQ(acl.status, 0) << acl.err;
       },
       linux_layout.udev_rules_dir},
  };
  for (const char* shell : {"/bin/dash", "/bin/bash"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shell) + ": " + c.name);
      if (std::string(c.name).find("access control") != std::string::npos &&
          access("/usr/bin/setfacl", X_OK) != 0) {
        continue;
      }
      std::filesystem::remove_all(root.path());
      SetUp();
      // An earlier install of the same files: the uninstall must leave it.
      WriteFile(linux_layout.versioned_library, "an earlier library");
      WriteFile(linux_layout.header, "an earlier header");
      WriteFile(linux_layout.udev_rule, "an earlier rule");
      WriteFile(linux_layout.loader_drop_in, LoaderDropInText(linux_layout));
      c.plant();
      const std::vector<std::string> before = InodeSnapshot(root.path());
      const ProcessOutput install = Install(shell);
      EXPECT_NE(install.status, 0);
      EXPECT_EQ(install.err, not_root_only(c.dir, "nothing was installed"));
      EXPECT_EQ(InodeSnapshot(root.path()), before);
      const ProcessOutput uninstall = Uninstall(shell);
      EXPECT_NE(uninstall.status, 0);
      EXPECT_EQ(uninstall.err, not_root_only(c.dir, "nothing was removed"));
      EXPECT_EQ(InodeSnapshot(root.path()), before);
      EXPECT_EQ(ReadFile(linux_layout.ldconfig + ".log"), "<missing>");
      EXPECT_EQ(ReadFile(linux_layout.udevadm + ".log"), "<missing>");
      std::filesystem::remove_all(elsewhere);
    }
  }
}

// What stands at the rule's or the drop-in's path: a link is replaced, never
// followed; a real directory refuses the install before anything changes.
TEST_F(LinuxScriptsTest, WhatStandsAtTheRulesOrDropInsPath) {
  SearchedByTheLoader(false);
  const std::string target = tools / "target";
  for (const char* shell : {"/bin/dash", "/bin/bash"}) {
    for (const std::string* path : {&linux_layout.udev_rule, &linux_layout.loader_drop_in}) {
      SCOPED_TRACE(std::string(shell) + ": " + *path);
      std::filesystem::remove_all(root.path());
      SetUp();
      SearchedByTheLoader(false);
      WriteFile(target, "kept");
      MakeSymlink(target, *path);
      const ProcessOutput install = Install(shell);
      EXPECT_EQ(install.status, 0) << install.err;
      EXPECT_EQ(test_support::LinkText(*path), "<not a link>");
      EXPECT_EQ(ReadFile(*path), path == &linux_layout.udev_rule ? UdevRuleText(linux_layout)
                                                                 : LoaderDropInText(linux_layout));
      EXPECT_EQ(ReadFile(target), "kept");

      std::filesystem::remove_all(root.path());
      SetUp();
      MakeDirs(*path + "/inside");
      const std::vector<std::string> before = InodeSnapshot(root.path());
      const ProcessOutput refused = Install(shell);
      EXPECT_NE(refused.status, 0);
      EXPECT_EQ(refused.err, "kravo: " + *path + " is a directory; nothing was installed\n");
      EXPECT_EQ(InodeSnapshot(root.path()), before);
    }
  }
}

// Without udev (a container, a chroot) the rule is laid for when it runs,
// and the install says so and succeeds; a udevadm that fails is said too.
// ldconfig failing fails the install.
TEST_F(LinuxScriptsTest, WithoutUdevOrWithCommandsFailing) {
  const struct {
    const char* name;
    std::function<void()> make;
    int status;  // 0 or "not 0"
    std::string err;
    std::string udevadm_log;
  } cases[] = {
      {"no udev", [&] { std::filesystem::remove(linux_layout.udev_control); }, 0,
       "kravo: udev is not running here (no " + linux_layout.udev_control +
           "); the device rule applies once it does\n",
       "<missing>"},
      {"udevadm fails", [&] { WriteFile(linux_layout.udevadm + ".fail", ""); }, 0,
       "kravo: udev did not take the device rule; unplug and plug in the device\n",
       "control --reload\n"},
      {"ldconfig fails", [&] { WriteFile(linux_layout.ldconfig + ".fail", ""); }, 1, "",
       "<missing>"},
  };
  for (const char* shell : {"/bin/dash", "/bin/bash"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shell) + ": " + c.name);
      std::filesystem::remove_all(root.path());
      SetUp();
      c.make();
      const ProcessOutput install = Install(shell);
      EXPECT_EQ(install.status != 0, c.status != 0) << install.err;
      EXPECT_EQ(install.err, c.err);
      EXPECT_EQ(ReadFile(linux_layout.udev_rule), UdevRuleText(linux_layout));
      EXPECT_EQ(ReadFile(linux_layout.udevadm + ".log"), c.udevadm_log);
      std::filesystem::remove(linux_layout.udevadm + ".fail");
      std::filesystem::remove(linux_layout.ldconfig + ".fail");
      std::filesystem::remove(linux_layout.udevadm + ".log");
    }
  }
}

// The rule, word for word: FTDI's vendor id tagged for the seat's user, and
// ftdi_sio let go only of the product's own devices.
TEST(UdevRuleTextTest, UaccessForFtdiAndUnbindOnlyForTheProductsOwn) {
  const std::string uaccess =
      "# FTDI's USB devices (vendor 0403), for D2XX: the user logged in at the seat may open\n"
      "# them. Laid by the KRAVO USB drivers installer; its uninstall removes it.\n"
      "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0403\", "
      "TAG+=\"uaccess\"\n";
  const auto unbind = [](const char* vendor, const char* product) {
    return std::string(
               "ACTION==\"bind\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_interface\", "
               "DRIVER==\"ftdi_sio\", ATTRS{idVendor}==\"") +
           vendor + "\", ATTRS{idProduct}==\"" + product +
           "\", RUN+=\"/bin/sh -c 'echo $kernel > /sys/bus/usb/drivers/ftdi_sio/unbind'\"\n";
  };
  DriverLayout linux_layout = MakeDriverLayout(LayoutKind::kLinux, kLinuxLibrary);
  EXPECT_EQ(UdevRuleText(linux_layout), uaccess);
  linux_layout.product_usb_ids = {"0403:6015", "1a86:7523"};
  EXPECT_EQ(UdevRuleText(linux_layout),
            uaccess +
                "# This product's own devices: ftdi_sio lets go of each interface it takes, so "
                "that D2XX\n# can claim it. Other devices keep their serial driver.\n" +
                unbind("0403", "6015") + unbind("1a86", "7523"));

  // An id goes into root's script and the rule as text: only the form above.
  linux_layout.payload_library_sha256 = std::string(64, 'a');
  linux_layout.payload_header_sha256 = std::string(64, 'b');
  linux_layout.payload_types_header_sha256 = std::string(64, 'c');
  EXPECT_NO_THROW((void)ComposeInstallBody(linux_layout));
  for (const char* id : {"0403:601\"", "0403:60155", "0403-6015", "0403:601F", "0403:6:15", ""}) {
    linux_layout.product_usb_ids = {"0403:6015", id};
    EXPECT_THROW((void)ComposeInstallBody(linux_layout), std::invalid_argument) << id;
  }
}

TEST(SplitUsbIdsTest, OneIdAnElement) {
  EXPECT_EQ(SplitUsbIds(""), std::vector<std::string>{});
  EXPECT_EQ(SplitUsbIds("0403:6015"), std::vector<std::string>{"0403:6015"});
  EXPECT_EQ(SplitUsbIds("0403:6015,1a86:7523"),
            (std::vector<std::string>{"0403:6015", "1a86:7523"}));
}

TEST(LdconfigPathTest, UsrSbinWhereSbinIsALink) {
  EXPECT_EQ(LdconfigPathFor(false), "/sbin/ldconfig");
  EXPECT_EQ(LdconfigPathFor(true), "/usr/sbin/ldconfig");
  struct stat st {};
  if (lstat("/sbin", &st) == 0) {
    EXPECT_EQ(MakeDriverLayout(LayoutKind::kLinux, kLinuxLibrary).ldconfig,
              S_ISLNK(st.st_mode) ? "/usr/sbin/ldconfig" : "/sbin/ldconfig");
  }
  EXPECT_EQ(MakeDriverLayout(LayoutKind::kMacos, "libftd2xx.1.4.30.dylib").ldconfig, "");
}

}  // namespace
}  // namespace kravo
