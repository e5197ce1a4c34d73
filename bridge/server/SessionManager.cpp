/*
 * Owns the channel and every page session. A dispatcher reads channel messages and hands each one
 * to dispatch on a worker, which finds or makes the session for the header's id and sends its
 * reply back. A timeout thread wakes every second to drop sessions that expired or went silent,
 * announcing each removal on the channel. exit stops things in a fixed order: timeout thread,
 * dispatcher, sessions, then the channel.
 */
#include "SessionManager.hpp"

#include "ChannelErrors.hpp"
#include "IOMessageHeader.hpp"
#include "Logging.hpp"

#include <Inkora/setThreadName.hpp>

#include <vector>

namespace Inkora::skrib_capturo::server {


SessionManager::SessionManager(std::unique_ptr<capturo::IOResource> io, std::chrono::seconds timeout,
                               std::function<void()> onChannelClosed)
    : m_timeout(timeout), m_io(std::move(io)) {
  if (!m_io)
    throw capturo::InvalidStateError("IOResource::getQueue: invalid IOResource object");
  capturo::MessageQueue& queue = m_io->getQueue(); // throws for a channel without both halves
  // The dispatcher is made last: once it exists, messages arrive and call dispatch, which needs
  // the map, the timeout thread and the channel already in place.
  m_timeoutThread = std::thread([this] { timeoutThread(); });
  m_dispatcher = std::make_unique<SessionManager_Dispatcher>(
      [this](const std::string& message) { dispatch(message); }, queue, std::move(onChannelClosed));
}

SessionManager::~SessionManager() { exit(); }

void SessionManager::exit() {
  {
    std::lock_guard<std::mutex> lock(m_timeoutMutex);
    // exit runs from the destructor but can also run earlier; the flag makes any second call
    // return at once.
    if (m_exited)
      return;
    m_exited = true;
    LOG_DEBUG("SessionManager exit");
    m_exitFlag = true;
  }
  // The notification comes after the mutex is released; the wait predicate rechecks m_exitFlag, so
  // the thread ends whether it is waiting or in the middle of a pass.
  m_timeoutCondition.notify_all();
  if (m_timeoutThread.joinable())
    m_timeoutThread.join();
  // No new work first, then the sessions (and every SDK object they own),
  // then the channel their senders use.
  m_dispatcher.reset();
  {
    // Sessions leave the map under the lock but are destroyed at the end of this block, outside
    // it, so their teardown never holds m_sessionsMutex.
    std::unordered_map<uint64_t, std::shared_ptr<Session>> sessions;
    {
      std::lock_guard<std::mutex> lock(m_sessionsMutex);
      sessions.swap(m_sessions);
    }
  }
  m_io.reset();
}

void SessionManager::send(const std::string& message, uint64_t id, bool expired) {
  try {
    m_io->send(message, id, expired);
  } catch (const capturo::SendQueueFullError& e) {
    // The page takes its messages slower than its calls and events make
    // them: it is closed like a page that went away (the timeout thread
    // removes the session and tells the service), and this message dropped.
    std::shared_ptr<Session> session;
    {
      std::lock_guard<std::mutex> lock(m_sessionsMutex);
      const auto found = m_sessions.find(id);
      if (found != m_sessions.end())
        session = found->second;
    }
    if (session && !session->isExpired()) {
      LOG_ERROR(e.what() << "; closing that page");
      session->expire();
    }
  }
}

std::shared_ptr<Session> SessionManager::getSession(uint64_t id) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  // operator[] inserts an empty pointer for a new id, which is then filled, so a connection's
  // first message creates its session.
  auto& session = m_sessions[id];
  if (!session) {
    LOG_DEBUG("add Session");
    session = std::make_shared<Session>(
        id, [this](const std::string& message, uint64_t to) { send(message, to, false); });
  }
  return session;
}

size_t SessionManager::sessionCount() {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  return m_sessions.size();
}

void SessionManager::dispatch(const std::string& message) {
  capturo::IOMessageHeader header;
  try {
    const size_t offset = header.parse(message);
    // An expiry notice for an unknown id is logged and dropped; it never creates a session.
    if (header.expired) {
      std::shared_ptr<Session> session;
      {
        std::lock_guard<std::mutex> lock(m_sessionsMutex);
        const auto found = m_sessions.find(header.id);
        if (found != m_sessions.end())
          session = found->second;
      }
      if (!session) {
        LOG_ERROR("session not found");
        return;
      }
      LOG_DEBUG("Arbitrator notification of websocket closed, expiring session");
      session->expire(); // the timeout thread removes it on its next pass
      return;
    }
    const std::shared_ptr<Session> session = getSession(header.id);
    const auto [reply, returnCall] = session->processCall(message.substr(offset));
    if (returnCall)
      send(reply, header.id, false);
    else
      LOG_DEBUG("returnCall is false");
  } catch (const capturo::InvalidStateError& e) {
    LOG_ERROR("IOResource disconnected unexpectedly. Check whether the service is still running. Exception:"
              << e.what());
    // A lost channel is rethrown to the worker, which logs it and ends that task.
    throw;
  } catch (const capturo::IOMessageError& e) {
    LOG_ERROR("IOMessageError - Session Id " << e.id() << ". Exception: " << e.what());
    send(e.what(), e.id(), false);
  }
}

void SessionManager::timeoutThread() {
  Inkora::setThreadName("SessionManager::timeoutThread");
  try {
    std::unique_lock<std::mutex> lock(m_timeoutMutex);
    auto wake = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      // wait_until with a predicate returns at the deadline or once m_exitFlag is set, and ignores
      // spurious wakeups.
      m_timeoutCondition.wait_until(lock, wake, [this] { return m_exitFlag; });
      if (m_exitFlag)
        break;
      wake = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      // The lock is released for the pass, so exit can take m_timeoutMutex and set the flag while
      // sessions are scanned.
      lock.unlock();

      std::vector<std::shared_ptr<Session>> removed;
      {
        const int64_t now = Session::steadyNow();
        const int64_t timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(m_timeout).count();
        std::lock_guard<std::mutex> sessionsLock(m_sessionsMutex);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
          // An expired session goes at once (its lastUpdate of 0 alone would
          // keep it while the steady clock is younger than the limit).
          const int64_t lastUpdate = it->second->lastUpdate();
          // Example: with the default timeout of 600 s, a session last active at 5e9 ns is removed
          // once now passes 605e9 ns.
          if (it->second->isExpired() || lastUpdate + timeout < now) {
            LOG_DEBUG("Removing session! lastUpdate=" << lastUpdate << " timeout=" << m_timeout.count()
                                                      << " now=" << now);
            removed.push_back(std::move(it->second));
            it = m_sessions.erase(it);
          } else {
            ++it;
          }
        }
      }
      // send locks m_sessionsMutex itself when the queue is full, so the notices must run after
      // that lock is released, as here.
      for (const auto& session : removed) {
        try {
          send("", session->id(), true);
        } catch (...) {
          capturo::logException();
        }
        session->promises().close();
      }
      removed.clear();
      lock.lock();
    }
  } catch (...) {
    capturo::logException();
  }
}

} // namespace Inkora::skrib_capturo::server
