/*
 * Implements the stop event as a non-blocking eventfd. A file-static pointer lets the SIGINT and
 * SIGTERM handler set the registered event. The destructor clears that pointer, so a later signal
 * finds no target.
 */
#include "StopEvent.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Inkora::skrib_capturo::service {

namespace {

StopEvent* s_signalTarget = nullptr;

// Runs in signal context; set() only calls write(2).
void onSignal(int) {
  if (s_signalTarget)
    s_signalTarget->set();
}

} // namespace

StopEvent::StopEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::nothrow) {}

StopEvent::~StopEvent() {
  if (s_signalTarget == this)
    s_signalTarget = nullptr;
}

void StopEvent::set() noexcept {
  // The counter is never read down, so the event stays readable.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(m_fd.get(), &one, sizeof one);
}

void StopEvent::wait() const {
  pollfd pfd{m_fd.get(), POLLIN, 0};
  // Keeps waiting past poll errors such as EINTR and past wakeups without POLLIN.
  while (::poll(&pfd, 1, -1) <= 0 || !(pfd.revents & POLLIN)) {
  }
}

bool StopEvent::installSignalHandlers(StopEvent& event) {
  s_signalTarget = &event;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes interruptible system calls after the handler returns.
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace Inkora::skrib_capturo::service
