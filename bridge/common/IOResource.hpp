#pragma once

#include "Consumer.hpp"
#include "Producer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Inkora::capturo {

/// The channel between the service and one server: two regions named base
/// name + "_ac" (server to service) and base name + "_ap" (service to
/// server), with message framing.
///
/// Whatever the peer does to the regions costs this side at most this
/// channel: however receiving or sending ends (the owner closed, a region
/// corrupted or shrunk, a lock kept by the peer, too much waiting to be read
/// or sent), the reader of getQueue() receives an InvalidStateError and the
/// error is logged. Memory is bounded by MessageList::Limit received and
/// Producer::MaxPendingBytes waiting to be sent.
class IOResource {
public:
  IOResource() = default;
  IOResource(const IOResource&) = delete;
  IOResource& operator=(const IOResource&) = delete;

  /// Service: creates both regions (handed to `peerUser` when given) and
  /// reads "_ac", writes "_ap". An empty base name asks for a generated one,
  /// retried until both regions can be made. Returns false when they could
  /// not be made; the previous halves are then kept.
  bool create(const std::string& baseName, std::optional<uid_t> peerUser = std::nullopt);

  /// Server: attaches "_ap" for reading and "_ac" for writing. Returns false
  /// (logged, object left empty) when either cannot be attached.
  bool load(const std::string& baseName);

  /// The base name while both halves exist, else empty.
  std::string getName() const;

  MessageQueue& getQueue();

  /// Both sends throw InvalidStateError once the channel has ended (the
  /// queue then holds the reason), and SendQueueFullError when the messages
  /// of connection `id` that wait to be sent would pass their share
  /// (Producer::MaxPendingBytesPerConnection); expiry notices always go.
  /// Service: sends id + ";" + message.
  void send(const std::string& message, uint64_t id);
  /// Server: sends ["expired"] + id + ";" + message.
  void send(const std::string& message, uint64_t id, bool expired);
  /// Bytes of sent messages that wait for room in the region.
  size_t pendingSendBytes() const;

  /// Stops both threads and releases the regions.
  void reset();

private:
  void start(std::unique_ptr<SharedMemory> consumerRegion, std::unique_ptr<SharedMemory> producerRegion,
             const std::string& baseName);

  std::unique_ptr<Consumer> m_consumer;
  std::unique_ptr<Producer> m_producer;
  std::string m_name;
};

} // namespace Inkora::capturo
