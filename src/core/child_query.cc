#include "child_query.h"

#include <unistd.h>

#include <algorithm>

#include "platform/digest.h"

namespace kravo {

QueryAnswer AskWithoutRoot(const QueryRunner& runner, const std::string& kind,
                           const std::vector<std::string>& arguments) {
  using Outcome = platform::ChildRun::Outcome;
  const auto who = platform::UnprivilegedIdentity();
  if (!who) return {Outcome::kNotRun, "", "", "there is no unprivileged user to run it as"};
  return AskAs(*who, runner, kind, arguments);
}

QueryAnswer AskAs(const platform::Identity& who, const QueryRunner& runner, const std::string& kind,
                  const std::vector<std::string>& arguments) {
  using Outcome = platform::ChildRun::Outcome;
  if (runner.program.empty()) {
    return {Outcome::kNotRun, "", who.name, "the path of kravo-drivers itself is not known"};
  }
  std::vector<std::string> words = {kQueryCommand, std::to_string(platform::kAnswerDescriptor),
                                    kind};
  words.insert(words.end(), arguments.begin(), arguments.end());
  platform::ChildRun run = platform::RunProgramAs(who, runner.program, words, runner.time_limit);
  QueryAnswer answer{run.outcome, std::move(run.answer), who.name, ""};
  if (run.outcome != Outcome::kAnswered) answer.reason = std::move(run.reason);
  return answer;
}

std::optional<std::string> FileSha256(const std::string& path, const QueryRunner& runner) {
  if (geteuid() != 0) return platform::Sha256FileHex(path);
  const QueryAnswer answer = AskWithoutRoot(runner, kQuerySha256, {path});
  const bool digest = answer.answer.size() == 64 &&
                      std::all_of(answer.answer.begin(), answer.answer.end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                      });
  if (answer.outcome != platform::ChildRun::Outcome::kAnswered || !digest) return std::nullopt;
  return answer.answer;
}

}  // namespace kravo
