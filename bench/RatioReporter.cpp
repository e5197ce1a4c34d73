/*
 * Runs the usual console report and also keeps the adjusted real time and the bytes_per_second
 * counter of each plain iteration run, keyed by full benchmark name. ReportRuns fills m_results
 * and records each name's first appearance in m_order. Finalize then walks m_order and prints each
 * non-baseline entry as a speed ratio against the baseline of its group, before handing over to
 * the console reporter's own Finalize. runWithRatios wraps the library's initialize, run and
 * shutdown sequence around this reporter.
 */
#include "RatioReporter.hpp"

#include <cstdio>

namespace InkoraBench {

namespace {
// "group/variant/arg..." -> {"group", "variant/arg..."}
std::pair<std::string, std::string> split(const std::string& name) {
  // Splits at the first slash only, so "Throughput/channel/1024" gives group "Throughput" and
  // variant "channel/1024"; a name without a slash gets an empty variant, which Finalize skips.
  const auto slash = name.find('/');
  if (slash == std::string::npos)
    return {name, ""};
  return {name.substr(0, slash), name.substr(slash + 1)};
}
} // namespace

bool RatioReporter::ReportContext(const Context& context) { return ConsoleReporter::ReportContext(context); }

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const auto& run : runs) {
    // Errored runs and aggregate rows such as mean or median from repetitions are left out, so
    // only raw iteration timings enter a ratio.
    if (run.error_occurred || run.run_type != Run::RT_Iteration)
      continue;
    const std::string name = run.benchmark_name();
    // A repeated name keeps its first place in m_order but its stored result is overwritten by the
    // latest run.
    if (!m_results.count(name))
      m_order.push_back(name);
    double bytes = 0;
    // This counter exists only when the benchmark called SetBytesProcessed; otherwise bytes stays
    // 0 and Finalize prints no MB/s column.
    auto it = run.counters.find("bytes_per_second");
    if (it != run.counters.end())
      bytes = it->second;
    m_results[name] = {run.GetAdjustedRealTime(), bytes};
  }
}

void RatioReporter::Finalize() {
  std::printf("\nRatios against the baseline of the same run (speed = baseline time / variant time):\n");
  for (const auto& name : m_order) {
    auto [group, variant] = split(name);
    // rfind with position 0 is a prefix test, so "baseline" and "baseline/1024" are both skipped.
    if (variant.empty() || variant.rfind("baseline", 0) == 0)
      continue;
    // A variant "x/ARG" compares with "baseline/ARG" when that exists.
    std::string suffix;
    if (auto slash = variant.find('/'); slash != std::string::npos)
      suffix = variant.substr(slash);
    // "Throughput/channel/1024" looks for "Throughput/baseline/1024"; "FanOut/queues/4" finds no
    // "FanOut/baseline/4" and falls back to "FanOut/baseline".
    auto base = m_results.find(group + "/baseline" + suffix);
    if (base == m_results.end())
      base = m_results.find(group + "/baseline");
    const Result& r = m_results[name];
    if (base == m_results.end()) {
      std::printf("  %-48s (no baseline)\n", name.c_str());
      continue;
    }
    // Baseline 200 ns and variant 400 ns give 0.5, so values below 1 mean the variant is slower.
    const double speed = base->second.nsPerIteration / r.nsPerIteration;
    std::printf("  %-48s speed %7.3f x baseline", name.c_str(), speed);
    if (r.bytesPerSecond > 0)
      std::printf("   %8.1f MB/s", r.bytesPerSecond / 1e6);
    std::printf("\n");
  }
  ConsoleReporter::Finalize();
}

int runWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace InkoraBench
