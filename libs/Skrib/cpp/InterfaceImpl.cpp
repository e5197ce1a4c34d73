/*
 * Keeps the list of consumer queues and fans events out to them. createInterfaceQueue adds a queue
 * and removeInterfaceQueue drops it, while exceptions, clears, wake-ups and predicates reach every
 * queue in the list. The last failure stays in m_failure until queueClear, so a queue created
 * after a failure starts with it.
 */
#include <Inkora/Skrib/InterfaceImpl.hpp>

namespace Inkora::Skrib {

InterfaceImpl::shared_queue InterfaceImpl::createInterfaceQueue() {
  // The queue is allocated before the lock is taken, so the list stays locked only briefly.
  auto queue = std::make_shared<queue_type>();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_failure)
    queue->push_back(m_failure); // the transport already failed: tell the late consumer at once
  m_queues.push_back(queue);
  m_empty = false;
  return queue;
}

void InterfaceImpl::removeInterfaceQueue(shared_queue&& queue) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_queues.begin(); it != m_queues.end(); ++it) {
    // Queues are matched by pointer, and a queue not in the list is ignored.
    if (*it == queue) {
      m_queues.erase(it);
      break;
    }
  }
  m_empty = m_queues.empty();
}

bool InterfaceImpl::queueException(const std::exception_ptr& exception) noexcept {
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failure = exception;
    for (auto& queue : m_queues)
      queue->push_back(exception);
    return true;
  } catch (...) {
    // Because the function is noexcept, a lock or push_back that throws is reported as false
    // instead.
    return false;
  }
}

void InterfaceImpl::queueClear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failure = nullptr;
  for (auto& queue : m_queues)
    queue->clear();
}

void InterfaceImpl::queueNotifyAll() {
  forEachQueue([](queue_type& queue) { queue.notify_all(); });
}

void InterfaceImpl::queueSetPredicateAll(bool predicate) {
  forEachQueue([predicate](queue_type& queue) { queue.set_predicate(predicate); });
}

std::size_t InterfaceImpl::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queues.size();
}

} // namespace Inkora::Skrib
