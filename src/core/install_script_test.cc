#include "core/install_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/path.h"
#include "core/quoting.h"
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
