#include "subprocess.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

// glibc declares it in <unistd.h> under _GNU_SOURCE; macOS declares it nowhere.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace kravo::platform {

int RunProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return kNotStarted;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  std::transform(argv.begin(), argv.end(), std::back_inserter(args),
                 [](const std::string& arg) { return const_cast<char*>(arg.c_str()); });
  args.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    return kNotStarted;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return kNotStarted;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNotStarted;
}

}  // namespace kravo::platform
