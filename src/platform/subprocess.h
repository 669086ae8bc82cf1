// Starting another program and waiting for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kravo::platform {

// Exit code RunProcess gives when the program could not be started at all
// (missing, not executable, empty argument vector), or when waiting for it
// failed.
inline constexpr int kNotStarted = -1;

// Where a child's standard output and error go: "" inherits this process's
// stream; a path is opened for writing (created with mode 0600 when missing,
// not truncated).
struct ChildOutput {
  std::string stdout_path;
  std::string stderr_path;
};

// Starts the program at the path argv[0] (the path is used as given; PATH is
// not searched) with `argv` as its argument vector, no shell in between. The
// child inherits the environment, the working directory and standard input;
// its standard output and error go where `output` says. Waits for it to end,
// with no time limit.
// Returns its exit code (0-255), 128 + the signal number when a signal ended
// it, or kNotStarted.
[[nodiscard]] int RunProcess(const std::vector<std::string>& argv, const ChildOutput& output);

// RunProcess with both output streams inherited.
[[nodiscard]] int RunProcess(const std::vector<std::string>& argv);

// RunProcess with both output streams inherited and `environment` ("NAME=value"
// entries) as the child's whole environment: nothing of this process's own
// reaches it.
[[nodiscard]] int RunProcessInEnvironment(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& environment);

// A child's exit code, as RunProcess gives it, and what it wrote to its
// standard error.
struct ErrorCapture {
  int status = kNotStarted;
  std::string error_output;
};

// RunProcess with the child's standard error read through a pipe instead of
// inherited; standard output and input are inherited. Reads until every
// process holding the pipe has closed it, then waits for the child.
[[nodiscard]] ErrorCapture RunProcessCapturingErrors(const std::vector<std::string>& argv);

// RunProcessCapturingErrors with `environment` ("NAME=value" entries) as the
// child's whole environment, as RunProcessInEnvironment gives it.
[[nodiscard]] ErrorCapture RunProcessCapturingErrors(const std::vector<std::string>& argv,
                                                     const std::vector<std::string>& environment);

// What a system command printed, as RunBoundedCommand gives it.
struct CommandOutput {
  int status = kNotStarted;  // as RunProcess gives it; kNotStarted also after a time-out
  bool timed_out = false;    // it ran past the time limit and was killed
  bool truncated = false;    // it printed more than the limit; the rest was dropped
  std::string output;        // its standard output, at most the limit
};

// Runs a system command (argv[0] an absolute path, PATH not searched) with
// `environment` ("NAME=value" entries) as its whole environment, standard
// input and error on /dev/null, standard output read through a pipe, in a
// process group of its own. Keeps at most `output_limit` bytes of its output
// and reads on to the end; waits at most `time_limit`, then kills the whole
// group.
[[nodiscard]] CommandOutput RunBoundedCommand(const std::vector<std::string>& argv,
                                              const std::vector<std::string>& environment,
                                              std::chrono::milliseconds time_limit,
                                              size_t output_limit);

// Everything that can be read from `fd` until end of file, such as a pipe
// from a child; a read interrupted by a signal is retried, an error ends it.
// The descriptor stays open.
[[nodiscard]] std::string ReadToEnd(int fd);

// Writes all of `data` to `fd`, such as a pipe to a parent; a write
// interrupted by a signal is retried. False when a write fails.
[[nodiscard]] bool WriteAll(int fd, std::string_view data);

}  // namespace kravo::platform
