// A stand-in for macOS's /usr/bin/osascript on systems that have none.
//
//   osascript -e 'do shell script "<script>" [with administrator privileges]'
//
// runs <script> with /bin/sh -c. With administrator privileges it first asks
// for them:
//   - OSASCRIPT_PROMPT set: that program stands in for the password prompt;
//     exit status 0 means the user authenticated, anything else that they
//     cancelled. The script then runs with the caller's own rights.
//   - otherwise, as root: the script runs directly.
//   - otherwise: the desktop's prompt, through pkexec.
// It never grants more than the caller has or the prompt gives.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "applescript.h"
#include "platform/subprocess.h"

namespace {

using kravo::platform::RunProcess;

constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

int Fail(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  return 1;
}

// Runs the script with the rights it has been given; returns the runner's
// exit status, reporting a failed script the way osascript does.
int Shell(const std::string& script) {
  const int status = RunProcess({"/bin/sh", "-c", script});
  if (status == 0) return 0;
  if (status == kravo::platform::kNotStarted) {
    return Fail("execution error: /bin/sh could not be started. (-1)");
  }
  std::fprintf(stderr, "execution error: The command exited with a non-zero status. (%d)\n",
               status);
  return 1;
}

int RunPrivileged(const std::string& script) {
  if (const char* prompt = std::getenv("OSASCRIPT_PROMPT"); prompt != nullptr && *prompt) {
    if (RunProcess({prompt}) != 0) return Fail("execution error: User canceled. (-128)");
    return Shell(script);
  }
  if (geteuid() == 0) return Shell(script);

  // pkexec's own statuses for a refused or dismissed prompt; anything else
  // is the script's. Its error output is read, and passed on, to tell a
  // refused password from a prompt that could not be shown at all.
  const kravo::platform::ErrorCapture run =
      kravo::platform::RunProcessCapturingErrors({"/usr/bin/pkexec", "/bin/sh", "-c", script});
  std::fputs(run.error_output.c_str(), stderr);
  const int status = run.status;
  if (status == 0) return 0;
  if (status == kPkexecDismissed) return Fail("execution error: User canceled. (-128)");
  if (status == kPkexecNotAuthorized &&
      run.error_output.find("Not authorized") != std::string::npos) {
    return Fail("execution error: The administrator user name or password was incorrect. (-60007)");
  }
  if (status == kPkexecNotAuthorized || status == kravo::platform::kNotStarted) {
    return Fail(
        "execution error: No administrator prompt could be shown (no polkit authentication "
        "agent answered). (-60007)");
  }
  std::fprintf(stderr, "execution error: The command exited with a non-zero status. (%d)\n",
               status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "-e") {
    return Fail("usage: osascript -e 'do shell script \"...\" [with administrator privileges]'");
  }
  std::string error;
  const auto command = kravo::osascript::ParseShellScriptCommand(argv[2], &error);
  if (!command) {
    std::fprintf(stderr, "syntax error: %s (-2741)\n", error.c_str());
    return 1;
  }
  return command->with_administrator_privileges ? RunPrivileged(command->script)
                                                : Shell(command->script);
}
