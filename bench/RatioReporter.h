#pragma once
// Benchmarks measured against a peer (a library, a plain baseline, curl) end
// with each run's time as a multiple of its peer's, so the figure that
// matters is printed rather than worked out by hand. With repetitions the
// n-th repetition of a run is set against the n-th of its peer, and the
// median of those ratios is printed: one slow repetition does not decide it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct BenchRatio {
  const char* run;   // full benchmark name, as --benchmark_list_tests prints it
  const char* peer;  // the run it is measured against
  const char* label; // what the peer is, for the printed line
  bool cpu = false;  // CPU times instead of wall times (process CPU for runs that measure it)
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<BenchRatio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) {
        times_[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
        cpuTimes_[r.benchmark_name()].push_back(r.GetAdjustedCPUTime());
      }
  }

  void PrintRatios() const {
    for (const auto& r : ratios_) {
      double ratio = 0;
      if (Ratio(r, &ratio)) std::printf("%-36s %7.2fx %s%s\n", r.run, ratio, r.label, r.cpu ? " (CPU time)" : "");
    }
  }

 private:
  // The median ratio of the run to its peer; false when either did not run.
  bool Ratio(const BenchRatio& r, double* out) const {
    const auto& times = r.cpu ? cpuTimes_ : times_;
    auto a = times.find(r.run), b = times.find(r.peer);
    if (a == times.end() || b == times.end()) return false;
    std::vector<double> ratios;
    for (size_t i = 0; i < a->second.size() && i < b->second.size(); ++i)
      if (b->second[i] > 0) ratios.push_back(a->second[i] / b->second[i]);
    if (ratios.empty()) return false;
    std::sort(ratios.begin(), ratios.end());
    const size_t mid = ratios.size() / 2;
    *out = ratios.size() % 2 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
    return true;
  }

  std::vector<BenchRatio> ratios_;
  std::map<std::string, std::vector<double>> times_;  // each repetition's time, in order
  std::map<std::string, std::vector<double>> cpuTimes_;
};

// The arguments with defaults added for what the caller did not choose: the
// runs interleaved (a run and its peer take turns, so a change of load on a
// shared machine falls on both) and, when repetitions > 0, that many
// repetitions. The returned strings back the pointers put in args.
inline std::vector<std::string> AlternateSides(int argc, char** argv, int repetitions, std::vector<char*>* args) {
  std::vector<std::string> added;
  bool interleaving = false, repeated = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    interleaving = interleaving || a.find("random_interleaving") != std::string::npos;
    repeated = repeated || a.find("benchmark_repetitions") != std::string::npos;
  }
  if (!interleaving) added.push_back("--benchmark_enable_random_interleaving=true");
  if (!repeated && repetitions > 0) added.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
  args->assign(argv, argv + argc);
  for (std::string& a : added) args->push_back(&a[0]);
  return added;
}

// The main() of a benchmark program that prints ratios after its runs.
inline int RunBenchmarksWithRatios(int argc, char** argv, std::vector<BenchRatio> ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

// The main() of a program whose runs are set against a peer doing the same
// work on the same thread: the sides alternate, five repetitions each, and the
// ratios printed are the medians of the CPU-time ratios (wall time also counts
// what the machine's other work took from the thread).
inline int RunAlternatedCpuRatios(int argc, char** argv, std::vector<BenchRatio> ratios) {
  std::vector<char*> args;
  const std::vector<std::string> added = AlternateSides(argc, argv, 5, &args);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  for (BenchRatio& r : ratios) r.cpu = true;
  return RunBenchmarksWithRatios(n, args.data(), std::move(ratios));
}
