#pragma once

#include <cstdint>

namespace Inkora::Skrib {

/// The tablet maker's USB vendor identifier.
enum VendorId : uint16_t { VendorId_Inkora = 0x00C1 };

/// The inclusive range of product identifiers of supported tablets.
const uint16_t ProductId_min = 0x00A1;
const uint16_t ProductId_max = 0x00AF;

} // namespace Inkora::Skrib
