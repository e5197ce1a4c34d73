#pragma once

#include <Inkora/Export.h>

#include <string>
#include <vector>

namespace Inkora::Skrib {

/// A serial port of this machine.
struct INKORA_API SerialPort {
  /// 1 a built-in port (ttyS), 2 a USB serial adapter (ttyUSB, ttyACM), 0 other.
  int type = 0;
  /// Path to open: /dev/<kernel name> or a stable /dev/serial/by-id name.
  std::string name;
  /// The kernel's name of the port (ttyUSB0...).
  std::string kernelName;
};

/// Lists the serial ports that have a device behind them (from
/// /sys/class/tty), then the stable names of /dev/serial/by-id.
/// `sysRoot` and `devRoot` exist for tests.
INKORA_API std::vector<SerialPort> getSerialPorts(const std::string& sysRoot = "/sys",
                                                  const std::string& devRoot = "/dev");

} // namespace Inkora::Skrib
