#include "ServerConnection.hpp"

#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <sys/socket.h>

namespace Inkora::skrib_capturo::service {

ServerConnection::ServerConnection(uint64_t connectionId, std::shared_ptr<Poco::Net::WebSocket> webSocket,
                                   std::shared_ptr<capturo::Outbox> outbox)
    : m_connectionId(connectionId), m_webSocket(std::move(webSocket)), m_outbox(std::move(outbox)) {}

uint64_t ServerConnection::nextConnectionId() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1) + 1;
}

bool ServerConnection::sendToWebSocket(const std::string& message) { return m_outbox && m_outbox->post(message); }

void ServerConnection::closeWebSocket() {
  if (m_outbox)
    m_outbox->close();
  // Only the descriptor is touched, never the TLS session: the session's own
  // thread is the only one that uses that. The socket object stays alive
  // (shared), so the descriptor cannot be reused meanwhile.
  if (m_webSocket) {
    const int fd = m_webSocket->impl()->sockfd();
    if (fd >= 0)
      ::shutdown(fd, SHUT_RDWR);
  }
}

} // namespace Inkora::skrib_capturo::service
