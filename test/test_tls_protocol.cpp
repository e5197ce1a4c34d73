// Packet framing of the TLS command set: builders, decoders, waiting for
// the return packet among pen packets, and the debug observer's lines.
#include "support/LineCollector.hpp"
#include "support/RecordingInterface.hpp"

#include <Inkora/Skrib/TlsInterfaceImpl.hpp>
#include <Inkora/Skrib/TlsInterface_Debug.hpp>
#include <Inkora/Skrib/TlsProtocol.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace Inkora::Skrib;
using T = TlsProtocol;
using Bytes = std::vector<uint8_t>;

namespace {

// Wraps raw bytes as a Report so the tests can compare against decoder and wait results.
Report packet(Bytes bytes) { return Report(bytes.begin(), bytes.end()); }

// Builds a return-value packet: a 4-byte length, packet id 0x0080, a big-endian 16-bit status,
// then the body.
Report returnPacket(uint16_t status, Bytes body = {}) {
  Bytes p = {0, 0, 0, 0, 0x00, 0x80, static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
  p.insert(p.end(), body.begin(), body.end());
  // Only the low length byte is set, so this helper holds for packets under 256 bytes; for
  // example, returnPacket(0, {3,0,0,0,0}) is 13 bytes with p[3] = 13.
  p[3] = static_cast<uint8_t>(p.size());
  return packet(p);
}

// A 16-byte Legacy_PenData packet (id 0x0104) whose 10-byte legacy report starts with report id
// 0x22.
const Report penPacket = packet({0, 0, 0, 16, 0x01, 0x04, 0x22, 1, 2, 3, 4, 5, 6, 7, 8, 9});

using InkoraTest::LineCollector;

} // namespace

TEST(TlsPackets, BuildersFrameTheLegacyCalls) {
  // The length field counts the whole packet: 4 length bytes, 2 id bytes and 1 report id make 7.
  EXPECT_EQ(ProtocolHelper::makeLegacyGetReport(0x08), (Bytes{0, 0, 0, 7, 0x01, 0x02, 0x08}));
  const uint8_t report[3] = {0x0A, 0xBB, 0xCC};
  EXPECT_EQ(ProtocolHelper::makeLegacySetReport(report, 3), (Bytes{0, 0, 0, 9, 0x01, 0x03, 0x0A, 0xBB, 0xCC}));
  // makeLegacyWrite frames only the count given, so 2 of the 3 bytes are sent and the length is 8.
  EXPECT_EQ(ProtocolHelper::makeLegacyWrite(report, 2), (Bytes{0, 0, 0, 8, 0x01, 0x06, 0x0A, 0xBB}));
}

TEST(TlsPackets, LegacyReportFromPacketChecksItsSize) {
  // The 6-byte header is stripped and its packet id returned beside the remaining report bytes.
  const auto [id, report] = ProtocolHelper::legacyReportFromReport(Report(penPacket));
  EXPECT_EQ(id, T::PacketId_Legacy_PenData);
  EXPECT_EQ(report, packet({0x22, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Refused: 5 bytes, too short for a header; a length field of 9 over 7 bytes; a length field of
  // 263 (high byte 1) over 7 bytes.
  for (const Report& bad : {packet({0, 0, 0, 5, 1}), packet({0, 0, 0, 9, 0x01, 0x04, 1}),
                            packet({0, 0, 1, 7, 0x01, 0x04, 1})})
    EXPECT_THROW(ProtocolHelper::legacyReportFromReport(Report(bad)), Interface::io_error);
}

TEST(TlsPackets, DecodersReadTheirFieldsAndRefuseShortPackets) {
  T::ReturnValue_ProtocolVersion version;
  T::decodeReport(returnPacket(0, {0, 2, 0, 1}), version);
  // size is the whole packet length: an 8-byte header plus a 4-byte body gives 12.
  EXPECT_EQ(version.size, 12u);
  EXPECT_EQ(version.activeLevel, 2);
  EXPECT_EQ(version.supportedLevels, std::vector<uint16_t>{1});
  // Each further big-endian pair after the active level appends one supported level.
  T::decodeReport(returnPacket(0, {0, 2, 0, 1, 0, 2}), version);
  EXPECT_EQ(version.supportedLevels, (std::vector<uint16_t>{1, 2}));
  EXPECT_THROW(T::decodeReport(returnPacket(0, {0, 2}), version), Inkora::Skrib::runtime_error);

  T::ReturnValue_Pending pending;
  // Counter is big-endian (0x01, 0x02 gives 0x0102) and the next byte holds the flags.
  T::decodeReport(returnPacket(T::ReturnValueStatus_Pending, {0x01, 0x02, 0x03}), pending);
  EXPECT_EQ(pending.counter, 0x0102);
  EXPECT_EQ(pending.statusFlags, 3);
  EXPECT_THROW(T::decodeReport(returnPacket(0, {1}), pending), Inkora::Skrib::runtime_error);

  T::ReturnValue_CurrentCertificate current;
  T::decodeReport(returnPacket(0, {2, 0x30, 0x82}), current);
  EXPECT_EQ(current.certificateIndex, 2);
  EXPECT_EQ(current.certificateDER, (Bytes{0x30, 0x82}));

  T::ReturnValue plain;
  // Six bytes end before the status field, so even the plain decoder throws.
  EXPECT_THROW(T::decodeReport(packet({0, 0, 0, 6, 0, 0x80}), plain), Inkora::Skrib::runtime_error);
  EXPECT_NO_THROW(checkReturnValueStatus(returnPacket(0)));
  // Any status other than success, Pending included, becomes a send_error.
  EXPECT_THROW(checkReturnValueStatus(returnPacket(T::ReturnValueStatus_Pending)), Interface::send_error);
}

TEST(TlsWaitForReturn, SkipsPenPacketsAndTurnsErrorBitsIntoSendErrors) {
  InkoraTest::RecordingInterface intf;
  InterfaceQueue queue = intf.interfaceQueue();
  // The hint's packet id and report id are carried into any send_error, as checked below.
  const ProtocolHelper::SendHint hint{T::PacketId_Legacy_GetFeature, 3};

  intf.inject(Report(penPacket));
  intf.inject(returnPacket(0, {3, 0, 0, 0, 0}));
  EXPECT_EQ(ProtocolHelper::waitForReturn(queue, 500ms, hint), returnPacket(0, {3, 0, 0, 0, 0}));

  intf.inject(returnPacket(T::ReturnValueStatus_Pending, {0, 1, 0}));
  // waitForReturn throws only for error statuses; Pending comes back as a packet.
  EXPECT_EQ(T::decodeReport_returnValueStatus(ProtocolHelper::waitForReturn(queue, 500ms, hint)),
            T::ReturnValueStatus_Pending);

  intf.inject(returnPacket(T::ReturnValueStatus_Error_Busy));
  try {
    ProtocolHelper::waitForReturn(queue, 500ms, hint);
    FAIL() << "no error";
  } catch (const Interface::send_error& e) {
    // The error's value is the returned status word.
    EXPECT_EQ(e.value(), 0x8001);
    EXPECT_EQ(e.packetId(), T::PacketId_Legacy_GetFeature);
    EXPECT_EQ(e.reportId(), 3);
  }

  intf.inject(returnPacket(0, {3, 1, 2}));
  // The legacy wait returns the body alone, without the 8-byte header.
  EXPECT_EQ(ProtocolHelper::waitForLegacyReturn(queue, 500ms), packet({3, 1, 2}));

  intf.inject(Report(penPacket)); // only pen data: the deadline still holds
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(ProtocolHelper::waitForReturn(queue, 100ms, hint), Interface::timeout_error);
  // Pen packets arriving do not restart the timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(TlsDebugLines, ReceivedPacketsOfEveryShape) {
  LineCollector debug;
  struct Case {
    Report report;
    const char* line;
  } cases[] = {
      {packet({0, 0, 0, 5, 0}), "recv q=2 bytes=   5\r\n"},
      {Report(penPacket), "recv q=2 bytes=  16 packetId=Legacy_PenData   \r\n"},
      {packet({0, 0, 0, 9, 0x01, 0x05, 1}), "recv q=2 bytes=   7 size=9 packetId=Legacy_EventData \r\n"},
      {packet({0, 0, 0, 6, 0x07, 0x77}), "recv q=2 bytes=   6 packetId=1911             \r\n"},
      {returnPacket(T::ReturnValueStatus_Error_Busy), "recv q=2 bytes=   8 packetId=ReturnValue       returnValue=Error_Busy\r\n"},
  };
  // The second argument is printed as q=, which marks a received packet.
  for (const auto& c : cases)
    debug(c.report, 2);
  ASSERT_EQ(debug.lines->size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ((*debug.lines)[i], cases[i].line) << i;

  // Sent lines, and the status fields once a status report was asked for.
  const auto get = ProtocolHelper::makeLegacyGetReport(3);
  const uint8_t write[6] = {0, 0, 0, 6, 0x01, 0x06};
  debug(write, 6);
  // Without bytes, only the byte count is printed.
  debug(nullptr, 3);
  debug(get.data(), get.size());
  // Sending a GetFeature Status makes the next return body readable as status fields: 0x1D is 29,
  // and little-endian 0x34, 0x12 is 0x1234, which is 4660.
  debug(returnPacket(0, {3, 1, 0x1D, 0x34, 0x12}), 1);
  // The five received-packet lines above take indices 0 to 4.
  EXPECT_EQ((*debug.lines)[5], "send     bytes=   6 packetId=Legacy_Write\r\n");
  EXPECT_EQ((*debug.lines)[6], "send     bytes=   3\r\n");
  EXPECT_EQ((*debug.lines)[7], "send     bytes=   7 packetId=Legacy_GetFeature Status\r\n");
  EXPECT_EQ((*debug.lines)[8], "recv q=1 bytes=  13 packetId=ReturnValue       returnValue=Success statusCode=Image "
                               "lastResultCode=29 statusWord=4660\r\n");
}

TEST(TlsCertificate, AuthorityCertificatesAreNotBuilt) {
  auto key = createRSAkey();
  EXPECT_NO_THROW(createCertificate(1, "x", key, nullptr, nullptr, false, 60));
  // Passing true for the authority flag makes createCertificate throw instead of building the
  // certificate.
  EXPECT_THROW(createCertificate(1, "x", key, nullptr, nullptr, true, 60), Inkora::Skrib::runtime_error);
}
