/*
 * Pairs a Consumer and a Producer over two shared memory regions whose names come from one base
 * name. The service creates both regions and the server attaches them with the roles swapped, so
 * each side reads what the other writes. Errors from the Producer are pushed into the Consumer's
 * queue, so the reader sees every ending in one place. Sends add the "[expired]id;" prefix.
 */
#include "IOResource.hpp"

#include "ChannelErrors.hpp"
#include "Logging.hpp"

#include <mutex>
#include <random>

namespace Inkora::capturo {

namespace {

std::string randomBaseName() {
  static std::mutex mutex;
  // The generator is seeded once and shared, so concurrent create() calls take the mutex.
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  std::uniform_int_distribution<uint64_t> distribution;
  return std::to_string(distribution(generator));
}

} // namespace

bool IOResource::create(const std::string& requested, std::optional<uid_t> peerUser) {
  const bool generated = requested.empty();
  std::string baseName = generated ? randomBaseName() : requested;
  auto consumerRegion = std::make_unique<SharedMemory>(baseName + "_ac", SharedMemory::Role::Create, peerUser);
  auto producerRegion = std::make_unique<SharedMemory>(baseName + "_ap", SharedMemory::Role::Create, peerUser);
  // Only a generated name is retried, with at most 100 fresh names; a requested name fails at
  // once.
  for (int attempt = 0; generated && (!consumerRegion->isReady() || !producerRegion->isReady()) && attempt < 100;
       ++attempt) {
    baseName = randomBaseName();
    consumerRegion->reset(baseName + "_ac", SharedMemory::Role::Create, peerUser);
    producerRegion->reset(baseName + "_ap", SharedMemory::Role::Create, peerUser);
  }
  // On failure the local regions are dropped and the members are left as they were.
  if (!consumerRegion->isReady() || !producerRegion->isReady())
    return false;
  start(std::move(consumerRegion), std::move(producerRegion), baseName);
  return true;
}

void IOResource::start(std::unique_ptr<SharedMemory> consumerRegion, std::unique_ptr<SharedMemory> producerRegion,
                       const std::string& baseName) {
  // The old producer reports its end into the old consumer's queue: it
  // goes first.
  m_producer.reset();
  m_consumer = std::make_unique<Consumer>(std::move(consumerRegion));
  // The lambda keeps a raw pointer to this consumer's queue. It stays valid only while m_producer
  // is destroyed before m_consumer, an order that start() and reset() both keep.
  MessageQueue* queue = &m_consumer->queue();
  // However sending ends, the reader of the channel learns it from the queue.
  m_producer = std::make_unique<Producer>(std::move(producerRegion),
                                          [queue](const std::exception_ptr& error) { queue->push_back(error); });
  m_name = baseName;
}

bool IOResource::load(const std::string& baseName) {
  auto consumerRegion = std::make_unique<SharedMemory>(baseName + "_ap", SharedMemory::Role::Attach);
  auto producerRegion = std::make_unique<SharedMemory>(baseName + "_ac", SharedMemory::Role::Attach);
  // Unlike create(), a failed attach also discards any channel already held.
  if (!consumerRegion->isReady() || !producerRegion->isReady()) {
    LOG_ERROR("IOResource::load failed: consumer_pool " << (consumerRegion->isReady() ? "ready" : "NOT ready")
                                                         << " producer_pool "
                                                         << (producerRegion->isReady() ? "ready" : "NOT ready"));
    reset();
    return false;
  }
  start(std::move(consumerRegion), std::move(producerRegion), baseName);
  return true;
}

std::string IOResource::getName() const { return m_consumer && m_producer ? m_name : std::string(); }

MessageQueue& IOResource::getQueue() {
  if (!m_consumer || !m_producer)
    throw InvalidStateError("IOResource::getQueue: invalid IOResource object");
  return m_consumer->queue();
}

void IOResource::send(const std::string& message, uint64_t id) {
  if (!m_consumer || !m_producer)
    throw InvalidStateError("IOResource::send: invalid IOResource object");
  // An ended consumer has released its region, and the queue already holds the reason.
  if (m_consumer->ended())
    throw InvalidStateError("IOResource::send: channel ended");
  // For example, message "x" with id 42 is sent as "42;x", and 42 counts against that connection's
  // share.
  m_producer->send(std::to_string(id) + ";" + message, id);
}

// For example, expired with id 7 and an empty message sends "expired7;" under id 0, which escapes
// the share.
void IOResource::send(const std::string& message, uint64_t id, bool expired) {
  if (!m_consumer || !m_producer)
    throw InvalidStateError("IOResource::send: invalid IOResource object");
  if (m_consumer->ended())
    throw InvalidStateError("IOResource::send: channel ended");
  // Expiry notices are never held back by the connection's share.
  m_producer->send((expired ? "expired" : "") + std::to_string(id) + ";" + message, expired ? 0 : id);
}

// Reports 0 while no channel exists.
size_t IOResource::pendingSendBytes() const { return m_producer ? m_producer->pendingBytes() : 0; }

void IOResource::reset() {
  // The producer goes first, for the same reason as in start().
  m_producer.reset();
  m_consumer.reset();
  m_name.clear();
}

} // namespace Inkora::capturo
