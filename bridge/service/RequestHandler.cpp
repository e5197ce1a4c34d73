/*
 * Holds the request handling shared by the plain HTTP and WebSocket handlers: admission through
 * the request policy, CORS headers, and routing parsed requests to processMessage, which by
 * default only finishes the answer. A WebSocket session runs on its connection's thread,
 * alternating between sending what was posted to the outbox and receiving frames, which a
 * FrameAssembler joins into messages. A forwarded message goes to preprocessSocketMessage first,
 * and to processMessage only when that returns false. A close, an unexpected frame, an oversize
 * message, a timeout inside a frame or an I/O error ends the loop, after which runWebSocketSession
 * attempts a normal close.
 */
#include "RequestHandler.hpp"

#include "FrameAssembler.hpp"
#include "Logging.hpp"
#include "RequestParser.hpp"
#include "WebSocket_ServerResponse.hpp"
#include "HTTP_ServerResponse.hpp"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include <cerrno>
#include <iomanip>
#include <poll.h>

namespace Inkora::capturo {

RequestHandler::~RequestHandler() = default;

// Created on first use and handed out as a shared pointer, so it lives as long as any holder.
std::shared_ptr<Outbox> RequestHandler::outbox() {
  if (!m_outbox)
    m_outbox = std::make_shared<Outbox>();
  return m_outbox;
}

void RequestHandler::handleRequestCORS(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response) {
  // Only CORS-mode requests get these headers, but a request without Sec-Fetch-Mode is treated as
  // one.
  if (request.has("Sec-Fetch-Mode") && request.get("Sec-Fetch-Mode") != "cors")
    return;
  if (request.has("Access-Control-Request-Private-Network"))
    response.set("Access-Control-Allow-Private-Network", request.get("Access-Control-Request-Private-Network"));
  if (request.has("Access-Control-Request-Method"))
    response.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  if (request.has("Access-Control-Request-Headers"))
    response.set("Access-Control-Allow-Headers", request.get("Access-Control-Request-Headers"));
  if (request.has("Origin")) {
    // With an Origin, the answer names it and allows credentials; without one, any origin is
    // allowed but credentials are not.
    response.set("Access-Control-Allow-Origin", request.get("Origin"));
    response.set("Access-Control-Allow-Credentials", "true");
  } else {
    response.set("Access-Control-Allow-Origin", "*");
  }
  response.set("Access-Control-Max-Age", "600");
}

bool RequestHandler::admitRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  const RequestPolicy* requestPolicy = policy();
  // With no policy every request is admitted; a refused one gets an empty 403 with keep-alive off.
  if (!requestPolicy || requestPolicy->allowed(request))
    return true;
  LOG_ERROR("request refused: Host '" << request.get("Host", "") << "' Origin '" << request.get("Origin", "") << "'");
  response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
  response.setContentLength(0);
  response.setKeepAlive(false);
  response.send();
  return false;
}

bool RequestHandler::admitWebSocket(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) { return true; }

void RequestHandler::HTTP_handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  handleRequestCORS(request, response);
  // A preflight OPTIONS request gets 204 with just the CORS headers and keeps the connection.
  if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_OPTIONS) {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NO_CONTENT);
    response.setKeepAlive(true);
    response.send();
    return;
  }
  const ParsedRequest parsed = RequestParser::parse(request, request.stream());
  // Only a valid GET or POST reaches processMessage, with a 200 JavaScript answer prepared first;
  // anything else gets an empty 400.
  if (parsed.valid && (request.getMethod() == Poco::Net::HTTPRequest::HTTP_GET ||
                       request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST)) {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("application/javascript");
    response.setKeepAlive(true);
    HTTP_ServerResponse serverResponse(response);
    processMessage(parsed, request, serverResponse);
    return;
  }
  response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
  response.setContentLength(0);
  response.setKeepAlive(true);
  response.send();
}

void RequestHandler::runWebSocketSession(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  if (!admitRequest(request, response) || !admitWebSocket(request, response))
    return;
  // The headers must be set before the handshake answer is sent.
  handleRequestCORS(request, response);
  try {
    // The WebSocket constructor performs the handshake and sends its answer; on failure, a 400 is
    // sent only if no answer has gone out yet.
    m_webSocket = std::make_shared<Poco::Net::WebSocket>(request, response);
  } catch (const Poco::Exception& e) {
    LOG_ERROR("WebSocket handshake failed: " << e.displayText());
    if (!response.sent()) {
      response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
      response.setContentLength(0);
      response.send();
    }
    return;
  }
  WebSocket_handleRequest(request, response, *m_webSocket);
  // Whatever ended the loop, a normal close frame is attempted afterwards.
  try {
    m_webSocket->shutdown(Poco::Net::WebSocket::WS_NORMAL_CLOSE, "");
  } catch (const std::exception&) {
    // The connection is gone already.
  }
}

bool RequestHandler::preprocessSocketMessage(const std::string&, ServerResponse&) { return false; }

void RequestHandler::processMessage(const ParsedRequest&, Poco::Net::HTTPServerRequest&, ServerResponse& serverResponse) {
  serverResponse.finish();
}

void RequestHandler::sendQueued(Poco::Net::WebSocket& webSocket) {
  // Each queued message goes out as one final text frame; a short send is only logged.
  for (const std::string& message : outbox()->takeAll()) {
    const int sent = webSocket.sendFrame(message.data(), static_cast<int>(message.size()),
                                         Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_TEXT);
    if (sent < 0 || static_cast<size_t>(sent) != message.size())
      LOG_ERROR("webSocket->sendFrame returned=" << sent << " expected=" << message.size());
  }
}

void RequestHandler::WebSocket_handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&,
                                             Poco::Net::WebSocket& webSocket) {
  const Poco::Timespan timeout(SocketTimeoutSeconds, 0);
  webSocket.setReceiveTimeout(timeout);
  webSocket.setSendTimeout(timeout);
  webSocket.setReceiveBufferSize(ReceiveBufferSize);
  const size_t limit = maxMessageSize();
  // Poco refuses a single frame above the limit, and the assembler applies the same limit to
  // messages joined from several frames.
  webSocket.setMaxPayloadSize(static_cast<int>(limit));

  WebSocket_ServerResponse webSocketResponse(webSocket);
  FrameAssembler assembler(limit);
  Poco::Buffer<char> buffer(0); // grows with the frames, up to the bound
  const std::shared_ptr<Outbox> queue = outbox();
  // The raw descriptor is polled directly together with the outbox's eventfd.
  const int socketFd = webSocket.impl()->sockfd();

  while (!webSocketResponse.closed()) {
    try {
      sendQueued(webSocket);
      if (queue->closed())
        break;
      // When bytes are already available, the poll is skipped and a frame is read at once.
      if (webSocket.available() <= 0) {
        // Wait for the page or for frames to write; only this thread uses
        // the TLS session.
        pollfd fds[2] = {{socketFd, POLLIN, 0}, {queue->wakeFd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, SocketTimeoutSeconds * 1000);
        if (ready < 0) {
          if (errno == EINTR)
            continue;
          throw Poco::IOException("poll failed");
        }
        if (ready == 0) {
          LOG_DEBUG("Poco::TimeoutException"); // an idle page is no error
          continue;
        }
        // Without socket activity the wake came from the outbox, whose messages are sent at the
        // top of the loop.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
      }
      int flags = 0;
      // Emptied so that the buffer holds only this frame.
      buffer.resize(0, false);
      const int received = webSocket.receiveFrame(buffer, flags);
      const FrameAssembler::Result result =
          assembler.addFrame(buffer.begin(), received > 0 ? static_cast<size_t>(received) : 0, flags);
      if (buffer.capacity() > static_cast<size_t>(ReceiveBufferSize))
        buffer.setCapacity(ReceiveBufferSize, false); // a big frame does not pin its memory
      switch (result.action) {
      case FrameAssembler::Action::Continue:
        break;
      case FrameAssembler::Action::Forward:
        if (!preprocessSocketMessage(result.message, webSocketResponse))
          processMessage(RequestParser::parseMessage(result.message), request, webSocketResponse);
        break;
      case FrameAssembler::Action::Ping:
        // The pong echoes the ping's payload.
        webSocket.sendFrame(result.message.data(), static_cast<int>(result.message.size()),
                            Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_PONG);
        break;
      case FrameAssembler::Action::Pong:
        LOG_DEBUG("frameOp == Poco::Net::WebSocket::FRAME_OP_PONG (ignoring)");
        break;
      case FrameAssembler::Action::Close:
        LOG_DEBUG("frameOp == Poco::Net::WebSocket::FRAME_OP_CLOSE");
        return;
      case FrameAssembler::Action::Unexpected:
        LOG_DEBUG("unexpected frameOp=" << std::hex << result.opcode);
        return;
      case FrameAssembler::Action::TooLarge:
        LOG_ERROR("Poco::WebSocketException message larger than " << limit << " bytes");
        return;
      }
    } catch (const Poco::TimeoutException&) {
      // Only inside a frame: the frame's rest did not come, and the stream
      // cannot be resynchronised.
      LOG_DEBUG("Poco::TimeoutException");
      return;
    } catch (const Poco::Net::WebSocketException& e) {
      LOG_DEBUG("Poco::WebSocketException " << e.displayText());
      return;
    } catch (const Poco::IOException& e) {
      LOG_DEBUG("Poco::IOException " << e.displayText());
      return;
    } catch (const std::exception& e) {
      LOG_DEBUG("std::exception " << e.what());
      return;
    }
  }
}

} // namespace Inkora::capturo
