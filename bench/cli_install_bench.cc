// The whole `kravo-drivers install --force` as root, into the real
// /usr/local paths of a private mount namespace, against the plain six-step
// script (mkdir, mkdir, cp, ln -s -f, cp, cp) run straight in /bin/sh: what
// the safe install costs over the simplest one. Both install over a complete
// earlier install each time, as a forced reinstall does.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/ratio_reporter.h"
#include "core/quoting.h"
#include "platform/subprocess.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo::bench {
namespace {

const std::string kProgram = std::string(test_support::kAppMacOSDir) + "/kravo-drivers";

std::string PlainScript() {
  const std::string payload = test_support::kPayloadDir;
  return "mkdir -p /usr/local/lib && mkdir -p /usr/local/include && cp " +
         ShellQuote(payload + "/libftd2xx.1.4.30.dylib") +
         " /usr/local/lib/libftd2xx.1.4.30.dylib && ln -s -f "
         "/usr/local/lib/libftd2xx.1.4.30.dylib /usr/local/lib/libftd2xx.dylib && cp " +
         ShellQuote(payload + "/ftd2xx.h") + " /usr/local/include/ftd2xx.h && cp " +
         ShellQuote(payload + "/WinTypes.h") + " /usr/local/include/WinTypes.h";
}

void Check(int status, benchmark::State& state) {
  if (status != 0) state.SkipWithError("the install failed");
}

// Sends this process's standard output, which the programs inherit, to
// /dev/null while it lives: their messages would only clutter the table.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(1)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

void BM_KravoDriversInstallForce(benchmark::State& state) {
  const QuietStdout quiet;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    Check(platform::RunProcess({kProgram, "install", "--force"}), state);
  }
}

void BM_PlainSixStepScript(benchmark::State& state) {
  const std::string script = PlainScript();
  const QuietStdout quiet;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    Check(platform::RunProcess({"/bin/sh", "-c", script}), state);
  }
}

BENCHMARK(BM_KravoDriversInstallForce)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSixStepScript)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kravo::bench

int main(int argc, char** argv) {
  if (const std::string why = kravo::test_support::EnterPrivateUsrLocal(); !why.empty()) {
    std::fprintf(stderr, "cli_install_bench: %s\n", why.c_str());
    return 1;
  }
  return kravo::bench::RunWithRatios(argc, argv,
                                     {{"BM_KravoDriversInstallForce", "BM_PlainSixStepScript"}});
}
