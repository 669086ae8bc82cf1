// `kravo-drivers status` on a complete install of the bundled version in a
// private /usr/local, as root (the load check and the files' digests in the
// unprivileged child) and as a user (nobody, through setpriv: everything in
// the process itself), against `kravo-drivers version`, which starts the same
// program and looks at nothing. With KRAVO_BASELINE_PROGRAM naming another
// build's kravo-drivers, its status is measured too, for a before/after
// figure.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/driver_layout.h"
#include "platform/subprocess.h"
#include "support/test_support.h"

namespace kravo::bench {
namespace {

// This build's program where nobody can run it too.
const std::string& Program() {
  static const test_support::WorldReadableBundle bundle({"kravo-drivers"});
  static const std::string program = bundle.macos_dir() + "/kravo-drivers";
  return program;
}

std::string Baseline() {
  const char* program = std::getenv("KRAVO_BASELINE_PROGRAM");
  return program != nullptr ? program : "";
}

std::vector<std::string> AsUser(std::vector<std::string> argv) {
  argv.insert(argv.begin(),
              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  return argv;
}

void Measure(benchmark::State& state, const std::vector<std::string>& argv) {
  const int null = open("/dev/null", O_WRONLY);
  const int saved = dup(1);
  std::fflush(stdout);
  dup2(null, 1);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    if (platform::RunProcess(argv) != 0) state.SkipWithError("status did not exit 0");
  }
  dup2(saved, 1);
  close(saved);
  close(null);
}

void BM_StatusAsRoot(benchmark::State& state) { Measure(state, {Program(), "status"}); }
void BM_StatusAsUser(benchmark::State& state) { Measure(state, AsUser({Program(), "status"})); }
void BM_VersionAsRoot(benchmark::State& state) { Measure(state, {Program(), "version"}); }
void BM_VersionAsUser(benchmark::State& state) { Measure(state, AsUser({Program(), "version"})); }
void BM_BaselineStatusAsRoot(benchmark::State& state) { Measure(state, {Baseline(), "status"}); }
void BM_BaselineStatusAsUser(benchmark::State& state) {
  Measure(state, AsUser({Baseline(), "status"}));
}

}  // namespace
}  // namespace kravo::bench

int main(int argc, char** argv) {
  using namespace kravo::bench;  // NOLINT(google-build-using-namespace): the benchmarks' names
  if (const std::string why = kravo::test_support::EnterPrivateUsrLocal(); !why.empty()) {
    std::fprintf(stderr, "cli_status_bench: %s\n", why.c_str());
    return 1;
  }
  kravo::test_support::InstallPayload(kravo::FixedDriverLayout());
  for (const auto& [name, run] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"BM_StatusAsRoot", BM_StatusAsRoot},
           {"BM_VersionAsRoot", BM_VersionAsRoot},
           {"BM_StatusAsUser", BM_StatusAsUser},
           {"BM_VersionAsUser", BM_VersionAsUser}}) {
    RegisterWallClock(name, run);
  }
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"BM_StatusAsRoot", "BM_VersionAsRoot"}, {"BM_StatusAsUser", "BM_VersionAsUser"}};
  if (!Baseline().empty()) {
    RegisterWallClock("BM_BaselineStatusAsRoot", BM_BaselineStatusAsRoot);
    RegisterWallClock("BM_BaselineStatusAsUser", BM_BaselineStatusAsUser);
    pairs.emplace_back("BM_StatusAsRoot", "BM_BaselineStatusAsRoot");
    pairs.emplace_back("BM_StatusAsUser", "BM_BaselineStatusAsUser");
  }
  return RunWithRatios(argc, argv, pairs);
}
