#include "unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "child_process.h"
#include "subprocess.h"

namespace kravo::platform {
namespace {

// The whole of `text` as a number, or nullopt.
template <typename Id>
std::optional<Id> ParseId(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (view.empty() || error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  const auto id = static_cast<Id>(value);
  if (static_cast<unsigned long>(id) != value) return std::nullopt;
  return id;
}

// Gives up root for `who` for good. False when any step fails or root could
// still be regained.
bool DropTo(const Identity& who) {
  const gid_t groups[] = {who.gid};
  if (setgroups(1, groups) != 0) return false;
  if (setgid(who.gid) != 0 || setuid(who.uid) != 0) return false;
  if (getuid() != who.uid || geteuid() != who.uid) return false;
  if (getgid() != who.gid || getegid() != who.gid) return false;
  return setuid(0) != 0;
}

// What the child reports on its error pipe when a step before the exec
// fails: which step, and errno.
enum class Step : int {
  kSession = 1,
  kNull,
  kDescriptors,
  kGroups,
  kIds,
  kRegain,
  kProcesses,
  kExec
};
struct StepFailure {
  Step step;
  int error;
};

// The child's descriptor above the three standard ones, the answer pipe and
// the handed descriptor.
constexpr int kErrorDescriptor = kHandedDescriptor + 1;
static_assert(kHandedDescriptor == kAnswerDescriptor + 1);
// A pipe whose ends sit above the child's fixed descriptors and close on
// exec. pipe2 does not exist on macOS; this process starts no other program
// meanwhile (single-threaded), so the moment without FD_CLOEXEC is harmless.
bool Pipe(int fds[2]) {
  int raw[2];
  if (pipe(raw) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    fds[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, kErrorDescriptor + 1);
    close(raw[i]);
  }
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
  }
  return false;
}

// The child's side of RunProgramAs, between fork and exec: only calls that
// are safe after fork. Never returns.
[[noreturn]] void BecomeCleanChild(const Identity& who, const char* program, char* const argv[],
                                   int answer_fd, int error_fd, int handed_fd,
                                   const InheritedDescriptors& inherited) {
  const auto fail = [&error_fd](Step step) {
    const StepFailure failure = {step, errno};
    (void)!write(error_fd, &failure, sizeof failure);
    _exit(127);
  };
  // A new session: no controlling terminal, a process group of its own.
  if (setsid() == -1) fail(Step::kSession);
  const int null = open("/dev/null", O_RDWR);
  if (null == -1) fail(Step::kNull);
  for (int fd = 0; fd < 3; ++fd) {
    if (dup2(null, fd) == -1) fail(Step::kNull);
  }
  // dup2 clears FD_CLOEXEC, so the answer pipe and the handed descriptor
  // stay open across the exec and the error pipe is set to close. Every
  // source sits above kErrorDescriptor (Pipe, RunProgramAs), so none is
  // overwritten before it is copied. Without a descriptor to hand, whatever
  // this process inherited at that number goes.
  if (dup2(answer_fd, kAnswerDescriptor) == -1 || dup2(error_fd, kErrorDescriptor) == -1 ||
      fcntl(kErrorDescriptor, F_SETFD, FD_CLOEXEC) == -1) {
    fail(Step::kDescriptors);
  }
  if (handed_fd >= 0 ? dup2(handed_fd, kHandedDescriptor) == -1
                     : close(kHandedDescriptor) == -1 && errno != EBADF) {
    fail(Step::kDescriptors);
  }
  error_fd = kErrorDescriptor;
  // Every other descriptor, however far above RLIMIT_NOFILE's soft limit
  // the parent held it.
  CloseInheritedDescriptors(kErrorDescriptor + 1, inherited);
  // Signals ignored or blocked here would stay so across the exec.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      action.sa_handler = SIG_DFL;
      (void)sigaction(signal, &action, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, nullptr);
  (void)!chdir("/");
  const gid_t groups[] = {who.gid};
  if (setgroups(1, groups) != 0) fail(Step::kGroups);
  if (setgid(who.gid) != 0 || setuid(who.uid) != 0) fail(Step::kIds);
  if (getuid() != who.uid || geteuid() != who.uid || getgid() != who.gid || getegid() != who.gid) {
    fail(Step::kIds);
  }
  if (setuid(0) == 0 || setgid(0) == 0) fail(Step::kRegain);
  // No processes from here on, nor from what the exec runs: the limit counts
  // every process of the real user, so with 0 each fork fails. Set after the
  // drop: Linux marks a switch to a user already over the limit, and then
  // refuses the exec itself. Linux counts threads too, so the code run here
  // can start none; macOS counts processes only.
  const rlimit no_processes = {0, 0};
  if (setrlimit(RLIMIT_NPROC, &no_processes) != 0) fail(Step::kProcesses);
  char* const no_environment[] = {nullptr};
  execve(program, argv, no_environment);
  fail(Step::kExec);
  _exit(127);  // not reached
}

std::string StepReason(const StepFailure& failure, const Identity& who,
                       const std::string& program) {
  const std::string error = std::strerror(failure.error);
  switch (failure.step) {
    case Step::kSession:
      return "could not start a session of its own (" + error + ")";
    case Step::kNull:
      return "could not open /dev/null (" + error + ")";
    case Step::kDescriptors:
      return "could not set up its descriptors (" + error + ")";
    case Step::kGroups:
    case Step::kIds:
      return "could not give up root for " + who.name + " (" + error + ")";
    case Step::kRegain:
      return "could regain root after switching to " + who.name;
    case Step::kProcesses:
      return "could not forbid itself new processes (" + error + ")";
    case Step::kExec:
      break;
  }
  return who.name + " cannot run " + program + " (" + error + ")";
}

// The reason for a child that ended with `status`, as waitpid gave it.
std::string EndReason(int status) {
  if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = strsignal(signal);
    return "it was ended by signal " + std::to_string(signal) +
           (name != nullptr ? " (" + std::string(name) + ")" : "");
  }
  return "it ended abnormally";
}

// True once `pid` has ended; the child is left for waitpid, so that its id,
// and with it its process group's, cannot be reused meanwhile.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid == pid;
}

// Kills what is left of the child's process group, then reaps the child.
int EndChild(pid_t pid) {
  (void)kill(-pid, SIGKILL);
  (void)kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return status;
}

std::string Seconds(std::chrono::milliseconds time) {
  const auto count = time.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

}  // namespace

std::optional<Identity> UnprivilegedIdentity() {
  const auto sudo_uid = ParseId<uid_t>(std::getenv("SUDO_UID"));
  const auto sudo_gid = ParseId<gid_t>(std::getenv("SUDO_GID"));
  // Group 0 is root's group (wheel on macOS): as good as root for files.
  if (sudo_uid && sudo_gid && *sudo_uid != 0 && *sudo_gid != 0) {
    const passwd* entry = getpwuid(*sudo_uid);
    return Identity{*sudo_uid, *sudo_gid,
                    entry != nullptr ? entry->pw_name : "uid " + std::to_string(*sudo_uid)};
  }
  return NobodyIdentity();
}

std::optional<Identity> NobodyIdentity() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0 || nobody->pw_gid == 0) return std::nullopt;
  return Identity{nobody->pw_uid, nobody->pw_gid, nobody->pw_name};
}

std::optional<Identity> IdentityOf(uid_t uid) {
  if (uid == 0) return std::nullopt;
  const passwd* entry = getpwuid(uid);
  std::string name = entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
  if (entry != nullptr && entry->pw_gid != 0) return Identity{uid, entry->pw_gid, std::move(name)};
  const auto nobody = NobodyIdentity();
  if (!nobody) return std::nullopt;
  return Identity{uid, nobody->gid, std::move(name)};
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ChildRun RunProgramAs(const Identity& who, const std::string& program,
                      const std::vector<std::string>& arguments,
                      std::chrono::milliseconds time_limit, int handed) {
  using Outcome = ChildRun::Outcome;
  if (who.uid == 0 || who.gid == 0) {
    return {Outcome::kNotRun, "", "refusing to run it with user or group id 0"};
  }
  if (program.empty() || program[0] != '/') {
    return {Outcome::kNotRun, "", "no absolute path to run (\"" + program + "\")"};
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // cppcheck-suppress useStlAlgorithm
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (const std::string problem = ProgramProblem(program, who.uid); !problem.empty()) {
    return {Outcome::kNotRun, "", who.name + " would run " + program + ", but " + problem};
  }

  int answer[2];
  int errors[2];
  if (!Pipe(answer)) return {Outcome::kNotRun, "", std::string("pipe: ") + std::strerror(errno)};
  if (!Pipe(errors)) {
    const int error = errno;
    close(answer[0]);
    close(answer[1]);
    return {Outcome::kNotRun, "", std::string("pipe: ") + std::strerror(error)};
  }
  // The handed descriptor, above the child's fixed ones like the pipes.
  const Descriptor handed_copy(handed >= 0 ? fcntl(handed, F_DUPFD_CLOEXEC, kErrorDescriptor + 1)
                                           : -1);
  if (handed >= 0 && handed_copy.get() < 0) {
    const int error = errno;
    for (const int fd : {answer[0], answer[1], errors[0], errors[1]}) close(fd);
    return {Outcome::kNotRun, "",
            std::string("could not copy its descriptor (") + std::strerror(error) + ")"};
  }
  // Listed last, so that the pipes are on the list too.
  InheritedDescriptors inherited;
  if (!ListInheritedDescriptors(inherited)) {
    const int error = errno;
    for (const int fd : {answer[0], answer[1], errors[0], errors[1]}) close(fd);
    return {Outcome::kNotRun, "",
            std::string("could not list the descriptors it would inherit (") +
                std::strerror(error) + ")"};
  }
  AdoptOrphans();
  const pid_t pid = fork();
  if (pid == 0) {
    BecomeCleanChild(who, program.c_str(), argv.data(), answer[1], errors[1], handed_copy.get(),
                     inherited);
  }
  const int fork_error = errno;
  close(answer[1]);
  close(errors[1]);
  if (pid == -1) {
    close(answer[0]);
    close(errors[0]);
    return {Outcome::kNotRun, "", std::string("fork: ") + std::strerror(fork_error)};
  }

  // Read both pipes until the child ends or the time is up. A descendant may
  // hold the pipes open after the child has gone, so the child's end, not
  // end of file, finishes the wait.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  std::string text;
  std::string failure_bytes;
  bool too_long = false;
  bool timed_out = false;
  pollfd fds[2] = {{answer[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  for (const pollfd& entry : fds) fcntl(entry.fd, F_SETFL, O_NONBLOCK);
  std::chrono::milliseconds pause{1};
  for (;;) {
    const bool ended = HasEnded(pid);
    // Whatever is in the pipes now; after the end, this is all there is.
    for (pollfd& entry : fds) {
      if (entry.fd < 0) continue;
      std::string& into = entry.fd == answer[0] ? text : failure_bytes;
      char buffer[8192];
      for (;;) {
        const ssize_t n = read(entry.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) entry.fd = -1;  // end of file
        if (n <= 0) break;
        into.append(buffer, static_cast<size_t>(n));
        if (into.size() > kChildAnswerLimit) {
          too_long = true;
          break;
        }
      }
      if (too_long) break;
    }
    if (ended || too_long) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    if (fds[0].fd >= 0 || fds[1].fd >= 0) {
      // Wakes for data or end of file, and now and then to see whether the
      // child has ended while another process holds the pipes.
      (void)poll(fds, 2, static_cast<int>(std::min(left, std::chrono::milliseconds(50)).count()));
    } else {
      std::this_thread::sleep_for(std::min(left, pause));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  close(answer[0]);
  close(errors[0]);
  const int status = EndChild(pid);
  EndOrphans(who.uid);

  if (failure_bytes.size() >= sizeof(StepFailure)) {
    StepFailure failure{};
    std::memcpy(&failure, failure_bytes.data(), sizeof failure);
    return {Outcome::kNotRun, "", StepReason(failure, who, program)};
  }
  if (timed_out) {
    return {Outcome::kTimedOut, "",
            "it did not finish within " + Seconds(time_limit) + " and was stopped"};
  }
  if (too_long) {
    return {Outcome::kFailed, "",
            "its answer was longer than " + std::to_string(kChildAnswerLimit / 1024) + " KiB"};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {Outcome::kFailed, "", EndReason(status)};
  }
  return {Outcome::kAnswered, std::move(text), ""};
}

std::optional<std::string> RunAsIdentity(const Identity& who,
                                         const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == -1) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    if (!DropTo(who)) _exit(126);
    int status = 1;
    try {
      if (WriteAll(fds[1], body())) status = 0;
    } catch (...) {
    }
    _exit(status);
  }
  close(fds[1]);
  std::string output = ReadToEnd(fds[0]);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace kravo::platform
