#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPRequest;
}

namespace Inkora::capturo {

/// Which requests the service answers at all: only those addressed to the
/// loopback address or localhost at the service's port (a page whose own
/// host name resolves to 127.0.0.1 cannot drive the bridge), and, when an
/// origin list is set, only those from a listed origin.
class RequestPolicy {
public:
  RequestPolicy(uint16_t port, std::vector<std::string> allowedOrigins)
      : m_port(port), m_allowedOrigins(std::move(allowedOrigins)) {}

  /// "127.0.0.1" or "localhost" (any letter case), with ":" and the port,
  /// or without a port.
  bool hostAllowed(const std::string& host) const;

  /// True when no list is set, or the request's "Origin" is in it exactly.
  bool originAllowed(const Poco::Net::HTTPRequest& request) const;

  bool allowed(const Poco::Net::HTTPRequest& request) const;

  /// Splits a setting's list at commas and white space.
  static std::vector<std::string> splitList(const std::string& text);

private:
  uint16_t m_port;
  std::vector<std::string> m_allowedOrigins;
};

} // namespace Inkora::capturo
