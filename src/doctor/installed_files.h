// The doctor's checks of the installed files: files, link, permissions and
// other-copies.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "core/child_query.h"
#include "core/driver_layout.h"
#include "core/installed_version.h"
#include "library.h"
#include "platform/host.h"

namespace kravo {

// SHA-256 digests (lower-case hex) of the headers the build bundles; "" when
// unknown.
struct PayloadDigests {
  std::string header;
  std::string types_header;
};

// `program` is this program's path for the hints that run it.
// files: the installed state as CheckInstalledDrivers judged it (`installed`):
// fails for nothing installed, a file missing or a directory at its name, a
// directory that cannot be read, and the bundled version not intact; each
// with the fix that works (a directory at a file's name must be removed
// before the install can put the file there). With `signature` (the
// installed library's, ReadLibrarySignature), it also says who signed each
// slice: FTDI (kFtdiTeamId), another team, ad hoc, no one, or that it cannot
// be read. That warns only for a complete install of another version, not
// signed by FTDI in every slice, with `program` install --force; the bundled
// file is what this app carries, whoever signed it, and a failure already
// gives the install.
[[nodiscard]] DoctorCheck CheckFiles(const DriverLayout& layout, const InstalledCheck& installed,
                                     const std::string& program,
                                     const SignatureRead* signature = nullptr);
// link: skipped when the library is missing; fails for a missing or
// dangling link (programs that link by its name fail); a newer version is
// kept, and the way back is only shown as a comment.
[[nodiscard]] DoctorCheck CheckLink(const DriverLayout& layout, const InstalledCheck& installed,
                                    const std::string& program);
// permissions: judges the prefix, lib and include and the installed files
// by what lstat shows at their names (what a link names is never looked
// at, so its owner and mode stay untold), in three steps: the facts, a rule
// per finding, the wording. Fails for an installed file that is a link or
// anything but a regular file, or that others cannot read: D2XX fails for
// them today. Where only the next install or repair would meet the finding
// (the install refuses a prefix that is not a real directory only root can
// change, by owner, group write or an ACL, or a lib or include that exists
// and is not a real directory), it fails unless `drivers_work` (the
// installed drivers are in place and load), and then warns. Warns for lib
// or include that users other than root can change (owner, a group other
// than root's, others, or an ACL that may grant more). A hint never widens
// a mode or changes anything through a name another user may control: what
// the install repairs gets `program` install --force. A problem that
// `installed` already names (files reports it) is left out.
[[nodiscard]] DoctorCheck CheckPermissions(const DriverLayout& layout, const std::string& program,
                                           const InstalledCheck* installed = nullptr,
                                           bool drivers_work = false);
// How many libftd2xx* names other-copies examines in each directory, in
// name order; the rest are counted ("and 1,468 more in /usr/local/lib").
inline constexpr size_t kCopiesPerDirectory = 32;
// other-copies: every libftd2xx* file in `dirs` but the installed library
// and its link, up to kCopiesPerDirectory in each, with the version its name
// gives and its architectures (the headers read in one go,
// ReadLibraryHeaders), and the rest as a count, which warns too; and
// whether the installed headers are the bundled ones by SHA-256. `homebrew`
// adds that brew doctor's warning about the installed files is expected. As
// root the copies' headers and the installed headers are read only in
// `runner`'s child (ReadLibraryHeaders, FileSha256s).
// The file the library link names is never another copy, and an older
// version's file beside it in library_dir ("libftd2xx.1.4.24.dylib") is
// listed as left by an upgrade, harmless (ok). With `installed`, the
// headers' digests are only reported, not warned about: files judges the
// bundled version's, and another version's headers are its own.
// Copies in a directory the loader does not search unasked (`loaders`), as
// MacPorts' /opt/local/lib and Homebrew's /opt/homebrew/lib, are said to load
// only into programs that name that folder (by a full path or an rpath, or
// in the loader's variables), and a variable set here that names it is
// named, with environment to see. A link's version is the one its target's
// name gives.
struct CopyLoaders {
  std::vector<platform::LoaderVariable> variables;  // platform::LoaderVariables()
  std::map<std::string, std::string> set;           // those set here (LoaderEnvironment)
  std::vector<std::string> default_dirs;            // platform::LoaderDefaultDirectories()
};
[[nodiscard]] DoctorCheck CheckOtherCopies(const DriverLayout& layout,
                                           const std::vector<std::string>& dirs,
                                           const PayloadDigests& digests, bool homebrew,
                                           const std::string& program, const QueryRunner& runner,
                                           const InstalledCheck* installed = nullptr,
                                           const CopyLoaders& loaders = {});

}  // namespace kravo
