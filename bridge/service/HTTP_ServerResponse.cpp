/*
 * Body bytes go to the Poco response stream, whose first send() commits the headers; finish sends
 * an empty 204 only when nothing was sent yet.
 */
#include "HTTP_ServerResponse.hpp"

#include <Poco/Net/HTTPServerResponse.h>

namespace Inkora::capturo {

void HTTP_ServerResponse::write(const char* data, size_t size) {
  m_response.send().write(data, static_cast<std::streamsize>(size));
}

void HTTP_ServerResponse::finish() {
  if (m_response.sent())
    return;
  m_response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NO_CONTENT);
  m_response.setKeepAlive(false);
  m_response.send();
}

} // namespace Inkora::capturo
