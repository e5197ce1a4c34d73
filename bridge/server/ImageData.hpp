#pragma once

#include "JsonValue.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace Inkora::skrib_capturo::server {

class DataStore;

/// An "image data" parameter: a base64 string, or a reference to a
/// DataStore instance whose text is base64.
struct ImageData {
  /// The decoded bytes of the call's key `key`. A value of any other kind
  /// fails with `key` + " invalid argument"; a reference of another class
  /// or an unknown id with the DataStore's lookup errors; text that is not
  /// base64 with "invalid base64 data".
  static std::vector<uint8_t> read(DataStore& dataStore, const json::Object::Ptr& call, const std::string& key);
};

} // namespace Inkora::skrib_capturo::server
