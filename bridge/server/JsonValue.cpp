/*
 * Converts Poco JSON variants into exact C++ types under strict checks with uniform error texts.
 * It also provides helpers for byte arrays, UTF-8 repair, stringifying and parsing. Number
 * conversions pass through wholeNumber, which turns integers and whole-valued doubles into a sign
 * plus a magnitude, so toUnsigned and toSigned only compare that magnitude with a limit. Every
 * failure surfaces as std::invalid_argument or std::out_of_range, Poco parse errors included.
 */
#include "JsonValue.hpp"

#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Parser.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace Inkora::skrib_capturo::server::json {

namespace {

// The text names the value's kind through kindName, e.g. "Can not convert string to UInt8."
[[noreturn]] void cannotConvert(const Var& value, const char* target) {
  throw std::invalid_argument("Can not convert " + kindName(value) + " to " + target + ".");
}

// Checked first so that a missing value gets its own message instead of a conversion message.
void requireValue(const Var& value) {
  if (value.isEmpty())
    throw std::invalid_argument("Can not convert empty value.");
}

bool isObject(const Var& value) { return value.type() == typeid(Object::Ptr); }
bool isArray(const Var& value) { return value.type() == typeid(Array::Ptr); }

// A whole number as a signed and unsigned pair; `negative` tells which one
// holds it. Doubles count when they hold a whole value.
struct WholeNumber {
  bool negative = false;
  uint64_t magnitude = 0; // |value| when negative, the value otherwise
  bool tooLarge = false;  // a double beyond 64 bits
};

// Fails unless the value is a whole number held as an integer or as a double.
WholeNumber wholeNumber(const Var& value, const char* target) {
  requireValue(value);
  WholeNumber number;
  // Booleans and strings are refused outright, so "5" or true never becomes a number.
  if (value.isBoolean() || value.isString() || !value.isNumeric())
    cannotConvert(value, target);
  if (value.isInteger()) {
    if (value.isSigned()) {
      const int64_t v = value.convert<Poco::Int64>();
      number.negative = v < 0;
      // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, whose magnitude
      // 2^63 has no positive int64.
      number.magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    } else {
      number.magnitude = value.convert<Poco::UInt64>();
    }
    return number;
  }
  const double d = value.convert<double>();
  // Infinity, NaN and fractional values such as 2.5 are refused, while 3.0 is accepted as 3.
  if (!std::isfinite(d) || d != std::floor(d))
    cannotConvert(value, target);
  number.negative = d < 0;
  const double magnitude = std::fabs(d);
  // 2^64 is the first magnitude a uint64_t cannot hold, so the cast below stays defined.
  if (magnitude >= 18446744073709551616.0)
    number.tooLarge = true;
  else
    number.magnitude = static_cast<uint64_t>(magnitude);
  return number;
}

template <class T> T toUnsigned(const Var& value, const char* target) {
  const WholeNumber number = wholeNumber(value, target);
  // Any negative value fails, e.g. -1 to UInt8 throws "Value too small."
  if (number.negative && number.magnitude != 0)
    throw std::out_of_range("Value too small.");
  // For example, 256 to UInt8, or 1e20 as a double to UInt64, throws "Value too large."
  if (number.tooLarge || number.magnitude > std::numeric_limits<T>::max())
    throw std::out_of_range("Value too large.");
  return static_cast<T>(number.magnitude);
}

template <class T> T toSigned(const Var& value, const char* target) {
  const WholeNumber number = wholeNumber(value, target);
  using U = std::make_unsigned_t<T>;
  if (number.negative) {
    // The negative limit is one larger in magnitude than the positive one: for Int32, -2147483648
    // passes and -2147483649 fails.
    if (number.tooLarge || number.magnitude > U(std::numeric_limits<T>::max()) + 1)
      throw std::out_of_range("Value too small.");
    // Computed as -(m-1)-1 so that int64 never overflows. For m = 2^63, m-1 fits, and the result
    // is INT64_MIN.
    return static_cast<T>(-static_cast<int64_t>(number.magnitude - 1) - 1);
  }
  if (number.tooLarge || number.magnitude > U(std::numeric_limits<T>::max()))
    throw std::out_of_range("Value too large.");
  return static_cast<T>(number.magnitude);
}

} // namespace

// Objects and arrays are tested before the scalar tests, and integers before general numbers, so 2
// reports "integer" and 2.5 reports "number".
std::string kindName(const Var& value) {
  if (value.isEmpty())
    return "empty";
  if (isObject(value))
    return "object";
  if (isArray(value))
    return "array";
  if (value.isBoolean())
    return "bool";
  if (value.isString())
    return "string";
  if (value.isInteger())
    return "integer";
  if (value.isNumeric())
    return "number";
  // Any value that matches none of the tests above is named null.
  return "null";
}

Var get(const Object::Ptr& object, const std::string& key) {
  // A missing key yields an empty Var rather than an exception, which leaves the converters to
  // report "empty value".
  if (!object)
    throw std::invalid_argument("obj is null");
  return object->get(key);
}

void requireObject(const Object::Ptr& object) {
  if (!object)
    throw std::invalid_argument("json ptr is null");
}

// Only a real boolean passes; 0, 1 and "true" all throw.
template <> bool to<bool>(const Var& value) {
  requireValue(value);
  if (!value.isBoolean())
    cannotConvert(value, "bool");
  return value.extract<bool>();
}

template <> uint8_t to<uint8_t>(const Var& value) { return toUnsigned<uint8_t>(value, "UInt8"); }
template <> uint16_t to<uint16_t>(const Var& value) { return toUnsigned<uint16_t>(value, "UInt16"); }
template <> uint32_t to<uint32_t>(const Var& value) { return toUnsigned<uint32_t>(value, "UInt32"); }
template <> uint64_t to<uint64_t>(const Var& value) { return toUnsigned<uint64_t>(value, "UInt64"); }
template <> int32_t to<int32_t>(const Var& value) { return toSigned<int32_t>(value, "Int32"); }
template <> int64_t to<int64_t>(const Var& value) { return toSigned<int64_t>(value, "Int64"); }

template <> std::string to<std::string>(const Var& value) {
  requireValue(value);
  if (!value.isString())
    cannotConvert(value, "string");
  return value.extract<std::string>();
}

template <> Object::Ptr to<Object::Ptr>(const Var& value) {
  requireValue(value);
  if (!isObject(value))
    cannotConvert(value, "object");
  Object::Ptr object = value.extract<Object::Ptr>();
  // An object-typed variant can hold a null pointer. It is refused so callers can dereference the
  // result.
  if (!object)
    throw std::invalid_argument("json ptr is null");
  return object;
}

template <> Array::Ptr to<Array::Ptr>(const Var& value) {
  requireValue(value);
  if (!isArray(value))
    cannotConvert(value, "array");
  Array::Ptr array = value.extract<Array::Ptr>();
  if (!array)
    throw std::invalid_argument("json ptr is null");
  return array;
}

// Each element must be an integer from 0 to 255. The first bad element throws, and no partial
// vector is returned.
template <> std::vector<uint8_t> to<std::vector<uint8_t>>(const Var& value) {
  const Array::Ptr array = to<Array::Ptr>(value);
  std::vector<uint8_t> out;
  out.reserve(array->size());
  for (size_t i = 0; i < array->size(); ++i)
    out.push_back(to<uint8_t>(array->get(static_cast<unsigned>(i))));
  return out;
}

std::vector<uint8_t> bytesOfSize(const Var& value, size_t size) {
  std::vector<uint8_t> data = to<std::vector<uint8_t>>(value);
  // For example, 15 elements where 16 are expected throws "Can not convert array of 15 bytes to
  // array of 16 bytes."
  if (data.size() != size)
    throw std::invalid_argument("Can not convert array of " + std::to_string(data.size()) + " bytes to array of " +
                                std::to_string(size) + " bytes.");
  return data;
}

Array::Ptr bytes(const uint8_t* data, size_t size) {
  Array::Ptr array = new Array;
  for (size_t i = 0; i < size; ++i)
    array->add(static_cast<int>(data[i]));
  return array;
}

// Copies valid UTF-8 sequences unchanged and replaces each byte that does not begin one with '?',
// then resumes at the next byte.
std::string validUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, code = c & 0x07;
    }
    // A lead byte that matches no pattern, such as a stray continuation byte or 0xF8 and above,
    // leaves length 0 and is invalid. A sequence cut off by the end of the text is invalid too.
    bool valid = length != 0 && i + length <= size;
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (bytes[i + k] & 0xC0) == 0x80;
      code = code << 6 | (bytes[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    valid = valid && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

std::string stringify(const Object::Ptr& object) {
  std::ostringstream out;
  // Precondition: object is non-null. Unlike get, this dereferences it without a check.
  object->stringify(out, 0, -1);
  return out.str();
}

Var parse(const std::string& text) {
  try {
    Poco::JSON::Parser parser;
    return parser.parse(text);
  } catch (const Poco::Exception& e) {
    // Poco's parse errors become std::invalid_argument carrying Poco's display text, the same
    // exception type as the other conversion failures here.
    throw std::invalid_argument(e.displayText());
  }
}

} // namespace Inkora::skrib_capturo::server::json
