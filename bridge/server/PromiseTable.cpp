#include "PromiseTable.hpp"

#include "InstanceId.hpp"

#include <stdexcept>

namespace Inkora::skrib_capturo::server {

bool PromiseTable::isOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_open;
}

void PromiseTable::close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_open = false;
}

std::pair<uint64_t, std::future<json::Object::Ptr>> PromiseTable::create() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Once the page has gone nobody can answer: a call-back fails at once
  // instead of holding the blocked call (and its tablet) for another wait.
  if (!m_open)
    throw std::runtime_error("the page has closed");
  uint64_t id;
  do
    id = InstanceId::draw();
  while (m_promises.count(id));
  auto future = m_promises[id].get_future();
  return {id, std::move(future)};
}

void PromiseTable::fulfil(const std::string& promiseId, const json::Object::Ptr& answer) {
  std::promise<json::Object::Ptr> promise;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t id = 0;
    bool known = false;
    try {
      id = InstanceId::parse(promiseId);
      known = m_promises.count(id) != 0;
    } catch (const std::exception&) {
    }
    if (!known)
      throw std::invalid_argument("promise key " + promiseId + " not found");
    const auto found = m_promises.find(id);
    promise = std::move(found->second);
    m_promises.erase(found);
  }
  promise.set_value(answer);
}

} // namespace Inkora::skrib_capturo::server
