// The hidden query command: what a root process's unprivileged child runs
// (core/child_query.h). Not part of the usage.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kravo {

// Runs "__query <descriptor> <kind> <library>" (`args` from kQueryCommand
// on): does the work of `kind` in this process and writes the answer to the
// descriptor, which it then closes. Refuses to run as root, since the work
// runs another user's code. Gives 0 when the answer was written, 1 when it
// could not be, 2 for arguments it does not take, with one line on `err`.
[[nodiscard]] int RunQueryCommand(const std::vector<std::string>& args, std::ostream& err);

}  // namespace kravo
