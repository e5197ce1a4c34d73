#pragma once

#include "ParsedRequest.hpp"

#include <cstddef>
#include <istream>
#include <string>

namespace Poco::Net {
class HTTPRequest;
}

namespace Inkora::capturo {

/// Parsing of plain requests and of query-like message texts. Works on
/// in-memory requests and streams, so it can be driven without sockets.
class RequestParser {
public:
  /// Form bodies: at most this many fields, each value at most this long.
  static constexpr int MaxFormFields = 100;
  static constexpr int MaxFormValueLength = 1 << 20;

  /// A query text: pieces separated by "&", each percent-decoded and then at
  /// least 3 characters long with a "="; one bad piece makes the whole
  /// result invalid and empty.
  static ParsedRequest parseQuery(const std::string& text);

  /// A WebSocket message that is not forwarded: a query text with `page` set
  /// to the parameter "page", or "inkora.js".
  static ParsedRequest parseMessage(const std::string& text);

  /// A plain request: GET (query), POST (form body when the content type is
  /// a form), OPTIONS; anything else is invalid.
  static ParsedRequest parse(const Poco::Net::HTTPRequest& request, std::istream& body);
};

} // namespace Inkora::capturo
