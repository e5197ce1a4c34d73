/*
 * Tracks a child through its pid and pidfd: a pidfd that polls readable means the child has ended.
 * release waits up to the grace period, sends SIGKILL through the pidfd if the child is still
 * running, reaps it with waitpid and closes the descriptor. Moves hand over pid and pidfd and
 * reset the source's pid to -1.
 */
#include "ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Inkora::skrib_capturo::service {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid), m_pidfd(std::move(other.m_pidfd)) {
  other.m_pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The current child is released first, which can block for the grace period plus up to five
    // more seconds.
    release();
    m_pid = other.m_pid;
    m_pidfd = std::move(other.m_pidfd);
    other.m_pid = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

bool ChildProcess::waitExit(std::chrono::milliseconds timeout) const {
  if (!m_pidfd)
    return true;
  pollfd pfd{m_pidfd.get(), POLLIN, 0};
  int result;
  do
    result = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
  while (result < 0 && errno == EINTR);
  return result > 0;
}

bool ChildProcess::running() const { return m_pidfd.is_valid() && !waitExit(std::chrono::milliseconds(0)); }

void ChildProcess::release(std::chrono::milliseconds grace) noexcept {
  if (!m_pidfd)
    return;
  if (!waitExit(grace)) {
    ::syscall(SYS_pidfd_send_signal, m_pidfd.get(), SIGKILL, nullptr, 0);
    waitExit(std::chrono::milliseconds(5000));
  }
  int status = 0;
  ::waitpid(m_pid, &status, WNOHANG); // ours alone: the pid cannot be reused before this
  m_pidfd.close();
  m_pid = -1;
}

} // namespace Inkora::skrib_capturo::service
