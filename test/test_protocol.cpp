// Every catalogue operation's bytes in both directions, through a recording
// transport.
#include "support/RecordingInterface.hpp"

#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/ostream_operators.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>

using Inkora::Skrib::Protocol;
using InkoraTest::RecordingInterface;
using InkoraTest::Report;

namespace {

// A report of `length` bytes starting with `prefix`, zero-filled.
Report bytes(size_t length, std::initializer_list<uint8_t> prefix) {
  // Makes a zero-filled report of the full length and copies the prefix into its start. Cases use
  // it where the report is longer than the bytes that matter.
  Report r(length, 0);
  std::copy(prefix.begin(), prefix.end(), r.begin());
  return r;
}

// Describes one write: a name for SCOPED_TRACE, the call made on a Protocol, and the single report
// that call must send.
struct SetCase {
  const char* name;
  std::function<void(Protocol&)> call;
  Report expected;
};

} // namespace

TEST(ProtocolSet, EveryWriteOperationSendsItsBytes) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Protocol::PublicKey publicKey;
  // Sixteen distinct bytes, so any reordering or truncation of a 16-byte key shows in the report.
  std::memcpy(publicKey.data(), key, 16);
  Protocol::OperationMode mode;
  mode.operationMode = Protocol::OperationModeType_KeyPad;
  // The eleven data bytes are filled with 0xA0 to 0xAA so their order is visible in the sent
  // report.
  for (uint8_t i = 0; i < 11; ++i)
    mode.data[i] = static_cast<uint8_t>(0xA0 + i);
  // Four 16-bit values chosen so that all eight bytes differ and the byte order of each field can
  // be read off the output.
  const Protocol::Rectangle rect(0x0102, 0x0304, 0x0506, 0x0708);

  // The first byte of every expected report is the report identifier. Most 16-bit fields go out
  // low byte first: InkThreshold {0x0102, 0x0304} becomes 02 01 04 03. Uid and StartCapture go out
  // high byte first. The 24-bit colours drop the top byte: 0x11223344 becomes 44 33 22.
  // ClearScreenArea puts a 0 before the rectangle, and StartImageDataArea puts the encoding there.
  // The raw uint8_t overload of StartImageData sends any byte as given.
  const SetCase cases[] = {
      {"Reset", [](Protocol& p) { p.setReset(Protocol::ResetFlag_Hardware); }, {4, 1}},
      {"Uid", [](Protocol& p) { p.setUid(0x12345678); }, {10, 0x12, 0x34, 0x56, 0x78}},
      {"DefaultMode", [](Protocol& p) { p.setDefaultMode(Protocol::DefaultMode_Serial); }, {12, 2, 0}},
      {"ReportRate", [](Protocol& p) { p.setReportRate(200); }, {13, 200}},
      {"RenderingMode", [](Protocol& p) { p.setRenderingMode(Protocol::RenderingMode_WILL); }, {14, 1}},
      {"InkingMode", [](Protocol& p) { p.setInkingMode(Protocol::InkingMode_On); }, {33, 1}},
      {"PenDataOptionMode", [](Protocol& p) { p.setPenDataOptionMode(Protocol::PenDataOptionMode_TimeCountSequence); }, {50, 3}},
      {"InkThreshold", [](Protocol& p) { p.setInkThreshold({0x0102, 0x0304}); }, {34, 0x02, 0x01, 0x04, 0x03}},
      {"BootScreen", [](Protocol& p) { p.setBootScreen(Protocol::BootScreenFlag_Enable); }, {47, 1}},
      {"HostPublicKey", [&](Protocol& p) { p.setHostPublicKey(publicKey); }, {19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"DHprime", [&](Protocol& p) { p.setDHprime(publicKey); }, {26, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"DHbase", [](Protocol& p) { p.setDHbase({0x00, 0x05}); }, {27, 0x00, 0x05}},
      {"StartCapture", [](Protocol& p) { p.setStartCapture(0xC0FFEE07); }, {21, 0xC0, 0xFF, 0xEE, 0x07}},
      {"EndCapture", [](Protocol& p) { p.setEndCapture(); }, {22, 0}},
      {"ClearScreen", [](Protocol& p) { p.setClearScreen(); }, {32, 0}},
      {"ClearScreenArea", [&](Protocol& p) { p.setClearScreenArea(rect); }, {35, 0, 1, 2, 1, 4, 3, 6, 5, 8, 7}},
      {"StartImageData", [](Protocol& p) { p.setStartImageData(Protocol::EncodingMode_24bit_Bulk); }, {37, 20}},
      {"StartImageData raw", [](Protocol& p) { p.setStartImageData(uint8_t{0x99}); }, {37, 0x99}},
      {"StartImageDataArea", [&](Protocol& p) { p.setStartImageDataArea(Protocol::EncodingMode_16bit, rect); }, {36, 2, 1, 2, 1, 4, 3, 6, 5, 8, 7}},
      {"EndImageData abandon", [](Protocol& p) { p.setEndImageData(Protocol::EndImageDataFlag_Abandon); }, {39, 1}},
      {"EndImageData commit", [](Protocol& p) { p.setEndImageData(); }, {39, 0}},
      {"HandwritingDisplayArea", [&](Protocol& p) { p.setHandwritingDisplayArea(rect); }, {42, 2, 1, 4, 3, 6, 5, 8, 7}},
      {"HandwritingDisplayArea typed", [&](Protocol& p) { p.setHandwritingDisplayArea(Protocol::HandwritingDisplayArea(rect)); }, {42, 2, 1, 4, 3, 6, 5, 8, 7}},
      {"HandwritingThicknessColor", [](Protocol& p) { p.setHandwritingThicknessColor({0xF800, 3}); }, {40, 0x00, 0xF8, 3}},
      {"HandwritingThicknessColor24", [](Protocol& p) { p.setHandwritingThicknessColor24({0xAABBCCDD, 2}); }, {45, 0xDD, 0xCC, 0xBB, 2}},
      {"BackgroundColor", [](Protocol& p) { p.setBackgroundColor(0x1234); }, {41, 0x34, 0x12}},
      {"BackgroundColor24", [](Protocol& p) { p.setBackgroundColor24(0x11223344); }, {46, 0x44, 0x33, 0x22}},
      {"BacklightBrightness", [](Protocol& p) { p.setBacklightBrightness(0x0203); }, {43, 0x03, 0x02}},
      {"ScreenContrast", [](Protocol& p) { p.setScreenContrast(0x0405); }, {44, 0x05, 0x04}},
      {"OperationMode", [&](Protocol& p) { p.setOperationMode(mode); }, {147, 3, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA}},
      {"RomStartImageData", [](Protocol& p) {
         auto rom = Protocol::RomStartImageData::initializePinPad(Protocol::EncodingMode_16bit, true, 0x85, 7, 8);
         p.setRomStartImageData(rom);
       }, {148, 2, 1, 0x85, 7, 8, 0}},
      {"RomImageHash", [](Protocol& p) { p.setRomImageHash(Protocol::OperationModeType_KeyPad, true, 5); }, bytes(20, {150, 3, 0x85})},
      {"RomImageHash masks number", [](Protocol& p) { p.setRomImageHash(Protocol::OperationModeType_KeyPad, false, 0x85); }, bytes(20, {150, 3, 0x05})},
      {"RomImageDelete", [](Protocol& p) { p.setRomImageDelete(Protocol::RomImageDeleteMode_KeyPad_Number, false, 9); }, {151, 8, 9}},
      {"RomImageDisplay", [](Protocol& p) { p.setRomImageDisplay(Protocol::OperationModeType_Signature, true, 1); }, {155, 4, 0x81}},
      {"EncryptionCommand", [](Protocol& p) {
         // The encryption-type command fills a 68-byte report. Its bytes 1 to 3 are the same
         // command number, parameter and length-or-index that the initializer test below reads
         // from the structure.
         p.setEncryptionCommand(Protocol::EncryptionCommand::initializeSetEncryptionType(
             Protocol::SymmetricKeyType_AES256, Protocol::AsymmetricPaddingType_OAEP, Protocol::AsymmetricKeyType_RSA2048));
       }, bytes(68, {64, 1, 2, 0x82})},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case, so m_sets holds only this call's report.
    RecordingInterface intf;
    Protocol protocol(intf);
    c.call(protocol);
    ASSERT_EQ(intf.m_sets.size(), 1u);
    EXPECT_EQ(intf.m_sets[0], c.expected);
    // A write operation must not read anything back from the device.
    EXPECT_TRUE(intf.m_gets.empty());
  }
}

TEST(ProtocolSet, CaptureReportsPauseTwentyMilliseconds) {
  RecordingInterface intf;
  Protocol protocol(intf);
  const auto start = std::chrono::steady_clock::now();
  protocol.setStartCapture(1);
  protocol.setEndCapture();
  // The bound only checks a pause after each of the two calls; no upper limit is tested.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(ProtocolSet, ImageDataBlockLengthRules) {
  struct Case {
    uint16_t length;
    size_t reportSize;
  };
  // The length decides the report size. Three header bytes (identifier and a 16-bit length) leave
  // room for 253 data bytes in a 256-byte report, so 254 needs the 2560-byte report, which holds
  // up to 2557. A zero length still sends a 256-byte report.
  for (auto c : {Case{0, 256}, Case{1, 256}, Case{253, 256}, Case{254, 2560}, Case{2557, 2560}}) {
    SCOPED_TRACE(c.length);
    RecordingInterface intf;
    Protocol protocol(intf);
    Protocol::ImageDataBlock block;
    for (size_t i = 0; i < block.data.size(); ++i)
      block.data[i] = static_cast<uint8_t>(i | 1); // never zero
    block.length = c.length;
    protocol.setImageDataBlock(block);
    ASSERT_EQ(intf.m_sets.size(), 1u);
    const Report& sent = intf.m_sets[0];
    ASSERT_EQ(sent.size(), c.reportSize);
    EXPECT_EQ(sent[0], 38);
    // The length goes out low byte first in bytes 1 and 2.
    EXPECT_EQ(sent[1] | (sent[2] << 8), c.length);
    for (size_t i = 0; i < c.length; ++i)
      ASSERT_EQ(sent[3 + i], block.data[i]);
    for (size_t i = 3 + c.length; i < sent.size(); ++i)
      ASSERT_EQ(sent[i], 0);
  }
  RecordingInterface intf;
  Protocol protocol(intf);
  Protocol::ImageDataBlock tooLong;
  // 2558 is one more than a 2560-byte report can carry. It must throw range_error before anything
  // is sent.
  tooLong.length = 2558;
  try {
    protocol.setImageDataBlock(tooLong);
    FAIL() << "no exception";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "length is out of range");
  }
  EXPECT_TRUE(intf.m_sets.empty());
}

TEST(ProtocolGet, EveryReadOperationUnpacksItsBytes) {
  RecordingInterface intf;
  Protocol p(intf);
  // The answers are queued in the same order as the getters below are called. In the status
  // answer, 0x34 0x12 becomes statusWord 0x1234, so that word is read low byte first.
  intf.answer({3, 2, 4, 0x34, 0x12});
  intf.answer({6, 0x00, 0xC1, 0x00, 0xA5, 0x01, 0x00, 9, 9});
  intf.answer({8, 'S', 'K', 'R', 'I', 'B', '-', '5', '4', '0', 1, 2, 3, 4, 5, 6, 7});
  // Capability fields are read high byte first. 0x03 0x20 gives 800, 0x01 0xE0 gives 480 and 0x09
  // 0xEC gives 2540.
  intf.answer({9, 0x12, 0x34, 0x23, 0x45, 0x04, 0x00, 0x03, 0x20, 0x01, 0xE0, 200, 0x09, 0xEC, 0x0F, 9, 9});
  // The uid is read high byte first as 0xDEADBEEF.
  intf.answer({10, 0xDE, 0xAD, 0xBE, 0xEF});
  intf.answer({11, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'});
  intf.answer({12, 2, 0});
  intf.answer({13, 150});
  intf.answer({14, 1});
  intf.answer({15, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c'});
  intf.answer({19, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF});
  intf.answer({20, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
  intf.answer({26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x17});
  intf.answer({27, 0x00, 0x02});
  intf.answer({33, 1});
  intf.answer({34, 0x10, 0x00, 0x08, 0x00});
  intf.answer({40, 0x1F, 0x00, 2});
  intf.answer({41, 0xFF, 0xFF});
  // The area corners are read low byte first. 0x1F 0x03 gives 799 and 0xDF 0x01 gives 479.
  intf.answer({42, 1, 0, 2, 0, 0x1F, 0x03, 0xDF, 0x01});
  // Low byte first: 0x10 0x02 gives 0x0210.
  intf.answer({43, 0x10, 0x02});
  intf.answer({44, 0x05, 0x00});
  // The 24-bit colour is read low byte first, so 11 22 33 gives 0x332211. The last byte is the
  // thickness, 4.
  intf.answer({45, 0x11, 0x22, 0x33, 4});
  intf.answer({46, 0x44, 0x55, 0x66});
  intf.answer({47, 1});
  intf.answer({50, 2});
  intf.answer({80, 2, 0x82, 0xEE, 1, 2, 3, 4, 0x05});
  intf.answer({147, 1, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
  // 0x85 is split into imageType true and imageNumber 5, which mirrors the masking used when
  // writing.
  intf.answer(bytes(20, {150, 3, 0x85, 1, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}));
  // The corners are 16-bit values read low byte first; only the last one, 40, is checked.
  intf.answer({152, 10, 0, 20, 0, 30, 0, 40, 0});

  const auto status = p.getStatus();
  EXPECT_EQ(status.statusCode, Protocol::StatusCode_Capture);
  EXPECT_EQ(status.lastResultCode, Protocol::ErrorCode_BadParameter);
  EXPECT_EQ(status.statusWord, 0x1234);

  const auto hid = p.getHidInformation();
  EXPECT_EQ(hid.idVendor, 0x00C1);
  EXPECT_EQ(hid.idProduct, 0x00A5);
  EXPECT_EQ(hid.bcdDevice, 0x0100);

  const auto info = p.getInformation();
  EXPECT_EQ(std::string(info.modelNameNullTerminated), "SKRIB-540"); // exactly nine characters
  EXPECT_EQ(info.firmwareMajorVersion, 1);
  EXPECT_EQ(info.firmwareMinorVersion, 2);
  EXPECT_EQ(info.secureIc, 3);
  EXPECT_EQ(info.secureIcVersion, (std::array<uint8_t, 4>{4, 5, 6, 7}));

  const auto cap = p.getCapability();
  EXPECT_EQ(cap.tabletMaxX, 0x1234);
  EXPECT_EQ(cap.tabletMaxY, 0x2345);
  EXPECT_EQ(cap.tabletMaxPressure, 0x0400);
  EXPECT_EQ(cap.screenWidth, 800);
  EXPECT_EQ(cap.screenHeight, 480);
  EXPECT_EQ(cap.maxReportRate, 200);
  EXPECT_EQ(cap.resolution, 2540);
  EXPECT_EQ(cap.encodingFlag, 0x0F);
  EXPECT_EQ(cap.zlibColorSupport, 0x0F);

  EXPECT_EQ(p.getUid(), 0xDEADBEEFu);
  EXPECT_EQ(std::string(p.getUid2().uid2NullTerminated), "ABCDEFGHIJ");
  EXPECT_EQ(p.getDefaultMode(), 2);
  EXPECT_EQ(p.getReportRate(), 150);
  EXPECT_EQ(p.getRenderingMode(), 1);
  EXPECT_EQ(std::string(p.getEserial().eSerialNullTerminated), "0123456789abc");
  EXPECT_EQ(p.getHostPublicKey()[0], 0xF0);
  EXPECT_EQ(p.getHostPublicKey()[15], 0xFF);
  EXPECT_EQ(p.getDevicePublicKey()[0], 16);
  EXPECT_EQ(p.getDHprime()[15], 0x17);
  EXPECT_EQ(p.getDHbase(), (Protocol::DHbase{0x00, 0x02}));
  EXPECT_EQ(p.getInkingMode(), 1);
  const auto threshold = p.getInkThreshold();
  EXPECT_EQ(threshold.onPressureMark, 16);
  EXPECT_EQ(threshold.offPressureMark, 8);
  const auto color = p.getHandwritingThicknessColor();
  EXPECT_EQ(color.penColor, 0x001F);
  EXPECT_EQ(color.penThickness, 2);
  EXPECT_EQ(p.getBackgroundColor(), 0xFFFF);
  const auto area = p.getHandwritingDisplayArea();
  EXPECT_EQ(area.upperLeftXpixel, 1);
  EXPECT_EQ(area.upperLeftYpixel, 2);
  EXPECT_EQ(area.lowerRightXpixel, 799);
  EXPECT_EQ(area.lowerRightYpixel, 479);
  EXPECT_EQ(p.getBacklightBrightness(), 0x0210);
  EXPECT_EQ(p.getScreenContrast(), 5);
  const auto color24 = p.getHandwritingThicknessColor24();
  EXPECT_EQ(color24.penColor, 0x332211u);
  EXPECT_EQ(color24.penThickness, 4);
  EXPECT_EQ(p.getBackgroundColor24(), 0x665544u);
  EXPECT_EQ(p.getBootScreen(), 1);
  EXPECT_EQ(p.getPenDataOptionMode(), 2);

  const auto enc = p.getEncryptionStatus();
  EXPECT_EQ(enc.symmetricKeyType, 2);
  EXPECT_EQ(enc.asymmetricPaddingType, 2);
  EXPECT_EQ(enc.asymmetricKeyType, 2);
  EXPECT_EQ(enc.statusCodeRSAe, 1);
  EXPECT_EQ(enc.statusCodeRSAn, 2);
  EXPECT_EQ(enc.statusCodeRSAc, 3);
  EXPECT_EQ(enc.lastResultCode, 4);
  EXPECT_TRUE(enc.rng);
  EXPECT_FALSE(enc.sha1);
  EXPECT_TRUE(enc.aes);

  const auto opMode = p.getOperationMode();
  EXPECT_EQ(opMode.operationMode, 1);
  EXPECT_EQ(opMode.data[0], 11);
  EXPECT_EQ(opMode.data[10], 1);

  const auto hash = p.getRomImageHash();
  EXPECT_EQ(hash.operationMode, 3);
  EXPECT_TRUE(hash.imageType);
  EXPECT_EQ(hash.imageNumber, 5);
  EXPECT_EQ(hash.result, 1);
  EXPECT_EQ(hash.hash[0], 0xA0);
  EXPECT_EQ(hash.hash[15], 0xAF);

  const auto current = p.getCurrentImageArea();
  EXPECT_EQ(current.lowerRightYpixel, 40);

  // Every request was the catalogue length with only the identifier set.
  const std::map<uint8_t, size_t> lengths = {
      {3, 5}, {6, 9}, {8, 17}, {9, 17}, {10, 5}, {11, 11}, {12, 3}, {13, 2}, {14, 2}, {15, 14}, {19, 17},
      {20, 17}, {26, 17}, {27, 3}, {33, 2}, {34, 5}, {40, 4}, {41, 3}, {42, 9}, {43, 3}, {44, 3}, {45, 5},
      {46, 4}, {47, 2}, {50, 2}, {80, 17}, {147, 13}, {150, 20}, {152, 9}};
  // Every recorded request must use a known identifier, have the catalogue length for it, and
  // carry nothing but zeros after the identifier. The lengths differ: status asks with 5 bytes,
  // capability with 17.
  for (const auto& request : intf.m_gets) {
    SCOPED_TRACE(static_cast<int>(request[0]));
    ASSERT_EQ(lengths.count(request[0]), 1u);
    EXPECT_EQ(request.size(), lengths.at(request[0]));
    for (size_t i = 1; i < request.size(); ++i)
      EXPECT_EQ(request[i], 0);
  }
}

TEST(ProtocolGet, ReportSizeCollectionIsBigEndianAndEntryZeroAlwaysZero) {
  RecordingInterface intf;
  Protocol p(intf);
  // answer[0] is overwritten with 255. Byte 1 stays 0xEE, so reading it would make entry 0
  // nonzero.
  Report answer(512, 0xEE); // bytes 0 and 1 are not read
  answer[0] = 255;
  for (int i = 1; i < 256; ++i) {
    // Entry i is read from bytes 2i and 2i+1, high byte first. For i = 17 that is 17 >> 4 = 1 and
    // 17 * 3 = 51, so the entry is 0x0133. For i above 85, i * 3 wraps in the uint8_t cast on both
    // sides.
    answer[2 * i] = static_cast<uint8_t>(i >> 4);
    answer[2 * i + 1] = static_cast<uint8_t>(i * 3);
  }
  intf.answer(answer);
  const auto sizes = p.getReportSizeCollection();
  EXPECT_EQ(sizes[0], 0);
  for (int i = 1; i < 256; ++i)
    ASSERT_EQ(sizes[i], static_cast<uint16_t>(((i >> 4) << 8) | static_cast<uint8_t>(i * 3))) << i;
  // The request is the full 512-byte report.
  EXPECT_EQ(intf.m_gets.at(0).size(), 512u);
}

TEST(ProtocolGet, EncryptionCommandRequestCarriesTheCommandNumber) {
  RecordingInterface intf;
  Protocol p(intf);
  // The command number is 4. Unlike the other getters, the request must carry it in byte 1, as the
  // check that follows shows.
  Report answer = bytes(68, {64, 4, 1, 0});
  for (size_t i = 4; i < 68; ++i)
    answer[i] = static_cast<uint8_t>(i);
  intf.answer(answer);
  const auto command = p.getEncryptionCommand(Protocol::EncryptionCommandNumber_GetParameterBlock);
  EXPECT_EQ(intf.m_gets.at(0), bytes(68, {64, 4}));
  EXPECT_EQ(command.encryptionCommandNumber, Protocol::EncryptionCommandNumber_GetParameterBlock);
  EXPECT_EQ(command.parameter, 1);
  EXPECT_EQ(command.data[0], 4);
  // The command's data starts at report byte 4, so data[0] is 4 and data[63] is 67.
  EXPECT_EQ(command.data[63], 67);
}

TEST(ProtocolGet, InterfaceErrorsPassThrough) {
  RecordingInterface intf; // answers nothing: its get throws
  Protocol p(intf);
  // The exception from the interface's get reaches the caller as a runtime_error.
  EXPECT_THROW(p.getStatus(), std::runtime_error);
}

TEST(ProtocolStructures, EncryptionCommandInitializers) {
  const auto type = Protocol::EncryptionCommand::initializeSetEncryptionType(
      Protocol::SymmetricKeyType_AES256, Protocol::AsymmetricPaddingType_OAEP, Protocol::AsymmetricKeyType_RSA2048);
  // These are the same three values the encryption-type write case sends in bytes 1 to 3.
  EXPECT_EQ(type.encryptionCommandNumber, 1);
  EXPECT_EQ(type.parameter, 2);
  EXPECT_EQ(type.lengthOrIndex, 0x82);

  const uint8_t data[3] = {9, 8, 7};
  const auto block = Protocol::EncryptionCommand::initializeSetParameterBlock(
      Protocol::EncryptionCommandParameterBlockIndex_RSAn, 3, data);
  EXPECT_EQ(block.encryptionCommandNumber, 2);
  EXPECT_EQ(block.parameter, 1);
  // Data beyond the given length stays zero. data holds 64 bytes, so a length of 65 throws
  // length_error.
  EXPECT_EQ(block.lengthOrIndex, 3);
  EXPECT_EQ(block.data[2], 7);
  EXPECT_EQ(block.data[3], 0);
  uint8_t big[65] = {};
  EXPECT_THROW(Protocol::EncryptionCommand::initializeSetParameterBlock(
                   Protocol::EncryptionCommandParameterBlockIndex_RSAn, 65, big),
               std::length_error);

  const auto generate = Protocol::EncryptionCommand::initializeGenerateSymmetricKey();
  EXPECT_EQ(generate.encryptionCommandNumber, 5);
  EXPECT_EQ(generate.parameter, 0);
  // The block index goes into parameter: RSAn gives 1 and RSAc gives 2. The requested length goes
  // into lengthOrIndex.
  const auto getBlock = Protocol::EncryptionCommand::initializeGetParameterBlock(
      Protocol::EncryptionCommandParameterBlockIndex_RSAc, 64);
  EXPECT_EQ(getBlock.encryptionCommandNumber, 4);
  EXPECT_EQ(getBlock.parameter, 2);
  EXPECT_EQ(getBlock.lengthOrIndex, 64);
}

TEST(ProtocolStructures, OperationModeAndRomInitializers) {
  EXPECT_EQ(Protocol::OperationMode::initializeNormal().operationMode, 0);
  Protocol::OperationMode_PinPad pin;
  pin.screenSelect = 1;
  pin.maxDigit = 12;
  pin.idAfterCancel = 7;
  // The PinPad fields land at fixed data offsets: screenSelect at 0, maxDigit at 3 and
  // idAfterCancel at 6.
  auto pinMode = Protocol::OperationMode::initializePinPad(pin);
  EXPECT_EQ(pinMode.operationMode, 1);
  EXPECT_EQ(pinMode.data[0], 1);
  EXPECT_EQ(pinMode.data[3], 12);
  EXPECT_EQ(pinMode.data[6], 7);

  Protocol::OperationMode_SlideShow slides;
  slides.workingMode = 1;
  slides.numberOfSlides = 3;
  slides.slideNumber = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  slides.interval = 0x00010203;
  // After workingMode and numberOfSlides, the ten slide numbers are packed two per byte with the
  // first in the high nibble: {1..10} becomes 12 34 56 78 9A. The interval follows high byte
  // first, so 0x00010203 becomes 00 01 02 03, filling all 11 data bytes.
  auto slideMode = Protocol::OperationMode::initializeSlideShow(slides);
  EXPECT_EQ(slideMode.operationMode, 2);
  EXPECT_EQ(slideMode.data, (std::array<uint8_t, 11>{1, 3, 0x12, 0x34, 0x56, 0x78, 0x9A, 0x00, 0x01, 0x02, 0x03}));

  auto keyMode = Protocol::OperationMode::initializeKeyPad({2, 9});
  EXPECT_EQ(keyMode.operationMode, 3);
  EXPECT_EQ(keyMode.data[0], 2);
  EXPECT_EQ(keyMode.data[1], 9);

  Protocol::OperationMode_Signature sig;
  sig.signatureScreen = 1;
  sig.keyDefinition = {4, 5, 6};
  sig.idAfterEnter = 8;
  // keyDefinition occupies data[1] to data[3], and idAfterEnter follows at data[4].
  auto sigMode = Protocol::OperationMode::initializeSignature(sig);
  EXPECT_EQ(sigMode.operationMode, 4);
  EXPECT_EQ(sigMode.data[3], 6);
  EXPECT_EQ(sigMode.data[4], 8);

  // The nine key flags are packed lowest bit first. true, false, true gives 0x05, and the ninth
  // flag spills into the next byte as 0x01. The number 5 comes first in data.
  auto keyRom = Protocol::RomStartImageData::initializeKeyPad(Protocol::EncodingMode_1bit, false, 2, 5,
                                                               {true, false, true, false, false, false, false, false, true});
  EXPECT_EQ(keyRom.operationMode, Protocol::OperationModeType_KeyPad);
  EXPECT_EQ(keyRom.data, (std::array<uint8_t, 3>{5, 0x05, 0x01}));
  // {false, true, true} packs the same way into 0x06.
  auto sigRom = Protocol::RomStartImageData::initializeSignature(Protocol::EncodingMode_24bit, true, 1, {false, true, true});
  EXPECT_EQ(sigRom.data[0], 0x06);
  EXPECT_EQ(Protocol::RomStartImageData::initializeSlideShow(Protocol::EncodingMode_1bit, false, 1).operationMode,
            Protocol::OperationModeType_SlideShow);
  EXPECT_EQ(Protocol::RomStartImageData::initializeMessageBox(Protocol::EncodingMode_1bit, false, 1).operationMode,
            Protocol::OperationModeType_MessageBox);
}

TEST(ProtocolPrinters, KnownNamesAndNumbersOtherwise) {
  using namespace Inkora::Skrib::ProtocolHelper::ostream_operators;
  std::ostringstream os;
  // Each enum printer gives the name for a known value and the plain number for any other.
  os << Protocol::ReportId_Status << ' ' << static_cast<Protocol::ReportId>(2) << ' ' << Protocol::StatusCode_Capture
     << ' ' << static_cast<Protocol::StatusCode>(9) << ' ' << Protocol::ErrorCode_WrongState << ' '
     << static_cast<Protocol::ErrorCode>(99);
  EXPECT_EQ(os.str(), "Status 2 Capture 9 WrongState 99");
}
