/*
 * Gives a root script two launch forms, a quoted command line and a plain argument vector; both
 * must pass body, name and arguments in the same order.
 */
#include "root_script.h"

#include "quoting.h"

namespace kravo {

std::string RootCommandLine(const RootScript& script) {
  std::string line = "exec /usr/bin/env -i";
  // Appended unquoted, so an entry must hold no space or shell syntax.
  for (const std::string_view variable : kRootShellEnvironment) line.append(" ").append(variable);
  line.append(" /bin/sh -c ").append(ShellQuote(script.body));
  // Without this word the first argument would become $0.
  line.append(" ").append(ShellQuote(script.name));
  for (const std::string& arg : script.args) line.append(" ").append(ShellQuote(arg));
  return line;
}

std::vector<std::string> RootShellArgv(const RootScript& script) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script.body, script.name};
  argv.insert(argv.end(), script.args.begin(), script.args.end());
  return argv;
}

std::vector<std::string> RootShellEnvironment() {
  return {kRootShellEnvironment.begin(), kRootShellEnvironment.end()};
}

}  // namespace kravo
