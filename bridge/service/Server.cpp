/*
 * Runs one user's server process behind a channel and routes messages between it and that user's
 * WebSocket connections. The first addServerConnection starts a reader thread, once only. That
 * thread launches the process, waits on the channel's queue in 300 ms slices, restarts the process
 * when it has died, and hands each message to the connection named in its header. Pages send
 * through serverConnection_sendToServer, which buffers while no process runs; the buffer is
 * flushed into the next channel. m_ioMutex guards the channel, the process and the buffer, and
 * m_mutex guards the connection list.
 */
#include "Server.hpp"

#include "ChannelErrors.hpp"
#include "IOMessageHeader.hpp"
#include "IOResource.hpp"
#include "Logging.hpp"
#include "ProcessLauncher.hpp"
#include "WaitProcessEvent.hpp"

#include <Inkora/setThreadName.hpp>

#include <Poco/Exception.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// The service's own environment, copied whole for console-mode servers.
extern char** environ;

namespace Inkora::skrib_capturo::service {

using namespace std::chrono_literals;

namespace {

// Log lines carry the start of a message only.
std::string excerpt(const std::string& message) {
  // A 1000-byte message is logged as its first 200 bytes followed by "... (1000 bytes)".
  constexpr size_t Shown = 200;
  return message.size() <= Shown ? message : message.substr(0, Shown) + "... (" + std::to_string(message.size()) + " bytes)";
}

} // namespace

Server::Server(User user, ServerLaunchSettings settings) : m_user(std::move(user)), m_settings(std::move(settings)) {}

Server::~Server() {
  TRACE_FUNCTION();
  // The flag is set before the join because the reader thread tests it after every wait. Once
  // joined, the reader thread holds no copy of the channel. Channel and process are then taken out
  // under the lock but destroyed after it is released.
  m_quitFlag = true;
  if (m_ioReaderThread.joinable())
    m_ioReaderThread.join();
  std::shared_ptr<capturo::IOResource> io;
  ChildProcess process;
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    io = std::move(m_io);
    process = std::move(m_process);
  }
  io.reset(); // marks both regions closed: the server process ends by itself
  process.release();
}

std::string Server::channelName() {
  // m_io is replaced at each restart, so it is read under m_ioMutex.
  std::lock_guard<std::mutex> lock(m_ioMutex);
  return m_io ? m_io->getName() : std::string();
}

void Server::startThread() {
  // call_once keeps concurrent first connections from starting two threads. Once the thread has
  // ended after a failure, it is never started again for this Server, which is why a failed Server
  // must be replaced rather than reused.
  std::call_once(m_threadStarted, [this] {
    LOG_DEBUG("_ioReaderThread not joinable, starting");
    m_ioReaderThread = std::thread([this] { ioReaderThread(); });
  });
}

uint64_t Server::addServerConnection(std::shared_ptr<Poco::Net::WebSocket> webSocket,
                                     std::shared_ptr<capturo::Outbox> outbox) {
  startThread();
  std::lock_guard<std::mutex> lock(m_mutex);
  // Ids come from a process-wide counter starting at 1, so they are unique across all Servers. A
  // connection added after closeAllConnections is closed at once, but it still gets an id and
  // stays listed until removed.
  const uint64_t id = ServerConnection::nextConnectionId();
  m_connections.push_back(std::make_unique<ServerConnection>(id, std::move(webSocket), std::move(outbox)));
  if (m_closed)
    m_connections.back()->closeWebSocket();
  return id;
}

void Server::removeServerConnection(uint64_t connectionId) {
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
      if ((*it)->connectionId() == connectionId) {
        m_connections.erase(it);
        removed = true;
        LOG_DEBUG("removed");
        break;
      }
    }
  }
  // m_mutex is released before m_ioMutex is taken. The expiry notice is sent only while a process
  // runs and is not buffered; removing an unknown id sends nothing.
  if (!removed)
    return;
  // The page is gone: its session and the objects it opened (an exclusively
  // opened tablet) are released now instead of after the idle time-out.
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (m_io && m_process.running())
    sendLocked(connectionId, "", true);
}

// Callers hold m_ioMutex and have checked that m_io is set. A send that throws is logged, and its
// message is lost.
void Server::sendLocked(uint64_t connectionId, const std::string& message, bool expired) {
  try {
    m_io->send(message, connectionId, expired);
  } catch (const std::exception& e) {
    LOG_ERROR("cannot send to the server: " << e.what());
  }
}

void Server::serverConnection_sendToServer(uint64_t connectionId, const std::string& message) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (m_io && m_process.running()) {
    sendLocked(connectionId, message, false);
    return;
  }
  // The check is written as a subtraction, which cannot wrap because m_pendingBytes never exceeds
  // MaxPendingBytes. With 63 MiB pending, a 2 MiB message is dropped and a 1 MiB one kept. This
  // path also covers the time before the first start, when m_io is still empty.
  if (message.size() > MaxPendingBytes - m_pendingBytes) {
    LOG_ERROR("server process not running, message of connection " << connectionId << " dropped");
    return;
  }
  LOG_DEBUG("server process not running, message kept for the next one");
  m_pendingBytes += message.size();
  m_pending.emplace_back(connectionId, message);
}

void Server::serverConnection_close(uint64_t connectionId) {
  // Only the socket is shut down. The entry stays in m_connections until removeServerConnection
  // erases it, and an unknown id does nothing.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& connection : m_connections) {
    if (connection->connectionId() == connectionId) {
      connection->closeWebSocket();
      return;
    }
  }
}

void Server::serverConnection_sendToWebSocket(uint64_t connectionId, const std::string& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& connection : m_connections) {
    if (connection->connectionId() == connectionId) {
      LOG_DEBUG("connectionId found, sending to websocket");
      // A refused post, from a missing outbox or one that does not take the message, closes the
      // page. An id not found, such as a page already removed, is logged and the message dropped.
      if (!connection->sendToWebSocket(message)) {
        LOG_ERROR("connection " << connectionId << " does not take its messages, closing");
        connection->closeWebSocket();
      }
      return;
    }
  }
  LOG_DEBUG("no connection " << connectionId << " for this server, message dropped");
}

void Server::closeAllConnections() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // m_closed is set under the same lock that addServerConnection tests it under. A connection
  // added concurrently is therefore either closed in this loop or closed on arrival.
  m_closed = true;
  for (auto& connection : m_connections)
    connection->closeWebSocket();
}

std::vector<std::string> Server::serverEnvironment() const {
  std::vector<std::string> environment;
  // In console mode the server inherits the service's entire environment; otherwise it gets a
  // minimal one built from the user's account.
  if (m_settings.consoleMode) {
    for (char** entry = environ; entry && *entry; ++entry)
      environment.emplace_back(*entry);
    return environment;
  }
  environment.push_back("HOME=" + m_user.home);
  environment.push_back("USER=" + m_user.name);
  environment.push_back("LOGNAME=" + m_user.name);
  environment.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  const std::string runtimeDirectory = m_settings.runtimeRoot + "/" + std::to_string(m_user.uid);
  struct stat info {};
  // With runtimeRoot "/run/user" and uid 1000 this checks "/run/user/1000". It is passed on only
  // when it exists, is a directory and belongs to the user.
  if (::stat(runtimeDirectory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == m_user.uid)
    environment.push_back("XDG_RUNTIME_DIR=" + runtimeDirectory);
  // The bridge's settings file chosen for the service applies to its servers.
  if (const char* config = std::getenv("INKORA_CAPTURO_CONFIG"); config && *config)
    environment.push_back(std::string("INKORA_CAPTURO_CONFIG=") + config);
  return environment;
}

bool Server::startServerProcess() {
  TRACE_FUNCTION();
  LOG_DEBUG("creating _io");
  // In console mode no peer user is given to the channel or to the wait event.
  const std::optional<uid_t> peerUser =
      m_settings.consoleMode ? std::nullopt : std::optional<uid_t>(m_user.uid);
  auto io = std::make_shared<capturo::IOResource>();
  if (!io->create("", peerUser)) {
    LOG_ERROR("cannot create the channel for user " << m_user.uid);
    return false;
  }
  // The channel exists before the launch because its name is the server's "--port" argument. The
  // wait event is set up on the same name before the launch and waited on afterwards with the
  // child's pidfd.
  const std::string baseName = io->getName();
  capturo::WaitProcessEvent event(baseName, peerUser);

  LaunchRequest request;
  request.program = m_settings.serverPath;
  request.arguments = {"--port", baseName};
  if (!m_settings.consoleMode) {
    request.switchTo = m_user;
    request.workingDirectory = m_user.home;
  }
  request.environment = serverEnvironment();
  request.keepOutput = m_settings.consoleMode;
  LOG_DEBUG("User.sessionId=" << m_user.uid << " port=" << baseName);
  const std::string commandLine = request.program + " --port " + baseName;
  int error = 0;
  // On failure, error holds an errno value shown through strerror. m_io and m_process are left as
  // they were.
  ChildProcess process = ProcessLauncher::instance().launch(request, error);
  if (!process.valid()) {
    LOG_ERROR("createProcess('" << commandLine << "') failed GLE=" << error << " (" << std::strerror(error) << ")");
    return false;
  }
  LOG_INFO("Server '" << commandLine << "' started, pid " << process.pid() << ", uid " << m_user.uid);
  event.wait(process.pidfd());

  std::shared_ptr<capturo::IOResource> oldIo;
  ChildProcess oldProcess;
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    // The new channel and process are swapped in together under one lock. The old ones are
    // destroyed when the function returns, after the lock has been released.
    oldIo = std::exchange(m_io, io);
    oldProcess = std::exchange(m_process, std::move(process));
    // Page messages that arrived while no server ran go to the new one.
    for (auto& [id, message] : m_pending)
      sendLocked(id, message, false);
    m_pending.clear();
    m_pendingBytes = 0;
  }
  return true;
}

void Server::ioReaderThread() {
  try {
    Inkora::setThreadName("ioReaderThread");
    TRACE_FUNCTION();
    bool started = startServerProcess();
    for (;;) {
      // m_pending is emptied because no process will take those messages. closeAllConnections also
      // marks the Server closed for later connections.
      if (!started) {
        // No process can be started for this user: its pages are closed and
        // the next connection makes a new attempt with a new Server.
        m_failed = true;
        LOG_ERROR("server for user " << m_user.uid << " cannot be started, closing its connections");
        {
          std::lock_guard<std::mutex> lock(m_ioMutex);
          m_pending.clear();
          m_pendingBytes = 0;
        }
        closeAllConnections();
        return;
      }
      // Waiting on a copy leaves m_ioMutex free for senders during the wait.
      std::shared_ptr<capturo::IOResource> io;
      {
        std::lock_guard<std::mutex> lock(m_ioMutex);
        io = m_io;
      }
      std::string message;
      std::cv_status status = std::cv_status::timeout;
      try {
        status = io->getQueue().wait_until_pop(message, std::chrono::steady_clock::now() + 300ms);
      } catch (const capturo::InvalidStateError& e) {
        // The channel is broken (the server wrote nonsense into it): that
        // process is of no further use.
        LOG_ERROR("channel failed: " << e.what() << ", ending the server process");
        // status stays timeout after this, so the same pass goes on to the liveness check below.
        std::lock_guard<std::mutex> lock(m_ioMutex);
        m_process.release(0ms);
      }
      // Checked after every wait, so a quit request is seen within one wait slice.
      if (m_quitFlag) {
        LOG_DEBUG("quitFlag set");
        return;
      }
      // Liveness is checked only on a timeout. A failed restart leads to the failure branch at the
      // top of the loop.
      if (status == std::cv_status::timeout) {
        bool dead = false;
        {
          std::lock_guard<std::mutex> lock(m_ioMutex);
          dead = !m_process.running();
        }
        if (dead) {
          LOG_DEBUG("server process died, restarting");
          started = startServerProcess();
        }
        continue;
      }
      LOG_DEBUG("received message=" << excerpt(message));
      try {
        capturo::IOMessageHeader header;
        // payload is the offset where the page's message begins after the header. An expired
        // header closes that page's WebSocket instead of forwarding anything.
        const size_t payload = header.parse(message);
        if (header.expired) {
          LOG_DEBUG("session expired, closing");
          serverConnection_close(header.id);
        } else {
          serverConnection_sendToWebSocket(header.id, message.substr(payload));
        }
      } catch (const capturo::IOMessageError& e) {
        // A malformed message is logged and dropped, and the loop goes on.
        LOG_ERROR("IOMessageError: " << excerpt(e.what()));
      }
    }
  } catch (...) {
    // Any other exception ends the thread. The Server is marked failed and its pages closed, as
    // when the start fails.
    capturo::logException();
    m_failed = true;
    closeAllConnections();
  }
}

} // namespace Inkora::skrib_capturo::service
