#include "WaitProcessEvent.hpp"

#include "Logging.hpp"
#include "SharedMemory.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Inkora::capturo {

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* EventFolder = "/dev/shm";

std::string eventPath(const std::string& baseName) { return EventFolder + WaitProcessEvent::eventName(baseName); }

} // namespace

std::string WaitProcessEvent::eventName(const std::string& baseName) {
  return "/inkoraCapturo." + baseName + "_running";
}

WaitProcessEvent::WaitProcessEvent(const std::string& baseName, std::optional<uid_t> peerUser)
    : m_path(eventPath(baseName)) {
  LOG_DEBUG("CreateEvent: " << m_path);
  if (!SharedMemory::validName(baseName + "_running"))
    return;
  bool made = false;
  for (int attempt = 0; attempt < 2 && !made; ++attempt) {
    made = ::mkfifo(m_path.c_str(), 0600) == 0;
    if (!made && errno == EEXIST)
      ::unlink(m_path.c_str()); // never reuse an event someone else prepared
    else if (!made)
      break;
  }
  if (!made) {
    LOG_ERROR("cannot create event " << m_path << ": " << std::strerror(errno));
    return;
  }
  // The folder is sticky and the pipe ours: nobody else can swap it before
  // it is handed over. Both ends are opened first, so that what the peer
  // does to the name afterwards does not matter.
  m_readFd.reset(::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC), std::nothrow);
  if (m_readFd)
    m_writeFd.reset(::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC), std::nothrow);
  struct stat st {};
  if (!m_writeFd || ::fstat(m_readFd.get(), &st) != 0 || !S_ISFIFO(st.st_mode) || ::fchmod(m_readFd.get(), 0600) != 0 ||
      (peerUser && ::fchown(m_readFd.get(), *peerUser, static_cast<gid_t>(-1)) != 0)) {
    LOG_ERROR("cannot create event " << m_path << ": " << std::strerror(errno));
    m_readFd.close();
    m_writeFd.close();
    ::unlink(m_path.c_str());
    return;
  }
  m_device = st.st_dev;
  m_inode = st.st_ino;
}

WaitProcessEvent::~WaitProcessEvent() {
  if (!m_readFd)
    return;
  // Remove the name only while it still is our pipe: the peer owns it and
  // may have put something else there.
  struct stat st {};
  if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode)
    ::unlink(m_path.c_str());
}

bool WaitProcessEvent::signalled() {
  pollfd pfd{m_readFd.get(), POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
}

bool WaitProcessEvent::wait(int processFd) {
  if (processFd < 0) {
    LOG_DEBUG("processHandle not started");
    return false;
  }
  if (!m_readFd) {
    LOG_DEBUG("failed to create event, checking process...");
    pollfd pfd{processFd, POLLIN, 0};
    return ::poll(&pfd, 1, 2000) == 0;
  }
  // The byte the server wrote is never read: the event stays set.
  const auto deadline = Clock::now() + std::chrono::milliseconds(5000);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fds[2] = {{m_readFd.get(), POLLIN, 0}, {processFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0) {
      LOG_DEBUG("wait returned " << errno);
      return false;
    }
    if (fds[0].revents & POLLIN) {
      LOG_DEBUG("running is signaled");
      return true;
    }
    if (fds[1].revents != 0) {
      if (signalled()) { // it signalled just before it ended
        LOG_DEBUG("running is signaled");
        return true;
      }
      LOG_DEBUG("process handle is signaled");
      return false;
    }
    if (ready == 0 || fds[0].revents != 0) {
      // Time is up (our own write end rules out a hang-up, so any other
      // event on the pipe is an error).
      LOG_DEBUG("wait returned " << (ready == 0 ? ETIMEDOUT : fds[0].revents));
      return false;
    }
  }
}

bool WaitProcessEvent::signalEvent(const std::string& baseName) {
  const std::string path = eventPath(baseName);
  LOG_DEBUG("OpenEvent: " << path);
  if (!SharedMemory::validName(baseName + "_running")) {
    LOG_ERROR("Failed to open event to signal running invalid name");
    return false;
  }
  // Non-blocking: without the service's read end this fails at once (ENXIO)
  // instead of waiting, and a full pipe is already set.
  const unique_fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC), std::nothrow);
  if (!fd) {
    LOG_ERROR("Failed to open event to signal running " << errno << " (" << std::strerror(errno) << ")");
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd.get(), &st) == 0 && S_ISFIFO(st.st_mode);
  if (!ok)
    errno = EINVAL;
  else {
    const char set = 1;
    ok = ::write(fd.get(), &set, 1) == 1 || errno == EAGAIN;
  }
  const int error = errno;
  if (!ok)
    LOG_ERROR("Failed to open event to signal running " << error << " (" << std::strerror(error) << ")");
  return ok;
}

} // namespace Inkora::capturo
