// The probe against the bare system calls it cannot avoid, on a complete
// install below a temporary root.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/ratio_reporter.h"
#include "core/probe.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo::bench {
namespace {

struct Installed {
  Installed() {
    test_support::WriteFile(
        layout.versioned_library,
        test_support::ReadFile(test_support::PayloadPath("libftd2xx.1.4.30.dylib")));
    test_support::MakeSymlink(layout.versioned_library, layout.library_link);
    test_support::WriteFile(layout.header, "h");
    test_support::WriteFile(layout.types_header, "t");
  }
  test_support::TempDir root;
  DriverLayout layout = DriverLayoutUnder(root.path());
};

const Installed& Fixture() {
  static const Installed installed;
  return installed;
}

void BM_CheckDriverFiles(benchmark::State& state) {
  const DriverLayout& layout = Fixture().layout;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) benchmark::DoNotOptimize(CheckDriverFiles(layout));
}

// What CheckDriverFiles needs on a complete install: one stat per path.
void BM_BareStats(benchmark::State& state) {
  const DriverLayout& layout = Fixture().layout;
  struct stat st {};
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(stat(layout.library_link.c_str(), &st));
    benchmark::DoNotOptimize(stat(layout.header.c_str(), &st));
    benchmark::DoNotOptimize(stat(layout.types_header.c_str(), &st));
  }
}

void BM_GetDriversVersion(benchmark::State& state) {
  const DriverLayout& layout = Fixture().layout;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
  for (auto _ : state) benchmark::DoNotOptimize(GetDriversVersion(layout));
}

// What GetDriversVersion needs: the existence test and the readlink.
void BM_BareStatReadlink(benchmark::State& state) {
  const DriverLayout& layout = Fixture().layout;
  struct stat st {};
  char buffer[1024];
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(stat(layout.library_link.c_str(), &st));
    benchmark::DoNotOptimize(readlink(layout.library_link.c_str(), buffer, sizeof buffer));
  }
}

BENCHMARK(BM_CheckDriverFiles);
BENCHMARK(BM_BareStats);
BENCHMARK(BM_GetDriversVersion);
BENCHMARK(BM_BareStatReadlink);

}  // namespace
}  // namespace kravo::bench

int main(int argc, char** argv) {
  return kravo::bench::RunWithRatios(
      argc, argv,
      {{"BM_CheckDriverFiles", "BM_BareStats"}, {"BM_GetDriversVersion", "BM_BareStatReadlink"}});
}
