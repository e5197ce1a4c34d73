#pragma once

#include <Inkora/Linux/unique_fd.hpp>

#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace Inkora::skrib_capturo::service {

/// Watches the runtime root (normally /run/user) with inotify: when a
/// user's runtime directory "<root>/<uid>" disappears (removed at the
/// user's last logout), reports that uid.
class LogoffWatch {
public:
  LogoffWatch(const std::string& runtimeRoot, std::function<void(uid_t)> onLogoff);
  LogoffWatch(const LogoffWatch&) = delete;
  LogoffWatch& operator=(const LogoffWatch&) = delete;
  ~LogoffWatch();

  bool watching() const { return m_thread.joinable(); }

private:
  void run();

  std::function<void(uid_t)> m_onLogoff;
  unique_fd m_inotify;
  unique_fd m_stop;
  std::thread m_thread;
};

} // namespace Inkora::skrib_capturo::service
