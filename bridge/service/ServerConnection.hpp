#pragma once

#include "Outbox.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace Poco::Net {
class WebSocket;
}

namespace Inkora::skrib_capturo::service {

/// One WebSocket attached to a server: its connection id, the socket
/// (shared with the request handler) and the outbox its thread drains.
class ServerConnection {
public:
  ServerConnection(uint64_t connectionId, std::shared_ptr<Poco::Net::WebSocket> webSocket,
                   std::shared_ptr<capturo::Outbox> outbox);

  /// The next connection id: one counter for the whole process, first id 1,
  /// never reused.
  static uint64_t nextConnectionId();

  uint64_t connectionId() const { return m_connectionId; }

  /// Queues one text frame for the page; false when the page cannot take it.
  bool sendToWebSocket(const std::string& message);

  /// Ends the session at once: the TCP connection is shut down without a
  /// close frame, which wakes the session's thread.
  void closeWebSocket();

private:
  uint64_t m_connectionId;
  std::shared_ptr<Poco::Net::WebSocket> m_webSocket;
  std::shared_ptr<capturo::Outbox> m_outbox;
};

} // namespace Inkora::skrib_capturo::service
