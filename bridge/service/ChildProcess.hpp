#pragma once

#include <Inkora/Linux/unique_fd.hpp>

#include <chrono>
#include <sys/types.h>

namespace Inkora::skrib_capturo::service {

/// Owns a started child process through a pidfd: tells whether it still
/// runs, and on destruction ends it (when still running after a grace
/// period) and reaps it, so no zombie and no reused pid is ever touched.
class ChildProcess {
public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, unique_fd pidfd) : m_pid(pid), m_pidfd(std::move(pidfd)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  bool valid() const { return m_pidfd.is_valid(); }
  pid_t pid() const { return m_pid; }
  int pidfd() const { return m_pidfd.get(); }

  /// True while the process has not ended (never waits).
  bool running() const;

  /// Waits up to `timeout` for the process to end; true when it has.
  bool waitExit(std::chrono::milliseconds timeout) const;

  /// Waits up to `grace` for the process to end by itself, then kills it,
  /// reaps it and releases the pidfd.
  void release(std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) noexcept;

private:
  pid_t m_pid = -1;
  unique_fd m_pidfd;
};

} // namespace Inkora::skrib_capturo::service
