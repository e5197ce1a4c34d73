#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace InkoraTest {

/// A raw pseudo-terminal whose master end a test or benchmark plays by hand;
/// `path` names the end a transport opens.
struct RawPty {
  int master = -1;
  std::string path;

  RawPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    termios tio{};
    ::tcgetattr(master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);
    path = ::ptsname(master);
  }
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;
  ~RawPty() {
    if (master >= 0)
      ::close(master);
  }

  /// Bytes from the master end until at least `atLeast` came or time ran out.
  std::vector<uint8_t> read(size_t atLeast, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{master, POLLIN, 0};
      if (::poll(&pfd, 1, 50) > 0 && (pfd.revents & POLLIN)) {
        uint8_t buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
          got.insert(got.end(), buf, buf + n);
      }
    }
    return got;
  }
};

} // namespace InkoraTest
