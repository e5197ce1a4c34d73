// The serial transport against the virtual tablet on a pseudo-terminal, and
// against a raw pseudo-terminal peer where exact bytes matter.
#include <Inkora/Skrib/Linux/SerialInterface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/ReportHandler.hpp>
#include <Inkora/Skrib/SerialProtocol.hpp>
#include <Inkora/Skrib/Virtual/SerialTabletServer.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>
#include <Inkora/Skrib/DiffieHellmanEncryptionHandler.hpp>
#include <Inkora/Skrib/Tablet.hpp>

#include "support/Async.hpp"

#include "support/QuietTablet.hpp"
#include "support/RawPty.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Inkora::Skrib;
using Virtual::SerialTabletServer;
using Virtual::VirtualTablet;
using Virtual::StrokeSource;
using Clock = std::chrono::steady_clock;

namespace {

VirtualTablet::Options quietOptions() { return InkoraTest::quietOptions(1000); }

// A virtual tablet of model 0x00A1 served on a port, with a serial interface and a Protocol on
// top. Members are built in declaration order, so the server exists before SetUp connects to it.
struct SerialFixture : ::testing::Test {
  VirtualTablet tablet{Virtual::findTabletModel(0x00A1), quietOptions()};
  SerialTabletServer server{tablet};
  SerialInterface serial;
  Protocol protocol{serial};

  // connect returns an error code that is empty on success; the ASSERT stops the test before its
  // body runs without a connection.
  void SetUp() override { ASSERT_FALSE(serial.connect(server.portPath(), SerialInterface::BaudRate_128000, true)); }
};

// A raw pseudo-terminal whose far end the test plays by hand.
struct RawPty : InkoraTest::RawPty {
  // A short write would leave the peer with half a frame, so it fails the test.
  void write(const std::vector<uint8_t>& bytes) { ASSERT_EQ(::write(master.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
};

// Frames carry a CRC by default, matching connections opened with the CRC flag set.
std::vector<uint8_t> frame(const std::vector<uint8_t>& report, bool crc = true) {
  return SerialProtocol::encodeReport(report.data(), report.data() + report.size(), crc);
}

} // namespace

TEST_F(SerialFixture, GetAndSetRoundTrips) {
  const auto info = protocol.getInformation();
  EXPECT_EQ(std::string(info.modelNameNullTerminated), "SKRIB-S30");
  EXPECT_EQ(protocol.getCapability().screenWidth, 320);
  protocol.setInkThreshold({300, 200});
  const auto threshold = protocol.getInkThreshold();
  EXPECT_EQ(threshold.onPressureMark, 300);
  EXPECT_EQ(threshold.offPressureMark, 200);
  protocol.setUid(0xCAFEF00D);
  EXPECT_EQ(protocol.getUid(), 0xCAFEF00Du);
  EXPECT_EQ(serial.getProductId(), 0x00A1);
}

TEST_F(SerialFixture, SetRefusedByTheTabletThrowsSetErrorWithItsCode) {
  try {
    // The tablet refuses to end a capture it is not in. The refusal's code reaches the caller as
    // the set_error value and also stays readable as the status's last result code.
    protocol.setEndCapture(); // not capturing
    FAIL() << "no exception";
  } catch (const Interface::set_error& e) {
    EXPECT_EQ(e.value(), Protocol::ErrorCode_WrongState);
  }
  EXPECT_EQ(protocol.getStatus().lastResultCode, Protocol::ErrorCode_WrongState);
}

TEST_F(SerialFixture, PenReportsArriveWhileGetsWait) {
  auto queue = serial.interfaceQueue();
  size_t pens = 0;
  EXPECT_GT(InkoraTest::statusReadsWhileSigning(tablet, protocol, queue, pens), 0);
  // Pen reports are counted against what the tablet sent while status requests run at the same
  // time, so waiting for get answers must not swallow or lose unrelated reports.
  EXPECT_EQ(pens, tablet.reportsSent()); // none lost; status answers also reached the queue
}

TEST_F(SerialFixture, CrcOffWorksAndTheTabletMirrorsIt) {
  // Connecting again on the same object replaces the connection. With the CRC off and another baud
  // rate the tablet follows, and the Protocol keeps working without being rebuilt.
  ASSERT_FALSE(serial.connect(server.portPath(), SerialInterface::BaudRate_115200, false));
  EXPECT_EQ(protocol.getCapability().tabletMaxX, 9600);
  protocol.setInkingMode(Protocol::InkingMode_On);
  EXPECT_EQ(protocol.getInkingMode(), 1);
}

TEST_F(SerialFixture, FramesWithABadCrcAreDroppedSilently) {
  tablet.setFault(VirtualTablet::Fault::BadCrc);
  auto queue = serial.interfaceQueue();
  tablet.sign();
  tablet.waitUntilIdle();
  Report report;
  // Every frame now fails its CRC, so no report reaches the queue. Once the fault is cleared a get
  // succeeds, so the dropped frames left nothing behind in the stream.
  EXPECT_FALSE(queue.wait_until_getReport(report, Clock::now() + 100ms));
  tablet.setFault(VirtualTablet::Fault::None);
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Ready);
}

TEST(SerialTimeout, NoAnswerTimesOutAndRemovesTheTemporaryQueue) {
  // Counts the queues each report reaches.
  struct Probed : SerialInterface {
    // Starts at 99 so that a value of 1 shows the hook ran for the later report.
    std::atomic<size_t> lastCount{99};
    Probed() {
      // The interface calls this hook for each queued report with the number of queues that
      // received it.
      m_queueReport_debug = [this](const Report&, size_t queues) { lastCount = queues; };
    }
  };
  VirtualTablet tablet{Virtual::findTabletModel(0x00A1), quietOptions()};
  SerialTabletServer server{tablet};
  Probed serial;
  ASSERT_FALSE(serial.connect(server.portPath(), 115200, true));
  Protocol protocol(serial);
  tablet.setFault(VirtualTablet::Fault::NoAnswer);
  auto consumer = serial.interfaceQueue();
  const auto start = Clock::now();
  EXPECT_THROW(protocol.getStatus(), Interface::timeout_error);
  const auto waited = Clock::now() - start;
  // With no answer, a get gives up after about three seconds, the window these bounds allow.
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 4500ms);
  // The request's own queue is gone: a report now reaches only the consumer.
  tablet.setFault(VirtualTablet::Fault::None);
  tablet.sign();
  tablet.waitUntilIdle();
  Report report;
  EXPECT_TRUE(consumer.wait_until_getReport(report, Clock::now() + 1s));
  // Only the consumer's queue got the report, so the queue the failed get had added was removed on
  // timeout.
  EXPECT_EQ(serial.lastCount, 1u);
}

TEST_F(SerialFixture, UnplugReachesConsumersAsIoErrorQuickly) {
  auto queue = serial.interfaceQueue();
  // Runs the blocking read on its own thread and returns the error code together with when it
  // arrived, so the delay after unplugging can be measured.
  auto waiter = InkoraTest::async([&] {
    Report report;
    try {
      queue.wait_getReport(report);
    } catch (const std::system_error& e) {
      return std::make_pair(e.code(), Clock::now());
    }
    return std::make_pair(std::error_code(), Clock::now());
  });
  std::this_thread::sleep_for(50ms);
  const auto unplugged = Clock::now();
  server.unplug();
  ASSERT_TRUE(waiter->waitFor(2s));
  auto [code, when] = waiter->get();
  EXPECT_EQ(code, std::make_error_code(std::errc::io_error));
  // The error must reach a consumer already waiting within 100 ms of the unplug, well short of the
  // three-second request timeout.
  EXPECT_LT(when - unplugged, 100ms);
  EXPECT_TRUE(serial.isConnected()); // the port stays open until disconnect
  EXPECT_THROW(serial.disconnect(), std::system_error); // settings cannot be restored on a dead port
  EXPECT_FALSE(serial.isConnected());
  EXPECT_NO_THROW(serial.disconnect());
}

// connect() to a new port after the old one vanished: the old port's
// settings cannot be restored, but the new port opens at the first call.
TEST_F(SerialFixture, ConnectToANewPortAfterTheOldOneVanished) {
  auto queue = serial.interfaceQueue();
  server.unplug();
  Report report;
  // Waiting for the error makes sure the old port is gone before connect replaces it.
  EXPECT_THROW(queue.wait_until_getReport(report, Clock::now() + 2s), std::system_error);
  VirtualTablet other{Virtual::findTabletModel(0x00A1), quietOptions()};
  SerialTabletServer otherServer{other};
  // The new port opens on the first call even though the old port's settings could not be
  // restored.
  EXPECT_FALSE(serial.connect(otherServer.portPath(), SerialInterface::BaudRate_128000, true));
  EXPECT_TRUE(serial.isConnected());
  EXPECT_EQ(std::string(protocol.getInformation().modelNameNullTerminated), "SKRIB-S30");
}

// Counts the entries in /proc/self/fd, the process's open descriptors, so a descriptor left open
// by a failed connect shows as a higher count.
static size_t openFileCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A connect that fails after opening the path closes it again and leaves the
// interface disconnected, also when it replaced a working connection.
TEST_F(SerialFixture, FailedConnectLeavesTheInterfaceDisconnected) {
  const std::string file = ::testing::TempDir() + "serial_not_a_terminal";
  { std::ofstream(file) << "x"; }
  // Neither /dev/null nor a regular file is a terminal, so connect fails after opening it. On the
  // first pass this replaces the working connection made in SetUp.
  for (const std::string& path : {std::string("/dev/null"), file}) {
    SCOPED_TRACE(path);
    const size_t before = openFileCount();
    EXPECT_EQ(serial.connect(path, SerialInterface::BaudRate_128000, true), std::make_error_code(std::errc::io_error));
    EXPECT_FALSE(serial.isConnected());
    EXPECT_LE(openFileCount(), before); // the port was closed (and the old one too)
    try {
      // After a failed connect a request fails at once with "not connected" instead of waiting for
      // a timeout.
      protocol.getStatus();
      ADD_FAILURE() << "a request on a failed connection";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "not connected");
    }
  }
  // The same object can still connect normally afterwards.
  EXPECT_FALSE(serial.connect(server.portPath(), SerialInterface::BaudRate_128000, true));
  EXPECT_NO_THROW(protocol.getStatus());
}

TEST_F(SerialFixture, DisconnectTwiceAndRequestsWhenNotConnected) {
  serial.disconnect();
  EXPECT_FALSE(serial.isConnected());
  // A second disconnect on a closed interface does nothing and does not throw.
  EXPECT_NO_THROW(serial.disconnect());
  try {
    protocol.getStatus();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "not connected");
  }
}

TEST(SerialInterface, StaticPropertiesNeedNoConnection) {
  SerialInterface serial;
  EXPECT_EQ(serial.getProductId(), 0x00A1);
  EXPECT_FALSE(serial.supportsWrite());
  // The serial transport has no raw write, so write throws instead of sending.
  EXPECT_THROW(serial.write(nullptr, 0), Interface::write_not_supported_error);
  std::array<uint16_t, 256> lengths;
  lengths.fill(0xEEEE);
  ASSERT_TRUE(serial.getReportCountLengths(lengths));
  // The length table is filled without a connection. 28 of the 256 identifiers have a length: 0x26
  // has 256 bytes, 0xAB has 12, and pen identifier 0x01 has none.
  EXPECT_EQ(std::count_if(lengths.begin(), lengths.end(), [](uint16_t v) { return v != 0; }), 28);
  EXPECT_EQ(lengths[0x26], 256);
  EXPECT_EQ(lengths[0xAB], 12);
  EXPECT_EQ(lengths[0x01], 0);
}

TEST(SerialInterface, ConnectToMissingPortReturnsIoError) {
  SerialInterface serial;
  EXPECT_EQ(serial.connect("/nonexistent/tty", SerialInterface::BaudRate_115200, true),
            std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(serial.isConnected());
}

TEST(SerialInterfaceBytes, GetSendsTheExactFrameAndIgnoresOtherReports) {
  RawPty pty;
  SerialInterface serial;
  ASSERT_FALSE(serial.connect(pty.path, B115200, true));
  Protocol protocol(serial);
  auto status = InkoraTest::async([&] { return protocol.getStatus(); });
  // The status get goes out as the report bytes 0x80, 0x03 with a CRC, the same frame worked
  // through in the framing tests.
  EXPECT_EQ(pty.read(7), (std::vector<uint8_t>{0xC0, 0x05, 0x40, 0x00, 0x64, 0x1C, 0x08}));
  // A pen report and an empty report first, then the answer split in two
  // writes, with garbage in front.
  pty.write(frame({0x01, 0x80, 0, 0, 1, 0, 2}));
  pty.write(frame({}));
  // The answer to identifier 0x03: byte 0x02 gives the capture status code, and 0x34, 0x12 give
  // status word 0x1234, low byte first.
  const auto answer = frame({0x03, 0x02, 0x00, 0x34, 0x12});
  std::vector<uint8_t> first = {0x11, 0x22};
  // Two garbage bytes, then only the first 4 bytes of the answer frame. The reader must skip bytes
  // before a start and hold the partial frame until the rest arrives.
  first.insert(first.end(), answer.begin(), answer.begin() + 4);
  pty.write(first);
  std::this_thread::sleep_for(20ms);
  pty.write(std::vector<uint8_t>(answer.begin() + 4, answer.end()));
  // get() returns the status answer, not the pen report or the empty frame that arrived before it.
  const auto s = status->get();
  EXPECT_EQ(s.statusCode, Protocol::StatusCode_Capture);
  EXPECT_EQ(s.statusWord, 0x1234);
}

TEST(SerialInterfaceBytes, SetResultsAndAnswerTooLong) {
  RawPty pty;
  SerialInterface serial;
  ASSERT_FALSE(serial.connect(pty.path, 128000, false));
  Protocol protocol(serial);
  struct Case {
    std::vector<uint8_t> answer;
    int expectedSetError; // -1: none, -2: logic_error
  };
  // Answers to a set: 0x81 with code 0 succeeds and code 5 throws set_error 5. A missing code byte
  // reads as 0xFF, and an extra byte throws logic_error.
  for (const auto& c : {Case{{0x81, 0x00}, -1}, Case{{0x81, 0x05}, 5}, Case{{0x81}, 0xFF}, Case{{0x81, 0, 0}, -2}}) {
    auto call = InkoraTest::async([&] { protocol.setClearScreen(); });
    // setClearScreen sends 0x20, 0x00 without a CRC; 16 bits pack into 3 groups, making a 5-byte
    // frame.
    EXPECT_EQ(pty.read(5), frame({0x20, 0x00}, false));
    pty.write(frame(c.answer, false));
    try {
      call->get();
      EXPECT_EQ(c.expectedSetError, -1);
    } catch (const Interface::set_error& e) {
      EXPECT_EQ(e.value(), c.expectedSetError);
    } catch (const std::logic_error& e) {
      EXPECT_EQ(c.expectedSetError, -2);
      EXPECT_STREQ(e.what(), "buffer size too small");
    }
  }
}

TEST(SerialReadBuffer, CutsTheStreamAsFramesArrive) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<Report> reports;
    size_t left;
  };
  const auto pen = frame({0x01, 1, 2, 3, 4, 5, 6});
  const auto status = frame({0x03, 0, 0, 0, 0}, false);
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (auto& p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  auto badCrc = pen;
  // Flipping a bit in the packed body changes the decoded bytes, so the frame's CRC no longer
  // matches.
  badCrc[8] ^= 0x01;
  // The first 5 of the pen frame's 13 bytes: 7 report bytes and 2 CRC bytes are 72 bits, which
  // pack into 11 groups behind the 2-byte header.
  const std::vector<uint8_t> penHead(pen.begin(), pen.begin() + 5);
  const std::vector<uint8_t> penTail(pen.begin() + 5, pen.end());
  const Case cases[] = {
      {"two frames at once", {join({pen, status})}, {{0x01, 1, 2, 3, 4, 5, 6}, {0x03, 0, 0, 0, 0}}, 0},
      {"split frame", {penHead, penTail}, {{0x01, 1, 2, 3, 4, 5, 6}}, 0},
      {"incomplete frame waits", {penHead}, {}, 5},
      {"garbage before start", {join({{0x01, 0x7F, 0x22}, pen})}, {{0x01, 1, 2, 3, 4, 5, 6}}, 0},
      {"only garbage", {{0x01, 0x02, 0x03}}, {}, 0},
      {"interrupted by a new frame", {join({penHead, status})}, {{0x03, 0, 0, 0, 0}}, 0},
      {"bad crc", {join({badCrc, status})}, {{0x03, 0, 0, 0, 0}}, 0},
      {"lost first header byte", {join({{0xC0}, pen})}, {{0x01, 1, 2, 3, 4, 5, 6}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerialInterface serial;
    auto queue = serial.interfaceQueue();
    std::vector<uint8_t> buffer;
    for (const auto& chunk : c.chunks) {
      buffer.insert(buffer.end(), chunk.begin(), chunk.end());
      // processReadBuffer removes complete frames and leading garbage from the front of the
      // buffer, queues the decoded reports and leaves an unfinished frame in place, so penHead
      // leaves 5 bytes. A start byte inside an unfinished frame, as with the lone 0xC0, drops what
      // came before and starts anew. A frame with a bad CRC is dropped while the next one still
      // decodes.
      serial.processReadBuffer(buffer);
    }
    std::vector<Report> got;
    Report r;
    while (queue.try_getReport(r))
      got.push_back(r);
    EXPECT_EQ(got, c.reports);
    EXPECT_EQ(buffer.size(), c.left);
  }
}

TEST(SerialTablet, EncryptedCaptureThroughTheTabletFacade) {
  VirtualTablet device{Virtual::findTabletModel(0x00A1), InkoraTest::quietOptions(1000)};
  SerialTabletServer server{device};
  auto serial = std::make_unique<SerialInterface>();
  ASSERT_FALSE(serial->connect(server.portPath(), SerialInterface::BaudRate_128000, true));
  // Tablet takes ownership of the connected interface and pairs it with a Diffie-Hellman
  // encryption handler.
  Tablet tablet(std::move(serial), std::make_shared<DiffieHellmanEncryptionHandler>());
  int encrypted = 0;
  const auto points = InkoraTest::encryptedCapture(tablet, device, 5, encrypted);
  // At least one report arrived encrypted, and every point of the built-in signature came through.
  EXPECT_GT(encrypted, 0);
  EXPECT_EQ(points.size(), StrokeSource::builtinSignature().pointCount());
}
