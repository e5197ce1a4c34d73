// Modem lines of the serial transport: RTS raised while the reader runs and
// dropped when it stops; a port without modem lines works; a port that fails
// the modem-line request is reported as gone. The modem-line requests are
// interposed in this test program; every other ioctl goes to the C library.
#include <Inkora/Skrib/Linux/SerialInterface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/Virtual/SerialTabletServer.hpp>

#include "support/QuietTablet.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sys/ioctl.h>

using namespace std::chrono_literals;
using namespace Inkora::Skrib;

namespace {

enum class ModemMode { None, Lines, Eio };
std::atomic<ModemMode> g_mode{ModemMode::None};
std::atomic<int> g_lines{0};
std::atomic<int> g_rtsRaised{0};
std::atomic<int> g_rtsDropped{0};

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  const ModemMode mode = g_mode;
  if ((request == TIOCMGET || request == TIOCMSET) && mode != ModemMode::None) {
    if (mode == ModemMode::Eio) {
      errno = EIO;
      return -1;
    }
    int* lines = static_cast<int*>(argument);
    if (request == TIOCMGET) {
      *lines = g_lines;
    } else {
      if ((*lines & TIOCM_RTS) && !(g_lines & TIOCM_RTS))
        ++g_rtsRaised;
      if (!(*lines & TIOCM_RTS) && (g_lines & TIOCM_RTS))
        ++g_rtsDropped;
      g_lines = *lines;
    }
    return 0;
  }
  using Real = int (*)(int, unsigned long, void*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
  return real(fd, request, argument);
}

namespace {

struct ModemFixture : ::testing::Test {
  Virtual::VirtualTablet tablet{Virtual::findTabletModel(0x00A1), InkoraTest::quietOptions()};
  Virtual::SerialTabletServer server{tablet};
  void TearDown() override { g_mode = ModemMode::None; }
};

} // namespace

TEST_F(ModemFixture, RtsIsRaisedWhileConnectedAndDroppedOnDisconnect) {
  g_mode = ModemMode::Lines;
  g_lines = TIOCM_DTR;
  g_rtsRaised = g_rtsDropped = 0;
  SerialInterface serial;
  ASSERT_FALSE(serial.connect(server.portPath(), 115200, true));
  Protocol protocol(serial);
  protocol.getStatus(); // the reader has run its start-up by now
  EXPECT_EQ(g_rtsRaised, 1);
  EXPECT_TRUE(g_lines & TIOCM_RTS);
  serial.disconnect();
  EXPECT_EQ(g_rtsDropped, 1);
  EXPECT_EQ(g_lines, TIOCM_DTR);
}

TEST_F(ModemFixture, PortWithoutModemLinesWorks) {
  g_mode = ModemMode::None; // a pseudo-terminal answers ENOTTY
  SerialInterface serial;
  ASSERT_FALSE(serial.connect(server.portPath(), 115200, true));
  Protocol protocol(serial);
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Ready);
}

TEST_F(ModemFixture, FailingModemLinesMeanThePortIsGone) {
  g_mode = ModemMode::Eio;
  SerialInterface serial;
  auto queue = serial.interfaceQueue();
  ASSERT_FALSE(serial.connect(server.portPath(), 115200, true));
  Report report;
  try {
    queue.wait_until_getReport(report, std::chrono::steady_clock::now() + 2s);
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::io_error));
  }
}
