#include "udev_rule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hints.h"

namespace kravo {

RuleState RuleAt(const std::string& path, const std::string& expected, std::string& error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return RuleState::kMissing;
    error = std::strerror(errno);
    return RuleState::kUnreadable;
  }
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != expected.size()) {
    return RuleState::kOther;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return RuleState::kUnreadable;
  }
  // One byte more than expected tells a file that grew since lstat.
  std::string text(expected.size() + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  return text == expected ? RuleState::kOurs : RuleState::kOther;
}

DoctorCheck CheckUdevRule(const std::string& rule, RuleState state, const std::string& error,
                          bool udev_running, bool drivers_installed, const std::string& program) {
  static constexpr const char* kStates[] = {"ours", "missing", "other", "unreadable"};
  const nlohmann::ordered_json details = {
      {"rule", rule},
      {"state", kStates[static_cast<int>(state)]},
      {"udev_running", udev_running},
  };
  DoctorCheck check;
  if (!drivers_installed) {
    check =
        Make("udev", CheckStatus::kSkip, "not judged: the drivers are not installed (see files)");
  } else if (state == RuleState::kUnreadable) {
    check = Make("udev", CheckStatus::kWarn, rule + " cannot be read: " + error);
  } else if (state != RuleState::kOurs) {
    check =
        Make("udev", CheckStatus::kWarn,
             rule + (state == RuleState::kMissing ? " is missing" : " is not the install's rule") +
                 ", so D2XX opens FTDI's devices only as root");
    check.hint = {ForceInstall(program)};
  } else if (!udev_running) {
    check = Make("udev", CheckStatus::kWarn,
                 "udev does not run here (a container or a chroot?), so " + rule +
                     " gives nobody FTDI's devices until it does");
  } else {
    check = Make("udev", CheckStatus::kOk,
                 rule + " gives the logged-in user FTDI's devices (vendor 0403)");
  }
  check.details = details;
  return check;
}

}  // namespace kravo
