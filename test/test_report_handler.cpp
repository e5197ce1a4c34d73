// Input reports: layouts, the walk in both framings, decryption on a copy.
#include <Inkora/Skrib/ReportHandler.hpp>

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

using Inkora::Skrib::Protocol;
using Inkora::Skrib::ProtocolHelper::ReportHandler;
using Bytes = std::vector<uint8_t>;

namespace {

/// Records every call as a line of text.
class Recorder : public ReportHandler {
public:
  using ReportHandler::onReport;
  // One entry per override call, in call order, so each test can compare the whole sequence of
  // decoded reports at once.
  std::vector<std::string> calls;
  // Holds a copy of each 16-byte block after decrypt() ran on it. Its size counts the decrypt
  // calls, and its entries show the plaintext the handler went on to decode.
  std::vector<Bytes> decrypted;
  // decrypt() XORs this key into every byte. With the default 0 the bytes pass through unchanged,
  // so tests that never set it feed plaintext straight into the encrypted layouts.
  uint8_t xorKey = 0;

  void onReport(Protocol::PenData& r) override { calls.push_back("pen " + pen(r)); }
  void onReport(Protocol::PenDataOption& r) override { calls.push_back("option " + pen(r) + " " + std::to_string(r.option)); }
  void onReport(Protocol::PenDataTimeCountSequence& r) override {
    calls.push_back("tcs " + pen(r) + " " + std::to_string(r.timeCount) + " " + std::to_string(r.sequence));
  }
  void onReport(Protocol::PenDataEncrypted& r) override {
    // Both samples of an encrypted pen report are shown, joined by " | ", with the session id in
    // front.
    calls.push_back("enc " + std::to_string(r.sessionId) + " " + pen(r.penData[0]) + " | " + pen(r.penData[1]));
  }
  void onReport(Protocol::PenDataEncryptedOption& r) override {
    calls.push_back("encopt " + std::to_string(r.sessionId) + " " + std::to_string(r.option[0]) + " " + std::to_string(r.option[1]));
  }
  void onReport(Protocol::PenDataTimeCountSequenceEncrypted& r) override {
    calls.push_back("enctcs " + std::to_string(r.sessionId) + " " + pen(r) + " " + std::to_string(r.sequence));
  }
  // Only the first and last of the key's 16 bytes are printed, which is enough to show the report
  // was read from the right offsets.
  void onReport(Protocol::DevicePublicKey& r) override { calls.push_back("key " + std::to_string(r[0]) + ".." + std::to_string(r[15])); }
  void onReport(Protocol::EncryptionStatus& r) override {
    calls.push_back("encstatus " + std::to_string(r.asymmetricPaddingType) + " " + std::to_string(r.asymmetricKeyType) + " " +
                    std::to_string(r.lastResultCode) + (r.aes ? " aes" : ""));
  }
  // Each pin digit is followed by a comma, the last one too, so the expected strings end in ",".
  void onReport(Protocol::EventDataPinPad& r) override {
    std::string pin;
    for (auto d : r.pin)
      pin += std::to_string(d) + ",";
    calls.push_back("pinpad " + std::to_string(r.keyInput) + " " + pin);
  }
  void onReport(Protocol::EventDataKeyPad& r) override {
    calls.push_back("keypad " + std::to_string(r.screenSelected) + " " + std::to_string(r.keyNumber));
  }
  void onReport(Protocol::EventDataSignature& r) override { calls.push_back("signature " + std::to_string(r.keyValue)); }
  void onReport(Protocol::EventDataPinPadEncrypted& r) override {
    calls.push_back("encpinpad " + std::to_string(r.sessionId) + " " + std::to_string(r.keyInput));
  }
  void onReport(Protocol::EventDataKeyPadEncrypted& r) override {
    calls.push_back("enckeypad " + std::to_string(r.sessionId) + " " + std::to_string(r.keyNumber));
  }
  void onReport(Protocol::EventDataSignatureEncrypted& r) override {
    calls.push_back("encsignature " + std::to_string(r.sessionId) + " " + std::to_string(r.keyValue));
  }
  // Works in place on the 16-byte block the handler passes in, and the handler decodes from the
  // bytes as left here. The caller's buffer stays unchanged, as the encrypted-report test checks
  // afterwards.
  void decrypt(uint8_t* data) override {
    for (int i = 0; i < 16; ++i)
      data[i] ^= xorKey;
    decrypted.emplace_back(data, data + 16);
  }

private:
  // Shared text form of a pen sample, rdy/sw/pressure/x/y, used by every report that carries pen
  // data.
  static std::string pen(const Protocol::PenData& p) {
    return std::to_string(p.rdy) + "/" + std::to_string(p.sw) + "/" + std::to_string(p.pressure) + "/" +
           std::to_string(p.x) + "/" + std::to_string(p.y);
  }
};

// Takes the vector by value and returns the changed copy, so applying it again with the same key
// gives back the input.
Bytes xorBytes(Bytes b, uint8_t key) {
  for (auto& x : b)
    x ^= key;
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

} // namespace

TEST(ReportHandler, PlainReportsDecodeByTheirLayouts) {
  struct Case {
    const char* name;
    Bytes report;
    std::vector<std::string> calls;
  };
  // Worked pen case: after id 1, 0xB5 gives rdy 1 from its top bit and sw 3 from the next three
  // bits. Its low nibble 5 joins 0x67 into pressure 0x567 = 1383, and x and y are 0x0102 = 258 and
  // 0x0304 = 772, high byte first. Under event id 153 the next byte selects the layout: 1 pin pad,
  // 3 key pad, 4 signature, while 2 and 5 produce no call.
  const Case cases[] = {
      {"pen", {1, 0xB5, 0x67, 0x01, 0x02, 0x03, 0x04}, {"pen 1/3/1383/258/772"}},
      {"option", {48, 0x0F, 0xFF, 0, 1, 0, 2, 0x12, 0x34}, {"option 0/0/4095/1/2 4660"}},
      {"time count sequence", {52, 0x80, 0x10, 0, 5, 0, 6, 0x01, 0x00, 0x00, 0x2A}, {"tcs 1/0/16/5/6 256 42"}},
      {"device public key", {20, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, {"key 9..7"}},
      {"encryption status", {80, 0, 0x82, 0xFF, 0, 0, 0, 3, 0x01, 9, 9, 9, 9, 9, 9, 9, 9}, {"encstatus 2 2 3 aes"}},
      {"pin pad", {153, 1, 0x0D, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xD0}, {"pinpad 13 1,2,3,4,5,6,7,8,9,10,11,12,13,"}},
      {"key pad", {153, 3, 2, 7, 0, 0, 0, 0, 0, 0}, {"keypad 2 7"}},
      {"signature", {153, 4, 1, 0, 0, 0, 0, 0, 0, 0}, {"signature 1"}},
      {"slide show event has no call", {153, 2, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
      {"message box event has no call", {153, 5, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder h;
    // false selects the plain framing, an identifier byte followed by that report's layout. The
    // result pairs the position where the walk stopped with whether it stopped cleanly.
    auto [pos, ok] = h.handleReport(c.report.begin(), c.report.end(), false);
    EXPECT_TRUE(ok);
    EXPECT_EQ(pos, c.report.end());
    EXPECT_EQ(h.calls, c.calls);
  }
}

TEST(ReportHandler, StopsAtIncompleteTailAndAtUnknownIdentifier) {
  const Bytes pen = {1, 0x80, 0, 0, 1, 0, 2};
  const Bytes buffer = concat({pen, pen, {1, 0x80, 0}});
  Recorder h;
  auto [pos, ok] = h.handleReport(buffer.begin(), buffer.end(), false);
  EXPECT_TRUE(ok);
  // Each pen report is 7 bytes, so two make 14. The 3-byte tail cannot hold a third, and the walk
  // stops before it with ok still true, leaving the tail for a later call.
  EXPECT_EQ(pos - buffer.begin(), 14);
  EXPECT_EQ(h.calls.size(), 2u);

  const Bytes unknown = concat({pen, {3, 1, 2, 3, 4}, pen});
  Recorder h2;
  auto [pos2, ok2] = h2.handleReport(unknown.begin(), unknown.end(), false);
  // An unknown identifier ends the walk with false and leaves the position on that identifier, at
  // 7, so the pen report after it is never reached.
  EXPECT_FALSE(ok2);
  EXPECT_EQ(pos2 - unknown.begin(), 7);
  EXPECT_EQ(h2.calls.size(), 1u);

  const Bytes startsUnknown = {3, 0, 0, 0, 0};
  Recorder h3;
  auto [pos3, ok3] = h3.handleReport(startsUnknown.begin(), startsUnknown.end(), false);
  EXPECT_FALSE(ok3);
  EXPECT_EQ(pos3, startsUnknown.begin());
  EXPECT_TRUE(h3.calls.empty());
}

TEST(ReportHandler, EncryptedReportsAreDecryptedOnAPrivateCopy) {
  const uint8_t key = 0x5A;
  const Bytes penPlain = {0, 0, 0, 7, 0x80, 0x10, 0, 1, 0, 2, 0x90, 0x20, 0, 3, 0, 4};
  const Bytes tcsPlain = {0x80, 0x10, 0, 1, 0, 2, 0, 9, 0, 11, 0xEE, 0xEE, 0, 0, 0, 7};
  const Bytes eventPlain = {0, 0, 0, 7, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE};
  // Each encrypted report is its identifier followed by 16 XORed bytes. Report 49 adds its two
  // option words, 0x000A and 0x000B, after the encrypted block in the clear, and they show up as
  // 10 and 11.
  const Bytes buffer = concat({{16}, xorBytes(penPlain, key),
                               {49}, xorBytes(penPlain, key), {0x00, 0x0A, 0x00, 0x0B},
                               {51}, xorBytes(tcsPlain, key),
                               {154}, xorBytes(eventPlain, key)});
  const Bytes original = buffer;
  Recorder h;
  h.xorKey = key;
  auto [pos, ok] = h.handleReport(buffer.begin(), buffer.end(), false);
  EXPECT_TRUE(ok);
  EXPECT_EQ(pos, buffer.end());
  EXPECT_EQ(buffer, original); // the caller's bytes are never changed
  ASSERT_EQ(h.decrypted.size(), 4u); // exactly once per report
  EXPECT_EQ(h.decrypted[0], penPlain);
  // In penPlain the first four bytes are session id 7, followed by two 6-byte samples; 0x90, 0x20
  // gives rdy 1, sw 1 and pressure 0x020 = 32. tcsPlain ends in session id 7 and carries sequence
  // 11. In eventPlain, mode 3 with key number 5 gives the key pad call.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"enc 7 1/0/16/1/2 | 1/1/32/3/4", "encopt 7 10 11", "enctcs 7 1/0/16/1/2 11",
                                               "enckeypad 7 5"}));
}

TEST(ReportHandler, UnknownEncryptedEventModeCallsNothing) {
  // With xorKey 0 the block reads as session id 1 and mode 2, which has no typed event, yet
  // decrypt still ran once.
  Bytes event = {154, 0, 0, 0, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0};
  Recorder h;
  h.handleReport(event.begin(), event.end(), false);
  EXPECT_TRUE(h.calls.empty());
  EXPECT_EQ(h.decrypted.size(), 1u);
}

TEST(ReportHandler, WorksOnForwardOnlyIterators) {
  // std::list iterators cannot jump ahead, so the walk has to advance step by step. The 24 bytes
  // hold a 7-byte pen report and a 17-byte encrypted one: id 16, then session 1 and zeroed
  // samples.
  const std::list<uint8_t> list = {1, 0xB5, 0x67, 0x01, 0x02, 0x03, 0x04, 16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Recorder h;
  auto [pos, ok] = h.handleReport(list.begin(), list.end(), false);
  EXPECT_TRUE(ok);
  EXPECT_EQ(pos, list.end());
  EXPECT_EQ(h.calls, (std::vector<std::string>{"pen 1/3/1383/258/772", "enc 1 0/0/0/0/0 | 0/0/0/0/0"}));
}

TEST(ReportHandler, TlsPacketFraming) {
  // In the TLS framing each packet starts with a 4-byte big-endian length that includes its 6-byte
  // header, here 16, then 0x01 and a kind byte: 0x04 for pen data, 0x05 for an event. The 10-byte
  // pen payload decodes as a time-count-sequence sample with timeCount 3 and sequence 4.
  const Bytes penPacket = {0, 0, 0, 16, 0x01, 0x04, 0x80, 0x10, 0, 1, 0, 2, 0, 3, 0, 4};
  const Bytes eventPacket = {0, 0, 0, 15, 0x01, 0x05, 4, 9, 0, 0, 0, 0, 0, 0, 0};
  const Bytes other = {0, 0, 0, 8, 0x01, 0x00, 1, 2};
  const Bytes buffer = concat({penPacket, eventPacket, other, penPacket});
  Recorder h;
  auto [pos, ok] = h.handleReport(buffer.begin(), buffer.end(), true);
  // Unlike an unknown identifier in the plain framing, a packet of another kind still ends the
  // walk with success. That packet begins at 16 + 15 = 31.
  EXPECT_TRUE(ok);
  EXPECT_EQ(pos - buffer.begin(), 31); // stopped at the packet of another kind
  EXPECT_EQ(h.calls, (std::vector<std::string>{"tcs 1/0/16/1/2 3 4", "signature 9"}));
}

TEST(ReportHandler, TlsEncryptionStatusIsNoPenSample) {
  // A key exchange's status in a pen-data packet of 6 + 16 bytes, then a pen sample.
  const Bytes statusPacket = {0, 0, 0, 22, 0x01, 0x04, 0, 0x82, 0xFF, 0, 0, 0, 3, 0x01, 9, 9, 9, 9, 9, 9, 9, 9};
  const Bytes penPacket = {0, 0, 0, 16, 0x01, 0x04, 0x80, 0x10, 0, 1, 0, 2, 0, 3, 0, 4};
  const Bytes buffer = concat({statusPacket, penPacket});
  Recorder h;
  auto [pos, ok] = h.handleReport(buffer.begin(), buffer.end(), true);
  EXPECT_TRUE(ok);
  EXPECT_EQ(pos, buffer.end());
  // Inside a pen-data packet the payload length picks the layout. The 16-byte payload reads as the
  // same encryption status as plain report 80, and the 10-byte one as a pen sample.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"encstatus 2 2 3 aes", "tcs 1/0/16/1/2 3 4"}));
}

TEST(ReportHandler, TlsPacketLongerThanBufferOrShortPayload) {
  Bytes truncated = {0, 0, 0, 16, 0x01, 0x04, 0x80, 0x10, 0, 1};
  Recorder h;
  auto [pos, ok] = h.handleReport(truncated.begin(), truncated.end(), true);
  EXPECT_TRUE(ok);
  // A packet whose declared 16 bytes have not all arrived is left whole: the position stays at its
  // start, ok is true and nothing is called.
  EXPECT_EQ(pos, truncated.begin());
  EXPECT_TRUE(h.calls.empty());

  // Here the bytes present do cover each declared length, but 0, 3, 6 and 12 all leave fewer than
  // the 10 payload bytes a pen sample needs (12 leaves 6). So decoding throws range_error instead
  // of waiting for more bytes.
  for (uint8_t declared : {0, 3, 6, 12}) {
    SCOPED_TRACE(int(declared));
    Bytes shortPayload = {0, 0, 0, declared, 0x01, 0x04, 0x80, 0x10, 0, 1, 0, 2};
    Recorder h2;
    try {
      h2.handleReport(shortPayload.begin(), shortPayload.end(), true);
      FAIL() << "no exception";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "decodeReport(): the ForwardIterator did not have enough elements to decode the requested InputReport");
    }
  }

  Bytes fewerThanHeader = {0, 0, 0};
  // Fewer bytes than the 4-byte length also leave the position at the start, waiting for more
  // data.
  auto [pos3, ok3] = h.handleReport(fewerThanHeader.begin(), fewerThanHeader.end(), true);
  EXPECT_TRUE(ok3);
  EXPECT_EQ(pos3, fewerThanHeader.begin());
}

TEST(ReportHandler, ExceptionsFromOverridesEndTheWalk) {
  struct Throwing : ReportHandler {
    using ReportHandler::onReport;
    int calls = 0;
    void onReport(Protocol::PenData&) override {
      // Throws on the second pen report. The walk does not catch it, so the exception leaves
      // handleReport and the third report is never handled.
      if (++calls == 2)
        throw std::runtime_error("stop");
    }
  };
  const Bytes pen = {1, 0, 0, 0, 0, 0, 0};
  const Bytes buffer = concat({pen, pen, pen});
  Throwing h;
  EXPECT_THROW(h.handleReport(buffer.begin(), buffer.end(), false), std::runtime_error);
  EXPECT_EQ(h.calls, 2);
}

TEST(ReportHandler, DecodeReportRangeAndTypedInitialize) {
  const Bytes five = {0, 0, 0, 0, 0};
  // PenData needs six bytes after the identifier, so five bytes throw.
  EXPECT_THROW(Inkora::Skrib::ProtocolHelper::decodeReport<Protocol::PenData>(five.begin(), five.end()), std::range_error);
  Protocol::EventData event;
  event.operationMode = 2;
  // Converting a generic event to a typed one checks the operation mode. Mode 2 matches none of
  // the three, so each conversion throws bad_cast.
  EXPECT_THROW(Protocol::EventDataPinPad::initialize(event), std::bad_cast);
  EXPECT_THROW(Protocol::EventDataKeyPad::initialize(event), std::bad_cast);
  EXPECT_THROW(Protocol::EventDataSignature::initialize(event), std::bad_cast);
  Protocol::EventDataEncrypted encrypted;
  encrypted.operationMode = 4;
  encrypted.sessionId = 77;
  encrypted.data[0] = 2;
  // Mode 4 converts to a signature event whose key value comes from the first data byte, and the
  // session id is carried over.
  auto sig = Protocol::EventDataSignatureEncrypted::initialize(encrypted);
  EXPECT_EQ(sig.sessionId, 77u);
  EXPECT_EQ(sig.keyValue, 2);
}
