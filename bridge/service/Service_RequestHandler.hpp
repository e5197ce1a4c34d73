/*
 * Declares the service's request handler, which overrides the base RequestHandler's WebSocket
 * hooks to admit sessions, register them with per-user Servers and forward their messages.
 */
#pragma once

#include "RequestHandler.hpp"
#include "ServerManager.hpp"

#include <memory>

namespace Inkora::skrib_capturo::service {

class HTTPServer;

/// The service's requests: WebSocket messages go to the user's server.
class Service_RequestHandler : public capturo::RequestHandler {
public:
  Service_RequestHandler();

  void WebSocket_handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                               Poco::Net::WebSocket& webSocket) override;
  bool preprocessSocketMessage(const std::string& message, capturo::ServerResponse& serverResponse) override;
  void processMessage(const capturo::ParsedRequest& parsedRequest, Poco::Net::HTTPServerRequest& request,
                      capturo::ServerResponse& serverResponse) override;

protected:
  bool admitWebSocket(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  const capturo::RequestPolicy* policy() const override;
  size_t maxMessageSize() const override;

private:
  // Taken from HTTPServer::instance() at construction; null when there was no instance.
  std::shared_ptr<HTTPServer> m_httpServer;
  // Not owned. Set only while WebSocket_handleRequest runs the frame loop.
  ServerManager::RequestHandlerScope* m_scope = nullptr;
  // Filled by admitWebSocket; 0 until then.
  uid_t m_owner = 0;
};

} // namespace Inkora::skrib_capturo::service
