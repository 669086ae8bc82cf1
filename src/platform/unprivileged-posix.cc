#include "unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<Identity> UnprivilegedIdentity() {
  const auto sudo_uid = ParseId<uid_t>(std::getenv("SUDO_UID"));
  const auto sudo_gid = ParseId<gid_t>(std::getenv("SUDO_GID"));
  if (sudo_uid && sudo_gid && *sudo_uid != 0) {
    const passwd* entry = getpwuid(*sudo_uid);
    return Identity{*sudo_uid, *sudo_gid,
                    entry != nullptr ? entry->pw_name : "uid " + std::to_string(*sudo_uid)};
  }
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
  return Identity{nobody->pw_uid, nobody->pw_gid, nobody->pw_name};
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
