// Doing a piece of work without root, for a process that runs as root.
// Code that another user may have written (a library they can replace) must
// never run with root's rights, nor with anything root holds: such work runs
// in a program started by RunProgramAs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kravo::platform {

// A user to become: numeric ids and a name for messages.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

// The identity a root process hands untrusted work to: the user who ran
// sudo (SUDO_UID and SUDO_GID, when both are plain numbers and neither is 0),
// otherwise the system's "nobody" account. nullopt when neither exists or
// nobody's ids are 0.
[[nodiscard]] std::optional<Identity> UnprivilegedIdentity();

// The system's "nobody" account; nullopt when there is none or its ids are 0.
[[nodiscard]] std::optional<Identity> NobodyIdentity();

// The account with user id `uid` (not 0), for running code it already
// controls: its name and primary group from the user database; without an
// entry there, or with group 0, "uid <uid>" in nobody's group. nullopt for
// uid 0, or when a group is needed and there is no nobody.
[[nodiscard]] std::optional<Identity> IdentityOf(uid_t uid);

// How long a caller waits for an unprivileged child by default, and the most
// it reads of its answer.
inline constexpr std::chrono::milliseconds kChildTimeLimit{10000};
inline constexpr size_t kChildAnswerLimit = size_t{64} * 1024;

// The descriptor on which the program RunProgramAs starts writes its answer.
inline constexpr int kAnswerDescriptor = 3;
// Where that program finds the descriptor RunProgramAs was asked to hand it.
inline constexpr int kHandedDescriptor = 4;

// An open descriptor, closed when the object goes; -1 for none. Moves, never
// copies.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // The descriptor, or -1.
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct ChildRun {
  enum class Outcome {
    kAnswered,  // the program exited with status 0; `answer` holds what it wrote
    kNotRun,    // it never started: no process, no drop, or no exec (reason says)
    kTimedOut,  // it ran past the time limit; its process group was killed
    kFailed,    // it ran and failed: a status, a signal, or an answer too long
  };
  Outcome outcome = Outcome::kNotRun;
  std::string answer;
  std::string reason;  // one line, for kNotRun, kTimedOut and kFailed
};

// Starts `program` (an absolute path) as `who` in a child that holds nothing
// of this process: it is in a session of its own with no controlling
// terminal; its standard input, output and error are /dev/null; every other
// descriptor is closed except kAnswerDescriptor, a pipe back to this
// process, and, when `handed` is an open descriptor, a copy of it as
// kHandedDescriptor (sharing its open file, so the same file whatever has
// been renamed since), whatever RLIMIT_NOFILE says; its environment is empty; its
// working directory is "/"; its groups are `who.gid` alone, root cannot be
// regained, and RLIMIT_NPROC is 0, so it can start no process. The
// privileges go before the exec, so whatever is at `program` by then runs
// only as `who`; this program runs itself as SelfProgram(), and a path that
// another account could change is refused (ProgramProblem, kNotRun).
// `arguments` follow the program's path in its argument vector.
// Waits at most `time_limit`, then kills the child's process group. Reads at
// most kChildAnswerLimit bytes; a longer answer is a failure. Whatever the
// outcome, what is left of the child's process group, and any process of
// `who` handed to this one (AdoptOrphans), is killed before this returns.
// Refuses `who` with uid or gid 0 (kNotRun).
[[nodiscard]] ChildRun RunProgramAs(const Identity& who, const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds time_limit = kChildTimeLimit,
                                    int handed = -1);

// Runs `body` in a forked child that has first given up every privilege for
// `who`: supplementary groups, group id and user id, and checked that root
// cannot be regained. Returns what `body` returned, or nullopt when the child
// could not be started, could not drop its privileges, or did not end
// normally. The child shares this process's standard streams, descriptors
// and environment, and there is no time limit: only for work that runs none
// of another user's code, such as asking the kernel whether `who` may open a
// path. Call only from a single-threaded process.
[[nodiscard]] std::optional<std::string> RunAsIdentity(const Identity& who,
                                                       const std::function<std::string()>& body);

}  // namespace kravo::platform
