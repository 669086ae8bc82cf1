#include "library_header.h"

#include <unistd.h>

#include <algorithm>

namespace kravo {
namespace {

// "an arm64", "a ppc": the article for a name as it is read aloud.
std::string WithArticle(const std::string& name) {
  const bool vowel =
      !name.empty() && std::string("aeiouxAEIOUX").find(name[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + name;
}

}  // namespace

HeaderRead ReadLibraryHeader(const std::string& library, const QueryRunner& runner) {
  using Outcome = platform::ChildRun::Outcome;
  if (geteuid() != 0) return {ReadBinaryHeader(library), "", "", true};
  const QueryAnswer answer = AskWithoutRoot(runner, kQueryHeader, {library});
  switch (answer.outcome) {
    case Outcome::kNotRun:
      return {std::nullopt,
              "running as root, and the header could not be read as " +
                  (answer.as.empty() ? std::string("another user") : answer.as) + ": " +
                  answer.reason,
              answer.as, false};
    case Outcome::kTimedOut:
    case Outcome::kFailed: {
      BinaryHeader header;
      header.problem = answer.reason;
      return {header, "", answer.as, false};
    }
    case Outcome::kAnswered:
      break;
  }
  auto header = BinaryHeaderFromJson(answer.answer);
  if (!header) {
    header = BinaryHeader();
    header->problem = "the reader gave no answer the doctor understands";
    return {header, "", answer.as, false};
  }
  return {header, "", answer.as, true};
}

bool NotALibrary(const BinaryHeader& header) {
  return header.format == BinaryHeader::Format::kUnreadable && !header.problem.empty() &&
         header.problem != kNotARegularFile && !header.problem.starts_with("cannot open: ") &&
         !header.problem.starts_with("cannot read: ");
}

std::string WhyCannotLoadHere(const BinaryHeader& header, const std::string& process,
                              const std::string& loader_format) {
  if (header.format == BinaryHeader::Format::kUnreadable) {
    return NotALibrary(header) ? "not a library (" + header.problem + ")" : "";
  }
  std::string archs;
  for (const std::string& arch : header.architectures) {
    archs += (archs.empty() ? "" : " + ") + arch;
  }
  const std::string format = FormatName(header.format);
  const std::string what = WithArticle(archs + " " + format + " library");
  if (!format.starts_with(loader_format)) return what + ", but this system loads " + loader_format;
  if (std::find(header.architectures.begin(), header.architectures.end(), process) ==
      header.architectures.end()) {
    return what + ", which " + (process.empty() ? "this" : WithArticle(process)) +
           " process cannot load";
  }
  return "";
}

}  // namespace kravo
