// Starting another program and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace kravo::platform {

// Exit code RunProcess gives when the program could not be started at all
// (missing, not executable, empty argument vector).
inline constexpr int kNotStarted = -1;

// Starts the program at the path argv[0] (the path is used as given; PATH is
// not searched) with `argv` as its argument vector, no shell in between. The
// child inherits the environment, the working directory and the standard
// streams. Waits for it to end, with no time limit.
// Returns its exit code (0-255), 128 + the signal number when a signal ended
// it, or kNotStarted.
int RunProcess(const std::vector<std::string>& argv);

}  // namespace kravo::platform
