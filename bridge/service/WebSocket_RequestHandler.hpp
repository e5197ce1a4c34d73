/*
 * Adds to Base a handleRequest that runs one WebSocket session and logs any escaping exception
 * instead of letting it leave handleRequest.
 */
#pragma once

#include "Logging.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace Inkora::capturo {

/// A WebSocket session handled by `Base`.
template <class Base>
class WebSocket_RequestHandler : public Base {
public:
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    try {
      this->runWebSocketSession(request, response);
    } catch (...) {
      logException();
    }
  }
};

} // namespace Inkora::capturo
