#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Inkora::capturo {

/// The owner has closed the region (seen by the peer side).
class DestroySharedMemoryError : public std::runtime_error {
public:
  DestroySharedMemoryError() : std::runtime_error("") {}
};

/// A channel object used in a state that does not allow it.
class InvalidStateError : public std::runtime_error {
public:
  explicit InvalidStateError(const std::string& message) : std::runtime_error(message) {}
};

/// One connection's messages wait beyond their share of the send queue; the
/// channel itself goes on.
class SendQueueFullError : public std::runtime_error {
public:
  explicit SendQueueFullError(uint64_t connection)
      : std::runtime_error("send queue of connection " + std::to_string(connection) + " full"),
        m_connection(connection) {}
  uint64_t connection() const noexcept { return m_connection; }

private:
  uint64_t m_connection;
};

/// A received message without a valid "[expired]id;" prefix.
class IOMessageError : public std::runtime_error {
public:
  IOMessageError(const std::string& reason, const std::string& text, uint64_t id)
      : std::runtime_error(reason + ": " + text), m_id(id) {}
  uint64_t id() const noexcept { return m_id; }

private:
  uint64_t m_id;
};

} // namespace Inkora::capturo
