// The fuzzer's bytes are the folder that holds the application. They go
// through path combination, the install script, the AppleScript literal and
// the stand-in runner's decoder, to the text that /bin/sh -c receives. That
// text must be one command of plain words: exec of /usr/bin/env -i with the
// fixed environment, /bin/sh -c, the fixed body of the install script, its
// name and the three source paths, each coming back byte for byte with no
// word open to expansion; or else the input must have been refused for a
// control character: C0 by path combination, which names the folder, DEL,
// C1 and bytes that are not UTF-8 by the install script, which names the
// resources directory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/admin_runner.h"
#include "core/driver_layout.h"
#include "core/install_script.h"
#include "core/path.h"
#include "core/utf8.h"
#include "fuzz/shell_words.h"
#include "platform/osascript/applescript.h"

namespace kravo::fuzz {
namespace {

[[noreturn]] void Fail(std::string_view what, std::string_view details) {
  std::fprintf(stderr, "quoting chain broken: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(details.size()), details.data());
  std::abort();
}

void CheckChain(std::string_view app) {
  const DriverLayout& layout = FixedDriverLayout();
  const bool has_c0 = std::any_of(app.begin(), app.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // A control character in any form, or a byte that is not UTF-8.
  const bool refused = HoldsControlCharacter(app) || !IsUtf8(app);

  std::string resources;
  std::string script;
  try {
    resources = CombinePath(CombinePath(app, "Contents"), "Resources");
    script = ComposeInstallScript(layout, resources);
  } catch (const InvalidPathError& error) {
    if (!refused) Fail("a UTF-8 path without control characters was refused", error.message());
    const std::string named = has_c0 ? std::string(app) : resources;
    if (error.message() != "Invalid characters in path\n[" + named + "]") {
      Fail("the refusal does not name the application's location", error.message());
    }
    return;
  }
  if (refused) Fail("a control character or a byte that is not UTF-8 was let through", script);

  std::string error;
  const auto command = osascript::ParseShellScriptCommand(AdministratorShellSource(script), &error);
  if (!command) Fail("the runner rejected the AppleScript source", error);
  if (!command->with_administrator_privileges) Fail("administrator privileges were lost", script);
  if (command->script != script) Fail("the AppleScript literal changed the script", script);

  // Only the last three words may depend on the app's location: exactly the
  // three source paths. Everything before them is fixed, the body included.
  const auto tokens = SplitShellWords(command->script, &error);
  if (!tokens) Fail(error, command->script);
  const std::string payload = CombinePath(resources, layout.payload_dir_name);
  const std::vector<std::string> words = {"exec",
                                          "/usr/bin/env",
                                          "-i",
                                          "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                          "LC_ALL=C",
                                          "/bin/sh",
                                          "-c",
                                          ComposeInstallBody(layout),
                                          "kravo-install",
                                          CombinePath(payload, layout.payload_library_name),
                                          CombinePath(payload, layout.payload_header_name),
                                          CombinePath(payload, layout.payload_types_header_name)};
  std::vector<ShellToken> expected(words.size());
  std::transform(words.begin(), words.end(), expected.begin(), [](const std::string& word) {
    return ShellToken{ShellToken::Kind::kWord, word};
  });
  if (*tokens != expected) {
    Fail("the shell would run something else", DescribeTokens(*tokens));
  }
}

}  // namespace
}  // namespace kravo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kravo::fuzz::CheckChain(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
