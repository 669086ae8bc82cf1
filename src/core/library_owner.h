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
//    every directory above it (platform::WhoControls). A directory's group
//    is not counted: Homebrew leaves /usr/local/lib writable by the admin
//    group, whose members can become root anyway.
//  - One such account other than root: the code runs as that account.
//  - None, so root owns everything on the way: only the bytes this app
//    carries (the layout's digest) run, and as nobody; anything else is not
//    run.
//  - Two or more, a directory anyone may change, or no regular file there:
//    not run, and the reason says why.
#pragma once

#include <optional>
#include <string>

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
};

// Decides as root whom `library` (a path as the layout names it) may run
// as. `bundled_sha256` is the SHA-256 of the library this app carries.
[[nodiscard]] LibraryOwner WhoRunsLibrary(const std::string& library,
                                          const std::string& bundled_sha256);

}  // namespace kravo
