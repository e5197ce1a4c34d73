#pragma once

// Virtual tablets that write only when the benchmark makes them
// (InkoraTest::quietOptions), and the pen report the benchmarks send.
#include "support/QuietTablet.hpp"

namespace InkoraBench {

/// A pen report (report 1) as the benchmarks send it.
inline const Inkora::Skrib::Report penReport = {1, 0x90, 0x20, 0x01, 0x02, 0x03, 0x04};

} // namespace InkoraBench
