#pragma once

#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

namespace InkoraBench {

/// A virtual tablet that writes only when the benchmark makes it.
inline Inkora::Skrib::Virtual::VirtualTablet::Options quiet() {
  Inkora::Skrib::Virtual::VirtualTablet::Options options;
  options.signAfterConnect = false;
  options.signOnCapture = false;
  return options;
}

/// A pen report (report 1) as the benchmarks send it.
inline const Inkora::Skrib::Report penReport = {1, 0x90, 0x20, 0x01, 0x02, 0x03, 0x04};

} // namespace InkoraBench
