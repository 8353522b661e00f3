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
    RatioReporter reporter({{"a", "b", "peer"}});
    std::ostringstream out, err;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&err);
    for (double t : c.run) reporter.ReportRuns({Timed("a", t)});
    for (double t : c.peer) reporter.ReportRuns({Timed("b", t)});
    testing::internal::CaptureStdout();
    reporter.PrintRatios();
    const std::string printed = testing::internal::GetCapturedStdout();
    char want[64];
    std::snprintf(want, sizeof want, "%7.2fx peer", c.want);
    EXPECT_NE(printed.find(want), std::string::npos) << printed;
  }
  // Nothing is printed for a run without its peer.
  RatioReporter reporter({{"a", "b", "peer"}});
  std::ostringstream out;
  reporter.SetOutputStream(&out);
  reporter.ReportRuns({Timed("a", 1)});
  testing::internal::CaptureStdout();
  reporter.PrintRatios();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
