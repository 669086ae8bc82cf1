// The fuzzer's bytes are the folder that holds the application. They go
// through path combination, the install script, the AppleScript literal and
// the stand-in runner's decoder, to the text that /bin/sh -c receives. That
// text must split into exactly the install steps, with each source path
// coming back byte for byte and no word open to expansion; or else path
// combination must have refused the input for a control character.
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
#include "fuzz/shell_words.h"
#include "platform/osascript/applescript.h"

namespace kravo::fuzz {
namespace {

[[noreturn]] void Fail(std::string_view what, std::string_view details) {
  std::fprintf(stderr, "quoting chain broken: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(details.size()), details.data());
  std::abort();
}

class Tokens {
 public:
  Tokens& Word(std::string_view text) {
    tokens_.push_back({ShellToken::Kind::kWord, std::string(text)});
    return *this;
  }
  Tokens& Words(std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) Word(text);
    return *this;
  }
  Tokens& Op(std::string_view text) {
    tokens_.push_back({ShellToken::Kind::kOperator, std::string(text)});
    return *this;
  }
  std::vector<ShellToken> Take() { return std::move(tokens_); }

 private:
  std::vector<ShellToken> tokens_;
};

std::string TemporaryBeside(const std::string& destination) {
  const size_t slash = destination.rfind('/');
  return destination.substr(0, slash + 1) + "." + destination.substr(slash + 1) + ".kravo-new";
}

void CopyStep(Tokens& tokens, const std::string& source, const std::string& destination) {
  const std::string temporary = TemporaryBeside(destination);
  tokens.Op("{").Words({"cp", "--", source, temporary}).Op("&&");
  tokens.Words({"mv", "-f", "--", temporary, destination}).Op("||");
  tokens.Op("{").Words({"rm", "-f", "--", temporary}).Op(";").Word("false").Op(";").Op("}");
  tokens.Op(";").Op("}");
}

// What the shell must see: the fixed steps, with only the three source words
// taken from the application's location.
std::vector<ShellToken> ExpectedTokens(const DriverLayout& layout, const std::string& payload) {
  Tokens tokens;
  tokens.Words({"mkdir", "-p", layout.library_dir}).Op("&&");
  tokens.Words({"mkdir", "-p", layout.include_dir}).Op("&&");
  CopyStep(tokens, CombinePath(payload, layout.payload_library_name), layout.versioned_library);
  tokens.Op("&&").Words({"ln", "-s", "-f", "-n", layout.versioned_library, layout.library_link});
  tokens.Op("&&");
  CopyStep(tokens, CombinePath(payload, layout.payload_header_name), layout.header);
  tokens.Op("&&");
  CopyStep(tokens, CombinePath(payload, layout.payload_types_header_name), layout.types_header);
  return tokens.Take();
}

void CheckChain(std::string_view app) {
  const DriverLayout& layout = FixedDriverLayout();
  const bool has_control = std::any_of(app.begin(), app.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });

  std::string resources;
  std::string script;
  try {
    resources = CombinePath(CombinePath(app, "Contents"), "Resources");
    script = ComposeInstallScript(layout, resources);
  } catch (const InvalidPathError& error) {
    if (!has_control) Fail("a path without control characters was refused", error.message());
    if (error.message() != "Invalid characters in path\n[" + std::string(app) + "]") {
      Fail("the refusal does not name the application's location", error.message());
    }
    return;
  }
  if (has_control) Fail("a control character was let through", script);

  std::string error;
  const auto command = osascript::ParseShellScriptCommand(AdministratorShellSource(script), &error);
  if (!command) Fail("the runner rejected the AppleScript source", error);
  if (!command->with_administrator_privileges) Fail("administrator privileges were lost", script);
  if (command->script != script) Fail("the AppleScript literal changed the script", script);

  const auto tokens = SplitShellWords(command->script, &error);
  if (!tokens) Fail(error, command->script);
  const std::vector<ShellToken> expected =
      ExpectedTokens(layout, CombinePath(resources, layout.payload_dir_name));
  if (*tokens != expected) {
    Fail("the shell would run something else",
         "got:\n" + DescribeTokens(*tokens) + "expected:\n" + DescribeTokens(expected));
  }
}

}  // namespace
}  // namespace kravo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kravo::fuzz::CheckChain(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
