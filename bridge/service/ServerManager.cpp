/*
 * Keeps one shared Server per local uid in a mutex-guarded list and gives each WebSocket session a
 * RequestHandlerScope that ties the session to its user's Server. A session first resolves its uid
 * with connectionOwner, then registerRequestHandler finds or creates that uid's Server and adds
 * the connection. When the scope is destroyed, it removes the connection again. Servers leave the
 * list on logoff through deleteServerForSession, or when the manager is destroyed. Once closeAll
 * has set m_stopping, every lookup throws. Connections are closed and Servers released only after
 * the mutex is dropped.
 */
#include "ServerManager.hpp"

#include "Logging.hpp"
#include "SocketOwner.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/SocketAddress.h>

#include <stdexcept>

namespace Inkora::skrib_capturo::service {

// Runs when the session ends. Exceptions from the removal are logged and swallowed, since a
// throwing destructor would terminate the program.
ServerManager::RequestHandlerScope::~RequestHandlerScope() {
  try {
    m_server->removeServerConnection(m_connectionId);
  } catch (...) {
    capturo::logException();
  }
}

// Tags the message with this session's connection id on its way to the Server.
void ServerManager::RequestHandlerScope::sendToServer(const std::string& message) {
  m_server->serverConnection_sendToServer(m_connectionId, message);
}

ServerManager::ServerManager(ServerLaunchSettings settings, uid_t serviceUid)
    : m_settings(std::move(settings)), m_serviceUid(serviceUid) {}

ServerManager::~ServerManager() {
  std::vector<std::shared_ptr<Server>> servers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    servers.swap(m_servers);
  }
  servers.clear(); // outside the lock: a Server's end waits for its thread
}

uid_t ServerManager::connectionOwner(const Poco::Net::HTTPServerRequest& request) const {
  const Poco::Net::SocketAddress client = request.clientAddress();
  const Poco::Net::SocketAddress server = request.serverAddress();
  const auto owner =
      SocketOwner::ownerOfClient(client.host().toString(), client.port(), server.host().toString(), server.port());
  if (!owner)
    throw std::runtime_error("unable to get the browser process id from connection");
  if (m_settings.consoleMode && *owner != m_serviceUid) {
    LOG_ERROR("connection of uid " << *owner << " refused: this console service serves uid " << m_serviceUid
                                   << " only");
    throw std::runtime_error("connection of another user refused");
  }
  return *owner;
}

std::unique_ptr<ServerManager::RequestHandlerScope> ServerManager::registerRequestHandler(
    uid_t uid, std::shared_ptr<Poco::Net::WebSocket> webSocket, std::shared_ptr<capturo::Outbox> outbox) {
  LOG_DEBUG("getting server for session...");
  // Throws while the service is stopping; the exception reaches the caller and no connection is
  // added.
  std::shared_ptr<Server> server = getServerForSession(uid);
  LOG_DEBUG("got server");
  // The scope holds its own reference to the Server, so the Server stays alive for this session
  // even if it is later removed from the list or replaced.
  const uint64_t id = server->addServerConnection(std::move(webSocket), std::move(outbox));
  return std::make_unique<RequestHandlerScope>(std::move(server), id);
}

std::shared_ptr<Server> ServerManager::getServerForSession(uid_t uid) {
  // Declared before the lock so that a replaced failed Server is destroyed only after the mutex is
  // released.
  std::shared_ptr<Server> replaced;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopping)
    throw std::runtime_error("the service is stopping");
  for (auto& server : m_servers) {
    if (server->uid() == uid) {
      if (!server->failed()) {
        LOG_DEBUG("found");
        return server;
      }
      // A failed Server is swapped for a fresh one in the same slot; sessions still holding the
      // old one keep it alive until they end.
      replaced = std::move(server); // a failed one gets a fresh attempt
      server = std::make_shared<Server>(User::fromUid(uid), m_settings);
      LOG_DEBUG("creating new");
      return server;
    }
  }
  LOG_DEBUG("creating new");
  m_servers.push_back(std::make_shared<Server>(User::fromUid(uid), m_settings));
  return m_servers.back();
}

// Only the first Server with this uid is removed. Its connections are closed after the lock is
// released, and it is freed once the open sessions' scopes let go.
void ServerManager::deleteServerForSession(uid_t uid) {
  std::shared_ptr<Server> removed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_servers.begin(); it != m_servers.end(); ++it) {
      if ((*it)->uid() == uid) {
        LOG_DEBUG("found");
        removed = std::move(*it);
        m_servers.erase(it);
        break;
      }
    }
  }
  if (removed) {
    LOG_INFO("user " << uid << " logged off, removing its server");
    removed->closeAllConnections();
  }
}

// Copies the list instead of swapping it out, so the Servers stay registered until the destructor;
// from here on, m_stopping refuses new sessions.
void ServerManager::closeAll() {
  std::vector<std::shared_ptr<Server>> servers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    servers = m_servers;
  }
  for (auto& server : servers)
    server->closeAllConnections();
}

} // namespace Inkora::skrib_capturo::service
