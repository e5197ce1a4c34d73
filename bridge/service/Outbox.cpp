/*
 * Keeps a mutex-guarded queue of text messages, its byte count and a closed flag, plus an eventfd
 * counter that post and close raise so the socket thread's poll wakes. takeAll drains the counter
 * and the queue together.
 */
#include "Outbox.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Inkora::capturo {

Outbox::Outbox() : m_eventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::nothrow) {
  if (!m_eventFd)
    throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

void Outbox::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(m_eventFd.get(), &one, sizeof one);
}

bool Outbox::post(std::string message) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The limit is checked by subtraction so it cannot overflow: m_bytes never exceeds
    // MaxPendingBytes, and a message fits when its size is at most the room left.
    if (m_closed || message.size() > MaxPendingBytes - m_bytes)
      return false;
    m_bytes += message.size();
    m_messages.push_back(std::move(message));
  }
  wake();
  return true;
}

void Outbox::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  wake();
}

bool Outbox::closed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}

std::deque<std::string> Outbox::takeAll() {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t ignored = ::read(m_eventFd.get(), &count, sizeof count);
  std::lock_guard<std::mutex> lock(m_mutex);
  std::deque<std::string> taken;
  taken.swap(m_messages);
  m_bytes = 0;
  if (m_closed)
    wake(); // stays readable: the loop must see the close
  return taken;
}

} // namespace Inkora::capturo
