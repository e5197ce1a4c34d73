#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Inkora::skrib_capturo::server {

/// Conversions between JSON values of a page's call and the SDK's C++
/// types. Failures throw with the texts pages test for:
///   "obj is null", "Can not convert empty value.",
///   "Can not convert <kind> to <type>.", "Value too large.",
///   "Value too small.", "json ptr is null".
/// Numbers must be JSON numbers (whole ones for integer types), booleans
/// JSON booleans and strings JSON strings; nothing is coerced.
namespace json {

using Object = Poco::JSON::Object;
using Array = Poco::JSON::Array;
using Var = Poco::Dynamic::Var;

/// The kind of a value as conversion errors name it: "empty", "null",
/// "bool", "integer", "number", "string", "object" or "array".
std::string kindName(const Var& value);

/// The value of `key` in `object` (empty when absent); "obj is null" when
/// there is no object.
Var get(const Object::Ptr& object, const std::string& key);

/// Throws "json ptr is null" when `object` is null.
void requireObject(const Object::Ptr& object);

template <class T> T to(const Var& value);

template <> bool to<bool>(const Var& value);
template <> uint8_t to<uint8_t>(const Var& value);
template <> uint16_t to<uint16_t>(const Var& value);
template <> uint32_t to<uint32_t>(const Var& value);
template <> uint64_t to<uint64_t>(const Var& value);
template <> int32_t to<int32_t>(const Var& value);
template <> int64_t to<int64_t>(const Var& value);
template <> std::string to<std::string>(const Var& value);
template <> Object::Ptr to<Object::Ptr>(const Var& value);
template <> Array::Ptr to<Array::Ptr>(const Var& value);
/// A JSON array of numbers 0..255.
template <> std::vector<uint8_t> to<std::vector<uint8_t>>(const Var& value);

/// `to<T>` of the call's key `name`.
template <class T> T getParam(const Object::Ptr& call, const std::string& name) { return to<T>(get(call, name)); }

/// Bytes as a JSON array of numbers.
Array::Ptr bytes(const uint8_t* data, size_t size);
template <class Container> Array::Ptr bytes(const Container& container) {
  return bytes(reinterpret_cast<const uint8_t*>(container.data()), container.size());
}

/// Exactly `size` bytes from a JSON array of numbers; another length fails
/// with "Can not convert array of <n> bytes to array of <size> bytes.".
std::vector<uint8_t> bytesOfSize(const Var& value, size_t size);

template <class Array_> void bytesInto(const Var& value, Array_& out) {
  const std::vector<uint8_t> data = bytesOfSize(value, out.size());
  std::copy(data.begin(), data.end(), out.begin());
}

/// `text` with every byte that is not part of valid UTF-8 replaced by '?'
/// (texts sent to a page must be valid UTF-8: a browser closes a WebSocket
/// that receives anything else).
std::string validUtf8(const std::string& text);

/// The compact text of a JSON object.
std::string stringify(const Object::Ptr& object);

/// Parses a page's text; a parse failure throws std::invalid_argument with
/// the parser's description.
Var parse(const std::string& text);

} // namespace json
} // namespace Inkora::skrib_capturo::server
