#pragma once

#include <cstdint>
#include <vector>

namespace Inkora::Skrib {

/// One tablet report: byte 0 is the report identifier, the payload follows.
using Report = std::vector<uint8_t>;

} // namespace Inkora::Skrib
