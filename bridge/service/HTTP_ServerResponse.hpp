#pragma once

#include "ServerResponse.hpp"

namespace Poco::Net {
class HTTPServerResponse;
}

namespace Inkora::capturo {

/// A plain HTTP answer; `finish` sends 204 without a body, keep-alive off.
class HTTP_ServerResponse : public ServerResponse {
public:
  explicit HTTP_ServerResponse(Poco::Net::HTTPServerResponse& response) : m_response(response) {}
  void write(const char* data, size_t size) override;
  void finish() override;

private:
  Poco::Net::HTTPServerResponse& m_response;
};

} // namespace Inkora::capturo
