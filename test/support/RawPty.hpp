#pragma once

#include <Inkora/Linux/unique_fd.hpp>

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
  Inkora::unique_fd master;
  std::string path;

  RawPty() {
    master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ::grantpt(master.get());
    ::unlockpt(master.get());
    termios tio{};
    ::tcgetattr(master.get(), &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master.get(), TCSANOW, &tio);
    path = ::ptsname(master.get());
  }
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;

  /// Bytes from the master end until at least `atLeast` came or time ran out.
  std::vector<uint8_t> read(size_t atLeast, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{master.get(), POLLIN, 0};
      if (::poll(&pfd, 1, 50) > 0 && (pfd.revents & POLLIN)) {
        uint8_t buf[512];
        const ssize_t n = ::read(master.get(), buf, sizeof buf);
        if (n > 0)
          got.insert(got.end(), buf, buf + n);
      }
    }
    return got;
  }
};

} // namespace InkoraTest
