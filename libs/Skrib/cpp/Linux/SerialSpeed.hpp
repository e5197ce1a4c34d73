#pragma once

#include <cstdint>

namespace Inkora::Skrib::SerialSpeed {

/// True when `value` is one of the termios speed codes (B50 ... B4000000).
bool isSpeedCode(uint32_t value) noexcept;

/// The termios speed code for a rate in bits per second, or 0 when there is
/// none.
uint32_t speedCodeForRate(uint32_t bitsPerSecond) noexcept;

/// Sets an arbitrary rate in bits per second on an open port through the
/// kernel's termios2 interface. Returns false with errno set on failure.
bool setArbitraryRate(int fd, uint32_t bitsPerSecond) noexcept;

} // namespace Inkora::Skrib::SerialSpeed
