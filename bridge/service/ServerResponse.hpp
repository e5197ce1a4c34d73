#pragma once

#include <cstddef>

namespace Inkora::capturo {

/// Where a request's answer goes: a plain HTTP response or a WebSocket.
class ServerResponse {
public:
  virtual ~ServerResponse() = default;
  virtual void write(const char* data, size_t size) = 0;
  virtual void finish() = 0;
};

} // namespace Inkora::capturo
