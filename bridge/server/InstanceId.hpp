#pragma once

#include <cstdint>
#include <string>

namespace Inkora::skrib_capturo::server {

/// Identifiers of page-visible instances: uniform over the 64-bit range,
/// from one Mersenne Twister seeded once from the operating system's random
/// device and shared by every store of the process.
struct InstanceId {
  /// A fresh random identifier (thread-safe).
  static uint64_t draw();

  /// The identifier an "id" value names: decimal text (its leading digits,
  /// as stoull reads them) or a JSON number. Throws std::invalid_argument
  /// "invalid stoull argument" or std::out_of_range "stoull argument out of
  /// range".
  static uint64_t parse(const std::string& text);
};

} // namespace Inkora::skrib_capturo::server
