/*
 * Sends each write as one final text frame; a negative or short send count is only logged, never
 * thrown.
 */
#include "WebSocket_ServerResponse.hpp"

#include "Logging.hpp"

#include <Poco/Net/WebSocket.h>

namespace Inkora::capturo {

void WebSocket_ServerResponse::write(const char* data, size_t size) {
  const int sent = m_webSocket.sendFrame(data, static_cast<int>(size),
                                         Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_TEXT);
  if (sent < 0 || static_cast<size_t>(sent) != size)
    LOG_ERROR("webSocket->sendFrame returned=" << sent << " expected=" << size);
}

} // namespace Inkora::capturo
