#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Inkora::capturo {

/// The prefix of a channel message: an optional "expired", the connection id
/// in decimal, then ";".
struct IOMessageHeader {
  uint64_t id = 0;
  bool expired = false;

  /// Fills id and expired; returns the offset of the payload, or npos for an
  /// expiry notice. Throws IOMessageError "invalid message format".
  size_t parse(const std::string& text);
};

} // namespace Inkora::capturo
