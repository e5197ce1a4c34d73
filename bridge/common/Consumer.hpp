#pragma once

#include "MessageList.hpp"
#include "SharedMemory.hpp"

#include <Inkora/concurrent_queue_with_exception.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Inkora::capturo {

/// Complete messages of one channel direction. Once the channel has ended,
/// its reader takes an InvalidStateError.
using MessageQueue = Inkora::concurrent_queue_with_exception<MessageList, std::string>;

/// Receives messages from one region on its own thread, reassembles the
/// chunks and queues complete messages.
///
/// However the receiving ends other than by destruction (the owner closed,
/// the region is corrupted, the queue is full, any other failure), the
/// queue's reader receives an InvalidStateError and the region is released.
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

  /// True once receiving has ended (the queue then holds the error).
  bool ended() const { return m_ended; }

private:
  void receive_thread();
  void end(const std::exception_ptr& error);

  std::unique_ptr<SharedMemory> m_sharedMemory;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_ended{false};
  std::mutex m_interruptMutex; // guards m_sharedMemory against release while interrupting
  MessageQueue m_queue;
  std::string m_name;
  std::thread m_thread;
};

} // namespace Inkora::capturo
