/*
 * Reads and writes the scope-and-id objects that name instances. idFor checks the scope against
 * the expected class before reading the id. make writes the id as decimal text, which readId
 * accepts back alongside plain JSON numbers.
 */
#include "InstanceReference.hpp"

#include "InstanceId.hpp"

#include <stdexcept>

namespace Inkora::skrib_capturo::server {

namespace {

uint64_t readId(const json::Object::Ptr& object) {
  const json::Var id = json::get(object, "id");
  if (id.isString())
    return InstanceId::parse(id.extract<std::string>());
  // Booleans are excluded here so that they reach the text conversion at the end and fail there.
  if (id.isNumeric() && !id.isBoolean()) {
    // A number the page sent back: its whole value, in range.
    if (id.isInteger() && !id.isSigned())
      return id.convert<Poco::UInt64>();
    // A signed integer is accepted only when it is not negative.
    if (id.isInteger()) {
      const Poco::Int64 value = id.convert<Poco::Int64>();
      // A negative id fails with the same text that a bad stoull argument gives, e.g. -3 reports
      // "invalid stoull argument".
      if (value < 0)
        throw std::invalid_argument("invalid stoull argument");
      return static_cast<uint64_t>(value);
    }
    // A non-integer such as 1.5 is reported as out of range.
    throw std::out_of_range("stoull argument out of range");
  }
  // Missing or of another kind: the conversion to text reports it.
  return InstanceId::parse(json::to<std::string>(id));
}

} // namespace

std::string InstanceReference::scopeOf(const json::Object::Ptr& object) {
  return json::getParam<std::string>(object, "scope");
}

uint64_t InstanceReference::idFor(const json::Object::Ptr& object, const std::string& className) {
  // The scope must match exactly, e.g. className "A" with scope "B" throws "A: class type error",
  // and the id is not read.
  if (scopeOf(object) != className)
    throw std::invalid_argument(className + ": class type error");
  return readId(object);
}

json::Object::Ptr InstanceReference::make(const std::string& scope, uint64_t id) {
  json::Object::Ptr reference = new json::Object;
  reference->set("scope", scope);
  // Written as decimal text, e.g. id 42 becomes "42", which readId parses back through
  // InstanceId::parse.
  reference->set("id", std::to_string(id));
  return reference;
}

} // namespace Inkora::skrib_capturo::server
