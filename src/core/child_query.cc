#include "child_query.h"

namespace kravo {

QueryAnswer AskWithoutRoot(const QueryRunner& runner, const std::string& kind,
                           const std::vector<std::string>& arguments) {
  using Outcome = platform::ChildRun::Outcome;
  const auto who = platform::UnprivilegedIdentity();
  if (!who) return {Outcome::kNotRun, "", "", "there is no unprivileged user to run it as"};
  if (runner.program.empty()) {
    return {Outcome::kNotRun, "", who->name, "the path of kravo-drivers itself is not known"};
  }
  std::vector<std::string> words = {kQueryCommand, std::to_string(platform::kAnswerDescriptor),
                                    kind};
  words.insert(words.end(), arguments.begin(), arguments.end());
  platform::ChildRun run = platform::RunProgramAs(*who, runner.program, words, runner.time_limit);
  QueryAnswer answer{run.outcome, std::move(run.answer), who->name, ""};
  if (run.outcome != Outcome::kAnswered) answer.reason = std::move(run.reason);
  return answer;
}

}  // namespace kravo
