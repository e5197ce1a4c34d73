/*
 * Represents a consumer's registration in an InterfaceImpl. Construction adds a queue, and
 * destruction or move-assignment removes it. The registry is held weakly, so a queue that outlives
 * its interface only releases its own queue.
 */
#include <Inkora/Skrib/InterfaceQueue.hpp>

#include <stdexcept>

namespace Inkora::Skrib {

InterfaceQueue::InterfaceQueue(std::shared_ptr<InterfaceImpl>& interfaceData)
    : m_interfaceData(interfaceData), m_interfaceQueue(interfaceData->createInterfaceQueue()) {}

// The source is left with no queue, so its destructor's unregister does nothing.
InterfaceQueue::InterfaceQueue(InterfaceQueue&& other) noexcept
    : noncopyable(), m_interfaceData(std::move(other.m_interfaceData)),
      m_interfaceQueue(std::move(other.m_interfaceQueue)) {}

InterfaceQueue& InterfaceQueue::operator=(InterfaceQueue&& other) {
  if (this != &other) {
    // The queue this object already holds is removed before it takes over the other one's.
    unregister();
    m_interfaceData = std::move(other.m_interfaceData);
    m_interfaceQueue = std::move(other.m_interfaceQueue);
  }
  return *this;
}

InterfaceQueue::~InterfaceQueue() { unregister(); }

void InterfaceQueue::unregister() noexcept {
  if (!m_interfaceQueue)
    return;
  if (auto registry = m_interfaceData.lock()) {
    try {
      registry->removeInterfaceQueue(shared_queue(m_interfaceQueue));
    } catch (...) {
      // Only a failing mutex can throw here; the queue is released anyway.
    }
  }
}

InterfaceImpl::queue_type& InterfaceQueue::queue() const {
  // A moved-from object has no queue.
  if (!m_interfaceQueue)
    throw std::logic_error("InterfaceQueue has no queue");
  return *m_interfaceQueue;
}

} // namespace Inkora::Skrib
