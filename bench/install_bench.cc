// A whole install through the stand-in runner against the same script run
// straight in /bin/sh, into a temporary root. Run as root, so the runner
// needs no prompt (or set OSASCRIPT_PROMPT=/bin/true to count one).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/ratio_reporter.h"
#include "core/install_script.h"
#include "platform/subprocess.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo::bench {
namespace {

struct Bundle {
  test_support::TempDir dir;
  std::string resources = test_support::MakeBundleResources(dir / "KRAVO USB drivers.app");
  DriverLayout layout = DriverLayoutUnder(dir / "root");
};

void BM_InstallThroughRunner(benchmark::State& state) {
  Bundle bundle;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    InstallDrivers(bundle.layout, bundle.resources, test_support::kStandinRunner);
    state.PauseTiming();
    std::filesystem::remove_all(bundle.dir / "root");
    state.ResumeTiming();
  }
}

void BM_InstallStraightInSh(benchmark::State& state) {
  Bundle bundle;
  const std::string script = ComposeInstallScript(bundle.layout, bundle.resources);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    (void)platform::RunProcess({"/bin/sh", "-c", script});
    state.PauseTiming();
    std::filesystem::remove_all(bundle.dir / "root");
    state.ResumeTiming();
  }
}

BENCHMARK(BM_InstallThroughRunner)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallStraightInSh)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kravo::bench

int main(int argc, char** argv) {
  return kravo::bench::RunWithRatios(argc, argv,
                                     {{"BM_InstallThroughRunner", "BM_InstallStraightInSh"}});
}
