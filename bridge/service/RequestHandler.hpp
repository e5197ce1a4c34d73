#pragma once

#include "Outbox.hpp"
#include "ParsedRequest.hpp"
#include "RequestPolicy.hpp"
#include "ServerResponse.hpp"

#include <Poco/Net/HTTPRequestHandler.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Poco::Net {
class HTTPRequest;
class HTTPResponse;
class WebSocket;
}

namespace Inkora::capturo {

/// Generic handling of one HTTP request or WebSocket session: host and
/// origin checks, CORS headers, plain requests, and the WebSocket frame
/// loop. Subclasses decide what becomes of messages.
class RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
  static constexpr int SocketTimeoutSeconds = 20;
  static constexpr int ReceiveBufferSize = 65536;

  ~RequestHandler() override;

  /// Adds the cross-origin headers for `request` to `response`.
  static void handleRequestCORS(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response);

  virtual void HTTP_handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  /// The frame loop; runs until the peer closes, an error, or `finish`.
  virtual void WebSocket_handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                       Poco::Net::WebSocket& webSocket);
  /// A complete marked message; true when it was taken care of.
  virtual bool preprocessSocketMessage(const std::string& message, ServerResponse& serverResponse);
  virtual void processMessage(const ParsedRequest& parsedRequest, Poco::Net::HTTPServerRequest& request,
                              ServerResponse& serverResponse);

protected:
  /// Host and origin checks; a refused request is answered 403 here.
  bool admitRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

  /// Whether a WebSocket may be opened for this request (before the
  /// handshake); false after answering the request itself.
  virtual bool admitWebSocket(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

  /// A whole WebSocket session: checks, handshake, frame loop, closing
  /// handshake with status 1000.
  void runWebSocketSession(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

  virtual const RequestPolicy* policy() const = 0;
  virtual size_t maxMessageSize() const = 0;

  /// The queue of frames other threads want written to this session.
  std::shared_ptr<Outbox> outbox();

  /// The session's WebSocket (shared with whoever writes to it).
  std::shared_ptr<Poco::Net::WebSocket> webSocket() const { return m_webSocket; }

private:
  std::shared_ptr<Poco::Net::WebSocket> m_webSocket;
  void sendQueued(Poco::Net::WebSocket& webSocket);
  std::shared_ptr<Outbox> m_outbox;
};

} // namespace Inkora::capturo
