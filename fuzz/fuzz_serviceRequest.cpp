// Plain requests as a page (or anything else on the machine) may send them
// to the service: the method, URI, content type and body come from the
// input. Parsing must give a valid or an empty result, never crash, and
// keep no more than the form limits allow; the message parser of WebSocket
// texts sees the same bytes.
#include "RequestParser.hpp"

#include <Poco/Net/HTTPRequest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Inkora::capturo::RequestParser;
  if (size < 1)
    return 0;
  static const char* const methods[] = {"GET", "POST", "OPTIONS", "PUT"};
  static const char* const contentTypes[] = {"", "application/x-www-form-urlencoded",
                                             "multipart/form-data; boundary=B", "application/json"};
  const std::string method = methods[data[0] & 3];
  const std::string contentType = contentTypes[(data[0] >> 2) & 3];
  // The rest: URI, a NUL, then the body.
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string uri = rest.substr(0, nul);
  const std::string body = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  try {
    Poco::Net::HTTPRequest request(method, uri.empty() ? "/" : uri, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!contentType.empty())
      request.setContentType(contentType);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    std::istringstream stream(body);
    const auto parsed = RequestParser::parse(request, stream);
    if (!parsed.valid && (!parsed.parameters.empty() || !parsed.path.empty()))
      std::abort();
    if (parsed.parameters.size() > static_cast<size_t>(RequestParser::MaxFormFields) + uri.size())
      std::abort();
  } catch (const Poco::Exception&) {
    // An unusable method or URI is refused by the HTTP library before parsing.
  }
  const auto message = RequestParser::parseMessage(rest);
  if (!message.valid && !message.parameters.empty())
    std::abort();
  if (message.page.empty() && !message.valid)
    std::abort();
  return 0;
}
