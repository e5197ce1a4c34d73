#pragma once

#include "SharedMemory.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Inkora::capturo {

/// Sends messages into one region: splits them into chunks of at most 1024
/// bytes and feeds the chunks to the ring from its own thread.
class Producer {
public:
  explicit Producer(std::unique_ptr<SharedMemory> sharedMemory);
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  ~Producer();

  /// Queues a message; an empty one sends nothing. Throws InvalidStateError
  /// once the owner has closed the region.
  void send(const std::string& message);

private:
  void send_thread();

  std::unique_ptr<SharedMemory> m_sharedMemory;
  std::deque<MessageChunk> m_queue;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  bool m_hasData = false;
  std::thread m_thread;
};

} // namespace Inkora::capturo
