// Status waits, encoding flags, image uploads and key generation waits, with
// a recording transport.
#include "support/RecordingInterface.hpp"

#include <Inkora/Skrib/ProtocolHelper.hpp>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Inkora::Skrib::Interface;
using Inkora::Skrib::Protocol;
using InkoraTest::RecordingInterface;
using InkoraTest::Report;
namespace PH = Inkora::Skrib::ProtocolHelper;

namespace {

// Builds a five-byte report led by 3, the first byte that statusReads counts, then the status code
// and the result byte.
Report status(uint8_t code, uint8_t result = 0) { return {3, code, result, 0, 0}; }

// Counts the recorded reads whose first byte is 3, which tells how many status polls a helper
// made.
size_t statusReads(const RecordingInterface& intf) {
  return static_cast<size_t>(std::count_if(intf.m_gets.begin(), intf.m_gets.end(), [](const Report& r) { return r[0] == 3; }));
}

} // namespace

TEST(ProtocolHelperWaits, ReadCountsAndTimeouts) {
  RecordingInterface intf;
  Protocol protocol(intf);
  intf.answer(status(Protocol::StatusCode_Capture));
  // With a retry count of 0, ClearScreen in the Set direction gives up after a single read of the
  // Capture status and throws timeout_error.
  EXPECT_THROW(PH::waitForStatusToSend(protocol, Protocol::ReportId_ClearScreen, PH::OpDirection_Set, 0, 50ms),
               Interface::timeout_error);
  EXPECT_EQ(statusReads(intf), 1u);
  const auto start = std::chrono::steady_clock::now();
  // With 3 retries this call makes four reads, five in all with the earlier one. Taking at least
  // 15ms fits three 5ms pauses between those four reads.
  EXPECT_THROW(PH::waitForStatus(protocol, 3, 5ms), Interface::timeout_error);
  EXPECT_EQ(statusReads(intf), 5u); // retries + 1
  EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
  // The same Capture answer is still returned, and EndCapture in the Set direction accepts it, so
  // the status comes back instead of an exception.
  const auto s = PH::waitForStatusToSend(protocol, Protocol::ReportId_EndCapture, PH::OpDirection_Set, 0, 5ms);
  EXPECT_EQ(s.statusCode, Protocol::StatusCode_Capture);
  // Clearing the recorded reads lets the next check prove that the helper read nothing.
  intf.m_gets.clear();
  EXPECT_THROW(PH::waitForStatusToSend(protocol, Protocol::ReportId_PenData, PH::OpDirection_Set, 3, 5ms),
               std::logic_error);
  EXPECT_TRUE(intf.m_gets.empty()); // an unknown pair throws before any traffic
}

TEST(ProtocolHelperFlags, EncodingFlagsAndEncryptionSupport) {
  // The expected values show that the second argument is not always passed through: 0x02 is kept
  // for 0x00A5 but replaced for 0x00B0 and 0x00A9.
  EXPECT_EQ(PH::simulateEncodingFlag(0x00A5, 0x00), 0x0F);
  EXPECT_EQ(PH::simulateEncodingFlag(0x00A5, 0x02), 0x02);
  EXPECT_EQ(PH::simulateEncodingFlag(0x00B0, 0x01), 0x02);
  EXPECT_EQ(PH::simulateEncodingFlag(0x00A3, 0x00), 0x06);
  EXPECT_EQ(PH::simulateEncodingFlag(0x00A9, 0x10), 0x0F);
  EXPECT_FALSE(PH::encodingFlagSupportsColor(0x02));
  EXPECT_TRUE(PH::encodingFlagSupportsColor(0x06));
  EXPECT_TRUE(PH::encodingFlagSupportsColor(0x08));

  RecordingInterface intf;
  Protocol protocol(intf);
  // With an all-zero table of report lengths, report 26 looks absent, so supportsEncryption is
  // expected to answer false without any read.
  intf.m_reportLengths = std::make_unique<std::array<uint16_t, 256>>();
  EXPECT_FALSE(PH::supportsEncryption(protocol));
  EXPECT_TRUE(intf.m_gets.empty());
  (*intf.m_reportLengths)[26] = 17;
  // Once report 26 has length 17, this reply, whose last byte is 1, makes supportsEncryption
  // answer true.
  intf.answer({26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_TRUE(PH::supportsEncryption(protocol));
  EXPECT_FALSE(PH::supportsEncryption_DHprime(Protocol::DHprime{}));
}

TEST(ProtocolHelperUpload, BlocksBulkAndEmptyImages) {
  // Each case gives a mode, an image length and a block size. It also lists the expected payload
  // sizes of the ImageDataBlock reports and the expected number of bulk writes.
  struct Case {
    Protocol::EncodingMode mode;
    size_t length;
    uint16_t block;
    std::vector<size_t> blocks;
    size_t writes;
  };
  // For example, 600 bytes in 253-byte blocks split as 253+253+94 = 600, and 6000 bytes in
  // 2557-byte blocks split as 2557+2557+886. The bulk mode sends no blocks and makes one write,
  // and an empty image sends no blocks.
  const Case cases[] = {
      {Protocol::EncodingMode_1bit, 600, 253, {253, 253, 94}, 0},
      {Protocol::EncodingMode_24bit, 6000, 2557, {2557, 2557, 886}, 0},
      {Protocol::EncodingMode_24bit_Bulk, 6000, 2557, {}, 1},
      {Protocol::EncodingMode_1bit, 0, 253, {}, 0},
  };
  for (const auto& c : cases) {
    RecordingInterface intf;
    intf.m_supportsWrite = true;
    intf.answer(status(Protocol::StatusCode_Image));
    // Until EndImageData goes out, every status read answers Image. The hook then switches the
    // answer to Ready so that the helper's final wait can finish.
    intf.m_onSet = [&intf](const Report& r) {
      if (r[0] == Protocol::ReportId_EndImageData)
        intf.answer(status(Protocol::StatusCode_Ready));
    };
    Protocol protocol(intf);
    std::vector<uint8_t> image(c.length, 0x5A);
    // The tablet is Ready once the end report has been sent.
    PH::writeImageCommon(protocol, c.mode, c.block, image.data(), image.size(), 0, 1ms);
    std::vector<size_t> blocks;
    for (const auto& set : intf.m_sets)
      if (set[0] == Protocol::ReportId_ImageDataBlock)
        blocks.push_back(static_cast<size_t>(set[1] | (set[2] << 8)));
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(intf.m_writes.size(), c.writes);
    ASSERT_FALSE(intf.m_sets.empty());
    // Every case, the empty image included, is expected to end with the report {39, 0}.
    EXPECT_EQ(intf.m_sets.back(), (Report{39, 0}));
  }
}

TEST(ProtocolHelperUpload, FullScreenUploadStartsAndEnds) {
  RecordingInterface intf;
  intf.answer(status(Protocol::StatusCode_Ready));
  Protocol protocol(intf);
  std::vector<uint8_t> image(10, 1);
  // After StartImageData the recording tablet still says Ready, so the data
  // phase times out waiting for the Image state.
  EXPECT_THROW(PH::writeImage(protocol, Protocol::EncodingMode_1bit, 253, image.data(), image.size(), 1, 1ms),
               Interface::timeout_error);
  // Only the start report {37, 0} was sent before the time-out.
  ASSERT_EQ(intf.m_sets.size(), 1u);
  EXPECT_EQ(intf.m_sets[0], (Report{37, 0}));
  const std::vector<uint8_t> tooLarge(3000, 0);
  RecordingInterface image2;
  image2.answer(status(Protocol::StatusCode_Image));
  Protocol p2(image2);
  // A 2600-byte block in 1-bit mode is expected to raise range_error.
  EXPECT_THROW(PH::writeImageCommon(p2, Protocol::EncodingMode_1bit, 2600, tooLarge.data(), tooLarge.size(), 0, 1ms),
               std::range_error);
  EXPECT_TRUE(image2.m_sets.empty()); // nothing sent before the oversized block
}

TEST(ProtocolHelperKeys, GenerateSymmetricKeyRefusedOrTimedOut) {
  RecordingInterface intf;
  intf.answer(status(Protocol::StatusCode_Ready));
  // The second queued answer is a 17-byte report with id 80. Byte 7 holds the result code that the
  // helper reports back.
  Report refused(17, 0);
  refused[0] = 80;
  refused[7] = 4;
  intf.answer(refused);
  Protocol protocol(intf);
  // A non-zero result code of 4 is returned in lastResultCode rather than thrown.
  EXPECT_EQ(PH::generateSymmetricKeyAndWaitForEncryptionStatus(protocol, 0, 1ms, 1ms).lastResultCode, 4);
  // With a zero result code the helper keeps waiting, and the call ends in timeout_error.
  refused[7] = 0;
  intf.answer(refused);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(PH::generateSymmetricKeyAndWaitForEncryptionStatus(protocol, 0, 1ms, 10ms), Interface::timeout_error);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms); // five times the time-out
}
