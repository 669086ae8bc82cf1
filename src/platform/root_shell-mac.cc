#include <sys/acl.h>

#include <cerrno>
#include <cstring>

#include "root_shell.h"

namespace kravo::platform {

const char* RemoveAclCommand() { return "chmod -N"; }

const RootCommands& HostRootCommands() { return kMacRootCommands; }

bool AclMayGrantMore(const std::string& path, std::string* error) {
  acl_t acl = acl_get_link_np(path.c_str(), ACL_TYPE_EXTENDED);
  if (acl == nullptr) {
    // ENOENT: no list (or no file); ENOTSUP: a file system without ACLs.
    if (errno == ENOENT || errno == ENOTSUP) return false;
    if (error != nullptr) *error = std::string("reading the ACL: ") + std::strerror(errno);
    return true;
  }
  // Deny entries only take rights away; any allow entry, whatever it allows
  // and whether it applies here or only to what is created inside, counts.
  bool grants = false;
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 0;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_EXTENDED_DENY) grants = true;
  }
  acl_free(acl);
  return grants;
}

// Nothing: osascript is the system's and has no hooks to be steered by.
std::vector<std::string> AdministratorRunnerHooks() { return {}; }

}  // namespace kravo::platform
