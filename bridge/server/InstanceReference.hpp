#pragma once

#include "JsonValue.hpp"

#include <cstdint>
#include <string>

namespace Inkora::skrib_capturo::server {

/// An instance as a call or a reference parameter names it: its "scope" and
/// "id" ("id" as decimal text or as a number).
struct InstanceReference {
  /// Reads only "scope".
  static std::string scopeOf(const json::Object::Ptr& object);
  /// Throws std::invalid_argument "<className>: class type error" unless
  /// `object`'s "scope" is `className`, then reads "id".
  static uint64_t idFor(const json::Object::Ptr& object, const std::string& className);

  /// {"scope": scope, "id": decimal text}
  static json::Object::Ptr make(const std::string& scope, uint64_t id);
};

} // namespace Inkora::skrib_capturo::server
