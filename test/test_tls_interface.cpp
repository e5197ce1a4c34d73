// The TLS transport against a virtual TLS tablet on an emulated USB device:
// the real libusb code and a real TLS handshake with the device's server.
#include "support/Async.hpp"
#include "support/LineCollector.hpp"
#include "support/QuietTablet.hpp"

#include <Inkora/Skrib/Linux/TlsInterface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/RsaEncryptionHandler.hpp>
#include <Inkora/Skrib/TlsInterface_Debug.hpp>
#include <Inkora/Skrib/TlsProtocol.hpp>
#include <Inkora/Skrib/TlsProtocolOOB.hpp>
#include <Inkora/Skrib/Virtual/TlsTabletEndpoint.hpp>
#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>
#include <Inkora/Linux/libusb.hpp>
#include <Inkora/Skrib/Tablet.hpp>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace Inkora::Skrib;
using namespace Inkora::Skrib::Virtual;
using Clock = std::chrono::steady_clock;

namespace {

/// Exposes the carrier read for the leftover-bytes checks.
struct ProbedTlsInterface : TlsInterface {
  // The reader calls the carrier virtually: stop it before this class goes.
  ~ProbedTlsInterface() override { disconnect(); }
  // Forwards to the protected bioCallback_read, the carrier read through which the TLS layer takes
  // its bytes.
  long read(uint8_t* buffer, long length) { return bioCallback_read(buffer, length); }
};

// The interface is declared last, so it is destroyed first and disconnects while the bus, tablet
// and endpoint still exist.
struct TlsFixture : ::testing::Test {
  VirtualUsbBus bus;
  VirtualTablet tablet{findTabletModel(0x00A9), InkoraTest::quietOptions(500)};
  UsbDevice device = bus.attach(tablet);
  TlsTabletEndpoint& endpoint = *bus.tlsEndpoint(device.deviceAddress);
  ProbedTlsInterface tls;

  // connect returns an error code; an empty one means success.
  void connect(InterfaceTLS::ConnectOption option) { ASSERT_FALSE(tls.connect(TlsDevice(device), option)); }
};

using InkoraTest::LineCollector;

} // namespace

// Only a device with both the expected vendor and product is listed: the two devices attached with
// attachOther each match only one of them.
TEST(TlsDiscovery, ListsOnlyTheTlsProduct) {
  VirtualUsbBus bus;
  EXPECT_TRUE(getTlsDevices().empty());
  VirtualTablet tablet(findTabletModel(0x00A9), InkoraTest::quietOptions());
  bus.attachOther(0x00C1, 0x00A5);
  bus.attachOther(0x1234, 0x00A9);
  const auto d = bus.attach(tablet);
  const auto found = getTlsDevices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].idProduct, 0x00A9);
  EXPECT_EQ(found[0].deviceAddress, d.deviceAddress);
  EXPECT_EQ(found[0].busNumber, d.busNumber);
  EXPECT_TRUE(isSupportedTlsDevice(0x00C1, 0x00A9));
  EXPECT_FALSE(isSupportedTlsDevice(0x00C1, 0x00A5));
}

// A device that cannot be used for TLS gives operation_not_supported; an address with no device
// gives a libusb error; neither leaves an out-of-band connection behind.
TEST(TlsConnect, RefusesOtherDevicesAndMissingOnes) {
  VirtualUsbBus bus;
  VirtualTablet colour(findTabletModel(0x00A5), InkoraTest::quietOptions());
  const auto twoInterfaces = bus.attach(colour);
  TlsInterface tls;
  // disconnect on an interface that never connected does not throw.
  tls.disconnect(); // never connected: fine
  EXPECT_EQ(tls.connect(TlsDevice(twoInterfaces), InterfaceTLS::ConnectOption_SSL),
            std::make_error_code(std::errc::operation_not_supported));
  EXPECT_FALSE(tls.isConnectedOOB());
  const auto missing = tls.connect(TlsDevice(0x00C1, 0x00A9, 0x0100, 1, 77), InterfaceTLS::ConnectOption_OOB);
  EXPECT_EQ(missing.category(), Inkora::libusb::libusb_category());
  EXPECT_FALSE(tls.isConnectedOOB());
}

// Every call throws not_connected_error before connect, even a zero-length out-of-band read.
TEST_F(TlsFixture, NothingWorksBeforeConnecting) {
  uint8_t buffer[8] = {TlsProtocolOOB::ReportId_Status};
  for (size_t length : {0, 1, 7})
    EXPECT_THROW(tls.getOOB(buffer, length), Interface::not_connected_error) << length;
  EXPECT_THROW(tls.setOOB(buffer, 2), Interface::not_connected_error);
  EXPECT_THROW(tls.get(buffer, 5), Interface::not_connected_error);
  EXPECT_THROW(tls.write(nullptr, 0), Interface::not_connected_error);
  EXPECT_THROW(tls.getProductId(), Interface::not_connected_error);
  EXPECT_THROW(tls.getPeerCertificate(), Interface::not_connected_error);
}

// The out-of-band channel works with no TLS session, so isConnected stays false.
TEST_F(TlsFixture, OutOfBandReportsWithoutTheSession) {
  connect(InterfaceTLS::ConnectOption_OOB);
  EXPECT_TRUE(tls.isConnectedOOB());
  EXPECT_FALSE(tls.isConnected());
  EXPECT_EQ(tls.getProductId(), 0x00A9);

  TlsProtocolOOB oob(tls);
  const auto descriptor = oob.getDescriptor();
  EXPECT_EQ(descriptor.idVendor, 0x00C1);
  EXPECT_STREQ(descriptor.modelNameNullTerminated, "SKRIB-T");
  ProtocolHelper::waitForStatus(oob, TlsProtocolOOB::OobStatus_Operational, 25, 10ms);
  EXPECT_EQ(oob.getReportSizeCollection(), tablet.model().reportSizes);
  EXPECT_EQ(oob.getFactoryResetKey(), TlsTabletEndpoint::FactoryResetKey);
  EXPECT_NO_THROW(oob.setFactoryReset(TlsTabletEndpoint::FactoryResetKey));
  // The device stalls a set with the wrong key, which surfaces as system_error.
  EXPECT_THROW(oob.setFactoryReset(1), std::system_error); // the device stalls the request

  oob.setReset(TlsProtocolOOB::ResetFlag_Hardware);
  // The endpoint keeps the raw bytes of the last out-of-band set, so the test can check exactly
  // what went over the wire.
  EXPECT_EQ(endpoint.lastOobSet(), (std::vector<uint8_t>{0x03, 0x04}));
  EXPECT_EQ(oob.getStatus().oobStatus, TlsProtocolOOB::OobStatus_Booting);
  ProtocolHelper::waitForStatus(oob, TlsProtocolOOB::OobStatus_Operational, 25, 10ms);

  // A one-byte read and a zero-length set both leave the byte after the identifier untouched.
  uint8_t untouched[2] = {TlsProtocolOOB::ReportId_Status, 0xAA};
  tls.getOOB(untouched, 1);
  tls.setOOB(untouched, 0);
  EXPECT_EQ(untouched[1], 0xAA);

  // A 3-byte answer to a 5-byte read: the rest of the buffer is zero.
  endpoint.truncateOobAnswers(3);
  std::array<uint8_t, 5> key = {TlsProtocolOOB::ReportId_FactoryResetKey, 9, 9, 9, 9};
  tls.getOOB(key);
  const uint32_t expected = TlsTabletEndpoint::FactoryResetKey;
  // The identifier, then the key's two highest bytes, most significant first, which is all a
  // 3-byte answer holds; the last two bytes, sent in as 9, come back zero.
  EXPECT_EQ(key, (std::array<uint8_t, 5>{14, static_cast<uint8_t>(expected >> 24), static_cast<uint8_t>(expected >> 16),
                                         0, 0}));
}

// Bytes the carrier read does not hand out stay buffered: after the device is unplugged the
// remaining 15 still arrive, and only a read with nothing buffered gets the exception code.
TEST_F(TlsFixture, CarrierReadKeepsWhatDidNotFit) {
  connect(InterfaceTLS::ConnectOption_OOB);
  std::vector<uint8_t> raw(20);
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<uint8_t>(i + 1);
  endpoint.injectRawBytes(raw);
  uint8_t first[5] = {};
  ASSERT_EQ(tls.read(first, 5), 5);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 5), std::vector<uint8_t>(raw.begin(), raw.begin() + 5));
  bus.unplug(device.deviceAddress); // the rest must come without USB
  uint8_t rest[15] = {};
  ASSERT_EQ(tls.read(rest, 15), 15);
  EXPECT_EQ(std::vector<uint8_t>(rest, rest + 15), std::vector<uint8_t>(raw.begin() + 5, raw.end()));
  uint8_t more[4] = {};
  EXPECT_EQ(tls.read(more, 4), TlsInterfaceImpl::k_bioCallback_read_exception);
}

TEST_F(TlsFixture, SessionCarriesFeatureReportsBothWays) {
  // An SSL connect runs the handshake; the endpoint then reports its out-of-band status as
  // Established.
  connect(InterfaceTLS::ConnectOption_SSL);
  EXPECT_TRUE(tls.isConnected());
  EXPECT_TRUE(tls.supportsWrite());
  EXPECT_EQ(endpoint.oobStatus(), TlsProtocolOOB::OobStatus_Established);
  EXPECT_EQ(endpoint.hostCommonName(), "Inkora Skrib SDK");
  const auto peer = tls.getPeerCertificate();
  EXPECT_TRUE(static_cast<bool>(peer));

  // The host's certificate as the device received it.
  const auto der = endpoint.hostCertificateDER();
  const unsigned char* p = der.data();
  // d2i_X509 parses the DER bytes the device received; the unique_ptr frees the certificate when
  // the test ends.
  std::unique_ptr<X509, decltype(&X509_free)> host(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  ASSERT_TRUE(host);
  char subject[256] = {};
  X509_NAME_oneline(X509_get_subject_name(host.get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/C=JP/O=Inkora Co.,Ltd./CN=Inkora Skrib SDK");
  // Subject equals issuer, so the host certificate is self-signed; version value 2 is X.509 v3,
  // since the field counts from zero.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(host.get()), X509_get_issuer_name(host.get())), 0);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(host.get())), 1);
  EXPECT_EQ(X509_get_version(host.get()), 2);
  int days = 0, seconds = 0;
  // ASN1_TIME_diff returns 1 on success and splits the validity period into days and seconds;
  // 2592000 seconds is thirty days.
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(host.get()), X509_get0_notAfter(host.get())), 1);
  EXPECT_EQ(days * 86400 + seconds, 2592000);

  Protocol protocol(tls);
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Ready);
  EXPECT_STREQ(protocol.getInformation().modelNameNullTerminated, tablet.model().modelName);
  protocol.setUid(0x12345678);
  EXPECT_EQ(protocol.getUid(), 0x12345678u);
  std::array<uint16_t, 256> lengths{};
  // The report-length table comes over the session and must match the model's own.
  EXPECT_TRUE(tls.getReportCountLengths(lengths));
  EXPECT_EQ(lengths, tablet.model().reportSizes);

  TlsProtocol packets(tls);
  const auto version = packets.sendProtocolVersion(1);
  EXPECT_EQ(version.activeLevel, 1);
  EXPECT_EQ(version.supportedLevels, std::vector<uint16_t>{1});
  const auto current = packets.sendCurrentCertificate();
  EXPECT_EQ(current.certificateDER, endpoint.certificateDER());
  EXPECT_EQ(packets.sendDestroyCertificate().returnValueStatus, 0);

  // A certificate request: a pending packet first, then the request.
  InterfaceQueue csrQueue = packets.sendGenerateCSR(0x009C, "JP", "", "", "Signers Inc.", "", "Front desk", "", "");
  // The device first answers with a pending status, and the certificate request follows in a
  // second return packet within five seconds.
  const Report pendingCsr = ProtocolHelper::waitForReturn(csrQueue, 1s, {TlsProtocol::PacketId_GenerateCSR, 0});
  EXPECT_EQ(TlsProtocol::decodeReport_returnValueStatus(pendingCsr), TlsProtocol::ReturnValueStatus_Pending_CSR);
  TlsProtocol::ReturnValue_GenerateCSR csr;
  TlsProtocol::decodeReport(ProtocolHelper::waitForReturn(csrQueue, 5s, {TlsProtocol::PacketId_GenerateCSR, 0}), csr);
  EXPECT_EQ(csr.returnValueStatus, TlsProtocol::ReturnValueStatus_CSR);
  const unsigned char* csrBytes = csr.csr.data();
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(
      d2i_X509_REQ(nullptr, &csrBytes, static_cast<long>(csr.csr.size())), X509_REQ_free);
  ASSERT_TRUE(request);
  char requested[256] = {};
  X509_NAME_oneline(X509_REQ_get_subject_name(request.get()), requested, sizeof requested);
  EXPECT_STREQ(requested, "/C=JP/O=Signers Inc./CN=Front desk");
}

TEST_F(TlsFixture, DeviceStatusesBecomeErrors) {
  connect(InterfaceTLS::ConnectOption_SSL);
  uint8_t status[5] = {Protocol::ReportId_Status};

  // Every non-success status of the answer packet becomes send_error carrying the status value,
  // the packet identifier and the report identifier.
  endpoint.failNextAnswer(TlsProtocol::ReturnValueStatus_Error_Busy);
  try {
    tls.get(status, sizeof status);
    FAIL() << "no error";
  } catch (const Interface::send_error& e) {
    EXPECT_EQ(e.value(), 0x8001);
    EXPECT_EQ(e.packetId(), TlsProtocol::PacketId_Legacy_GetFeature);
    EXPECT_EQ(e.reportId(), Protocol::ReportId_Status);
  }
  // The send error reports this status value as it is.
  endpoint.failNextAnswer(TlsProtocol::ReturnValueStatus_CSR); // not an error bit, but not success
  try {
    tls.set(status, sizeof status);
    FAIL() << "no error";
  } catch (const Interface::send_error& e) {
    EXPECT_EQ(e.value(), TlsProtocol::ReturnValueStatus_CSR);
  }
  // A get whose answer is shorter than asked for.
  uint8_t tooLong[9] = {Protocol::ReportId_Status};
  // Asks 9 bytes of the Status report; the shorter answer is a runtime_error.
  EXPECT_THROW(tls.get(tooLong, sizeof tooLong), Inkora::Skrib::runtime_error);

  // With no answer, the get times out after about a second; once the fault is cleared the same
  // session answers again.
  tablet.setFault(VirtualTablet::Fault::NoAnswer);
  const auto start = Clock::now();
  EXPECT_THROW(tls.get(status, sizeof status), Interface::timeout_error);
  EXPECT_GE(Clock::now() - start, 900ms);
  tablet.setFault(VirtualTablet::Fault::None);
  EXPECT_NO_THROW(tls.get(status, sizeof status));
}

// While the tablet signs, thirty status reads run on another thread; every pen packet must still
// reach the queue, alongside the answers to the reads.
TEST_F(TlsFixture, PenPacketsReachEveryQueueWhileCommandsRun) {
  connect(InterfaceTLS::ConnectOption_SSL);
  InterfaceQueue queue = tls.interfaceQueue();
  Protocol protocol(tls);
  tablet.sign();
  InkoraTest::Async<int> reads([&] {
    int n = 0;
    for (; n < 30; ++n)
      protocol.getStatus();
    return n;
  });
  tablet.waitUntilIdle();
  EXPECT_EQ(reads.get(), 30);

  size_t pens = 0;
  Report packet;
  const auto deadline = Clock::now() + 2s;
  // Stops once every pen packet the tablet sent has been counted, or when the two-second deadline
  // passes.
  while (pens < tablet.reportsSent() && queue.wait_until_getReport(packet, deadline)) {
    const uint16_t id = TlsProtocol::decodeReport_packetId(packet);
    // Return packets answering the status reads are in the same queue and are skipped.
    if (id == TlsProtocol::PacketId_ReturnValue)
      continue;
    ASSERT_EQ(id, TlsProtocol::PacketId_Legacy_PenData);
    const auto [packetId, fields] = ProtocolHelper::legacyReportFromReport(std::move(packet));
    EXPECT_EQ(fields.size(), 10u); // a pen sample with time count and sequence number
    ++pens;
  }
  EXPECT_GT(pens, 20u);
  EXPECT_EQ(pens, tablet.reportsSent());
}

TEST_F(TlsFixture, DebugObserverDescribesEachPacket) {
  connect(InterfaceTLS::ConnectOption_SSL);
  LineCollector debug;
  tls.setSendDebug(debug);
  tls.setQueueReportDebug(debug);
  Protocol(tls).getStatus();
  tls.setSendDebug(nullptr);
  tls.setQueueReportDebug(nullptr);
  // The collector's lines are taken under its mutex, the one that guards the observer's writes.
  std::lock_guard<std::mutex> lock(*debug.mutex);
  ASSERT_EQ(debug.lines->size(), 2u);
  // One line for the sent request and one for its answer: direction, queue count, packet size,
  // packet name and the decoded fields.
  EXPECT_EQ((*debug.lines)[0], "send     bytes=   7 packetId=Legacy_GetFeature Status\r\n");
  EXPECT_EQ((*debug.lines)[1], "recv q=1 bytes=  13 packetId=ReturnValue       returnValue=Success statusCode=Ready "
                               "lastResultCode=None statusWord=0\r\n");
}

// Turns the receive observer on and off fifty times, 5 ms apart, while pen packets stream in on
// the reader thread.
TEST_F(TlsFixture, ObserversChangeWhilePenPacketsStream) {
  connect(InterfaceTLS::ConnectOption_SSL);
  LineCollector debug;
  tablet.sign();
  for (int i = 0; i < 50; ++i) {
    // An empty std::function removes the observer; a non-empty one installs the collector.
    tls.setQueueReportDebug(i % 2 ? std::function<void(const Report&, size_t)>(debug) : nullptr);
    std::this_thread::sleep_for(5ms);
  }
  tablet.waitUntilIdle();
  tls.setQueueReportDebug(nullptr);
  std::lock_guard<std::mutex> lock(*debug.mutex);
  EXPECT_FALSE(debug.lines->empty());
}

// The send side of the debug observer runs on the commanding thread and the
// receive side on the reader thread, sharing the last report identifier:
// both at once, as while pen packets stream, with status answers described.
TEST(TlsDebug, SendAndReceiveSidesOnTheirOwnThreads) {
  // std::function stores a copy of its target, so the counter is held through a shared_ptr that
  // both copies share.
  struct Quiet : TlsInterface_Debug {
    std::shared_ptr<std::atomic<int>> lines = std::make_shared<std::atomic<int>>(0);
    void output(const char*) override { ++*lines; }
  } debug;
  std::function<void(const uint8_t*, size_t)> send = debug;
  std::function<void(const Report&, size_t)> receive = debug;
  const uint8_t getStatus[7] = {0, 0, 0, 7, 0x01, 0x02, Protocol::ReportId_Status}; // Legacy_GetFeature
  // A 13-byte answer whose bytes 4 and 5 are set to the ReturnValue packet identifier, high byte
  // first.
  Report answer = {0, 0, 0, 13, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0};
  answer[4] = static_cast<uint8_t>(TlsProtocol::PacketId_ReturnValue >> 8);
  answer[5] = static_cast<uint8_t>(TlsProtocol::PacketId_ReturnValue);
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i)
      receive(answer, 1);
  });
  for (int i = 0; i < 2000; ++i)
    send(getStatus, sizeof getStatus);
  reader.join();
  // Every call on either thread must produce exactly one line: 2000 sends and 2000 receives.
  EXPECT_EQ(*debug.lines, 4000);
}

// After the device is unplugged, both a waiting queue read and a get fail, while disconnect still
// succeeds and clears both connection flags.
TEST_F(TlsFixture, UnplugReachesWritersAndReaders) {
  connect(InterfaceTLS::ConnectOption_SSL);
  InterfaceQueue queue = tls.interfaceQueue();
  bus.unplug(device.deviceAddress);
  Report report;
  EXPECT_THROW(queue.wait_until_getReport(report, Clock::now() + 3s), std::exception);
  uint8_t status[5] = {Protocol::ReportId_Status};
  EXPECT_THROW(tls.get(status, sizeof status), std::exception);
  EXPECT_NO_THROW(tls.disconnect());
  EXPECT_FALSE(tls.isConnected());
  EXPECT_FALSE(tls.isConnectedOOB());
}

TEST_F(TlsFixture, ReconnectStartsAFreshSession) {
  connect(InterfaceTLS::ConnectOption_SSL);
  Protocol protocol(tls);
  protocol.getStatus();
  // Connecting again while connected starts a new session, and the same Protocol keeps working on
  // it.
  connect(InterfaceTLS::ConnectOption_SSL);
  EXPECT_EQ(protocol.getStatus().statusCode, Protocol::StatusCode_Ready);
  tls.disconnect();
  // After disconnect the Protocol's calls throw not_connected_error.
  EXPECT_THROW(protocol.getStatus(), Interface::not_connected_error);
}

TEST(TlsTablet, CaptureThroughTheTabletFacade) {
  VirtualUsbBus bus;
  VirtualTablet device(findTabletModel(0x00A9), InkoraTest::quietOptions(500));
  const auto record = bus.attach(device);
  auto tls = std::make_unique<TlsInterface>();
  ASSERT_FALSE(tls->connect(TlsDevice(record), InterfaceTLS::ConnectOption_SSL));
  Tablet tablet(std::move(tls));
  EXPECT_STREQ(tablet.getInformation().modelNameNullTerminated, device.model().modelName);
  // One full 800 by 480 picture of 3-byte pixels, every byte 0x55, so each screen pixel must read
  // 0x555555.
  std::vector<uint8_t> image(800 * 480 * 3, 0x55);
  tablet.writeImage(Protocol::EncodingMode_24bit_Bulk, image.data(), image.size());
  EXPECT_EQ(device.screen().pixel(10, 470), 0x555555u);

  // The session protects the pen data: plain samples in TLS framing.
  struct Collector : ProtocolHelper::ReportHandler {
    using ReportHandler::onReport;
    std::vector<std::pair<uint16_t, uint16_t>> points;
    uint16_t lastSequence = 0;
    bool inOrder = true;
    void onReport(Protocol::PenDataTimeCountSequence& p) override {
      // The first sample starts the chain; later ones must add one to the sequence, with the cast
      // letting 65535 be followed by 0.
      inOrder = inOrder && (points.empty() || p.sequence == static_cast<uint16_t>(lastSequence + 1));
      lastSequence = p.sequence;
      // Only samples with the switch set are counted as points.
      if (p.sw)
        points.emplace_back(p.x, p.y);
    }
  } collector;
  auto queue = tablet.interfaceQueue();
  tablet.setInkingMode(Protocol::InkingMode_On);
  device.sign();
  device.waitUntilIdle();
  Report report;
  // Drains the queue until it has been quiet for 500 ms.
  while (queue.wait_until_getReport(report, Clock::now() + 500ms))
    collector.handleReport(report.begin(), report.end(), true);
  tablet.setInkingMode(Protocol::InkingMode_Off);
  EXPECT_EQ(collector.points.size(), StrokeSource::builtinSignature().pointCount());
  EXPECT_TRUE(collector.inOrder);
}

TEST(TlsTablet, CaptureWithAnRsaHandler) {
  // The key exchange's status comes inside a TLS packet; the pen data stay
  // plain samples in TLS framing (the session protects them).
  VirtualUsbBus bus;
  VirtualTablet device(findTabletModel(0x00A9), InkoraTest::quietOptions(500));
  const auto record = bus.attach(device);
  auto tls = std::make_unique<TlsInterface>();
  ASSERT_FALSE(tls->connect(TlsDevice(record), InterfaceTLS::ConnectOption_SSL));
  Tablet tablet(std::move(tls), nullptr,
                std::make_shared<RsaEncryptionHandler>(Protocol::SymmetricKeyType_AES128,
                                                       Protocol::AsymmetricPaddingType_OAEP,
                                                       Protocol::AsymmetricKeyType_RSA1024));
  InkoraTest::CaptureCollector collector(tablet);
  InkoraTest::capture(tablet, device, collector, 9, 500ms, true);
  // Inside TLS the capture produces no encrypted reports: the pen samples come as plain reports.
  EXPECT_EQ(collector.encryptedReports, 0);
  EXPECT_EQ(InkoraTest::downPoints(collector.pens).size(), StrokeSource::builtinSignature().pointCount());
}

// Inside TLS a refused setting is carried like a HID one: the packet is
// answered, the status report holds the bad-parameter result, and the
// Tablet facade turns it into its error.
TEST_F(TlsFixture, OutOfRangeSetsLeaveTheBadParameterStatus) {
  connect(InterfaceTLS::ConnectOption_SSL);
  Protocol protocol(tls);
  // A setting the device refuses, checked through the status; a valid setting afterwards clears
  // the result and is stored.
  protocol.setInkThreshold({4660, 17});
  EXPECT_EQ(protocol.getStatus().lastResultCode, Protocol::ErrorCode_BadParameter);
  protocol.setInkThreshold({300, 200});
  EXPECT_EQ(protocol.getStatus().lastResultCode, Protocol::ErrorCode_None);
  EXPECT_EQ(protocol.getInkThreshold().onPressureMark, 300);
}
