#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Inkora::skrib_capturo::server {

/// Standard base64 as pages send and receive it.
struct Base64 {
  /// `lineLength` > 0 puts CR LF after every `lineLength` characters (not
  /// after the last line).
  static std::string encode(const uint8_t* data, size_t size, size_t lineLength = 0);
  static std::string encode(const std::vector<uint8_t>& data, size_t lineLength = 0) {
    return encode(data.data(), data.size(), lineLength);
  }
  /// Decodes, skipping line breaks and spaces; anything else that is not
  /// base64 throws std::invalid_argument "invalid base64 data".
  static std::vector<uint8_t> decode(const std::string& text);
};

} // namespace Inkora::skrib_capturo::server
