#pragma once

#include "InstanceId.hpp"
#include "InstanceReference.hpp"
#include "StoreBase.hpp"

#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace Inkora::skrib_capturo::server {

/// Owns the instances of one page-visible class, each exclusively, by
/// identifier. Not synchronised: a session's calls are serialised.
template <class T> class unique_ptr_Store : public StoreBase {
public:
  /// Stores `object` under a new identifier; returns its reference.
  json::Object::Ptr addInstance(std::unique_ptr<T> object) {
    uint64_t id;
    do
      id = InstanceId::draw();
    while (m_instances.count(id));
    m_instances.emplace(id, std::move(object));
    return InstanceReference::make(className(), id);
  }

  /// The instance a call (or a reference) names.
  T& getInstance(const json::Object::Ptr& call) {
    const auto found = m_instances.find(InstanceReference::idFor(call, className()));
    if (found == m_instances.end() || !found->second)
      throw std::invalid_argument(std::string(className()) + " instance not found");
    return *found->second;
  }

  /// Finds the instance and removes it from the store.
  std::unique_ptr<T> takeInstance(const json::Object::Ptr& call) {
    const auto found = m_instances.find(InstanceReference::idFor(call, className()));
    if (found == m_instances.end() || !found->second)
      throw std::invalid_argument(std::string(className()) + " instance not found");
    std::unique_ptr<T> object = std::move(found->second);
    m_instances.erase(found);
    return object;
  }

private:
  std::unordered_map<uint64_t, std::unique_ptr<T>> m_instances;
};

} // namespace Inkora::skrib_capturo::server
