#include "library_header.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

namespace kravo {
namespace {

// "an arm64", "a ppc": the article for a name as it is read aloud.
std::string WithArticle(const std::string& name) {
  const bool vowel =
      !name.empty() && std::string("aeiouxAEIOUX").find(name[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + name;
}

}  // namespace

GlibcRead ReadLibraryGlibcNeeds(const std::string& library, const QueryRunner& runner) {
  if (geteuid() != 0) return {ReadGlibcNeedsFile(library), "", ""};
  const QueryAnswer answer = AskWithoutRoot(runner, kQueryGlibc, {library});
  switch (answer.outcome) {
    case platform::ChildRun::Outcome::kNotRun:
      return {std::nullopt,
              "running as root, and the library could not be read as " +
                  (answer.as.empty() ? std::string("another user") : answer.as) + ": " +
                  answer.reason,
              answer.as};
    case platform::ChildRun::Outcome::kTimedOut:
    case platform::ChildRun::Outcome::kFailed:
      return {GlibcNeeds{{}, answer.reason}, "", answer.as};
    case platform::ChildRun::Outcome::kAnswered:
      break;
  }
  std::optional<GlibcNeeds> needs = GlibcNeedsFromJson(answer.answer);
  if (!needs) needs = GlibcNeeds{{}, "the reader gave no answer the doctor understands"};
  return {std::move(needs), "", answer.as};
}

HeaderRead ReadLibraryHeader(const std::string& library, const QueryRunner& runner) {
  return ReadLibraryHeaders({library}, runner).front();
}

std::vector<HeaderRead> ReadLibraryHeaders(const std::vector<std::string>& libraries,
                                           const QueryRunner& runner) {
  using Outcome = platform::ChildRun::Outcome;
  std::vector<HeaderRead> reads;
  reads.reserve(libraries.size());
  if (geteuid() != 0) {
    std::transform(libraries.begin(), libraries.end(), std::back_inserter(reads),
                   [](const std::string& library) {
                     return HeaderRead{ReadBinaryHeader(library), "", "", true};
                   });
    return reads;
  }
  for (size_t first = 0; first < libraries.size(); first += kHeadersPerChild) {
    const size_t count = std::min(kHeadersPerChild, libraries.size() - first);
    const std::vector<std::string> batch(
        libraries.begin() + static_cast<std::ptrdiff_t>(first),
        libraries.begin() + static_cast<std::ptrdiff_t>(first + count));
    const QueryAnswer answer = AskWithoutRoot(runner, kQueryHeader, batch);
    switch (answer.outcome) {
      case Outcome::kNotRun:
        reads.insert(reads.end(), count,
                     HeaderRead{std::nullopt,
                                "running as root, and the header could not be read as " +
                                    (answer.as.empty() ? std::string("another user") : answer.as) +
                                    ": " + answer.reason,
                                answer.as, false});
        continue;
      case Outcome::kTimedOut:
      case Outcome::kFailed: {
        BinaryHeader header;
        header.problem = answer.reason;
        reads.insert(reads.end(), count, HeaderRead{header, "", answer.as, false});
        continue;
      }
      case Outcome::kAnswered:
        break;
    }
    // One line for each library, in order.
    std::string_view lines = answer.answer;
    for (size_t i = 0; i < count; ++i) {
      const size_t end = std::min(lines.find('\n'), lines.size());
      auto header = BinaryHeaderFromJson(lines.substr(0, end));
      lines.remove_prefix(std::min(end + 1, lines.size()));
      if (!header) {
        header = BinaryHeader();
        header->problem = "the reader gave no answer the doctor understands";
        reads.push_back({header, "", answer.as, false});
        continue;
      }
      reads.push_back({header, "", answer.as, true});
    }
  }
  return reads;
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
