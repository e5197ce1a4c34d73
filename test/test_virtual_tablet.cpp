// The device model through the in-process transport: status rules, images
// on its screen, the pen, operation-mode events and faults.
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/ReportHandler.hpp>
#include <Inkora/Skrib/Virtual/StrokeSource.hpp>
#include <Inkora/Skrib/Virtual/VirtualInterface.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

#include "support/QuietTablet.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <zlib.h>

using namespace std::chrono_literals;
using namespace Inkora::Skrib;
using namespace Inkora::Skrib::Virtual;
using Clock = std::chrono::steady_clock;

namespace {

// The 50 ms reset delay is shorter than the 80 ms sleep in the reset test, so that test sees the
// tablet come back to Ready. The single stroke has three samples, so one sign gives six pen
// reports: hover, three samples, lift, out of proximity.
VirtualTablet::Options quietOptions() {
  VirtualTablet::Options options = InkoraTest::quietOptions(1000);
  options.resetDelay = 50ms;
  StrokeSource strokes;
  strokes.strokes = {{{0.1f, 0.1f, 0.5f}, {0.2f, 0.2f, 0.6f}, {0.3f, 0.3f, 0.7f}}};
  options.strokes = strokes;
  return options;
}

struct TabletFixture : ::testing::Test {
  // Members are built in declaration order, so tablet exists before intf takes it and intf before
  // protocol. The transport is connected before any test body sends a request.
  explicit TabletFixture(uint16_t productId = 0x00A5) : tablet(findTabletModel(productId), quietOptions()) {
    intf.connect();
  }
  VirtualTablet tablet;
  VirtualInterface intf{tablet};
  Protocol protocol{intf};

  // Reads a fresh status report on every call, so it reflects only the most recent request.
  uint8_t lastResult() { return protocol.getStatus().lastResultCode; }

  // Each wait gets a new 100 ms deadline, so draining ends 100 ms after the last report arrives. A
  // queue that stays empty yields an empty vector after 100 ms.
  std::vector<Report> drain(Inkora::Skrib::InterfaceQueue& queue) {
    std::vector<Report> reports;
    Report r;
    while (queue.wait_until_getReport(r, Clock::now() + 100ms))
      reports.push_back(r);
    return reports;
  }
};

// Product 0x00A2 is the model that TableOfModels shows to be monochrome and without bulk.
struct MonoFixture : TabletFixture {
  MonoFixture() : TabletFixture(0x00A2) {}
};

// Copies length bytes starting at offset into the block. The caller keeps offset + length within
// data and length within the block's buffer, because nothing here checks either.
Protocol::ImageDataBlock block(const std::vector<uint8_t>& data, size_t offset, size_t length) {
  Protocol::ImageDataBlock b;
  b.length = static_cast<uint16_t>(length);
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), length, b.data.begin());
  return b;
}

// Cuts data into blockSize pieces, with a shorter last piece. For example, 16 bytes in blocks of 3
// go as five blocks of 3 and one of 1. Empty data sends nothing.
void upload(Protocol& protocol, const std::vector<uint8_t>& data, size_t blockSize) {
  for (size_t offset = 0; offset < data.size(); offset += blockSize)
    protocol.setImageDataBlock(block(data, offset, std::min(blockSize, data.size() - offset)));
}

} // namespace

// All expected values belong to model 0x00A5: an 800 x 480 screen, encoding flag 0x0F and a
// 2560-byte image block report.
TEST_F(TabletFixture, IdentityCapabilityAndReportSizes) {
  const auto hid = protocol.getHidInformation();
  EXPECT_EQ(hid.idVendor, 0x00C1);
  EXPECT_EQ(hid.idProduct, 0x00A5);
  const auto cap = protocol.getCapability();
  EXPECT_EQ(cap.screenWidth, 800);
  EXPECT_EQ(cap.screenHeight, 480);
  EXPECT_EQ(cap.encodingFlag, 0x0F);
  const auto sizes = protocol.getReportSizeCollection();
  EXPECT_EQ(sizes, tablet.model().reportSizes);
  EXPECT_EQ(sizes[Protocol::ReportId_ImageDataBlock], 2560);
  EXPECT_EQ(std::string(protocol.getInformation().modelNameNullTerminated), "SKRIB-C54");
}

// Each rejected request leaves the status at Ready and puts its own code in lastResultCode. The
// last case shows that an accepted setting sets the code back to None.
TEST_F(TabletFixture, StatusRulesGiveTheirResultCodes) {
  struct Case {
    const char* name;
    std::function<void()> call;
    uint8_t result;
  };
  // Coordinates are inclusive, so on an 800 x 480 screen x = 800 and y = 480 both fall outside.
  // Report 3 is readable but not writable. A 2-byte ink threshold report is too short for its
  // fields.
  const Case cases[] = {
      {"end capture while ready", [&] { protocol.setEndCapture(); }, Protocol::ErrorCode_WrongState},
      {"image block while ready", [&] { protocol.setImageDataBlock(Protocol::ImageDataBlock()); }, Protocol::ErrorCode_WrongState},
      {"bad default mode", [&] { protocol.setDefaultMode(static_cast<Protocol::DefaultMode>(7)); }, Protocol::ErrorCode_BadParameter},
      {"bad option mode", [&] { protocol.setPenDataOptionMode(static_cast<Protocol::PenDataOptionMode>(9)); }, Protocol::ErrorCode_BadParameter},
      {"area outside screen", [&] { protocol.setHandwritingDisplayArea(Protocol::Rectangle(0, 0, 800, 10)); }, Protocol::ErrorCode_BadParameter},
      {"area below screen", [&] { protocol.setHandwritingDisplayArea(Protocol::Rectangle(0, 0, 799, 480)); }, Protocol::ErrorCode_BadParameter},
      {"ink threshold above the pressure range", [&] { protocol.setInkThreshold({4660, 17}); }, Protocol::ErrorCode_BadParameter},
      {"ink threshold off above on", [&] { protocol.setInkThreshold({100, 200}); }, Protocol::ErrorCode_BadParameter},
      {"inking mode 5", [&] { protocol.setInkingMode(static_cast<Protocol::InkingMode>(5)); }, Protocol::ErrorCode_BadParameter},
      {"read-only report written", [&] { uint8_t r[5] = {3}; intf.set(r, 5); }, Protocol::ErrorCode_WrongReportId},
      {"unknown report", [&] { uint8_t r[2] = {0x70, 0}; intf.set(r, 2); }, Protocol::ErrorCode_WrongReportId},
      {"short report", [&] { uint8_t r[2] = {Protocol::ReportId_InkThreshold, 0}; intf.set(r, 2); }, Protocol::ErrorCode_BadParameter},
      {"accepted setting", [&] { protocol.setInkingMode(Protocol::InkingMode_On); }, Protocol::ErrorCode_None},
  };
  // All cases share one tablet and run in order. Each result is read before the next call
  // overwrites it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    EXPECT_EQ(lastResult(), c.result);
    EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Ready);
  }
}

// Capture state refuses clear screen. Abandoning an image leaves image state with no error.
TEST_F(TabletFixture, CaptureAndImageStatesAndReset) {
  protocol.setStartCapture(7);
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Capture);
  protocol.setClearScreen();
  EXPECT_EQ(lastResult(), Protocol::ErrorCode_WrongState);
  protocol.setEndCapture();
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Ready);

  protocol.setStartImageData(Protocol::EncodingMode_24bit);
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Image);
  protocol.setEndImageData(Protocol::EndImageDataFlag_Abandon);
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Ready);
  EXPECT_EQ(lastResult(), Protocol::ErrorCode_None);

  // This non-default threshold is set so the reset can be seen to restore the default of 21.
  protocol.setInkThreshold({500, 100});
  protocol.setReset(Protocol::ResetFlag_Software);
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_SystemReset);
  // 80 ms outlasts the 50 ms reset delay set in quietOptions.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Ready);
  EXPECT_EQ(protocol.getInkThreshold().onPressureMark, 21); // settings back to their defaults
}

// In 1 bit, 0x7F = 0111 1111 makes only the first pixel of row 0 ink (black), and 0xBF = 1011 1111
// leaves (13,21) white. In 16 bit, 0xF8 0x00 is full red, giving 0xFF0000, and 0x07 0xE0 is full
// green, giving 0x00FF00. In 24 bit the third byte ends up lowest, so 0x10 gives 0x000010.
TEST_F(TabletFixture, ImagesInEveryEncodingReachTheScreen) {
  const Protocol::Rectangle area(10, 20, 13, 21); // 4 x 2 pixels
  struct Case {
    const char* name;
    Protocol::EncodingMode encoding;
    std::vector<uint8_t> data;
    uint32_t firstPixel, lastPixel;
  };
  std::vector<uint8_t> mono = {0x7F, 0xBF}; // first pixel of row 0 and second of row 1 are ink
  std::vector<uint8_t> compressed(64);
  uLongf compressedSize = static_cast<uLongf>(compressed.size());
  // compress shrinks compressedSize to the bytes it actually wrote; the resize then trims the
  // buffer to that length.
  ASSERT_EQ(compress(compressed.data(), &compressedSize, mono.data(), static_cast<uLong>(mono.size())), Z_OK);
  compressed.resize(compressedSize);
  std::vector<uint8_t> c16, c24;
  for (int i = 0; i < 8; ++i) {
    c16.push_back(i == 0 ? 0xF8 : 0x07), c16.push_back(i == 0 ? 0x00 : 0xE0); // red, then green
    c24.push_back(0), c24.push_back(0), c24.push_back(static_cast<uint8_t>(i == 7 ? 0xFF : 0x10));
  }
  const Case cases[] = {
      {"1 bit", Protocol::EncodingMode_1bit, mono, 0x000000, 0xFFFFFF},
      {"1 bit zlib", Protocol::EncodingMode_1bit_Zlib, compressed, 0x000000, 0xFFFFFF},
      {"16 bit", Protocol::EncodingMode_16bit, c16, 0xFF0000, 0x00FF00},
      {"24 bit", Protocol::EncodingMode_24bit, c24, 0x000010, 0x0000FF},
  };
  // The screen is cleared before each case so an earlier image cannot pass for this one. Blocks of
  // 3 split 16-bit pixels across blocks, so the device must join bytes from separate blocks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    protocol.setClearScreen();
    protocol.setStartImageDataArea(c.encoding, area);
    upload(protocol, c.data, 3);
    protocol.setEndImageData();
    EXPECT_EQ(lastResult(), Protocol::ErrorCode_None);
    const auto screen = tablet.screen();
    EXPECT_EQ(screen.pixel(10, 20), c.firstPixel);
    EXPECT_EQ(screen.pixel(13, 21), c.lastPixel);
    EXPECT_EQ(screen.pixel(9, 20), 0xFFFFFFu); // outside the area untouched
  }
  // The area is still remembered after the last upload.
  EXPECT_EQ(protocol.getCurrentImageArea().upperLeftYpixel, 20);
}

// A full 24-bit screen is 800 * 480 * 3 = 1,152,000 bytes, sent in one write on the bulk path
// instead of as report blocks.
TEST_F(TabletFixture, BulkImageAndImageErrors) {
  std::vector<uint8_t> full(800 * 480 * 3, 0x40);
  protocol.setStartImageData(Protocol::EncodingMode_24bit_Bulk);
  intf.write(full.data(), full.size());
  protocol.setEndImageData();
  EXPECT_EQ(lastResult(), Protocol::ErrorCode_None);
  EXPECT_EQ(tablet.screen().pixel(799, 479), 0x404040u);

  // The area (0,0,0,0) is a single pixel, 3 bytes in 24 bit, so a 4-byte block is too long and is
  // refused.
  protocol.setStartImageDataArea(Protocol::EncodingMode_24bit, Protocol::Rectangle(0, 0, 0, 0));
  upload(protocol, {1, 2, 3, 4}, 4);
  EXPECT_EQ(lastResult(), Protocol::ErrorCode_GraphicsImageTooLong);
  protocol.setEndImageData();
  EXPECT_EQ(lastResult(), Protocol::ErrorCode_GraphicsWrongParameters); // no data arrived
  // 7 is not one of the encodings, and the tablet stays Ready.
  protocol.setStartImageData(uint8_t{7});
  EXPECT_EQ(lastResult(), Protocol::ErrorCode_GraphicsWrongEncodingType);
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Ready);
}

// Colour encodings and bulk modes are refused up front. Plain 1 bit is accepted.
TEST_F(MonoFixture, MonochromeModelRefusesColourAndHasNoBulk) {
  EXPECT_FALSE(intf.supportsWrite());
  EXPECT_THROW(intf.write(nullptr, 0), Interface::write_not_supported_error);
  protocol.setStartImageData(Protocol::EncodingMode_16bit);
  EXPECT_EQ(lastResult(), Protocol::ErrorCode_GraphicsWrongEncodingType);
  protocol.setStartImageData(Protocol::EncodingMode_1bit_Bulk);
  EXPECT_EQ(lastResult(), Protocol::ErrorCode_GraphicsWrongEncodingType);
  protocol.setStartImageData(Protocol::EncodingMode_1bit);
  // 5000 zero bytes are all ink. In blocks of 253 they go as 19 full blocks and one of 193.
  std::vector<uint8_t> image(50 * 100, 0x00);
  upload(protocol, image, 253);
  protocol.setEndImageData();
  EXPECT_EQ(lastResult(), Protocol::ErrorCode_None);
  EXPECT_EQ(tablet.screen().pixel(395, 99), 0x000000u);
}

// Each option mode sets the report id and length. None gives report 1 with 7 bytes. Time count or
// sequence number alone gives report 48 with 9 bytes. Both together give report 52 with 11 bytes.
TEST_F(TabletFixture, PenReportsFollowTheOptionMode) {
  struct Case {
    Protocol::PenDataOptionMode mode;
    uint8_t reportId;
    size_t length;
  };
  for (auto c : {Case{Protocol::PenDataOptionMode_None, 1, 7}, Case{Protocol::PenDataOptionMode_TimeCount, 48, 9},
                 Case{Protocol::PenDataOptionMode_SequenceNumber, 48, 9},
                 Case{Protocol::PenDataOptionMode_TimeCountSequence, 52, 11}}) {
    SCOPED_TRACE(int(c.mode));
    protocol.setPenDataOptionMode(c.mode);
    // The queue is made before signing so it holds every report of this sign, and only those.
    auto queue = intf.interfaceQueue();
    tablet.sign();
    tablet.waitUntilIdle();
    const auto reports = drain(queue);
    ASSERT_EQ(reports.size(), 6u); // hover, three samples, lift, out of proximity
    for (const auto& r : reports) {
      EXPECT_EQ(r[0], c.reportId);
      EXPECT_EQ(r.size(), c.length);
    }
    // reports[1] is the first sample, after the hover report.
    EXPECT_EQ(reports[1][1] & 0x90, 0x90); // in proximity, pen down
    EXPECT_EQ(reports.back()[1] & 0x80, 0);
  }
}

// (160,96) is 0.2 of 800 and of 480, the stroke's second sample, so staying white shows nothing
// was drawn with inking off.
TEST_F(TabletFixture, InkIsDrawnOnlyWhenInkingIsOn) {
  tablet.sign();
  tablet.waitUntilIdle();
  EXPECT_EQ(tablet.screen().pixel(160, 96), 0xFFFFFFu);
  // Red at thickness 1, so the stroke's pixels can be told from the white background.
  protocol.setHandwritingThicknessColor24({0xFF0000, 1});
  protocol.setInkingMode(Protocol::InkingMode_On);
  tablet.sign();
  tablet.waitUntilIdle();
  const auto screen = tablet.screen();
  // the stroke runs from (0.1, 0.1) to (0.3, 0.3) of the screen
  EXPECT_EQ(screen.pixel(120, 72), 0xFF0000u);
  EXPECT_EQ(screen.pixel(700, 400), 0xFFFFFFu);
}

TEST_F(TabletFixture, OperationModesSendScriptedEvents) {
  // The using declaration keeps the base class's other onReport overloads visible next to these
  // three overrides.
  struct Recorder : ProtocolHelper::ReportHandler {
    using ReportHandler::onReport;
    std::vector<std::string> events;
    void onReport(Protocol::EventDataPinPad& e) override {
      // Shows keyInput, then pin[0] and pin[3] joined. For example, "pin 1 14" means key input 1
      // with digits 1 and 4.
      events.push_back("pin " + std::to_string(e.keyInput) + " " + std::to_string(e.pin[0]) + std::to_string(e.pin[3]));
    }
    void onReport(Protocol::EventDataKeyPad& e) override {
      events.push_back("key " + std::to_string(e.screenSelected) + " " + std::to_string(e.keyNumber));
    }
    void onReport(Protocol::EventDataSignature& e) override { events.push_back("sig " + std::to_string(e.keyValue)); }
  } recorder;
  auto queue = intf.interfaceQueue();
  // Each mode change scripts one event. The signature mode, set last, is the one still in force
  // afterwards.
  protocol.setOperationMode(Protocol::OperationMode::initializePinPad({}));
  protocol.setOperationMode(Protocol::OperationMode::initializeKeyPad({3, 0}));
  protocol.setOperationMode(Protocol::OperationMode::initializeSignature({}));
  tablet.waitUntilIdle();
  for (auto& r : drain(queue))
    recorder.handleReport(r.begin(), r.end(), false);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"pin 1 14", "key 3 2", "sig 1"}));
  EXPECT_EQ(protocol.getOperationMode().operationMode, Protocol::OperationModeType_Signature);
}

// NoAnswer times out both reads and writes. WrongReport answers with the next report id. Slow
// delays each answer by the given time.
TEST_F(TabletFixture, FaultsOnDemand) {
  tablet.setFault(VirtualTablet::Fault::NoAnswer);
  EXPECT_THROW(protocol.getStatus(), Interface::timeout_error);
  EXPECT_THROW(protocol.setClearScreen(), Interface::timeout_error);
  tablet.setFault(VirtualTablet::Fault::WrongReport);
  uint8_t status[5] = {Protocol::ReportId_Status};
  // Reads through the interface directly, so the raw first byte of the reply can be checked.
  intf.get(status, sizeof status);
  EXPECT_EQ(status[0], Protocol::ReportId_Status + 1);
  tablet.setFault(VirtualTablet::Fault::Slow, 60ms);
  const auto start = Clock::now();
  protocol.getStatus();
  EXPECT_GE(Clock::now() - start, 60ms);
  tablet.setFault(VirtualTablet::Fault::None);

  auto queue = intf.interfaceQueue();
  // Unplugging fails both a waiting queue and later requests. connect makes the transport usable
  // again.
  intf.unplug();
  Report r;
  EXPECT_THROW(queue.wait_getReport(r), Interface::device_removed_error);
  EXPECT_THROW(protocol.getStatus(), Interface::device_removed_error);
  intf.connect();
  EXPECT_NO_THROW(protocol.getStatus());
}

TEST_F(TabletFixture, ScreenIsWrittenAsPng) {
  const std::string path = ::testing::TempDir() + "virtual_screen.png";
  protocol.setClearScreen();
  ASSERT_TRUE(tablet.saveScreen(path));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char signature[8] = {};
  EXPECT_EQ(std::fread(signature, 1, 8, f), 8u);
  std::fclose(f);
  // Bytes 1 to 3 of a PNG file's fixed signature spell "PNG". Byte 0 is not checked.
  EXPECT_EQ(signature[1], 'P');
  EXPECT_EQ(signature[2], 'N');
  EXPECT_EQ(signature[3], 'G');
}

TEST(StrokeSource, ParsesPointFilesAndNamesTheBadLine) {
  // Comment lines are skipped. The blank lines after the second sample end the first stroke, and
  // the two blank lines make a single break, so there are two strokes with two points in the
  // first.
  std::istringstream good("# a comment\n0.1 0.2 0.5\n0.2 0.3 0.6\n\n\n0.5 0.5 0\n");
  const auto source = StrokeSource::fromStream(good);
  ASSERT_EQ(source.strokes.size(), 2u);
  EXPECT_EQ(source.strokes[0].size(), 2u);
  EXPECT_FLOAT_EQ(source.strokes[1][0].x, 0.5f);
  EXPECT_GT(StrokeSource::builtinSignature().pointCount(), 100u);
  for (const char* bad : {"0.1 0.2\n", "0.1 0.2 0.3 4\n", "1.5 0 0\n", "x y z\n"}) {
    std::istringstream in(std::string("0 0 0\n") + bad);
    try {
      StrokeSource::fromStream(in);
      FAIL() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(StrokeSource::fromFile("/nonexistent/strokes.txt"), std::runtime_error);
}

TEST(TabletModels, TableOfModels) {
  // A model can be found by name, by hex id or by decimal id; 169 is 0xA9. An unknown id, or a
  // number with trailing text, throws.
  EXPECT_EQ(findTabletModel("serial").productId, 0x00A1);
  EXPECT_EQ(findTabletModel("0x00A5").name, std::string("colour"));
  EXPECT_EQ(findTabletModel("169").name, std::string("tls"));
  EXPECT_TRUE(findTabletModel(0x00A5).hasBulk);
  EXPECT_FALSE(findTabletModel(0x00A2).hasBulk);
  EXPECT_FALSE(findTabletModel(0x00A2).colour);
  EXPECT_THROW(findTabletModel("0x00B0"), std::invalid_argument);
  EXPECT_THROW(findTabletModel("0xA5junk"), std::invalid_argument);
}
