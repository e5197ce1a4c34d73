// The Tablet facade against the virtual tablet: supported checks, state
// preparations, status checks, both key exchanges with decrypted pen data,
// and image uploads read back from the tablet's screen.
#include "support/QuietTablet.hpp"
#include "support/RecordingInterface.hpp"

#include <Inkora/Skrib/DiffieHellmanEncryptionHandler.hpp>
#include <Inkora/Skrib/ProtocolHelperImage.hpp>
#include <Inkora/Skrib/RsaEncryptionHandler.hpp>
#include <Inkora/Skrib/Tablet.hpp>
#include <Inkora/Skrib/Virtual/VirtualInterface.hpp>

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using namespace Inkora::Skrib;
using namespace Inkora::Skrib::Virtual;
using InkoraTest::RecordingInterface;
using Clock = std::chrono::steady_clock;

namespace {

// One stroke of four samples; the first two values of each are the x and y fractions that
// writtenPoints turns into tablet units.
VirtualTablet::Options options() {
  VirtualTablet::Options o = InkoraTest::quietOptions(1000);
  StrokeSource strokes;
  strokes.strokes = {{{0.25f, 0.5f, 0.5f}, {0.5f, 0.25f, 0.75f}, {0.75f, 0.75f, 1.0f}, {0.5f, 0.5f, 0.5f}}};
  o.strokes = strokes;
  return o;
}

using Collector = InkoraTest::CaptureCollector;
using InkoraTest::downPoints;

// The samples the quiet strokes produce with pen down, in tablet units.
std::vector<std::pair<uint16_t, uint16_t>> writtenPoints(const TabletModel& m) {
  std::vector<std::pair<uint16_t, uint16_t>> points;
  // Each fraction is scaled by the model's maximum and rounded to the nearest unit; for a maximum
  // of 9999, 0.25 gives 2499.75, stored as 2500.
  for (auto [x, y] : {std::pair{0.25f, 0.5f}, {0.5f, 0.25f}, {0.75f, 0.75f}, {0.5f, 0.5f}})
    points.emplace_back(static_cast<uint16_t>(std::lround(x * m.capability.tabletMaxX)),
                        static_cast<uint16_t>(std::lround(y * m.capability.tabletMaxY)));
  return points;
}

// The in-process tablet delivers at once: a short pause ends a collection.
constexpr auto Idle = 200ms;

// The pen-down samples are the ones the tablet wrote, every encrypted report
// in the capture's session.
void expectSignature(const Collector& collector, const VirtualTablet& device, uint32_t sessionId) {
  // downPoints keeps only pen-down samples, and the comparison is of the whole ordered list, so a
  // lost, extra or reordered sample fails.
  EXPECT_EQ(downPoints(collector.pens), writtenPoints(device.model()));
  // Each encrypted report records its session identifier; all of them must carry the one the
  // capture was started with.
  for (auto session : collector.sessions)
    EXPECT_EQ(session, sessionId);
}

// Returns the virtual interface already connected, typed as the base Interface so a Tablet can
// take ownership of it.
std::unique_ptr<Interface> connected(VirtualTablet& device) {
  auto intf = std::make_unique<VirtualInterface>(device);
  intf->connect();
  return intf;
}

} // namespace

// A Tablet with no interface: every device call throws logic_error, while decrypt is a no-op
// because there are no keys.
TEST(TabletFacade, EmptyTablet) {
  Tablet tablet;
  EXPECT_TRUE(tablet.empty());
  EXPECT_FALSE(tablet.isConnected());
  try {
    tablet.getInformation();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "interface object has not been set");
  }
  EXPECT_THROW(tablet.startCapture(1), std::logic_error);
  // Only the first three bytes are set; the check is that byte 0 keeps its value.
  uint8_t block[16] = {1, 2, 3};
  tablet.decrypt(block);
  EXPECT_EQ(block[0], 1); // no keys: unchanged
}

// A report-length table marks support: only ScreenContrast gets a nonzero length here, so every
// other report counts as unsupported.
TEST(TabletFacade, SupportedChecksAndBytes) {
  auto recording = std::make_unique<RecordingInterface>();
  RecordingInterface& intf = *recording;
  intf.m_reportLengths = std::make_unique<std::array<uint16_t, 256>>();
  (*intf.m_reportLengths)[Protocol::ReportId_ScreenContrast] = 3;
  // Queued answer for the status read the Tablet makes when it is given an interface.
  intf.answer({3, 0, 0, 0, 0});
  Tablet tablet(std::move(recording));
  // Drops the writes made while constructing, so the checks below see only the calls that follow.
  intf.m_sets.clear();
  // The support check comes before any write: an unsupported call leaves no report behind.
  EXPECT_THROW(tablet.setPenDataOptionMode(Protocol::PenDataOptionMode_TimeCount), Tablet::not_supported_error);
  EXPECT_TRUE(intf.m_sets.empty());
  tablet.setScreenContrast(5);
  ASSERT_EQ(intf.m_sets.size(), 1u);
  // Three bytes, matching the table's length: the report identifier, then the value 5 as low byte
  // and high byte.
  EXPECT_EQ(intf.m_sets[0], (InkoraTest::Report{44, 0x05, 0x00}));
  EXPECT_TRUE(tablet.isSupported(Protocol::ReportId_ScreenContrast));
  EXPECT_FALSE(tablet.isSupported(Protocol::ReportId_PenDataOptionMode));

  // Without a length table nothing can be ruled out, so every report counts as supported.
  auto noTable = std::make_unique<RecordingInterface>();
  noTable->answer({3, 0, 0, 0, 0});
  Tablet everything(std::move(noTable));
  EXPECT_TRUE(everything.isSupported(Protocol::ReportId_PenDataOptionMode));
}

// The device refuses the rate 0; the Tablet reads the status after the write and turns the
// bad-parameter result into runtime_error "API failed".
TEST(TabletFacade, ApiFailedOnDeviceError) {
  VirtualTablet device(findTabletModel(0x00A5), options());
  Tablet tablet(connected(device));
  try {
    tablet.setReportRate(0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "API failed");
  }
  // The refusal stays in the device's status, and the connection keeps answering afterwards.
  EXPECT_EQ(tablet.getStatus().lastResultCode, Protocol::ErrorCode_BadParameter);
  EXPECT_EQ(tablet.getCapability().screenWidth, 800);
}

// Operations the current state does not allow are prepared for: a capture is ended and restarted
// around the call, and an unfinished image is abandoned.
TEST(TabletFacade, PreparationsEndAndRestartCaptureOrAbandonImages) {
  VirtualTablet device(findTabletModel(0x00A2), options());
  auto dh = std::make_shared<DiffieHellmanEncryptionHandler>();
  Tablet tablet(connected(device), dh);
  tablet.startCapture(7);
  EXPECT_EQ(device.status().statusCode, Protocol::StatusCode_Capture);
  tablet.setClearScreen(); // not allowed while capturing: ended, done, restarted
  EXPECT_EQ(device.status().statusCode, Protocol::StatusCode_Capture);
  EXPECT_EQ(tablet.getStatus().statusCode, Protocol::StatusCode_Capture);
  EXPECT_EQ(tablet.getRenderingMode(), 0); // allowed during a capture: nothing ended
  tablet.endCapture();
  EXPECT_EQ(device.status().statusCode, Protocol::StatusCode_Ready);

  // An unfinished image is abandoned before a write that needs Ready.
  auto intf = tablet.detach();
  // A raw Protocol on the detached interface starts image data behind the Tablet's back, leaving
  // the device in the Image state.
  Protocol(*intf).setStartImageData(Protocol::EncodingMode_1bit);
  tablet.attach(std::move(intf)); // reads the status: Image
  const auto start = Clock::now();
  tablet.setInkThreshold({400, 100});
  // Abandoning the image takes no time; waiting for Ready instead would have run into a timeout.
  EXPECT_LT(Clock::now() - start, 1s); // no waiting for a state that would never come
  EXPECT_EQ(device.status().statusCode, Protocol::StatusCode_Ready);
  EXPECT_EQ(tablet.getInkThreshold().onPressureMark, 400);
}

// A capture that an earlier program left running is ended for an operation
// and not restarted: the Tablet did not start it (and has no keys for it).
TEST(TabletFacade, CaptureLeftByAnotherProgramIsEndedNotRestarted) {
  // Runs once without and once with an encryption handler; in both the capture is ended for the
  // clear and left ended.
  for (bool withHandler : {false, true}) {
    SCOPED_TRACE(withHandler ? "with an encryption handler" : "without encryption handlers");
    VirtualTablet device(findTabletModel(0x00A2), options());
    auto intf = connected(device);
    Protocol(*intf).setStartCapture(0);
    ASSERT_EQ(device.status().statusCode, Protocol::StatusCode_Capture);
    // Built without an interface, so attach is where the Tablet first sees the device's status.
    Tablet tablet(withHandler ? std::make_shared<DiffieHellmanEncryptionHandler>() : nullptr);
    tablet.attach(std::move(intf)); // reads the status: Capture
    EXPECT_NO_THROW(tablet.setClearScreen());
    EXPECT_EQ(device.status().statusCode, Protocol::StatusCode_Ready);
    EXPECT_EQ(tablet.getStatus().statusCode, Protocol::StatusCode_Ready);
  }
}

// A full Diffie-Hellman capture with session 0x1234; the pen data must decrypt to exactly the
// samples the tablet wrote.
TEST(TabletEncryption, DiffieHellmanCaptureDecryptsWhatTheTabletWrote) {
  VirtualTablet device(findTabletModel(0x00A2), options());
  auto dh = std::make_shared<DiffieHellmanEncryptionHandler>();
  Tablet tablet(connected(device), dh);
  Collector collector(tablet);
  InkoraTest::capture(tablet, device, collector, 0x1234, Idle);
  EXPECT_GT(collector.encryptedReports, 0);
  expectSignature(collector, device, 0x1234u);
}

// Each case changes the symmetric key size, the padding, the RSA key size and the pen-data layout,
// so every padding is used once.
TEST(TabletEncryption, RsaCaptureWithEveryPaddingAndTimeCountReports) {
  struct Case {
    Protocol::SymmetricKeyType symmetric;
    Protocol::AsymmetricPaddingType padding;
    Protocol::AsymmetricKeyType asymmetric;
    Protocol::PenDataOptionMode option;
  };
  const Case cases[] = {
      {Protocol::SymmetricKeyType_AES128, Protocol::AsymmetricPaddingType_None, Protocol::AsymmetricKeyType_RSA1024,
       Protocol::PenDataOptionMode_None},
      {Protocol::SymmetricKeyType_AES192, Protocol::AsymmetricPaddingType_PKCS1, Protocol::AsymmetricKeyType_RSA1536,
       Protocol::PenDataOptionMode_SequenceNumber},
      {Protocol::SymmetricKeyType_AES256, Protocol::AsymmetricPaddingType_OAEP, Protocol::AsymmetricKeyType_RSA1024,
       Protocol::PenDataOptionMode_TimeCountSequence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.padding));
    VirtualTablet device(findTabletModel(0x00A5), options());
    auto rsa = std::make_shared<RsaEncryptionHandler>(c.symmetric, c.padding, c.asymmetric);
    // nullptr fills the Diffie-Hellman handler's place; the RSA handler is the third argument.
    Tablet tablet(connected(device), nullptr, rsa);
    // Set before the capture, so the encrypted reports arrive in the chosen layout.
    tablet.setPenDataOptionMode(c.option);
    Collector collector(tablet);
    InkoraTest::capture(tablet, device, collector, 77, Idle);
    EXPECT_GT(collector.encryptedReports, 0);
    expectSignature(collector, device, 77u);
  }
}

// The restart around setClearScreen creates new host keys; the pen data that follow must still
// decrypt with session 7, so the device must hold the new session key too.
TEST(TabletEncryption, CaptureRestartRunsAFreshExchange) {
  VirtualTablet device(findTabletModel(0x00A2), options());
  auto dh = std::make_shared<DiffieHellmanEncryptionHandler>();
  Tablet tablet(connected(device), dh);
  tablet.startCapture(7);
  const auto firstKey = tablet.getHostPublicKey();
  tablet.setClearScreen();
  EXPECT_NE(tablet.getHostPublicKey(), firstKey); // new keys for the restarted capture
  Collector collector(tablet);
  // The capture is already running again, so the samples are collected straight from the queue
  // instead of through capture.
  auto queue = tablet.interfaceQueue();
  InkoraTest::collectSignature(queue, device, collector, Idle);
  expectSignature(collector, device, 7u);
}

namespace {

// An RSA handler whose reported key type, public-key length and exponent the test changes between
// attempts, to reach the Tablet's own checks; it computes no session key and leaves data as it is.
struct BrokenRsa : EncryptionHandler2 {
  Protocol::AsymmetricKeyType type = Protocol::AsymmetricKeyType_RSA1024;
  size_t modulusBytes = 128;
  std::vector<uint8_t> exponent = {1, 0, 1};
  void reset() override {}
  void clearKeys() override {}
  void getParameters(Protocol::SymmetricKeyType&, Protocol::AsymmetricPaddingType&,
                     Protocol::AsymmetricKeyType& asymmetric) override {
    asymmetric = type;
  }
  std::vector<uint8_t> getPublicExponent() override { return exponent; }
  // The public key is modulusBytes bytes of 0xC5, so only its length matters to the exchange.
  std::vector<uint8_t> generatePublicKey() override { return std::vector<uint8_t>(modulusBytes, 0xC5); }
  void computeSessionKey(const std::vector<uint8_t>&) override {}
  void decrypt(uint8_t*) override {}
};

} // namespace

TEST(TabletEncryption, ExchangeErrors) {
  {
    // The RSA model needs an RSA handler; having only a Diffie-Hellman one fails the capture with
    // runtime_error.
    VirtualTablet device(findTabletModel(0x00A5), options()); // RSA tablet, only a DH handler
    Tablet tablet(connected(device), std::make_shared<DiffieHellmanEncryptionHandler>());
    try {
      tablet.startCapture(1);
      FAIL();
    } catch (const runtime_error& e) {
      EXPECT_STREQ(e.what(), "no encryption handler supplied");
    }
  }
  {
    VirtualTablet device(findTabletModel(0x00A5), options());
    auto broken = std::make_shared<BrokenRsa>();
    broken->modulusBytes = 100; // the tablet expects 128 bytes: RSAn is not ready
    Tablet tablet(connected(device), nullptr, broken);
    try {
      tablet.startCapture(1);
      FAIL();
    } catch (const runtime_error& e) {
      EXPECT_STREQ(e.what(), "failed up upload public key");
    }
    // 7 is not a known key type; the Tablet rejects it with logic_error.
    broken->type = static_cast<Protocol::AsymmetricKeyType>(7);
    try {
      tablet.startCapture(1);
      FAIL();
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "unknown AsymmetricKeyType value");
    }
    broken->type = Protocol::AsymmetricKeyType_RSA1024;
    // An empty exponent is rejected with logic_error.
    broken->exponent.clear();
    try {
      tablet.startCapture(1);
      FAIL();
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "invalid exponent");
    }
  }
  {
    // A zero prime and a failing encryption-status read: no encryption.
    auto recording = std::make_unique<RecordingInterface>();
    recording->answer({3, 0, 0, 0, 0});
    // A DHprime answer whose value bytes are all zero: 17 zero bytes with the report identifier
    // written into the first.
    InkoraTest::Report zeroPrime(17, 0);
    zeroPrime[0] = Protocol::ReportId_DHprime;
    recording->answer(zeroPrime); // and no answer for report 80: its read fails
    Tablet tablet(std::move(recording), std::make_shared<DiffieHellmanEncryptionHandler>());
    EXPECT_THROW(tablet.startCapture(1), std::runtime_error); // the status read's own error
    // The second attempt is expected to give not_supported_error rather than repeat the read
    // error.
    EXPECT_THROW(tablet.startCapture(1), Tablet::not_supported_error);
  }
}

// Each case draws a checkerboard of 8-pixel cells, encodes it, uploads it and checks the virtual
// screen every 7th row and 5th column.
TEST(TabletImages, UploadsInBlocksAndInBulkAreReadBackFromTheScreen) {
  struct Case {
    uint16_t product;
    Protocol::EncodingMode encoding;
  };
  for (auto c : {Case{0x00A2, Protocol::EncodingMode_1bit}, Case{0x00A5, Protocol::EncodingMode_24bit},
                 Case{0x00A5, Protocol::EncodingMode_16bit}, Case{0x00A5, Protocol::EncodingMode_24bit_Bulk}}) {
    SCOPED_TRACE(int(c.encoding));
    VirtualTablet device(findTabletModel(c.product), options());
    Tablet tablet(connected(device));
    const auto cap = tablet.getCapability();
    QImage picture(cap.screenWidth, cap.screenHeight, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        picture.setPixel(x, y, ((x / 8 + y / 8) % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0x80));
    const auto data = ProtocolHelper::flatten(picture, cap.screenWidth, cap.screenHeight, c.encoding);
    tablet.writeImage(c.encoding, data.data(), data.size());
    const auto screen = device.screen();
    const bool colour = c.encoding != Protocol::EncodingMode_1bit;
    for (int y = 0; y < cap.screenHeight; y += 7)
      for (int x = 0; x < cap.screenWidth; x += 5) {
        const bool dark = ((x / 8 + y / 8) % 2) == 0;
        // The dark cells read back as 0 in 1-bit mode, as the blue 0x80 in the 24-bit modes and as
        // 0x84 after the 16-bit round trip.
        const uint32_t expected = dark ? (colour ? (c.encoding == Protocol::EncodingMode_16bit ? 0x000084u : 0x000080u) : 0u)
                                       : 0xFFFFFFu;
        ASSERT_EQ(screen.pixel(x, y), expected) << x << "," << y;
      }
  }
}

// The data per ImageDataBlock is the table's report length less 3; with no table it is 253, the
// value for a length of 256.
TEST(TabletImages, BlockSizeFromTheReportTable) {
  for (auto [length, expected] : {std::pair{uint16_t{256}, size_t{253}}, std::pair{uint16_t{2560}, size_t{2557}},
                                  std::pair{uint16_t{0}, size_t{253}}}) {
    auto recording = std::make_unique<RecordingInterface>();
    RecordingInterface& intf = *recording;
    if (length) {
      intf.m_reportLengths = std::make_unique<std::array<uint16_t, 256>>();
      // Every other report gets a nonzero length, so none of the calls writeImage makes counts as
      // unsupported.
      intf.m_reportLengths->fill(2);
      (*intf.m_reportLengths)[Protocol::ReportId_ImageDataBlock] = length;
    }
    intf.answer({3, 0, 0, 0, 0});
    // Replaces the queued status answer as the upload goes on, so the Tablet sees Image after
    // StartImageData and Ready after EndImageData.
    intf.m_onSet = [&intf](const InkoraTest::Report& r) {
      if (r[0] == Protocol::ReportId_StartImageData)
        intf.answer({3, Protocol::StatusCode_Image, 0, 0, 0});
      if (r[0] == Protocol::ReportId_EndImageData)
        intf.answer({3, 0, 0, 0, 0});
    };
    Tablet tablet(std::move(recording));
    // 6000 bytes is more than either block size, so the first block is a full one.
    std::vector<uint8_t> image(6000, 0);
    tablet.writeImage(Protocol::EncodingMode_24bit, image.data(), image.size());
    const auto& first = *std::find_if(intf.m_sets.begin(), intf.m_sets.end(),
                                      [](const auto& r) { return r[0] == Protocol::ReportId_ImageDataBlock; });
    // The block's data length sits in bytes 1 and 2, low byte first.
    EXPECT_EQ(static_cast<size_t>(first[1] | (first[2] << 8)), expected);
  }
}

// Reset takes at least 1.1 seconds and forgets the encryption type, so decrypt leaves data
// unchanged afterwards, and the device comes back Ready.
TEST(TabletFacade, ResetTakesOverASecondAndForgetsTheEncryption) {
  VirtualTablet device(findTabletModel(0x00A2), options());
  auto dh = std::make_shared<DiffieHellmanEncryptionHandler>();
  Tablet tablet(connected(device), dh);
  tablet.startCapture(3);
  tablet.endCapture();
  const auto start = Clock::now();
  tablet.reset();
  EXPECT_GE(Clock::now() - start, 1100ms);
  uint8_t block[16] = {9};
  tablet.decrypt(block); // the encryption type is unknown again: no change
  EXPECT_EQ(block[0], 9);
  EXPECT_EQ(tablet.getStatus().statusCode, Protocol::StatusCode_Ready);
}
