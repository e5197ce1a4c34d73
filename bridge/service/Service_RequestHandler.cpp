/*
 * Connects a WebSocket session to its user's Server. admitWebSocket identifies the connecting uid
 * and answers 403 on refusal. WebSocket_handleRequest registers the session and runs the base
 * class's frame loop. Each incoming message goes to the Server through the session's scope.
 * m_httpServer is taken once at construction and may be null.
 */
#include "Service_RequestHandler.hpp"

#include "HTTPServer.hpp"
#include "Logging.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/WebSocket.h>

namespace Inkora::skrib_capturo::service {

Service_RequestHandler::Service_RequestHandler() : m_httpServer(HTTPServer::instance()) {}

const capturo::RequestPolicy* Service_RequestHandler::policy() const {
  return m_httpServer ? &m_httpServer->policy() : nullptr;
}

// Falls back to the default limit when there is no server instance.
size_t Service_RequestHandler::maxMessageSize() const {
  return m_httpServer ? m_httpServer->maxMessageSize() : ServiceSettings::DefaultMaxMessageSize;
}

bool Service_RequestHandler::admitWebSocket(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
  try {
    if (!m_httpServer)
      throw std::runtime_error("the service is stopping");
    // Stored for WebSocket_handleRequest, which registers the session under this uid.
    m_owner = m_httpServer->serverManager().connectionOwner(request);
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR("WebSocket refused: " << e.what());
  }
  // Every refusal answers 403 with an empty body and no keep-alive.
  response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
  response.setContentLength(0);
  response.setKeepAlive(false);
  response.send();
  return false;
}

void Service_RequestHandler::WebSocket_handleRequest(Poco::Net::HTTPServerRequest& request,
                                                     Poco::Net::HTTPServerResponse& response,
                                                     Poco::Net::WebSocket& webSocket) {
  try {
    // The scope's destructor detaches the connection from the Server when this block exits, on
    // success or by exception.
    auto scope = m_httpServer->serverManager().registerRequestHandler(m_owner, this->webSocket(), outbox());
    TRACE_FUNCTION_MESSAGE("connectionId=" << scope->connectionId());
    // m_scope points into scope without owning it. It is cleared on both exits before scope is
    // destroyed, so it never outlives the scope.
    m_scope = scope.get();
    try {
      capturo::RequestHandler::WebSocket_handleRequest(request, response, webSocket);
    } catch (...) {
      m_scope = nullptr;
      throw;
    }
    m_scope = nullptr;
  } catch (...) {
    capturo::logException();
  }
}

// Returns true for every message; messages arriving while no scope is set are dropped.
bool Service_RequestHandler::preprocessSocketMessage(const std::string& message, capturo::ServerResponse&) {
  if (m_scope)
    m_scope->sendToServer(message);
  return true;
}

// Writes nothing and only finishes the response.
void Service_RequestHandler::processMessage(const capturo::ParsedRequest&, Poco::Net::HTTPServerRequest&,
                                            capturo::ServerResponse& serverResponse) {
  serverResponse.finish();
}

} // namespace Inkora::skrib_capturo::service
