/*
 * Decides whether a request may be served. allowed requires a Host header naming the loopback
 * address at the service's port, and an Origin accepted by the configured list. splitList turns a
 * setting's text into a list of items.
 */
#include "RequestPolicy.hpp"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>

#include <algorithm>

namespace Inkora::capturo {

bool RequestPolicy::hostAllowed(const std::string& host) const {
  std::string name = host;
  // The port after the last ':' must equal m_port as plain decimal, so "localhost:08080" is
  // refused for port 8080. A host with no ':' passes on its name alone.
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    if (host.substr(colon + 1) != std::to_string(m_port))
      return false;
    name = host.substr(0, colon);
  }
  return name == "127.0.0.1" || Poco::icompare(name, "localhost") == 0;
}

bool RequestPolicy::originAllowed(const Poco::Net::HTTPRequest& request) const {
  // An empty list admits every request, with or without an Origin header.
  if (m_allowedOrigins.empty())
    return true;
  if (!request.has("Origin"))
    return false;
  const std::string& origin = request.get("Origin");
  return std::find(m_allowedOrigins.begin(), m_allowedOrigins.end(), origin) != m_allowedOrigins.end();
}

bool RequestPolicy::allowed(const Poco::Net::HTTPRequest& request) const {
  return request.has("Host") && hostAllowed(request.get("Host")) && originAllowed(request);
}

std::vector<std::string> RequestPolicy::splitList(const std::string& text) {
  std::vector<std::string> items;
  std::string current;
  // Runs of separators produce no empty items: "a, b,,c" gives a, b and c.
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!current.empty())
        items.push_back(std::move(current));
      // Cleared after the move because a moved-from string's contents are unspecified.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty())
    items.push_back(std::move(current));
  return items;
}

} // namespace Inkora::capturo
