#pragma once

#include "SharedMemory.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Inkora::capturo {

/// Sends messages into one region: splits them into chunks of at most 1024
/// bytes and feeds the chunks to the ring from its own thread.
///
/// However the sending ends other than by destruction (the owner closed,
/// the region is corrupted, too much waits to be sent, any other failure),
/// `onEnd` receives an InvalidStateError once, the queued chunks are dropped,
/// the region is released and later sends throw InvalidStateError.
class Producer {
public:
  /// Bytes of chunks (MessageChunk, about 1 KiB each) that may wait to be
  /// sent; a peer that stops reading cannot make this side grow beyond it.
  static constexpr size_t MaxPendingBytes = size_t{128} << 20;

  using EndHandler = std::function<void(const std::exception_ptr&)>;

  explicit Producer(std::unique_ptr<SharedMemory> sharedMemory, EndHandler onEnd = {});
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  ~Producer();

  /// Queues a message; an empty one sends nothing. Throws InvalidStateError
  /// once sending has ended (an empty message when the owner has closed the
  /// region), and ends the sending with InvalidStateError "channel send
  /// queue full" when the message would take the queue past MaxPendingBytes.
  void send(const std::string& message);

private:
  void send_thread();
  // Both expect m_mutex to be held.
  void end(const std::exception_ptr& error);
  [[noreturn]] void throwEnded();

  std::unique_ptr<SharedMemory> m_sharedMemory;
  std::deque<MessageChunk> m_queue;
  size_t m_pendingBytes = 0;
  EndHandler m_onEnd;
  std::exception_ptr m_endError;
  std::string m_name;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  bool m_hasData = false;
  std::thread m_thread;
};

} // namespace Inkora::capturo
