// The machine's serial ports, listed from a made-up /sys and /dev tree.
#include <Inkora/Skrib/Linux/getSerialPorts.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// Lists the ports of a tree built under the test's temporary directory: three ttys that have a
// device behind them, one console without, and two stable names under dev/serial/by-id, one of
// them pointing at nothing.
TEST(SerialPorts, DevicesWithHardwareThenStableNames) {
  const fs::path root = fs::path(::testing::TempDir()) / "serial_ports_tree";
  // Clears what an earlier run left, so entries from it cannot change the count.
  fs::remove_all(root);
  for (const char* tty : {"ttyS0", "ttyUSB0", "ttyACM1"})
    fs::create_directories(root / "sys/class/tty" / tty / "device");
  fs::create_directories(root / "sys/class/tty/tty1"); // a console: no device behind it
  fs::create_directories(root / "dev/serial/by-id");
  std::ofstream(root / "dev/ttyUSB0").put('x');
  // The relative target resolves from dev/serial/by-id to dev/ttyUSB0, the file written just
  // above.
  fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-Inkora_Pad-if00");
  fs::create_symlink("../../ttyGONE", root / "dev/serial/by-id/usb-dangling");

  const auto ports = Inkora::Skrib::getSerialPorts((root / "sys").string(), (root / "dev").string());
  // Four ports: the three ttys with a device, sorted by kernel name, then the one stable name
  // whose target exists; tty1 and the dangling link are not listed.
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0].kernelName, "ttyACM1");
  EXPECT_EQ(ports[0].type, 2);
  EXPECT_EQ(ports[1].kernelName, "ttyS0");
  EXPECT_EQ(ports[1].type, 1);
  EXPECT_EQ(ports[1].name, (root / "dev/ttyS0").string());
  EXPECT_EQ(ports[2].kernelName, "ttyUSB0");
  EXPECT_EQ(ports[3].name, (root / "dev/serial/by-id/usb-Inkora_Pad-if00").string());
  EXPECT_EQ(ports[3].kernelName, "ttyUSB0");
  EXPECT_EQ(ports[3].type, 2);

  // Roots that do not exist give an empty list rather than an exception.
  EXPECT_TRUE(Inkora::Skrib::getSerialPorts((root / "none").string(), (root / "none").string()).empty());
}
