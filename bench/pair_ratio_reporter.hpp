// A console reporter that, after the usual table, prints the ratio of the times of registered
// pairs of benchmarks: ours over FLINT's on the same input. Shared by the kernel benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace talvoro::bench {

class PairRatioReporter : public benchmark::ConsoleReporter {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  // `pairs` holds (ours, FLINT's) benchmark names; it is read when the report ends.
  PairRatioReporter(const Pairs& pairs, int name_width) : pairs_(pairs), name_width_(name_width) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) time_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios against FLINT called directly (lower is better, target <= 1.5):\n");
    for (const auto& [ours, flint] : pairs_)
      if (time_.count(ours) && time_.count(flint))
        std::printf("  %-*s %6.3f\n", name_width_, ours.c_str(), time_[ours] / time_[flint]);
  }

 private:
  const Pairs& pairs_;
  int name_width_;
  std::map<std::string, double> time_;
};

}  // namespace talvoro::bench
