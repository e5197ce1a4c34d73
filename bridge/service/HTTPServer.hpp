#pragma once

#include "RequestPolicy.hpp"
#include "ServerManager.hpp"
#include "ServiceSettings.hpp"

#include <Poco/ThreadPool.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Poco::Net {
class HTTPServer;
class HTTPRequestHandlerFactory;
}

namespace Inkora::skrib_capturo::service {

/// The service's HTTPS and WebSocket listener on 127.0.0.1, owner of the
/// ServerManager. One per process; request handlers reach it through
/// `instance()`.
class HTTPServer {
public:
  /// Connection threads: a WebSocket keeps its thread for its lifetime.
  static constexpr int MaxConnectionThreads = 64;
  static constexpr int Backlog = 64;
  /// Time for a new connection's TLS handshake and HTTP request.
  static constexpr int RequestTimeoutSeconds = 5;

  /// Creates the listener and publishes it as the process's instance.
  static std::shared_ptr<HTTPServer> create(ServiceSettings settings, bool consoleMode, uid_t serviceUid);
  static std::shared_ptr<HTTPServer> instance();

  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;
  ~HTTPServer();

  uint16_t getServicePortFromRegistry() const { return m_settings.port; }
  std::string serverName() const { return "Capturo-Skrib"; }
  Poco::Net::HTTPRequestHandlerFactory* createRequestHandlerFactory();

  /// Starts listening; throws std::runtime_error with a clear text when the
  /// certificate cannot be used or the port cannot be bound.
  void run();
  /// Stops listening, ends every session and waits for their threads.
  void stop();

  /// The user's last session ended: its server goes.
  void onSessionLogoff(uid_t uid);

  ServerManager& serverManager() { return m_serverManager; }
  const capturo::RequestPolicy& policy() const { return m_policy; }
  size_t maxMessageSize() const { return m_settings.maxMessageSize; }
  const ServiceSettings& settings() const { return m_settings; }

private:
  HTTPServer(ServiceSettings settings, bool consoleMode, uid_t serviceUid);

  ServiceSettings m_settings;
  bool m_https = true;
  capturo::RequestPolicy m_policy;
  ServerManager m_serverManager;
  Poco::ThreadPool m_threadPool;
  std::unique_ptr<Poco::Net::HTTPServer> m_server;
  bool m_sslInitialised = false;
};

} // namespace Inkora::skrib_capturo::service
