// The stand-in runner's AppleScript parser on arbitrary bytes. It must not
// crash or hang, must accept exactly the sources that a second, differently
// built reading of the one statement accepts (and decode them the same way),
// and must decode the statement RunAsAdministrator builds for any script back
// to that script.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/admin_runner.h"
#include "platform/osascript/applescript.h"

namespace kravo::fuzz {
namespace {

[[noreturn]] void Fail(std::string_view what, std::string_view source) {
  std::fprintf(stderr, "AppleScript parser: %.*s\nsource: [%.*s]\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(source.size()), source.data());
  std::abort();
}

std::vector<std::string_view> SplitOnBlanks(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(text.find_first_of(" \t", start), text.size());
    words.push_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

// The statement read the other way round from the parser: cut the source at
// the string literal, then compare the words on either side as wholes.
std::optional<osascript::ShellScriptCommand> ReferenceParse(std::string_view source) {
  const size_t open = source.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  std::string script;
  size_t pos = open + 1;
  for (;; ++pos) {
    if (pos >= source.size()) return std::nullopt;
    if (source[pos] == '"') break;
    if (source[pos] != '\\') {
      script += source[pos];
      continue;
    }
    if (++pos >= source.size()) return std::nullopt;
    static constexpr std::string_view kEscaped = "\"\\nrt";
    static constexpr std::string_view kDecoded = "\"\\\n\r\t";
    const size_t which = kEscaped.find(source[pos]);
    if (which == std::string_view::npos) return std::nullopt;
    script += kDecoded[which];
  }
  const std::vector<std::string_view> before = SplitOnBlanks(source.substr(0, open));
  const std::vector<std::string_view> after = SplitOnBlanks(source.substr(pos + 1));
  if (before != std::vector<std::string_view>{"do", "shell", "script"}) return std::nullopt;
  osascript::ShellScriptCommand command{.script = std::move(script)};
  if (after.empty()) return command;
  if (after != std::vector<std::string_view>{"with", "administrator", "privileges"}) {
    return std::nullopt;
  }
  command.with_administrator_privileges = true;
  return command;
}

void CheckParser(std::string_view input) {
  std::string error;
  const auto command = osascript::ParseShellScriptCommand(input, &error);
  const auto reference = ReferenceParse(input);
  if (command.has_value() != reference.has_value()) {
    Fail(command ? "accepted a malformed source" : "rejected a well-formed source: " + error,
         input);
  }
  if (!command && error.empty()) Fail("rejected without saying why", input);
  if (command &&
      (command->script != reference->script ||
       command->with_administrator_privileges != reference->with_administrator_privileges)) {
    Fail("decoded differently", input);
  }

  // The same bytes as a script: the literal RunAsAdministrator builds must
  // come back as that script, with privileges asked for.
  const std::string source = AdministratorShellSource(input);
  const auto built = osascript::ParseShellScriptCommand(source, &error);
  if (!built) Fail("rejected the built statement: " + error, source);
  if (built->script != input || !built->with_administrator_privileges) {
    Fail("the built statement does not decode to its script", source);
  }
}

}  // namespace
}  // namespace kravo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kravo::fuzz::CheckParser(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
