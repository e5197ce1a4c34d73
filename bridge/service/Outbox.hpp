#pragma once

#include <Inkora/Linux/unique_fd.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace Inkora::capturo {

/// Messages waiting to be written to one WebSocket. Only the WebSocket's
/// own thread reads from and writes to its TLS connection (a TLS session
/// must not be used by two threads at once); other threads post here and
/// wake it through an eventfd.
class Outbox {
public:
  /// At most this many bytes wait; a page that does not read is dropped.
  static constexpr size_t MaxPendingBytes = 64u << 20;

  Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  /// Queues one text frame; false (nothing queued) when closed or full.
  bool post(std::string message);

  /// Asks the WebSocket's thread to end the session.
  void close();

  bool closed() const;

  /// Takes everything queued and clears the wake-up.
  std::deque<std::string> takeAll();

  /// Readable while something is queued or the outbox was closed.
  int wakeFd() const { return m_eventFd.get(); }

private:
  void wake();

  mutable std::mutex m_mutex;
  std::deque<std::string> m_messages;
  size_t m_bytes = 0;
  bool m_closed = false;
  unique_fd m_eventFd;
};

} // namespace Inkora::capturo
