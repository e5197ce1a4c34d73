#pragma once

namespace Inkora::skrib_capturo::service {

/// The service's stop event: set once (by SIGINT, SIGTERM or a failure),
/// stays set. Setting it is async-signal-safe.
class StopEvent {
public:
  StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  ~StopEvent();

  bool valid() const { return m_fd >= 0; }
  void set() noexcept;
  /// Blocks until set.
  void wait() const;
  /// Readable once set.
  int fd() const { return m_fd; }

  /// Routes SIGINT and SIGTERM to `event`.
  static bool installSignalHandlers(StopEvent& event);

private:
  int m_fd;
};

} // namespace Inkora::skrib_capturo::service
