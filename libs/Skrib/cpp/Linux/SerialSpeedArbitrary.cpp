// Arbitrary line speeds (such as 128000) through termios2 and BOTHER.
#include "SerialSpeed.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace Inkora::Skrib::SerialSpeed {

bool setArbitraryRate(int fd, uint32_t bitsPerSecond) noexcept {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0)
    return false;
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = bitsPerSecond;
  tio.c_ospeed = bitsPerSecond;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace Inkora::Skrib::SerialSpeed
