#pragma once

#include <Inkora/Linux/unique_fd.hpp>

#include <optional>
#include <string>
#include <sys/types.h>

namespace Inkora::capturo {

/// The "running" handshake: the service creates a named event per server,
/// the server sets it once its channel is attached. The event is
/// manual-reset: once set it stays set.
///
/// On Linux the event is a named pipe "/dev/shm" + eventName(base name),
/// created exclusively with mode 0600 and handed to the server's user. The
/// server sets it by writing a byte; the service only polls its own read
/// end and never maps anything, so nothing the server does to the pipe
/// (truncating, filling, reading it empty, replacing the name) can fault or
/// busy the service: the worst it can do is not to be seen running.
class WaitProcessEvent {
public:
  /// Service: creates the event.
  explicit WaitProcessEvent(const std::string& baseName, std::optional<uid_t> peerUser = std::nullopt);
  WaitProcessEvent(const WaitProcessEvent&) = delete;
  WaitProcessEvent& operator=(const WaitProcessEvent&) = delete;
  ~WaitProcessEvent();

  /// Waits until the server signals (true) or the process `processFd` (a
  /// pidfd; -1 when the process did not start) ends (false), at most 5 s.
  /// The signalled state stays: later waits return true at once.
  /// Without an event: true when the process still runs after 2 s.
  bool wait(int processFd);

  /// Server: sets the event of `baseName`; false when it cannot.
  static bool signalEvent(const std::string& baseName);

  static std::string eventName(const std::string& baseName);

private:
  bool signalled();

  std::string m_path;
  unique_fd m_readFd;
  unique_fd m_writeFd; // keeps the pipe from reporting a hang-up when a writer leaves
  dev_t m_device = 0;
  ino_t m_inode = 0;
};

} // namespace Inkora::capturo
