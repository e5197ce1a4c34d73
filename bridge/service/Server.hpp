#pragma once

#include "ChildProcess.hpp"
#include "ServerConnection.hpp"
#include "User.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Inkora::capturo {
class IOResource;
class Outbox;
}

namespace Inkora::skrib_capturo::service {

/// How servers are started.
struct ServerLaunchSettings {
  std::string serverPath;  ///< absolute path of inkoraSkrib_Server
  std::string runtimeRoot; ///< parent of the users' runtime directories
  bool consoleMode = false; ///< start as the service itself, with its environment
};

/// The server process of one user with its channel, its reader thread and
/// the WebSockets attached to it. The channel is replaced at every
/// (re)start of the process; ids received from the process are looked up
/// only among this server's own connections.
class Server {
public:
  /// Messages from pages kept while no server process runs.
  static constexpr size_t MaxPendingBytes = 64u << 20;

  Server(User user, ServerLaunchSettings settings);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  uid_t uid() const { return m_user.uid; }

  /// Starts the reader thread (and through it the process) when needed and
  /// attaches the WebSocket; returns its new connection id.
  uint64_t addServerConnection(std::shared_ptr<Poco::Net::WebSocket> webSocket,
                               std::shared_ptr<capturo::Outbox> outbox);

  /// Detaches the connection and tells the server process that the page's
  /// session is over ("expired" + id + ";"). Unknown ids are ignored.
  void removeServerConnection(uint64_t connectionId);

  /// Sends id + ";" + message to the server process. While no process runs
  /// (dead, not yet restarted) the message waits for the next one.
  void serverConnection_sendToServer(uint64_t connectionId, const std::string& message);

  void serverConnection_close(uint64_t connectionId);
  void serverConnection_sendToWebSocket(uint64_t connectionId, const std::string& message);

  /// Closes every attached WebSocket, and every one attached later.
  void closeAllConnections();

  /// True once starting the server process has failed for good; such a
  /// server is replaced at the next connection.
  bool failed() const { return m_failed.load(); }

  /// Base name of the current channel (empty when none).
  std::string channelName();

private:
  void startThread();
  void ioReaderThread();
  bool startServerProcess();
  std::vector<std::string> serverEnvironment() const;
  void sendLocked(uint64_t connectionId, const std::string& message, bool expired);

  User m_user;
  ServerLaunchSettings m_settings;

  // The channel and the process, replaced together under m_ioMutex; a
  // sender holds the lock for the time of one send.
  std::mutex m_ioMutex;
  std::shared_ptr<capturo::IOResource> m_io;
  ChildProcess m_process;
  std::deque<std::pair<uint64_t, std::string>> m_pending;
  size_t m_pendingBytes = 0;

  std::once_flag m_threadStarted;
  std::thread m_ioReaderThread;
  std::atomic<bool> m_quitFlag{false};
  std::atomic<bool> m_failed{false};

  std::mutex m_mutex; // guards m_connections and m_closed
  std::vector<std::unique_ptr<ServerConnection>> m_connections;
  bool m_closed = false; // closeAllConnections ran: later connections are closed at once
};

} // namespace Inkora::skrib_capturo::service
