#pragma once

#include "Consumer.hpp"

#include <Poco/Task.h>
#include <Poco/TaskManager.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace Inkora::skrib_capturo::server {

/// Reads the channel's queue on one thread and runs every message as a task
/// on a growable pool, so that a call blocked on the page (an encryption
/// call-back) never holds up the message that answers it.
class SessionManager_Dispatcher {
public:
  using Callback = std::function<void(const std::string&)>;

  /// `onClosed` runs on the reader thread once the channel has ended.
  SessionManager_Dispatcher(Callback callback, capturo::MessageQueue& queue, std::function<void()> onClosed = {});
  SessionManager_Dispatcher(const SessionManager_Dispatcher&) = delete;
  SessionManager_Dispatcher& operator=(const SessionManager_Dispatcher&) = delete;
  ~SessionManager_Dispatcher();

  int poolCapacity() { return m_pool.capacity(); }

private:
  class Worker : public Poco::Task {
  public:
    Worker(SessionManager_Dispatcher& dispatcher, uint64_t number, std::string message);
    void runTask() override;

  private:
    SessionManager_Dispatcher& m_dispatcher;
    std::string m_message;
  };

  void readerThread(capturo::MessageQueue& queue);

  Callback m_callback;
  std::function<void()> m_onClosed;
  std::atomic<bool> m_exitFlag{false};
  Poco::ThreadPool m_pool;
  Poco::TaskManager m_tasks;
  uint64_t m_taskCount = 0;
  std::thread m_readerThread;
};

} // namespace Inkora::skrib_capturo::server
