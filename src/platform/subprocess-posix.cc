#include "subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

// glibc declares it in <unistd.h> under _GNU_SOURCE; macOS declares it nowhere.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace kravo::platform {
namespace {

// posix_spawn's file actions, destroyed with the object.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // Opens `path` for writing as descriptor `fd` in the child; "" does nothing.
  void RedirectTo(int fd, const std::string& path) {
    if (path.empty()) return;
    posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), O_WRONLY | O_CREAT, 0600);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// `strings` as the null-terminated array of C strings that exec takes; valid
// while `strings` lives.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  std::transform(strings.begin(), strings.end(), std::back_inserter(pointers),
                 [](const std::string& s) { return const_cast<char*>(s.c_str()); });
  pointers.push_back(nullptr);
  return pointers;
}

int Spawn(const std::vector<std::string>& argv, const ChildOutput& output, char* const* env) {
  if (argv.empty()) return kNotStarted;
  const std::vector<char*> args = CStrings(argv);

  FileActions actions;
  actions.RedirectTo(1, output.stdout_path);
  actions.RedirectTo(2, output.stderr_path);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), env) != 0) {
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

}  // namespace

int RunProcess(const std::vector<std::string>& argv, const ChildOutput& output) {
  return Spawn(argv, output, environ);
}

int RunProcess(const std::vector<std::string>& argv) { return RunProcess(argv, ChildOutput{}); }

int RunProcessInEnvironment(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment) {
  return Spawn(argv, ChildOutput{}, CStrings(environment).data());
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace kravo::platform
