#include "core/install_script.h"

#include <gtest/gtest.h>

#include "core/path.h"

namespace kravo {
namespace {

TEST(ShellQuoteTest, QuotesAsOneLiteralWord) {
  const struct {
    std::string_view word, quoted;
  } cases[] = {
      {"/usr/local/lib", "'/usr/local/lib'"},  // plain input stays plain, only wrapped
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"$HOME `id` \"x\" \\ * ? ~ -n", "'$HOME `id` \"x\" \\ * ? ~ -n'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.word), c.quoted) << c.word;
}

TEST(ComposeInstallScriptTest, SixStepsInOneAndList) {
  const std::string script = ComposeInstallScript(
      FixedDriverLayout(), "/Applications/KRAVO USB drivers.app/Contents/Resources");
  // clang-format off
  const std::string steps[] = {
      "mkdir -p '/usr/local/lib'",
      "mkdir -p '/usr/local/include'",
      "{ cp -- '/Applications/KRAVO USB drivers.app/Contents/Resources/d2xx/libftd2xx.1.4.30.dylib' '/usr/local/lib/.libftd2xx.1.4.30.dylib.kravo-new'"
        " && mv -f -- '/usr/local/lib/.libftd2xx.1.4.30.dylib.kravo-new' '/usr/local/lib/libftd2xx.1.4.30.dylib'"
        " || { rm -f -- '/usr/local/lib/.libftd2xx.1.4.30.dylib.kravo-new'; false; }; }",
      "ln -s -f -n '/usr/local/lib/libftd2xx.1.4.30.dylib' '/usr/local/lib/libftd2xx.dylib'",
      "{ cp -- '/Applications/KRAVO USB drivers.app/Contents/Resources/d2xx/ftd2xx.h' '/usr/local/include/.ftd2xx.h.kravo-new'"
        " && mv -f -- '/usr/local/include/.ftd2xx.h.kravo-new' '/usr/local/include/ftd2xx.h'"
        " || { rm -f -- '/usr/local/include/.ftd2xx.h.kravo-new'; false; }; }",
      "{ cp -- '/Applications/KRAVO USB drivers.app/Contents/Resources/d2xx/WinTypes.h' '/usr/local/include/.WinTypes.h.kravo-new'"
        " && mv -f -- '/usr/local/include/.WinTypes.h.kravo-new' '/usr/local/include/WinTypes.h'"
        " || { rm -f -- '/usr/local/include/.WinTypes.h.kravo-new'; false; }; }",
  };
  // clang-format on
  std::string expected;
  for (const std::string& step : steps) expected += (expected.empty() ? "" : " && ") + step;
  EXPECT_EQ(script, expected);
}

TEST(ComposeInstallScriptTest, NoResourcesDirectoryGivesRelativeSources) {
  const std::string script = ComposeInstallScript(FixedDriverLayout(), "");
  for (const char* source :
       {"'d2xx/libftd2xx.1.4.30.dylib'", "'d2xx/ftd2xx.h'", "'d2xx/WinTypes.h'"}) {
    EXPECT_NE(script.find(std::string("cp -- ") + source), std::string::npos) << source;
  }
}

TEST(ComposeInstallScriptTest, ControlCharacterInResourcesNamesTheResourcesDirectory) {
  const std::string resources = "/Apps/Line\nBreak.app/Contents/Resources";
  try {
    ComposeInstallScript(FixedDriverLayout(), resources);
    FAIL() << "accepted";
  } catch (const InvalidPathError& error) {
    EXPECT_EQ(error.what(), "Invalid characters in path\n[" + resources + "]");
  }
}

}  // namespace
}  // namespace kravo
