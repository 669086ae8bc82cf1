#include <dirent.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "child_process.h"

namespace kravo::platform {
namespace {

// close_range(2), Linux 5.9; glibc has had a wrapper only since 2.34.
int CloseRange(unsigned first, unsigned last) {
#ifdef SYS_close_range
  return static_cast<int>(syscall(SYS_close_range, first, last, 0U));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// The whole of `text` as a process or descriptor number, or -1.
int Number(std::string_view text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return -1;
  return value;
}

// The names in /proc/<pid>/fd or /proc that are numbers; false when the
// directory cannot be read.
bool Numbers(const char* dir_path, std::vector<int>& numbers) {
  DIR* dir = opendir(dir_path);
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    const int number = Number(entry->d_name);
    if (number >= 0) numbers.push_back(number);
  }
  closedir(dir);
  return true;
}

// From /proc/<pid>/status: the parent's process id and the real user id;
// false when the process is gone.
bool ParentAndUser(int pid, pid_t& parent, uid_t& uid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool have_parent = false;
  bool have_uid = false;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "PPid:") have_parent = static_cast<bool>(fields >> parent);
    if (key == "Uid:") have_uid = static_cast<bool>(fields >> uid);
  }
  return have_parent && have_uid;
}

}  // namespace

bool ListInheritedDescriptors(InheritedDescriptors& descriptors) {
  descriptors = {};
  // A range that holds no descriptor: succeeds wherever the call exists.
  if (CloseRange(~0U, ~0U) == 0) {
    descriptors.close_range = true;
    return true;
  }
  // The listing holds the directory's own descriptor too, closed by then.
  return Numbers("/proc/self/fd", descriptors.open);
}

void CloseInheritedDescriptors(int lowest, const InheritedDescriptors& descriptors) {
  if (descriptors.close_range && CloseRange(static_cast<unsigned>(lowest), ~0U) == 0) return;
  for (const int fd : descriptors.open) {
    if (fd >= lowest) close(fd);
  }
}

void AdoptOrphans() { (void)prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void EndOrphans(uid_t uid) {
  // Each round kills the orphans there are; their own children come to this
  // process as they die, for the next round.
  for (;;) {
    std::vector<int> pids;
    if (!Numbers("/proc", pids)) return;
    bool found = false;
    for (const int pid : pids) {
      pid_t parent = 0;
      uid_t owner = 0;
      if (!ParentAndUser(pid, parent, owner) || parent != getpid() || owner != uid) continue;
      found = true;
      (void)kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
      }
    }
    if (!found) return;
  }
}

std::string SelfProgram() { return "/proc/self/exe"; }

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string ProgramProblem(const std::string& /*program*/, uid_t /*uid*/) { return ""; }

}  // namespace kravo::platform
