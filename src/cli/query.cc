#include "query.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "binfmt/binary_header.h"
#include "core/child_query.h"
#include "core/loader_check.h"
#include "core/probe.h"
#include "doctor/app.h"
#include "doctor/d2xx_query.h"
#include "platform/bare_name.h"
#include "platform/digest.h"
#include "platform/subprocess.h"

namespace kravo {
namespace {

// The descriptor argument: a number above the standard streams that names
// an open descriptor; -1 otherwise.
int AnswerDescriptor(std::string_view text) {
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd < 3) return -1;
  if (fcntl(fd, F_GETFD) == -1) return -1;
  return fd;
}

}  // namespace

int RunQueryCommand(const std::vector<std::string>& args, std::ostream& err) {
  if (getuid() == 0 || geteuid() == 0) {
    err << "kravo-drivers: " << kQueryCommand << " never runs as root\n";
    return 1;
  }
  // sha256 and header take several paths: one answer line each; loader a
  // library and a bare name.
  const bool several = args.size() > 4 && (args[2] == kQuerySha256 || args[2] == kQueryHeader);
  const bool loader = args.size() > 2 && args[2] == kQueryLoader;
  if ((loader ? args.size() != 5 : (args.size() != 4 && !several)) || args[0] != kQueryCommand) {
    err << "kravo-drivers: " << kQueryCommand << " takes a descriptor, a kind and a path\n";
    return 2;
  }
  const int fd = AnswerDescriptor(args[1]);
  const std::string& kind = args[2];
  const std::string& library = args[3];
  if (fd == -1) {
    err << "kravo-drivers: " << kQueryCommand << ": no open descriptor " << args[1] << "\n";
    return 2;
  }
  std::string answer;
  if (kind == kQueryLoad) {
    answer = CanLoadLibrary(library) ? "yes" : "no";
  } else if (kind == kQueryD2xx) {
    answer = D2xxQueryToJson(QueryD2xxHere(library));
  } else if (kind == kQueryHeader) {
    // JSON text holds no line feed of its own.
    for (size_t i = 3; i < args.size(); ++i) {
      if (i > 3) answer += '\n';
      answer += BinaryHeaderToJson(ReadBinaryHeader(args[i]));
    }
  } else if (kind == kQuerySha256) {
    for (size_t i = 3; i < args.size(); ++i) {
      if (i > 3) answer += '\n';
      answer += platform::Sha256FileHex(args[i]).value_or("");
    }
  } else if (kind == kQueryLoader) {
    answer = BareNameFindToJson(platform::FindByBareNameAfterLoading(library, args[4]));
  } else if (kind == kQueryGlibc) {
    answer = GlibcNeedsToJson(ReadGlibcNeedsFile(library));
  } else if (kind == kQueryApp) {
    answer = AppAnalysisToJson(AnalyzeAppHere(library));
  } else if (kind == kQuerySignature) {
    answer = MachOSignaturesToJson(ReadMachOImageFile(library));
  } else {
    err << "kravo-drivers: " << kQueryCommand << ": no such kind\n";
    return 2;
  }
  const bool written = platform::WriteAll(fd, answer);
  return close(fd) == 0 && written ? 0 : 1;
}

}  // namespace kravo
