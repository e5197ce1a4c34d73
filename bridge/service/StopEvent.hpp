#pragma once

#include <Inkora/Linux/unique_fd.hpp>

namespace Inkora::skrib_capturo::service {

/// The service's stop event: set once (by SIGINT, SIGTERM or a failure),
/// stays set. Setting it is async-signal-safe.
class StopEvent {
public:
  StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  ~StopEvent();

  bool valid() const { return m_fd.is_valid(); }
  void set() noexcept;
  /// Blocks until set.
  void wait() const;
  /// Readable once set.
  int fd() const { return m_fd.get(); }

  /// Routes SIGINT and SIGTERM to `event`.
  static bool installSignalHandlers(StopEvent& event);

private:
  unique_fd m_fd;
};

} // namespace Inkora::skrib_capturo::service
