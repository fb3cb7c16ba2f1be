// The comparison program: runs every registered row through Google
// Benchmark (both sides single-threaded, repetitions interleaved at random)
// and prints the median times and the ratio softedge / OpenCV per row.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "compare.h"

namespace compare {

namespace {

std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

// Keeps the median real time of every benchmark and passes the rest on to
// the console reporter.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        median_ms[run.run_name.function_name] = run.GetAdjustedRealTime();  // every row runs in ms
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int add_row(Row row) {
  rows().push_back(std::move(row));
  return 0;
}

std::string compare_mats(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return "differs: size or type";
  cv::Mat diff;
  cv::absdiff(a.reshape(1), b.reshape(1), diff);
  const int n = cv::countNonZero(diff);
  if (n == 0) return "same";
  double mx = 0;
  cv::minMaxLoc(diff, nullptr, &mx);
  return "differs at " + std::to_string(n) + " elements, by at most " + std::to_string(static_cast<long long>(mx));
}

}  // namespace compare

int main(int argc, char** argv) {
  omp_set_num_threads(1);
  cv::setNumThreads(1);

  // Defaults: five interleaved repetitions, medians only; command-line
  // flags (e.g. --benchmark_filter) override them.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=5", inter = "--benchmark_enable_random_interleaving=true",
              aggr = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {reps.data(), inter.data(), aggr.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());

  // Output checks run only for the rows that the benchmark filter keeps.
  std::string filter = ".";
  for (char* a : args)
    if (std::strncmp(a, "--benchmark_filter=", 19) == 0) filter = a + 19;
  const bool negative = !filter.empty() && filter[0] == '-';
  const std::regex keep(negative ? filter.substr(1) : filter);

  std::vector<std::string> checks;
  for (const compare::Row& row : compare::rows()) {
    const bool kept = std::regex_search(row.name + " | softedge", keep) != negative;
    checks.push_back(!kept ? "" : row.check ? row.check() : "not checked");
    benchmark::RegisterBenchmark((row.name + " | softedge").c_str(),
                                 [f = row.ours](benchmark::State& s) {
                                   for (auto _ : s) f();
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((row.name + " | opencv").c_str(),
                                 [f = row.peer](benchmark::State& s) {
                                   for (auto _ : s) f();
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  compare::MedianCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n| operation | softedge ms | OpenCV ms | ratio | output |\n|---|---|---|---|---|\n");
  for (size_t i = 0; i < compare::rows().size(); ++i) {
    const std::string& name = compare::rows()[i].name;
    const auto a = reporter.median_ms.find(name + " | softedge");
    const auto b = reporter.median_ms.find(name + " | opencv");
    if (a == reporter.median_ms.end() || b == reporter.median_ms.end()) continue;  // filtered out
    std::printf("| %s | %.2f | %.2f | %.2f | %s |\n", name.c_str(), a->second, b->second, a->second / b->second,
                checks[i].c_str());
  }
  return 0;
}
