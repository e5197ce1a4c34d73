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
#include <unordered_map>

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
  /// Bytes that may wait for one connection, so that one page that makes
  /// its peer fall behind cannot use up the whole queue and end the channel
  /// for the others.
  static constexpr size_t MaxPendingBytesPerConnection = size_t{64} << 20;

  using EndHandler = std::function<void(const std::exception_ptr&)>;

  explicit Producer(std::unique_ptr<SharedMemory> sharedMemory, EndHandler onEnd = {});
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  ~Producer();

  /// Queues a message; an empty one sends nothing. Throws InvalidStateError
  /// once sending has ended (an empty message when the owner has closed the
  /// region), and ends the sending with InvalidStateError "channel send
  /// queue full" when the message would take the queue past MaxPendingBytes.
  /// A message of a connection (`connection` not 0) that would take that
  /// connection's waiting bytes past MaxPendingBytesPerConnection is refused
  /// with SendQueueFullError and the channel goes on; the first waiting
  /// message of a connection is always taken.
  void send(const std::string& message, uint64_t connection = 0);

  /// Bytes of chunks waiting to be sent.
  size_t pendingBytes();

private:
  void send_thread();
  // Both expect m_mutex to be held.
  void end(const std::exception_ptr& error);
  [[noreturn]] void throwEnded();

  std::unique_ptr<SharedMemory> m_sharedMemory;
  struct Pending {
    MessageChunk chunk;
    uint64_t connection;
  };
  std::deque<Pending> m_queue;
  size_t m_pendingBytes = 0;
  std::unordered_map<uint64_t, size_t> m_pendingByConnection;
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
