#pragma once

#include "JsonValue.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace Inkora::skrib_capturo::server {

/// Base of the per-class call processors.
class ProcessCall_ {
public:
  virtual ~ProcessCall_() = default;
};

/// Routes a call's "function" to a member of `Store`. Each store class
/// defines its table once:
///   static const ProcessCall<Store>::Table& methods();
/// mapping method names to members `void (Store::*)(reply, call)` that set
/// the reply's "data".
template <class Store> class ProcessCall : public ProcessCall_ {
public:
  using Method = void (Store::*)(json::Object::Ptr& reply, const json::Object::Ptr& call);
  using Table = std::unordered_map<std::string, Method>;

  json::Object::Ptr operator()(const json::Object::Ptr& call) {
    const std::string function = json::getParam<std::string>(call, "function");
    const Table& table = Store::methods();
    const auto found = table.find(function);
    if (found == table.end())
      throw std::out_of_range("invalid unordered_map<K, T> key");
    json::Object::Ptr reply = new json::Object;
    reply->set("data", json::Var());
    (static_cast<Store*>(this)->*found->second)(reply, call);
    return reply;
  }
};

} // namespace Inkora::skrib_capturo::server
