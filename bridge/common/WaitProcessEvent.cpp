#include "WaitProcessEvent.hpp"

#include "Logging.hpp"
#include "SharedMemory.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Inkora::capturo {

using Clock = std::chrono::steady_clock;

std::string WaitProcessEvent::eventName(const std::string& baseName) {
  return "/inkoraCapturo." + baseName + "_running";
}

WaitProcessEvent::WaitProcessEvent(const std::string& baseName, std::optional<uid_t> peerUser)
    : m_name(eventName(baseName)) {
  LOG_DEBUG("CreateEvent: " << m_name);
  if (!SharedMemory::validName(baseName + "_running"))
    return;
  for (int attempt = 0; attempt < 2 && m_event == SEM_FAILED; ++attempt) {
    m_event = ::sem_open(m_name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (m_event == SEM_FAILED && errno == EEXIST)
      ::sem_unlink(m_name.c_str()); // never reuse an event someone else prepared
    else if (m_event == SEM_FAILED)
      break;
  }
  if (m_event != SEM_FAILED && peerUser) {
    // Named semaphores live in /dev/shm as "sem." + the name without '/'.
    const std::string path = "/dev/shm/sem." + m_name.substr(1);
    if (::chown(path.c_str(), *peerUser, static_cast<gid_t>(-1)) != 0)
      LOG_ERROR("cannot hand " << path << " to user " << *peerUser << ": " << std::strerror(errno));
  }
}

WaitProcessEvent::~WaitProcessEvent() {
  if (m_event != SEM_FAILED) {
    ::sem_close(m_event);
    ::sem_unlink(m_name.c_str());
  }
}

bool WaitProcessEvent::wait(int processFd) {
  if (processFd < 0) {
    LOG_DEBUG("processHandle not started");
    return false;
  }
  auto processEnded = [processFd](int timeoutMs) {
    pollfd pfd{processFd, POLLIN, 0};
    return ::poll(&pfd, 1, timeoutMs) > 0;
  };
  if (m_event == SEM_FAILED) {
    LOG_DEBUG("failed to create event, checking process...");
    return !processEnded(2000);
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(5000);
  while (Clock::now() < deadline) {
    if (::sem_trywait(m_event) == 0) {
      LOG_DEBUG("running is signaled");
      return true;
    }
    if (processEnded(5)) {
      if (::sem_trywait(m_event) == 0) { // it signalled just before it ended
        LOG_DEBUG("running is signaled");
        return true;
      }
      LOG_DEBUG("process handle is signaled");
      return false;
    }
  }
  LOG_DEBUG("wait returned " << ETIMEDOUT);
  return false;
}

bool WaitProcessEvent::signalEvent(const std::string& baseName) {
  const std::string name = eventName(baseName);
  LOG_DEBUG("OpenEvent: " << name);
  if (!SharedMemory::validName(baseName + "_running")) {
    LOG_ERROR("Failed to open event to signal running invalid name");
    return false;
  }
  sem_t* event = ::sem_open(name.c_str(), 0);
  if (event == SEM_FAILED) {
    LOG_ERROR("Failed to open event to signal running " << errno << " (" << std::strerror(errno) << ")");
    return false;
  }
  const bool ok = ::sem_post(event) == 0;
  ::sem_close(event);
  if (!ok)
    LOG_ERROR("Failed to open event to signal running " << errno << " (" << std::strerror(errno) << ")");
  return ok;
}

} // namespace Inkora::capturo
