#pragma once

#include "ProcessCall.hpp"
#include "unique_ptr_Store.hpp"

#include <string>

namespace Inkora::skrib_capturo::server {

/// "Inkora.Skrib.DataStore": text blobs a page keeps in its session (base64
/// payloads such as pictures, which other methods take by reference).
class DataStore : public unique_ptr_Store<std::string>, public ProcessCall<DataStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.DataStore";
  const char* className() const override { return Name; }
  static const Table& methods();

  /// The stored text of a reference (for methods that take "dataStore").
  const std::string& text(const json::Object::Ptr& reference) { return getInstance(reference); }

  void Constructor(json::Object::Ptr& reply, const json::Object::Ptr& call);
  void getData(json::Object::Ptr& reply, const json::Object::Ptr& call);
  void getRemove(json::Object::Ptr& reply, const json::Object::Ptr& call);
  void remove(json::Object::Ptr& reply, const json::Object::Ptr& call);
  void setData(json::Object::Ptr& reply, const json::Object::Ptr& call);
};

} // namespace Inkora::skrib_capturo::server
