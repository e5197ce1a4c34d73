#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Inkora::capturo {

/// A plain HTTP request, or a WebSocket message that is not forwarded,
/// after parsing.
struct ParsedRequest {
  bool valid = false;
  std::string path;
  std::vector<std::pair<std::string, std::string>> parameters;
  std::string text; ///< the raw text that was parsed
  std::string page; ///< WebSocket messages only: "page", or "inkora.js"
};

} // namespace Inkora::capturo
