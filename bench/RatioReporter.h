#pragma once
// Benchmarks measured against a peer (a library, a plain baseline, curl) end
// with each run's time as a multiple of its peer's, so the figure that
// matters is printed rather than worked out by hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct BenchRatio {
  const char* run;   // full benchmark name, as --benchmark_list_tests prints it
  const char* peer;  // the run it is measured against
  const char* label; // what the peer is, for the printed line
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<BenchRatio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }

  void PrintRatios() const {
    for (const auto& r : ratios_) {
      auto a = times_.find(r.run), b = times_.find(r.peer);
      if (a != times_.end() && b != times_.end() && b->second > 0)
        std::printf("%-36s %7.2fx %s\n", r.run, a->second / b->second, r.label);
    }
  }

 private:
  std::vector<BenchRatio> ratios_;
  std::map<std::string, double> times_;
};

// The main() of a benchmark program that prints ratios after its runs.
inline int RunBenchmarksWithRatios(int argc, char** argv, std::vector<BenchRatio> ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
