// Work that runs another user's code, asked of this program's own
// `kravo-drivers` in a child that has given up root (platform::RunProgramAs).
// The child runs the hidden query command (kQueryCommand) and writes its
// answer back; a root process never runs that code itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/unprivileged.h"

namespace kravo {

// The command-line word that starts a query. Not in the usage: only root's
// own children are meant to give it.
inline constexpr char kQueryCommand[] = "__query";

// The kinds of query:
//   load <library>     "yes" when the loader opens it with immediate binding, else "no"
//   d2xx <library>     D2xxQueryToJson(QueryD2xxHere(library))
//   header <library>...  BinaryHeaderToJson(ReadBinaryHeader(library)); one
//                      line for each library
//   app <path>         AppAnalysisToJson(AnalyzeAppHere(path)) (doctor/app.h)
//   signature <library>  MachOSignaturesToJson(ReadMachOImageFile(library))
//   glibc <library>    GlibcNeedsToJson(ReadGlibcNeedsFile(library))
//   loader <library> <name>  BareNameFindToJson(platform::FindByBareNameAfterLoading(
//                      library, name)) (loader_check.h)
inline constexpr char kQueryLoad[] = "load";
inline constexpr char kQueryD2xx[] = "d2xx";
inline constexpr char kQueryHeader[] = "header";
inline constexpr char kQueryApp[] = "app";
inline constexpr char kQuerySignature[] = "signature";
inline constexpr char kQueryGlibc[] = "glibc";
inline constexpr char kQueryLoader[] = "loader";
//   sha256 <file>...   platform::Sha256FileHex(file), or "" when it cannot be
//                      read; one line for each file
inline constexpr char kQuerySha256[] = "sha256";

// Which program answers queries and how long root waits for it.
struct QueryRunner {
  // The absolute path of kravo-drivers, normally this program itself
  // (platform::ExecutablePath()); "" when it is not known.
  std::string program;
  std::chrono::milliseconds time_limit = platform::kChildTimeLimit;
};

struct QueryAnswer {
  platform::ChildRun::Outcome outcome = platform::ChildRun::Outcome::kNotRun;
  std::string answer;  // for kAnswered
  std::string as;      // the user it ran as, or would have ("" when there is none)
  // For every other outcome, one line: "the check could not run as nobody:
  // nobody cannot run /Applications/... (Permission denied)".
  std::string reason;
};

// Runs `kind` with `arguments` as platform::UnprivilegedIdentity() through
// `runner.program`: "<program> __query <descriptor> <kind> <arguments...>".
// For a process that is root; it does not check.
[[nodiscard]] QueryAnswer AskWithoutRoot(const QueryRunner& runner, const std::string& kind,
                                         const std::vector<std::string>& arguments);

// The same as `who`: for the library's own code, as WhoRunsLibrary
// (library_owner.h) decides. `handed`, when open, is handed to the child as
// platform::kHandedDescriptor.
[[nodiscard]] QueryAnswer AskAs(const platform::Identity& who, const QueryRunner& runner,
                                const std::string& kind, const std::vector<std::string>& arguments,
                                int handed = -1);

// platform::Sha256FileHex of each of `paths`, for a process that may be
// root, in order; nullopt for a file that cannot be read or is no regular
// file. Not root, it reads them here. As root it reads here only a regular
// file whose name nobody but root can change (the file, its directory and
// every one above are root's, no group but root's may write them, and no
// ACL on any of them may grant more: platform::OnlyRootCanChange); the rest are read in one of
// `runner`'s clean children, so that root never reads through a name another user controls (a hard
// link to a file only root may read would otherwise give its digest away). nullopt, too, where the
// child gives no digest.
[[nodiscard]] std::vector<std::optional<std::string>> FileSha256s(
    const std::vector<std::string>& paths, const QueryRunner& runner);

// FileSha256s for one file.
[[nodiscard]] std::optional<std::string> FileSha256(const std::string& path,
                                                    const QueryRunner& runner);

}  // namespace kravo
