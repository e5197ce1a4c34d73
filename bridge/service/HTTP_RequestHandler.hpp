/*
 * Passes a plain HTTP request through Base's admission check and then its HTTP handling, logging
 * any exception instead of letting it leave handleRequest.
 */
#pragma once

#include "Logging.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace Inkora::capturo {

/// A plain HTTP request handled by `Base`.
template <class Base>
class HTTP_RequestHandler : public Base {
public:
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    try {
      if (this->admitRequest(request, response))
        this->HTTP_handleRequest(request, response);
    } catch (...) {
      logException();
    }
  }
};

} // namespace Inkora::capturo
