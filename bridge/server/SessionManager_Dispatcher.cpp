/*
 * Reads the channel's message queue on one thread and runs each message as a task in a Poco thread
 * pool. The pool is created with 2 to 16 threads, and 10 more are added whenever none is
 * available. Each task calls the callback with its message. When the reader ends, it cancels and
 * joins every task and, only if the channel failed, calls onClosed once.
 */
#include "SessionManager_Dispatcher.hpp"

#include "ChannelErrors.hpp"
#include "Logging.hpp"

#include <Inkora/setThreadName.hpp>

#include <algorithm>
#include <chrono>

namespace Inkora::skrib_capturo::server {

namespace {
constexpr int PoolMinimum = 2;
constexpr int PoolMaximum = 16;
constexpr int PoolIdleSeconds = 60;
constexpr int PoolGrowth = 10;
constexpr auto ReaderPoll = std::chrono::milliseconds(500);

// Messages carry keys and decrypted pen data that the page sends back: the
// log names a message by its prefix and size only.
std::string describe(const std::string& message) {
  const auto semicolon = message.find(';');
  // Example: "abc;payload" logs as "abc; (11 bytes)". Without a semicolon the first 24 characters
  // are used, and a semicolon past index 39 cuts the prefix at 40 characters.
  const std::string prefix = message.substr(0, semicolon == std::string::npos ? 24 : std::min<size_t>(semicolon + 1, 40));
  return prefix + " (" + std::to_string(message.size()) + " bytes)";
}
} // namespace

SessionManager_Dispatcher::Worker::Worker(SessionManager_Dispatcher& dispatcher, uint64_t number, std::string message)
    : Poco::Task(std::to_string(number)), m_dispatcher(dispatcher), m_message(std::move(message)) {}

void SessionManager_Dispatcher::Worker::runTask() {
  Inkora::setThreadName("SessionManager_Dispatcher::Worker");
  try {
    INKORA_LOG_AT(capturo::LogLevel_TraceEnter, describe(m_message));
    // An empty callback is turned into an exception, so it is logged like any other failure.
    if (!m_dispatcher.m_callback)
      throw std::bad_function_call();
    m_dispatcher.m_callback(m_message);
  } catch (...) {
    // A failed send (closed channel) ends this task only.
    capturo::logException();
  }
}

SessionManager_Dispatcher::SessionManager_Dispatcher(Callback callback, capturo::MessageQueue& queue,
                                                     std::function<void()> onClosed)
    : m_callback(std::move(callback)), m_onClosed(std::move(onClosed)),
      m_pool(PoolMinimum, PoolMaximum, PoolIdleSeconds), m_tasks(m_pool) {
  m_readerThread = std::thread([this, &queue] { readerThread(queue); });
}

SessionManager_Dispatcher::~SessionManager_Dispatcher() {
  if (m_readerThread.joinable()) {
    // The reader waits at most 500 ms per poll and checks the flag each time, so join returns
    // about one poll after the flag is set.
    m_exitFlag = true;
    m_readerThread.join();
  }
}

void SessionManager_Dispatcher::readerThread(capturo::MessageQueue& queue) {
  Inkora::setThreadName("SessionManager_Dispatcher::readerThread");
  bool closed = false;
  try {
    while (!m_exitFlag) {
      std::string message;
      // A timeout goes back to the loop test, so the exit flag is seen even when no message comes.
      if (queue.wait_until_pop(message, std::chrono::steady_clock::now() + ReaderPoll) == std::cv_status::timeout)
        continue;
      if (m_exitFlag) {
        LOG_DEBUG("exitFlag");
        break;
      }
      INKORA_LOG_AT(capturo::LogLevel_TraceEnter, "message=" << describe(message));
      if (m_pool.available() == 0)
        m_pool.addCapacity(PoolGrowth);
      // The counter only names the task.
      ++m_taskCount;
      m_tasks.start(new Worker(*this, m_taskCount, std::move(message)));
    }
  } catch (const capturo::InvalidStateError& e) {
    LOG_ERROR("IOResource disconnected unexpectedly. Check whether the arbitrator/proxy is still running. Exception: "
              << e.what());
    closed = true;
  } catch (...) {
    capturo::logException();
    closed = true;
  }
  try {
    m_tasks.cancelAll();
    m_tasks.joinAll();
  } catch (...) {
    capturo::logException();
  }
  if (closed && m_onClosed) {
    try {
      m_onClosed();
    } catch (...) {
      capturo::logException();
    }
  }
}

} // namespace Inkora::skrib_capturo::server
