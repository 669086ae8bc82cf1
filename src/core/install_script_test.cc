#include "core/install_script.h"

#include <gtest/gtest.h>

#include "core/path.h"

namespace kravo {
namespace {

// The exact text root runs, step by step. Every command in it must mean the
// same in macOS's BSD userland and in GNU coreutils.
TEST(ComposeInstallScriptTest, PayloadPathsAsParametersThenTheFixedSteps) {
  const std::string script = ComposeInstallScript(
      FixedDriverLayout(), "/Applications/KRAVO USB drivers.app/Contents/Resources");
  // clang-format off
  const std::string steps[] = {
      "set -- '/Applications/KRAVO USB drivers.app/Contents/Resources/d2xx/libftd2xx.1.4.30.dylib'"
        " '/Applications/KRAVO USB drivers.app/Contents/Resources/d2xx/ftd2xx.h'"
        " '/Applications/KRAVO USB drivers.app/Contents/Resources/d2xx/WinTypes.h'",
      "umask 022",
      "{ { [ ! -e '/usr/local' ] && [ ! -h '/usr/local' ]; }"
        " || { [ -O '/usr/local' ] && [ -n \"$(find '/usr/local' -prune -type d ! -perm -020 ! -perm -002)\" ]; }"
        " || { printf 'kravo: %s is not a directory that only root can change; nothing was installed\\n' '/usr/local' >&2; false; }; }",
      "{ { [ -d '/usr/local/lib' ] && [ -d '/usr/local/include' ]; }"
        " || mkdir -p -- '/usr/local/lib' '/usr/local/include'; }",
      "{ s=$(mktemp -d '/usr/local'/.kravo-stage.XXXXXXXX)"
        " && { cp -R -P -- \"$1\" \"$2\" \"$3\" \"$s\""
        " && [ -f \"$s\"/'libftd2xx.1.4.30.dylib' ] && [ ! -h \"$s\"/'libftd2xx.1.4.30.dylib' ]"
        " && [ -f \"$s\"/'ftd2xx.h' ] && [ ! -h \"$s\"/'ftd2xx.h' ]"
        " && [ -f \"$s\"/'WinTypes.h' ] && [ ! -h \"$s\"/'WinTypes.h' ]"
        " && { { [ ! -x \"$s\"/'ftd2xx.h' ] && [ ! -x \"$s\"/'WinTypes.h' ]; } || chmod a-x \"$s\"/'ftd2xx.h' \"$s\"/'WinTypes.h'; }"
        " && ln -s -- '/usr/local/lib/libftd2xx.1.4.30.dylib' \"$s\"/'libftd2xx.dylib'"
        " && mv -f -- \"$s\"/'libftd2xx.1.4.30.dylib' \"$s\"/'libftd2xx.dylib' '/usr/local/lib'/"
        " && mv -f -- \"$s\"/'ftd2xx.h' \"$s\"/'WinTypes.h' '/usr/local/include'/; };"
        " r=$?; rm -rf -- '/usr/local'/.kravo-stage.*; [ \"$r\" = 0 ]; }",
  };
  // clang-format on
  std::string expected;
  for (const std::string& step : steps) expected += (expected.empty() ? "" : " && ") + step;
  EXPECT_EQ(script, expected);
}

TEST(ComposeInstallScriptTest, TheBodyDoesNotDependOnTheAppsLocation) {
  const std::string body = ComposeInstallBody(FixedDriverLayout());
  for (const char* resources : {"/Applications/X.app/Contents/Resources", "", "/a'b/$(c)"}) {
    EXPECT_TRUE(ComposeInstallScript(FixedDriverLayout(), resources).ends_with(" && " + body))
        << resources;
  }
}

TEST(ComposeInstallScriptTest, NoResourcesDirectoryGivesRelativeSources) {
  EXPECT_TRUE(ComposeInstallScript(FixedDriverLayout(), "")
                  .starts_with("set -- 'd2xx/libftd2xx.1.4.30.dylib' 'd2xx/ftd2xx.h' "
                               "'d2xx/WinTypes.h' && "));
}

TEST(ComposeInstallScriptTest, RefusesALayoutThatDoesNotNest) {
  DriverLayout renamed = FixedDriverLayout();
  renamed.payload_header_name = "other.h";
  DriverLayout moved = FixedDriverLayout();
  moved.include_dir = "/opt/include";
  for (const DriverLayout* layout : {&renamed, &moved}) {
    EXPECT_THROW((void)ComposeInstallBody(*layout), std::invalid_argument);
  }
}

TEST(ComposeInstallScriptTest, ControlCharacterInResourcesNamesTheResourcesDirectory) {
  const std::string resources = "/Apps/Line\nBreak.app/Contents/Resources";
  try {
    (void)ComposeInstallScript(FixedDriverLayout(), resources);
    FAIL() << "accepted";
  } catch (const InvalidPathError& error) {
    EXPECT_EQ(error.what(), "Invalid characters in path\n[" + resources + "]");
  }
}

}  // namespace
}  // namespace kravo
