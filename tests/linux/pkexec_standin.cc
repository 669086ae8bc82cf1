// A stand-in for polkit's pkexec. The linux layout's tests and
// scripts/try-in-namespace.sh bind it over /usr/bin/pkexec in a private mount
// namespace, so that the program's own request goes to it:
//
//   pkexec PROGRAM [ARGUMENT...]
//
// It records the request, lets an optional prompt hook answer in place of the
// prompt, and then does what pkexec does once polkit says yes: clears the
// environment to the one pkexec sets, goes to a fixed directory and execs
// PROGRAM with the arguments. Installed set-user-ID root, as pkexec is (the
// tests do so on a tmpfs of their own namespace), it becomes root wholly
// first, as pkexec does once polkit says yes; otherwise it runs PROGRAM with
// the caller's own rights.
//
// It is steered through files in STANDIN_DIR, a folder the user mounts a
// tmpfs on:
//   argv     written: the argument vector it was given, each argument ended
//            by a NUL byte
//   environ  written: the environment it was given, the same way
//   prompt   read: a program that answers for the prompt. 0 is yes; any
//            other status is what the stand-in exits with, running nothing,
//            after the program printed what pkexec would (126 and "Error
//            executing command as another user: Request dismissed" for a
//            dismissed prompt). Without it, the answer is yes.
// A folder that cannot be written gets no records.
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes each of `strings` followed by a NUL into STANDIN_DIR/<name>.
void Record(const char* name, char* const* strings) {
  const std::string path = std::string(STANDIN_DIR) + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text;
  for (char* const* s = strings; *s != nullptr; ++s) text.append(*s).push_back('\0');
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The prompt hook's answer: its exit status (128 + the signal for one that
// was killed), 0 without a hook, 127 when it cannot be started.
int AskPrompt() {
  std::string hook = std::string(STANDIN_DIR) + "/prompt";
  if (access(hook.c_str(), F_OK) != 0) return 0;
  std::array<char*, 2> argv = {hook.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, hook.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// The environment pkexec gives the program it runs as root: what it keeps of
// the caller's (unchecked here), then its own fixed entries.
std::vector<std::string> PkexecEnvironment() {
  std::vector<std::string> environment;
  for (const char* kept :
       {"SHELL", "LANG", "LINGUAS", "LANGUAGE", "LC_COLLATE", "LC_CTYPE", "LC_MESSAGES",
        "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_ALL", "TERM", "COLORTERM"}) {
    if (const char* value = std::getenv(kept))
      environment.push_back(std::string(kept) + "=" + value);
  }
  const std::string uid = std::to_string(getuid());
  environment.insert(
      environment.end(),
      {"PATH=/usr/sbin:/usr/bin:/sbin:/bin:/root/bin", "LOGNAME=root", "USER=root", "HOME=/root",
       "PKEXEC_UID=" + uid, "SUDO_UID=" + uid, "SUDO_GID=" + std::to_string(getgid())});
  return environment;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "pkexec stand-in: usage: pkexec /absolute/program [argument...]\n");
    return 127;
  }
  Record("argv", argv);
  Record("environ", environ);
  if (const int answer = AskPrompt(); answer != 0) return answer;

  std::vector<std::string> environment = PkexecEnvironment();
  std::vector<char*> entries;
  entries.reserve(environment.size() + 1);
  // cppcheck-suppress useStlAlgorithm
  for (std::string& entry : environment) entries.push_back(entry.data());
  entries.push_back(nullptr);
  if (geteuid() == 0 && getuid() != 0 &&
      (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)) {
    std::fprintf(stderr, "Error becoming root: %s\n", std::strerror(errno));
    return 127;
  }
  // pkexec goes to root's home; the caller may not enter that one.
  if (chdir("/") != 0) {
    std::fprintf(stderr, "Error changing to home directory /: %s\n", std::strerror(errno));
    return 127;
  }
  execve(argv[1], argv + 1, entries.data());
  std::fprintf(stderr, "Error executing %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
