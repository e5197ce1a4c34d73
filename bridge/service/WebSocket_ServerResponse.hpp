#pragma once

#include "ServerResponse.hpp"

namespace Poco::Net {
class WebSocket;
}

namespace Inkora::capturo {

/// Answers on a WebSocket: `write` sends one final text frame, `finish`
/// ends the session's frame loop.
class WebSocket_ServerResponse : public ServerResponse {
public:
  explicit WebSocket_ServerResponse(Poco::Net::WebSocket& webSocket) : m_webSocket(webSocket) {}
  void write(const char* data, size_t size) override;
  void finish() override { m_closed = true; }
  bool closed() const { return m_closed; }

private:
  Poco::Net::WebSocket& m_webSocket;
  bool m_closed = false;
};

} // namespace Inkora::capturo
