#include "child_query.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/digest.h"
#include "platform/path_control.h"

namespace kravo {
namespace {

// True for a regular file whose name nobody but root can change: what root
// may read itself. Since only root can change its directory, what lstat saw
// is still there when the file is opened. An ACL counts as the install's own
// prefix check counts it: it can let another account add or rename entries
// where the mode bits do not.
bool RootMayRead(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return platform::OnlyRootCanChange(platform::WhoControls(path));
}

}  // namespace

QueryAnswer AskWithoutRoot(const QueryRunner& runner, const std::string& kind,
                           const std::vector<std::string>& arguments) {
  using Outcome = platform::ChildRun::Outcome;
  const auto who = platform::UnprivilegedIdentity();
  if (!who) return {Outcome::kNotRun, "", "", "there is no unprivileged user to run it as"};
  return AskAs(*who, runner, kind, arguments);
}

QueryAnswer AskAs(const platform::Identity& who, const QueryRunner& runner, const std::string& kind,
                  const std::vector<std::string>& arguments, int handed) {
  using Outcome = platform::ChildRun::Outcome;
  if (runner.program.empty()) {
    return {Outcome::kNotRun, "", who.name, "the path of kravo-drivers itself is not known"};
  }
  std::vector<std::string> words = {kQueryCommand, std::to_string(platform::kAnswerDescriptor),
                                    kind};
  words.insert(words.end(), arguments.begin(), arguments.end());
  platform::ChildRun run =
      platform::RunProgramAs(who, runner.program, words, runner.time_limit, handed);
  QueryAnswer answer{run.outcome, std::move(run.answer), who.name, ""};
  if (run.outcome != Outcome::kAnswered) answer.reason = std::move(run.reason);
  return answer;
}

std::vector<std::optional<std::string>> FileSha256s(const std::vector<std::string>& paths,
                                                    const QueryRunner& runner) {
  std::vector<std::optional<std::string>> digests(paths.size());
  std::vector<std::string> for_the_child;
  std::vector<size_t> child_index;
  const bool root = geteuid() == 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!root || RootMayRead(paths[i])) {
      digests[i] = platform::Sha256FileHex(paths[i]);
    } else {
      for_the_child.push_back(paths[i]);
      child_index.push_back(i);
    }
  }
  // One child for all of them: a process start costs more than the reading.
  if (for_the_child.empty()) return digests;
  const QueryAnswer answer = AskWithoutRoot(runner, kQuerySha256, for_the_child);
  if (answer.outcome != platform::ChildRun::Outcome::kAnswered) return digests;
  std::string_view lines = answer.answer;
  for (const size_t i : child_index) {
    const size_t end = std::min(lines.find('\n'), lines.size());
    if (platform::IsSha256Hex(lines.substr(0, end))) digests[i] = std::string(lines.substr(0, end));
    lines.remove_prefix(std::min(end + 1, lines.size()));
  }
  return digests;
}

std::optional<std::string> FileSha256(const std::string& path, const QueryRunner& runner) {
  return FileSha256s({path}, runner).front();
}

}  // namespace kravo
