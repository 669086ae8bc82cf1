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
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_per_iteration_[run.run_name.function_name] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [measured, baseline] : pairs_) {
      const auto m = seconds_per_iteration_.find(measured);
      const auto b = seconds_per_iteration_.find(baseline);
      if (m == seconds_per_iteration_.end() || b == seconds_per_iteration_.end()) continue;
      GetOutputStream() << "ratio " << measured << " / " << baseline << " = "
                        << m->second / b->second << "\n";
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> seconds_per_iteration_;
};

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
