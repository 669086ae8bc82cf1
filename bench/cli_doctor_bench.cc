// Root's `kravo-drivers doctor` on a complete install in a private
// /usr/local whose lib folder belongs to another user, with 2,000 empty
// libftd2xx.N files that user planted there, against the same run without
// them. Each name once cost root a child of its own; now other-copies
// examines 32 a folder and reads their headers in one child. Beside them,
// the clean doctor against `status` on the same install (goal: within 3x),
// and `doctor files`, which runs only what files needs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/driver_layout.h"
#include "platform/subprocess.h"
#include "support/test_support.h"

namespace kravo::bench {
namespace {

constexpr int kPlanted = 2000;

// This build's program where nobody can run it too.
const std::string& Program() {
  static const test_support::WorldReadableBundle bundle({"kravo-drivers"});
  static const std::string program = bundle.macos_dir() + "/kravo-drivers";
  return program;
}

// Runs `arguments` of the program as often as `state` asks, its output to
// /dev/null; a status above `worst` is an error.
void Measure(benchmark::State& state, std::vector<std::string> arguments, int worst) {
  arguments.insert(arguments.begin(), Program());
  const int null = open("/dev/null", O_WRONLY);
  const int saved = dup(1);
  std::fflush(stdout);
  dup2(null, 1);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    if (platform::RunProcess(arguments) > worst) state.SkipWithError("the command failed");
  }
  dup2(saved, 1);
  close(saved);
  close(null);
}

// Puts the planted names in place (true) or takes them away, outside the
// timed loop.
void Plant(bool planted) {
  const std::string& dir = FixedDriverLayout().library_dir;
  for (int i = 0; i < kPlanted; ++i) {
    const std::string name = dir + "/libftd2xx." + std::to_string(i);
    if (planted) {
      test_support::WriteFile(name, "");
    } else {
      std::filesystem::remove(name);
    }
  }
}

// 0 or 1: the doctor warns of the planted names.
void BM_DoctorClean(benchmark::State& state) { Measure(state, {"doctor"}, 1); }
void BM_DoctorPlanted(benchmark::State& state) {
  Plant(true);
  Measure(state, {"doctor"}, 1);
  Plant(false);
}
void BM_DoctorFiles(benchmark::State& state) { Measure(state, {"doctor", "files"}, 1); }
void BM_Status(benchmark::State& state) { Measure(state, {"status"}, 0); }

}  // namespace
}  // namespace kravo::bench

int main(int argc, char** argv) {
  using namespace kravo::bench;  // NOLINT(google-build-using-namespace): the benchmarks' names
  if (const std::string why = kravo::test_support::EnterPrivateUsrLocal(); !why.empty()) {
    std::fprintf(stderr, "cli_doctor_bench: %s\n", why.c_str());
    return 1;
  }
  const kravo::DriverLayout& layout = kravo::FixedDriverLayout();
  kravo::test_support::InstallPayload(layout);
  // The folder is another user's, as on a Mac where Homebrew owns it.
  const unsigned owner = kravo::test_support::UnnamedId(0);
  if (lchown(layout.library_dir.c_str(), owner, owner) != 0) {
    std::perror("cli_doctor_bench: lchown");
    return 1;
  }
  RegisterWallClock("BM_DoctorPlanted", BM_DoctorPlanted);
  RegisterWallClock("BM_DoctorClean", BM_DoctorClean);
  RegisterWallClock("BM_DoctorFiles", BM_DoctorFiles);
  RegisterWallClock("BM_Status", BM_Status);
  return RunWithRatios(argc, argv,
                       {{"BM_DoctorPlanted", "BM_DoctorClean"},
                        {"BM_DoctorClean", "BM_Status"},
                        {"BM_DoctorFiles", "BM_DoctorClean"}});
}
