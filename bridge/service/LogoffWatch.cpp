/*
 * Runs a thread that polls an inotify descriptor on the runtime root together with an eventfd that
 * serves as a stop signal. Each removed or moved-away subdirectory whose name parses as a uid is
 * passed to the callback on that thread. If either descriptor or the watch cannot be set up, the
 * error is logged and no thread starts, so watching() reports false.
 */
#include "LogoffWatch.hpp"

#include "Logging.hpp"

#include <Inkora/setThreadName.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Inkora::skrib_capturo::service {

namespace {

// Accepts only a non-empty run of decimal digits below 0xFFFFFFFF; the per-digit check stops
// growth before it can overflow. For example, "4294967295" is refused by the final check and
// "42949672950" by the digit check.
bool parseUid(const char* name, uid_t& uid) {
  if (!*name)
    return false;
  uint64_t value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9' || value > 0xFFFFFFFFull / 10)
      return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (value >= 0xFFFFFFFFull)
    return false;
  uid = static_cast<uid_t>(value);
  return true;
}

} // namespace

LogoffWatch::LogoffWatch(const std::string& runtimeRoot, std::function<void(uid_t)> onLogoff)
    : m_onLogoff(std::move(onLogoff)) {
  m_inotify.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK), std::nothrow);
  m_stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::nothrow);
  if (!m_inotify || !m_stop) {
    LOG_ERROR("cannot watch for logoffs: " << std::strerror(errno));
    return;
  }
  if (::inotify_add_watch(m_inotify.get(), runtimeRoot.c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
    LOG_ERROR("cannot watch " << runtimeRoot << " for logoffs: " << std::strerror(errno));
    return;
  }
  m_thread = std::thread([this] { run(); });
}

LogoffWatch::~LogoffWatch() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_stop.get(), &one, sizeof one);
    m_thread.join();
  }
}

void LogoffWatch::run() {
  try {
    Inkora::setThreadName("logoffWatch");
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{m_inotify.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        LOG_ERROR("logoff watch failed: " << std::strerror(errno));
        return;
      }
      // A stop request wins over pending inotify events, which are then dropped.
      if (fds[1].revents)
        return;
      const ssize_t length = ::read(m_inotify.get(), buffer, sizeof buffer);
      if (length <= 0)
        continue;
      // One read can hold several events of varying length, each a header plus its padded name;
      // the loop stops before a header that would not fit.
      for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        uid_t uid = 0;
        if ((event->mask & IN_ISDIR) && event->len > 0 && parseUid(event->name, uid)) {
          LOG_DEBUG("runtime directory of uid " << uid << " removed");
          m_onLogoff(uid);
        }
      }
    }
  } catch (...) {
    capturo::logException();
  }
}

} // namespace Inkora::skrib_capturo::service
