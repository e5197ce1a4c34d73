#pragma once

#include "InstanceId.hpp"
#include "InstanceReference.hpp"
#include "StoreBase.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace Inkora::skrib_capturo::server {

/// Holds instances of one page-visible class with shared ownership (objects
/// that SDK objects use too). Synchronised by its own mutex, as its calls do
/// not take the session's call mutex.
template <class T> class shared_ptr_Store : public StoreBase {
public:
  json::Object::Ptr addInstance(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t id;
    do
      id = InstanceId::draw();
    while (m_instances.count(id));
    m_instances.emplace(id, std::move(object));
    return InstanceReference::make(className(), id);
  }

  /// Reserves a new identifier, builds the object with it and stores it.
  template <class Make> json::Object::Ptr addInstanceWithId(Make&& make) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t id;
    do
      id = InstanceId::draw();
    while (m_instances.count(id));
    m_instances.emplace(id, make(id));
    return InstanceReference::make(className(), id);
  }

  std::shared_ptr<T> getInstance(const json::Object::Ptr& call) {
    const uint64_t id = InstanceReference::idFor(call, className());
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_instances.find(id);
    if (found == m_instances.end() || !found->second)
      throw std::invalid_argument(std::string(className()) + " instance not found");
    return found->second;
  }

  std::shared_ptr<T> takeInstance(const json::Object::Ptr& call) {
    const uint64_t id = InstanceReference::idFor(call, className());
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_instances.find(id);
    if (found == m_instances.end() || !found->second)
      throw std::invalid_argument(std::string(className()) + " instance not found");
    std::shared_ptr<T> object = std::move(found->second);
    m_instances.erase(found);
    return object;
  }

private:
  std::mutex m_mutex;
  std::unordered_map<uint64_t, std::shared_ptr<T>> m_instances;
};

} // namespace Inkora::skrib_capturo::server
