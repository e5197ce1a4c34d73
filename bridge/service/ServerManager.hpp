#pragma once

#include "Server.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Poco::Net {
class HTTPServerRequest;
class WebSocket;
}

namespace Inkora::skrib_capturo::service {

/// One Server per local user (uid), created by the user's first WebSocket.
class ServerManager {
public:
  /// One WebSocket session's hold on its Server; exists exactly as long as
  /// the session.
  class RequestHandlerScope {
  public:
    RequestHandlerScope(std::shared_ptr<Server> server, uint64_t connectionId)
        : m_server(std::move(server)), m_connectionId(connectionId) {}
    RequestHandlerScope(const RequestHandlerScope&) = delete;
    RequestHandlerScope& operator=(const RequestHandlerScope&) = delete;
    ~RequestHandlerScope();

    void sendToServer(const std::string& message);
    uint64_t connectionId() const { return m_connectionId; }

  private:
    std::shared_ptr<Server> m_server;
    uint64_t m_connectionId;
  };

  /// `consoleMode`: serve only connections of `serviceUid`, start servers
  /// as the service itself.
  ServerManager(ServerLaunchSettings settings, uid_t serviceUid);
  ServerManager(const ServerManager&) = delete;
  ServerManager& operator=(const ServerManager&) = delete;
  ~ServerManager();

  /// The user whose browser owns the client end of the request's
  /// connection. Throws std::runtime_error when there is none or, in
  /// console mode, when it is another user than the service's.
  uid_t connectionOwner(const Poco::Net::HTTPServerRequest& request) const;

  /// Attaches the WebSocket to its user's Server (created when needed).
  std::unique_ptr<RequestHandlerScope> registerRequestHandler(uid_t uid, std::shared_ptr<Poco::Net::WebSocket> webSocket,
                                                              std::shared_ptr<capturo::Outbox> outbox);

  std::shared_ptr<Server> getServerForSession(uid_t uid);

  /// The user has logged off: the Server is removed and its WebSockets
  /// closed, so its process ends once the last of them is gone.
  void deleteServerForSession(uid_t uid);

  /// Closes every WebSocket of every Server and refuses new ones (service
  /// stop).
  void closeAll();

private:
  ServerLaunchSettings m_settings;
  uid_t m_serviceUid;
  std::mutex m_mutex;
  std::vector<std::shared_ptr<Server>> m_servers;
  bool m_stopping = false;
};

} // namespace Inkora::skrib_capturo::service
