#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace InkoraBench {

/// Console reporter that also prints, for every benchmark named
/// "GROUP/VARIANT", its speed relative to "GROUP/baseline" of the same run.
/// Ratios rather than absolute times are what the project compares: the
/// machine and its load vary, the ratio within one run much less.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

private:
  struct Result {
    double nsPerIteration;
    double bytesPerSecond;
  };
  std::vector<std::string> m_order;
  std::map<std::string, Result> m_results;
};

/// Runs all registered benchmarks with the ratio reporter; use as main().
int runWithRatios(int argc, char** argv);

} // namespace InkoraBench
