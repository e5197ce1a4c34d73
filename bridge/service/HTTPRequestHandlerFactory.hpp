#pragma once

#include "HTTP_RequestHandler.hpp"
#include "WebSocket_RequestHandler.hpp"

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>

namespace Inkora::capturo {

/// "Upgrade: websocket" (any letter case) opens a WebSocket session,
/// everything else is a plain request.
template <class Base>
class HTTPRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override {
    if (request.has("Upgrade") && Poco::icompare(request.get("Upgrade"), "websocket") == 0)
      return new WebSocket_RequestHandler<Base>();
    return new HTTP_RequestHandler<Base>();
  }
};

} // namespace Inkora::capturo
