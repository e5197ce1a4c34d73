#pragma once

#include "DataStore.hpp"
#include "JsonValue.hpp"
#include "PromiseTable.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace Inkora::skrib_capturo::server {

/// One page (one WebSocket of the service): the instances it created, its
/// open promises and the way back to it.
class Session {
public:
  /// Sends `message` for connection `id` through the channel.
  using Sender = std::function<void(const std::string& message, uint64_t id)>;
  /// Runs one call of a class; returns the reply object.
  using ClassEntry = std::function<json::Object::Ptr(const json::Object::Ptr& call)>;

  Session(uint64_t id, Sender sender);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  uint64_t id() const { return m_id; }

  /// Routes one call; returns the reply object (null when there is none)
  /// and whether a reply is to be sent.
  std::pair<json::Object::Ptr, bool> parseCall(const json::Object::Ptr& call);

  /// Parses, routes and answers one page message: the compact reply text
  /// and whether to send it.
  std::pair<std::string, bool> processCall(const std::string& payload);

  /// Renews the session unless it has expired.
  void touch();
  /// The service said the page's WebSocket closed.
  void expire();
  bool isExpired() const;
  /// Nanoseconds of the steady clock at the last activity; 0 once expired.
  int64_t lastUpdate() const;

  /// Sends a message of this session to its page (renews the session).
  void sendToPage(const std::string& message);

  PromiseTable& promises() { return m_promises; }
  DataStore& dataStore() { return m_dataStore; }

  /// Adds a class to this session's registry (its JSON class name and how
  /// to run its calls).
  void addClass(const std::string& className, ClassEntry entry);

  /// The text of the exception being handled, as replies carry it.
  static std::string exceptionText();

private:
  const uint64_t m_id;
  mutable std::mutex m_infoMutex;
  bool m_expired = false;
  int64_t m_lastUpdate;
  std::mutex m_callMutex;
  Sender m_sender;
  PromiseTable m_promises;
  // The stores, in the order they are made; they are destroyed in reverse.
  DataStore m_dataStore;
  std::unordered_map<std::string, ClassEntry> m_registry;
};

} // namespace Inkora::skrib_capturo::server
