#pragma once

#include "ChildProcess.hpp"
#include "User.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Inkora::skrib_capturo::service {

/// What to start and as whom.
struct LaunchRequest {
  std::string program;              ///< absolute path
  std::vector<std::string> arguments; ///< without the program name
  std::optional<User> switchTo;     ///< the user to become; none: stay as the service
  std::vector<std::string> environment; ///< "NAME=value", the whole environment
  std::string workingDirectory;     ///< empty: keep the service's
  bool keepOutput = false;          ///< keep standard output and error (else /dev/null)
};

/// Starts processes from one long-lived thread. Children get a death signal
/// bound to the thread that forked them, so forking from short-lived
/// connection threads would kill them early; this thread lives until the
/// process ends, so the children end together with the service.
class ProcessLauncher {
public:
  static ProcessLauncher& instance();

  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;
  ~ProcessLauncher();

  /// Starts the program; returns an invalid ChildProcess and sets `error`
  /// (an errno value) when it cannot be started or its exec fails.
  ChildProcess launch(const LaunchRequest& request, int& error);

private:
  ProcessLauncher();
  void thread();
  static ChildProcess spawn(const LaunchRequest& request, int& error);

  struct Job {
    const LaunchRequest* request;
    ChildProcess result;
    int error = 0;
    bool done = false;
  };

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Job*> m_jobs;
  bool m_stop = false;
  std::thread m_thread;
};

} // namespace Inkora::skrib_capturo::service
