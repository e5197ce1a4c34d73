// Serial frames: CRC-16/ARC, 7-bit packing, header and limits.
#include <Inkora/Crc.hpp>
#include <Inkora/Skrib/SerialProtocol.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <random>
#include <string>

namespace SP = Inkora::Skrib::SerialProtocol;
using Bytes = std::vector<uint8_t>;

namespace {

// Wraps encodeReport for a whole vector; the result is the two header bytes followed by the packed
// body.
Bytes frameOf(const Bytes& report, bool crc) { return SP::encodeReport(report.data(), report.data() + report.size(), crc); }

// Decodes a whole frame back to the report bytes; false on a bad CRC.
bool decodeFrame(const Bytes& frame, Bytes& report) {
  // The header's length counts the packed body only, so a whole frame is that length plus 2.
  const int length = SP::decodeEncodedDataLength(frame.at(0), frame.at(1));
  EXPECT_EQ(static_cast<size_t>(length) + 2, frame.size());
  report.clear();
  SP::decodeData(frame.begin() + 2, frame.end(), report);
  // Only a header with the CRC flag has a CRC to check, and checkCrcAndRemove also strips its two
  // bytes from the decoded report.
  return SP::decodeHasCrc(frame[0]) ? SP::checkCrcAndRemove(report) : true;
}

} // namespace

TEST(Crc16, CheckValueAndAllIteratorKinds) {
  const std::string digits = "123456789";
  // 0xBB3D is the standard CRC-16/ARC check value for "123456789".
  EXPECT_EQ(Inkora::crc16_ansi(digits.begin(), digits.end()), 0xBB3D);
  const Bytes bytes(digits.begin(), digits.end());
  EXPECT_EQ(Inkora::crc16_ansi(bytes.data(), bytes.data() + bytes.size()), 0xBB3D);
  const std::list<uint8_t> list(bytes.begin(), bytes.end());
  EXPECT_EQ(Inkora::crc16_ansi(list.begin(), list.end()), 0xBB3D);
  Inkora::crc16_ansi_accumulator acc;
  for (char c : digits)
    acc(static_cast<uint8_t>(c));
  EXPECT_EQ(static_cast<uint16_t>(acc), 0xBB3D);
  // An empty range returns the initial value 0.
  EXPECT_EQ(Inkora::crc16_ansi(bytes.data(), bytes.data()), 0x0000);
}

TEST(Crc16, SlicedPathEqualsByteTableForAllLengths) {
  std::mt19937 rng(1);
  Bytes data(300);
  for (auto& b : data)
    b = static_cast<uint8_t>(rng());
  // Every length from 0 to 300 is tried, so each possible tail after the wide steps is compared
  // against byte-at-a-time accumulation.
  for (size_t n = 0; n <= data.size(); ++n) {
    Inkora::crc16_ansi_accumulator acc;
    for (size_t i = 0; i < n; ++i)
      acc(data[i]);
    ASSERT_EQ(Inkora::crc16_ansi(data.data(), data.data() + n), static_cast<uint16_t>(acc)) << n;
  }
}

TEST(SerialFraming, GoldenFrames) {
  struct Case {
    Bytes report;
    bool crc;
    Bytes frame;
  };
  // Worked case: 0x80, 0x03 is 16 bits, cut into 7-bit groups high bit first: 1000000, 0000000,
  // then 11 padded to 1100000, giving 0x40, 0x00, 0x60. Header 0x80 marks a start with length 3,
  // and 0xC0 adds the CRC flag. With a CRC the 4 bytes need 5 groups. An empty report with CRC
  // still carries the CRC of nothing, 0x0000, as 3 zero groups.
  const Case cases[] = {
      {{0x80, 0x03}, true, {0xC0, 0x05, 0x40, 0x00, 0x64, 0x1C, 0x08}},
      {{0x80, 0x03}, false, {0x80, 0x03, 0x40, 0x00, 0x60}},
      {{}, false, {0x80, 0x00}},
      {{}, true, {0xC0, 0x03, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frameOf(c.report, c.crc), c.frame);
    Bytes back;
    EXPECT_TRUE(decodeFrame(c.frame, back));
    EXPECT_EQ(back, c.report);
  }
}

TEST(SerialFraming, WorkedExampleBodyDecodesAndCrcChecks) {
  const Bytes body = {0x40, 0x00, 0x64, 0x1C, 0x08};
  Bytes decoded;
  SP::decodeData(body.begin(), body.end(), decoded);
  EXPECT_EQ(decoded, (Bytes{0x80, 0x03, 0x21, 0xC1}));
  EXPECT_TRUE(SP::checkCrcAndRemove(decoded));
  EXPECT_EQ(decoded, (Bytes{0x80, 0x03}));
}

TEST(SerialFraming, CheckCrcAndRemove) {
  Bytes one = {0x55};
  // Fewer than two bytes cannot hold a CRC, so the result is false and the input is left as is.
  EXPECT_FALSE(SP::checkCrcAndRemove(one));
  EXPECT_EQ(one, Bytes{0x55});
  Bytes bad = {0x80, 0x03, 0x21, 0xC2};
  EXPECT_FALSE(SP::checkCrcAndRemove(bad));
  EXPECT_EQ(bad, (Bytes{0x80, 0x03})); // removed even when wrong
  std::deque<uint8_t> deque = {0x80, 0x03, 0x21, 0xC1};
  EXPECT_TRUE(SP::checkCrcAndRemove(deque));
}

TEST(SerialFraming, RoundTripEveryLengthUpToTwoKilobytes) {
  std::mt19937 rng(7);
  for (int n = 0; n <= 2048; ++n) {
    Bytes report(static_cast<size_t>(n));
    for (auto& b : report)
      b = static_cast<uint8_t>(rng());
    for (bool crc : {false, true}) {
      const Bytes frame = frameOf(report, crc);
      ASSERT_EQ(frame.size(), 2u + static_cast<size_t>(SP::calcEncodedDataLength(crc, n)));
      ASSERT_TRUE(SP::isStartReport(frame[0]));
      ASSERT_EQ(SP::decodeHasCrc(frame[0]), crc);
      // Packed groups never have the top bit set, so only the header's first byte can be taken for
      // a frame start.
      for (size_t i = 1; i < frame.size(); ++i)
        ASSERT_FALSE(SP::isStartReport(frame[i])) << "n=" << n << " i=" << i;
      Bytes back;
      ASSERT_TRUE(decodeFrame(frame, back));
      ASSERT_EQ(back, report) << "n=" << n << " crc=" << crc;
    }
  }
}

TEST(SerialFraming, FlushAfterSixInputBytesFillsExactlyL) {
  for (auto [n, crc] : {std::pair{6, false}, std::pair{4, true}}) {
    Bytes report(static_cast<size_t>(n), 0xFF);
    const Bytes frame = frameOf(report, crc);
    // 6 bytes are 48 bits, which fill 7 groups of 7 bits with one padding bit; 4 bytes plus 2 CRC
    // bytes come to the same.
    EXPECT_EQ(frame.size(), 2u + 7u);
    Bytes back;
    EXPECT_TRUE(decodeFrame(frame, back));
    EXPECT_EQ(back, report);
  }
}

TEST(SerialFraming, Limits) {
  // The length field has 13 bits, the low 6 of the first header byte and 7 of the second, so it
  // can hold at most 8191.
  EXPECT_EQ(SP::getHeaderLength(), 2);
  EXPECT_EQ(SP::maxEncodedLength(), 8191);
  // 7167 bytes are 57336 bits, which need 8191 groups, and one more byte would need 8192. With a
  // CRC, two of those bytes are the CRC, leaving 7165 for the report.
  EXPECT_EQ(SP::calcEncodedDataLength(true, 7165), 8191);
  EXPECT_EQ(SP::calcEncodedDataLength(false, 7167), 8191);
  EXPECT_THROW(SP::calcEncodedDataLength(true, 7166), std::range_error);
  EXPECT_THROW(SP::calcEncodedDataLength(false, 7168), std::range_error);
  EXPECT_THROW(SP::calcEncodedDataLength(false, -1), std::logic_error);

  // At the largest length the first header byte holds all six length bits, 0x3F, plus the start
  // bit, and with a CRC also the flag: 0xFF, or 0xBF without it.
  EXPECT_EQ(frameOf(Bytes(7165, 0x11), true)[0], 0xFF);
  EXPECT_EQ(frameOf(Bytes(7167, 0x11), false)[0], 0xBF);
  EXPECT_THROW(frameOf(Bytes(7166, 0), true), std::range_error);

  SP::Container out;
  EXPECT_THROW(SP::encodeHeader(out, false, 8192), std::range_error);
  EXPECT_THROW(SP::encodeHeader(out, false, -1), std::range_error);
  // A throwing encodeHeader has written nothing to the container.
  EXPECT_TRUE(out.empty());
}

TEST(SerialFraming, HeaderFieldsNeverLeakIntoEachOther) {
  EXPECT_EQ(SP::decodeEncodedDataLength(0xC0, 0x05), 5);
  EXPECT_EQ(SP::decodeEncodedDataLength(0xFF, 0x7F), 8191);
  // Only the low 7 bits of the second header byte count toward the length.
  EXPECT_EQ(SP::decodeEncodedDataLength(0x80, 0xFF), 0x7F); // stray top bit of h2 ignored
  EXPECT_TRUE(SP::decodeHasCrc(0xC0));
  EXPECT_FALSE(SP::decodeHasCrc(0xBF));
  EXPECT_FALSE(SP::isStartReport(0x7F));
}

TEST(SerialFraming, DecodeDropsIncompleteTrailingBits) {
  // k encoded bytes decode to k - ceil(k/8) bytes.
  for (size_t k = 0; k <= 24; ++k) {
    Bytes body(k, 0x7F), out;
    SP::decodeData(body.begin(), body.end(), out);
    // k groups carry 7k bits, which make floor(7k/8) = k - ceil(k/8) whole bytes. For k = 9, 63
    // bits make 7 bytes and the last 7 bits are dropped.
    EXPECT_EQ(out.size(), k - (k + 7) / 8) << k;
  }
}
