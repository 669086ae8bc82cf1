// A console reporter that also prints, after the run, how each benchmark
// compares with its baseline: "<name> / <baseline> = <ratio>".
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kravo::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Each pair is (measured benchmark, its baseline), by benchmark name.
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : ConsoleReporter(OO_Tabular), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions, compare medians; otherwise the single run.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        single_[run.run_name.function_name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        median_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [measured, baseline] : pairs_) {
      const double m = Time(measured);
      const double b = Time(baseline);
      if (m > 0 && b > 0) {
        GetOutputStream() << "ratio " << measured << " / " << baseline << " = " << m / b << "\n";
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  // Real time per iteration in the benchmark's own unit (the same within a
  // pair), or 0 when it did not run.
  double Time(const std::string& name) const {
    if (const auto it = median_.find(name); it != median_.end()) return it->second;
    if (const auto it = single_.find(name); it != single_.end()) return it->second;
    return 0;
  }

  std::map<std::string, double> single_;
  std::map<std::string, double> median_;
};

// Registers `run` under `name`, timed by the wall clock in milliseconds. The
// library's registry owns each benchmark it creates; the static analyzer cannot
// see into that registry and calls every registration a leak, so it skips them.
inline void RegisterWallClock(const char* name, void (*run)(benchmark::State&)) {
#ifndef __clang_analyzer__
  benchmark::RegisterBenchmark(name, run)->UseRealTime()->Unit(benchmark::kMillisecond);
#else
  static_cast<void>(name);
  static_cast<void>(run);
#endif
}

// Runs the registered benchmarks with a RatioReporter; returns main's status.
inline int RunWithRatios(int argc, char** argv,
                         std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kravo::bench
