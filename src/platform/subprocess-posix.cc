#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <thread>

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
  // Makes descriptor `to` in the child a copy of this process's `from`.
  void CopyTo(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }
  posix_spawn_file_actions_t& get_mutable() { return actions_; }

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

// Starts argv[0] with `actions` and the environment `env` (this process's
// own by default); the child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const FileActions& actions,
            char* const* env = environ) {
  if (argv.empty()) return -1;
  const std::vector<char*> args = CStrings(argv);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), env) != 0) return -1;
  return pid;
}

// Waits for `pid`; its exit code as RunProcess gives it.
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return kNotStarted;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNotStarted;
}

// RunProcessCapturingErrors with `env` as the child's environment.
ErrorCapture CaptureErrors(const std::vector<std::string>& argv, char* const* env) {
  ErrorCapture capture;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return capture;
  // Neither end leaks into other children; the child's copy on descriptor 2
  // is made by dup2, which clears close-on-exec.
  for (const int fd : pipe_fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
  pid_t pid = -1;
  {
    FileActions actions;
    actions.CopyTo(pipe_fds[1], 2);
    pid = Spawn(argv, actions, env);
  }
  close(pipe_fds[1]);
  if (pid != -1) capture.error_output = ReadToEnd(pipe_fds[0]);
  close(pipe_fds[0]);
  if (pid != -1) capture.status = Wait(pid);
  return capture;
}

}  // namespace

int RunProcess(const std::vector<std::string>& argv, const ChildOutput& output) {
  FileActions actions;
  actions.RedirectTo(1, output.stdout_path);
  actions.RedirectTo(2, output.stderr_path);
  const pid_t pid = Spawn(argv, actions);
  return pid == -1 ? kNotStarted : Wait(pid);
}

ErrorCapture RunProcessCapturingErrors(const std::vector<std::string>& argv) {
  return CaptureErrors(argv, environ);
}

ErrorCapture RunProcessCapturingErrors(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment) {
  const std::vector<char*> env = CStrings(environment);
  return CaptureErrors(argv, env.data());
}

int RunProcess(const std::vector<std::string>& argv) { return RunProcess(argv, ChildOutput{}); }

int RunProcessInEnvironment(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment) {
  const std::vector<char*> env = CStrings(environment);
  const pid_t pid = Spawn(argv, FileActions(), env.data());
  return pid == -1 ? kNotStarted : Wait(pid);
}

CommandOutput RunBoundedCommand(const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment,
                                std::chrono::milliseconds time_limit, size_t output_limit) {
  CommandOutput result;
  int pipe_fds[2];
  if (argv.empty() || pipe(pipe_fds) != 0) return result;
  for (const int fd : pipe_fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  {
    FileActions actions;
    posix_spawn_file_actions_addopen(&actions.get_mutable(), 0, "/dev/null", O_RDONLY, 0);
    actions.CopyTo(pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions.get_mutable(), 2, "/dev/null", O_WRONLY, 0);
    const std::vector<char*> args = CStrings(argv);
    const std::vector<char*> env = CStrings(environment);
    if (posix_spawn(&pid, args[0], actions.get(), &attributes, args.data(), env.data()) != 0) {
      pid = -1;
    }
  }
  posix_spawnattr_destroy(&attributes);
  close(pipe_fds[1]);
  if (pid == -1) {
    close(pipe_fds[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd readable = {pipe_fds[0], POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t room = output_limit - result.output.size();
    const auto got = static_cast<size_t>(n);
    if (got > room) result.truncated = true;
    result.output.append(buffer, std::min(got, room));
  }
  close(pipe_fds[0]);
  // The output has ended, yet the command may linger: it gets what is left
  // of its time. The group is killed while its leader, ended or not, is
  // still unreaped, so that its id cannot have passed to another group.
  while (!result.timed_out) {
    siginfo_t info{};
    const int waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited == 0 && info.si_pid == pid) break;
    if (waited != 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) result.timed_out = true;
    if (!result.timed_out) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  const int status = Wait(pid);
  result.status = result.timed_out ? kNotStarted : status;
  return result;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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
