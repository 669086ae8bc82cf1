#include <libproc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "child_process.h"
#include "host.h"
#include "path_control.h"

namespace kravo::platform {

bool ListInheritedDescriptors(InheritedDescriptors& descriptors) {
  descriptors = {};
  // macOS 10.14 has neither closefrom nor close_range; libproc (libSystem
  // since 10.5) lists what is open. Without a buffer it gives the size one
  // needs now; a full buffer may have cut the list short, so it grows.
  const pid_t pid = getpid();
  int bytes = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (bytes <= 0) return false;
  for (;;) {
    std::vector<proc_fdinfo> infos(static_cast<size_t>(bytes) / sizeof(proc_fdinfo) + 16);
    const int capacity = static_cast<int>(infos.size() * sizeof(proc_fdinfo));
    const int filled = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, infos.data(), capacity);
    if (filled <= 0) return false;
    if (filled < capacity) {
      const size_t count = static_cast<size_t>(filled) / sizeof(proc_fdinfo);
      for (size_t i = 0; i < count; ++i) descriptors.open.push_back(infos[i].proc_fd);
      return true;
    }
    bytes = capacity * 2;
  }
}

void CloseInheritedDescriptors(int lowest, const InheritedDescriptors& descriptors) {
  for (const int fd : descriptors.open) {
    if (fd >= lowest) close(fd);
  }
}

// macOS has no subreaper: processes the child leaves go to launchd. The
// child cannot make any (RLIMIT_NPROC 0, see RunProgramAs).
void AdoptOrphans() {}

void EndOrphans(uid_t /*uid*/) {}

std::string SelfProgram() { return ExecutablePath(); }

// Not relied on here: dyld is given the file's path, which for a library run
// as nobody is one only root can change (core/library_owner.h).
std::string DescriptorPath(int /*fd*/) { return ""; }

std::string ProgramProblem(const std::string& program, uid_t uid) {
  // There is no descriptor to exec, so the path must be one that only root
  // and `uid` can change, as OpenSSH asks of the files it trusts: every
  // component owned by one of them and writable by neither group nor others.
  const PathControl control = WhoControls(program);
  if (!control.problem.empty()) return control.problem;
  const auto other = std::find_if(control.owners.begin(), control.owners.end(),
                                  [uid](uid_t owner) { return owner != uid; });
  if (other != control.owners.end()) {
    return "uid " + std::to_string(*other) + " can change " + program + " or a folder above it";
  }
  if (!control.group_writable.empty())
    return control.group_writable + " may be changed by its group";
  return "";
}

}  // namespace kravo::platform
