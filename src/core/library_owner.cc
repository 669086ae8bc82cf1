#include "library_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "path.h"
#include "platform/child_process.h"
#include "platform/digest.h"
#include "platform/links.h"
#include "platform/path_control.h"

namespace kravo {
namespace {

LibraryOwner NotRun(std::string reason) { return {std::nullopt, "", std::move(reason), false, {}}; }

// What lstat said of a name with nothing to load behind it.
LibraryOwner Missing(const std::string& path, int error) {
  return {std::nullopt, "", path + ": " + std::strerror(error), true, {}};
}

std::string GroupOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "its group";
  const group* entry = getgrgid(st.st_gid);
  return "the group " +
         (entry != nullptr ? std::string(entry->gr_name) : "of gid " + std::to_string(st.st_gid));
}

}  // namespace

LibraryOwner WhoRunsLibrary(const std::string& library, const std::string& bundled_sha256) {
  struct stat st {};
  if (lstat(library.c_str(), &st) != 0) return Missing(library, errno);
  std::string file = library;
  if (S_ISLNK(st.st_mode)) {
    const std::string dir(ParentPath(library));
    const auto text = platform::ReadLinkText(library);
    if (!text) return NotRun(library + " cannot be read");
    std::string name = *text;
    if (name.starts_with(dir + "/")) name.erase(0, dir.size() + 1);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return NotRun(library + " does not lead to a file in " + dir);
    }
    file = dir + "/" + name;
  }
  if (lstat(file.c_str(), &st) != 0) return Missing(file, errno);
  if (!S_ISREG(st.st_mode)) return NotRun(file + " is not a regular file");

  const platform::PathControl control = platform::WhoControls(file);
  if (!control.problem.empty()) return NotRun(control.problem);
  if (control.owners.size() > 1) {
    std::string names;
    for (const uid_t owner : control.owners) {
      const auto who = platform::IdentityOf(owner);
      names += (names.empty() ? "" : " and ") + (who ? who->name : "uid " + std::to_string(owner));
    }
    return NotRun(names + " can each change " + file + ", so it runs as neither");
  }
  if (control.owners.size() == 1) {
    auto who = platform::IdentityOf(control.owners.front());
    if (!who) return NotRun("there is no group to run it in");
    return {std::move(who), file, "", false, {}};
  }
  // Root owns everything on the way; anyone else who may change it would
  // choose what runs as nobody.
  if (!control.group_writable.empty()) {
    return NotRun(GroupOf(control.group_writable) + " may change " + control.group_writable +
                  ", so it runs as no one");
  }
  if (!control.acl.empty()) {
    return NotRun("an ACL on " + control.acl +
                  " may let others change the library, so it runs as no one");
  }
  // Root's alone: reading it here shows root nothing another user chose. The
  // descriptor read is the one the child loads.
  platform::Descriptor checked(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (checked.get() < 0) return NotRun(file + " cannot be read (" + std::strerror(errno) + ")");
  if (platform::Sha256DescriptorHex(checked.get()) != bundled_sha256 || bundled_sha256.empty()) {
    return NotRun("the library is root's and not the one this app carries");
  }
  auto nobody = platform::NobodyIdentity();
  if (!nobody) return NotRun("there is no nobody account to run it as");
  return {std::move(nobody), file, "", false, std::move(checked)};
}

std::string LibraryForChild(const LibraryOwner& owner) {
  if (owner.checked.get() < 0) return owner.file;
  std::string path = platform::DescriptorPath(platform::kHandedDescriptor);
  return path.empty() ? owner.file : path;
}

QueryAnswer AskToRunLibrary(const LibraryOwner& owner, const QueryRunner& runner,
                            const std::string& kind, const std::vector<std::string>& more) {
  const std::string library = LibraryForChild(owner);
  std::vector<std::string> arguments = {library};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return AskAs(*owner.as, runner, kind, arguments,
               library == owner.file ? -1 : owner.checked.get());
}

}  // namespace kravo
