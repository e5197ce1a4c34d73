#pragma once

#include "IOResource.hpp"
#include "Session.hpp"
#include "SessionManager_Dispatcher.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Inkora::skrib_capturo::server {

/// The page sessions of one server: made on a connection's first message,
/// routed to by connection id, expired after `timeout` without traffic or
/// on the service's notice, each expiry announced with "expired<id>;".
class SessionManager {
public:
  static constexpr std::chrono::seconds DefaultTimeout{600};

  /// Takes the channel; `onChannelClosed` runs once the service has closed
  /// it. Throws InvalidStateError when the channel lacks a half.
  explicit SessionManager(std::unique_ptr<capturo::IOResource> io, std::chrono::seconds timeout = DefaultTimeout,
                          std::function<void()> onChannelClosed = {});
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;
  ~SessionManager();

  std::shared_ptr<Session> getSession(uint64_t id);

  /// Handles one channel message (on a worker thread).
  void dispatch(const std::string& message);

  void exit();

  size_t sessionCount();

private:
  void timeoutThread();
  void send(const std::string& message, uint64_t id, bool expired);

  const std::chrono::seconds m_timeout;
  std::unique_ptr<capturo::IOResource> m_io;
  std::mutex m_sessionsMutex;
  std::unordered_map<uint64_t, std::shared_ptr<Session>> m_sessions;
  std::mutex m_timeoutMutex;
  std::condition_variable m_timeoutCondition;
  bool m_exitFlag = false;
  bool m_exited = false;
  std::thread m_timeoutThread;
  std::unique_ptr<SessionManager_Dispatcher> m_dispatcher;
};

} // namespace Inkora::skrib_capturo::server
