#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "root_shell.h"

namespace kravo::platform {

const char* RemoveAclCommand() { return "setfacl -b"; }

const RootCommands& HostRootCommands() { return kLinuxRootCommands; }

bool AclMayGrantMore(const std::string& path, std::string* error) {
  // A POSIX ACL is kept in these attributes. The access one exists only when
  // the list holds more than the three entries the mode bits already show.
  // One that cannot be read counts as there.
  const auto present = [&](const char* name) {
    const ssize_t size = lgetxattr(path.c_str(), name, nullptr, 0);
    if (size > 0) return true;
    if (size == 0 || errno == ENODATA || errno == ENOTSUP || errno == ENOENT) return false;
    if (error != nullptr) *error = std::string(name) + ": " + std::strerror(errno);
    return true;
  };
  return present("system.posix_acl_access") || present("system.posix_acl_default");
}

std::vector<std::string> AdministratorRunnerHooks() {
  const char* prompt = std::getenv("OSASCRIPT_PROMPT");
  if (prompt == nullptr || *prompt == '\0') return {};
  return {std::string("OSASCRIPT_PROMPT=") + prompt};
}

}  // namespace kravo::platform
