/*
 * Decodes an image parameter given either inline as base64 text or as a reference object whose
 * base64 text the DataStore supplies.
 */
#include "ImageData.hpp"

#include "Base64.hpp"
#include "DataStore.hpp"

#include <stdexcept>

namespace Inkora::skrib_capturo::server {

std::vector<uint8_t> ImageData::read(DataStore& dataStore, const json::Object::Ptr& call, const std::string& key) {
  const json::Var value = json::get(call, key);
  if (value.isString())
    return Base64::decode(value.extract<std::string>());
  // A reference is a JSON object. A null object pointer falls through to the error below.
  if (value.type() == typeid(json::Object::Ptr)) {
    const json::Object::Ptr reference = value.extract<json::Object::Ptr>();
    if (reference)
      return Base64::decode(dataStore.text(reference));
  }
  // Reached for a missing key, a number, an array, a boolean or a null object.
  throw std::invalid_argument(key + " invalid argument");
}

} // namespace Inkora::skrib_capturo::server
