// Doing a piece of work without root, for a process that runs as root.
// Code that another user may have written (a library they can replace) must
// never run with root's rights; such work goes through RunAsIdentity.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace kravo::platform {

// A user to become: numeric ids and a name for messages.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

// The identity a root process hands untrusted work to: the user who ran
// sudo (SUDO_UID and SUDO_GID, when both are plain numbers and the uid is not
// 0), otherwise the system's "nobody" account. nullopt when neither exists.
[[nodiscard]] std::optional<Identity> UnprivilegedIdentity();

// Runs `body` in a forked child that has first given up every privilege for
// `who`: supplementary groups, group id and user id, and checked that root
// cannot be regained. Returns what `body` returned, or nullopt when the child
// could not be started, could not drop its privileges, or did not end
// normally. The child shares this process's standard streams; everything it
// does stays in the child. Call only from a single-threaded process.
[[nodiscard]] std::optional<std::string> RunAsIdentity(const Identity& who,
                                                       const std::function<std::string()>& body);

}  // namespace kravo::platform
