// Whose code the installed library is, and so as whom root may run it.
//
// Loading a library runs its initialisers, so root hands that to a child
// (platform::RunProgramAs), and the child runs as the one account that
// already controls the library's bytes, so that running them gives nobody
// anything they did not have:
//  - "the library file" is the name root was asked to load when that is a
//    regular file, or, when it is a symbolic link, the link's target if that
//    is a regular file directly in the link's own directory. Both are looked
//    at with lstat; no other link is followed, and the child is given that
//    file's path, not the link, so that the link cannot be turned elsewhere
//    between the decision and the load.
//  - The accounts that can change it are the owners of that file and of
//    every directory above it (platform::WhoControls).
//  - One such account other than root: the code runs as that account. A
//    group that may write, or an ACL, is not counted then: Homebrew leaves
//    /usr/local/lib, which its user owns, writable by the admin group.
//  - None, and only root can change the file and every directory above it
//    (platform::OnlyRootCanChange: no group but root's may write them, and
//    no ACL may grant more): only the bytes this app carries (the layout's
//    digest) run, and as nobody; anything else is not run. Root opens the
//    file once and digests that descriptor; where the system can load
//    through a descriptor (platform::DescriptorPath), the child is handed
//    that same descriptor and loads it, so that the code it runs is the code
//    whose digest was checked, whatever is renamed meanwhile.
//  - Two or more, a group or an ACL that lets others change what root owns,
//    a directory anyone may change, or no regular file there: not run, and
//    the reason says why.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "child_query.h"
#include "platform/unprivileged.h"

namespace kravo {

struct LibraryOwner {
  std::optional<platform::Identity> as;  // nullopt: the library is not run
  std::string file;                      // the file to load, when `as` is set
  // When `as` is nullopt, one line: "the library is root's and not the one
  // this app carries".
  std::string reason;
  // Nothing can be examined at the name, or at the link's target (`reason`
  // is "<path>: <the system's reason>"): nothing could load, so the answer
  // needs no child.
  bool missing = false;
  // For nobody: `file` open for reading, the descriptor whose bytes were
  // checked against the layout's digest.
  platform::Descriptor checked;
};

// Decides as root whom `library` (a path as the layout names it) may run
// as. `bundled_sha256` is the SHA-256 of the library this app carries.
[[nodiscard]] LibraryOwner WhoRunsLibrary(const std::string& library,
                                          const std::string& bundled_sha256);

// The path the child is given to load: platform::DescriptorPath of
// platform::kHandedDescriptor when `owner.checked` is open and the system
// has such a path, otherwise `owner.file`.
[[nodiscard]] std::string LibraryForChild(const LibraryOwner& owner);

// AskAs(*owner.as, runner, kind, {LibraryForChild(owner), more...}), handing
// the child `owner.checked` when that is what it loads. `owner.as` must be
// set.
[[nodiscard]] QueryAnswer AskToRunLibrary(const LibraryOwner& owner, const QueryRunner& runner,
                                          const std::string& kind,
                                          const std::vector<std::string>& more = {});

}  // namespace kravo
