#pragma once

#include <cstddef>
#include <cstdint>

namespace Inkora::capturo {

/// Keeps a peer that shrinks a shared region from crashing this process:
/// a bus error inside a registered region replaces the region's pages with
/// private zero pages (so the access completes) and marks the region broken.
/// Other bus errors keep their default effect.
class RegionFaultGuard {
public:
  /// Registers [address, address + size); returns a slot for the calls below,
  /// or -1 when the region cannot be guarded (the handler cannot be
  /// installed or no memory for the table): the caller must then not use
  /// the region. The table grows as needed.
  static int add(uint8_t* address, size_t size);
  static void remove(int slot);
  /// True once a bus error has hit the region.
  static bool broken(int slot);
};

} // namespace Inkora::capturo
