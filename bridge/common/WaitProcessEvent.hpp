#pragma once

#include <optional>
#include <semaphore.h>
#include <string>
#include <sys/types.h>

namespace Inkora::capturo {

/// The "running" handshake: the service creates a named event per server,
/// the server sets it once its channel is attached. On Linux the event is a
/// named POSIX semaphore "/inkoraCapturo.<base name>_running", created
/// exclusively with mode 0600 (and handed to the server's user).
class WaitProcessEvent {
public:
  /// Service: creates the event.
  explicit WaitProcessEvent(const std::string& baseName, std::optional<uid_t> peerUser = std::nullopt);
  WaitProcessEvent(const WaitProcessEvent&) = delete;
  WaitProcessEvent& operator=(const WaitProcessEvent&) = delete;
  ~WaitProcessEvent();

  /// Waits until the server signals (true) or the process `processFd` (a
  /// pidfd; -1 when the process did not start) ends (false), at most 5 s.
  /// Without an event: true when the process still runs after 2 s.
  bool wait(int processFd);

  /// Server: sets the event of `baseName`; false when it cannot.
  static bool signalEvent(const std::string& baseName);

  static std::string eventName(const std::string& baseName);

private:
  std::string m_name;
  sem_t* m_event = SEM_FAILED;
};

} // namespace Inkora::capturo
