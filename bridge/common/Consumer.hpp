#pragma once

#include "SharedMemory.hpp"

#include <Inkora/concurrent_queue_with_exception.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Inkora::capturo {

using MessageQueue = Inkora::concurrent_queue_with_exception<std::deque<std::string>, std::string>;

/// Receives messages from one region on its own thread, reassembles the
/// chunks and queues complete messages.
class Consumer {
public:
  /// Messages longer than this are dropped whole (a peer cannot make this
  /// side allocate without bound).
  static constexpr size_t MaxMessageSize = 64u << 20;

  explicit Consumer(std::unique_ptr<SharedMemory> sharedMemory);
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;
  ~Consumer();

  MessageQueue& queue() { return m_queue; }

private:
  void receive_thread();
  void releaseRegion();

  std::unique_ptr<SharedMemory> m_sharedMemory;
  std::atomic<bool> m_stop{false};
  std::mutex m_interruptMutex; // guards m_sharedMemory against release while interrupting
  MessageQueue m_queue;
  std::thread m_thread;
};

} // namespace Inkora::capturo
