// What differs per system in starting root's unprivileged child
// (unprivileged.h's RunProgramAs): how it closes what it inherited, what
// becomes of processes it leaves behind, which file it runs again, and
// whether it can load a library through a descriptor it was handed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kravo::platform {

// What a child needs to close every descriptor it inherits, whatever
// RLIMIT_NOFILE says: gathered before the fork, since listing them needs
// calls that are not safe after it.
struct InheritedDescriptors {
  bool close_range = false;  // Linux: the kernel closes a range in one call
  std::vector<int> open;     // otherwise: every descriptor open at the fork
};

// Fills `descriptors` for a fork that follows. False, with errno set, when
// the open descriptors cannot be known (Linux without close_range and
// without /proc, say): the child must then not be started.
[[nodiscard]] bool ListInheritedDescriptors(InheritedDescriptors& descriptors);

// In the child between fork and exec: closes every descriptor from `lowest`
// up. Only calls that are safe after fork.
void CloseInheritedDescriptors(int lowest, const InheritedDescriptors& descriptors);

// Before a child that runs another account's code is started: makes this
// process the one that inherits whatever that child leaves behind, where the
// system allows it (Linux: PR_SET_CHILD_SUBREAPER).
void AdoptOrphans();

// After that child has been reaped: kills and reaps every process handed to
// this one whose real user is `uid`, until none is left. Nothing where the
// system has no way to hand them over (macOS).
void EndOrphans(uid_t uid);

// The path a child execs to run this very program again. Linux:
// "/proc/self/exe", the file this process was started from, whatever has
// been renamed or put at its path since. macOS: ExecutablePath().
[[nodiscard]] std::string SelfProgram();

// A path by which a process that holds descriptor `fd` names the very file
// open on it, whatever has been renamed since, for the loader: Linux
// "/proc/self/fd/<fd>". "" where there is none the loader takes (macOS):
// the child is then given the file's path.
[[nodiscard]] std::string DescriptorPath(int fd);

// Why the child must not exec `program` as `uid`: "" when nothing stands in
// the way. macOS: the path is checked because it is all there is to exec; a
// file or directory on it that someone other than root and `uid` could
// change would let them choose what runs as `uid`. Linux: "" (this program
// runs itself through SelfProgram()).
[[nodiscard]] std::string ProgramProblem(const std::string& program, uid_t uid);

}  // namespace kravo::platform
