// The ratio a benchmark prints against its peer, over repetitions.
#include "bench/RatioReporter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

benchmark::BenchmarkReporter::Run Timed(const std::string& name, double seconds) {
  benchmark::BenchmarkReporter::Run run;
  run.run_name.function_name = name;
  run.run_type = benchmark::BenchmarkReporter::Run::RT_Iteration;
  run.iterations = 1;
  run.real_accumulated_time = seconds;
  run.time_unit = benchmark::kSecond;
  return run;
}

// Each case pairs the i-th run time with the i-th peer time, and the expected value is the median
// of those ratios. For {2, 9, 4} over {1, 3, 1} the ratios are 2, 3, 4, so the median is 3. For
// {2, 3, 8, 1} over ones they sort to 1, 2, 3, 8, giving (2 + 3) / 2 = 2.5. For {4, 6, 100} over
// {2, 2} only the ratios 2 and 3 have a peer, which gives 2.5.
TEST(RatioReporter, PrintsTheMedianOfTheRepetitionsRatios) {
  struct Case {
    const char* name;
    std::vector<double> run, peer;
    double want;
  } cases[] = {
      {"one repetition", {3}, {2}, 1.5},
      {"an odd count: the middle ratio, not the last", {2, 9, 4}, {1, 3, 1}, 3},
      {"an even count: between the middle two", {2, 3, 8, 1}, {1, 1, 1, 1}, 2.5},
      {"more repetitions of the run than of the peer", {4, 6, 100}, {2, 2}, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Times reported for "a" are the run and times for "b" are its peer.
    RatioReporter reporter({{"a", "b", "peer"}});
    std::ostringstream out, err;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&err);
    // Each repetition is reported as its own call, one run at a time.
    for (double t : c.run) reporter.ReportRuns({Timed("a", t)});
    for (double t : c.peer) reporter.ReportRuns({Timed("b", t)});
    // PrintRatios writes to stdout rather than to the reporter's streams, so stdout is captured
    // around the call.
    testing::internal::CaptureStdout();
    reporter.PrintRatios();
    const std::string printed = testing::internal::GetCapturedStdout();
    char want[64];
    // Uses the same width and precision as the printed line, so 2.5 becomes "   2.50x peer".
    std::snprintf(want, sizeof want, "%7.2fx peer", c.want);
    EXPECT_NE(printed.find(want), std::string::npos) << printed;
  }
  // Nothing is printed for a run without its peer.
  RatioReporter reporter({{"a", "b", "peer"}});
  std::ostringstream out;
  reporter.SetOutputStream(&out);
  // Only "a" has times; with no "b" to divide by, no ratio line can be formed.
  reporter.ReportRuns({Timed("a", 1)});
  testing::internal::CaptureStdout();
  reporter.PrintRatios();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The sides alternate and repeat unless the caller chose otherwise.
TEST(RatioReporter, AlternatesTheSidesUnlessTheCallerChose) {
  struct Case {
    std::vector<std::string> given;
    // A value of 0 adds no repetitions flag, as the last case shows.
    int repetitions;
    std::vector<std::string> want;
  } cases[] = {
      {{}, 5, {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=5"}},
      {{"--benchmark_repetitions=9"}, 5, {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true"}},
      {{"--benchmark_enable_random_interleaving=false"}, 5,
       {"--benchmark_enable_random_interleaving=false", "--benchmark_repetitions=5"}},
      {{"--benchmark_filter=x"}, 0, {"--benchmark_filter=x", "--benchmark_enable_random_interleaving=true"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> given = c.given;
    // Stands in for the program name, which the comparison below skips.
    given.insert(given.begin(), "bench");
    std::vector<char*> argv;
    // The pointers point into the strings of given, so given must outlive argv and args.
    for (std::string& a : given) argv.push_back(&a[0]);
    std::vector<char*> args;
    const std::vector<std::string> added =
        AlternateSides(static_cast<int>(argv.size()), argv.data(), c.repetitions, &args);
    // The arguments the caller passed keep their place at the front, and any added flags follow
    // them.
    std::vector<std::string> got(args.begin() + 1, args.end());
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
