// Starts two programs alternately, many times, and compares the time from
// process start to the first paint of their window, and their peak memory.
//   startup_bench RUNS PROGRAM BASELINE
// Both inherit the environment, so they run on the same platform plugin.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Sample {
  double ms_to_shown;
  long max_rss_kib;
};

long long RealtimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One run of `program`; exits the benchmark on any failure.
Sample RunOnce(const char* program) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  const long long started = RealtimeNs();
  if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  constexpr std::string_view kShown = "shown ";
  long long shown = 0;
  const bool reported =
      output.starts_with(kShown) &&
      std::from_chars(output.data() + kShown.size(), output.data() + output.size(), shown).ec ==
          std::errc();
  if (!reported || !WIFEXITED(status)) {
    std::fprintf(stderr, "%s did not report its window: %s\n", program, output.c_str());
    std::exit(1);
  }
  return {static_cast<double>(shown - started) / 1e6, usage.ru_maxrss};
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: startup_bench RUNS PROGRAM BASELINE\n");
    return 2;
  }
  int runs = 0;
  const std::string_view runs_text = argv[1];
  if (std::from_chars(runs_text.data(), runs_text.data() + runs_text.size(), runs).ec !=
          std::errc() ||
      runs < 1) {
    std::fprintf(stderr, "startup_bench: RUNS must be a positive number\n");
    return 2;
  }
  std::vector<double> ms[2];
  std::vector<long> rss[2];
  RunOnce(argv[2]);  // warm the page cache for both
  RunOnce(argv[3]);
  for (int i = 0; i < runs; ++i) {
    for (int which = 0; which < 2; ++which) {
      const Sample sample = RunOnce(argv[2 + which]);
      ms[which].push_back(sample.ms_to_shown);
      rss[which].push_back(sample.max_rss_kib);
    }
  }
  const double ms_ratio = Median(ms[0]) / Median(ms[1]);
  const double rss_ratio =
      static_cast<double>(Median(rss[0])) / static_cast<double>(Median(rss[1]));
  std::printf("%-16s %14s %16s\n", "", "start->shown ms", "peak RSS KiB");
  std::printf("%-16s %14.1f %16ld\n", "app", Median(ms[0]), Median(rss[0]));
  std::printf("%-16s %14.1f %16ld\n", "minimal Qt", Median(ms[1]), Median(rss[1]));
  std::printf("ratio start->shown app / minimal = %.3f\n", ms_ratio);
  std::printf("ratio peak RSS app / minimal = %.3f\n", rss_ratio);
  std::printf("(medians of %d runs each, alternating)\n", runs);
  return 0;
}
