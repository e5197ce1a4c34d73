#pragma once

#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/ReportHandler.hpp>
#include <Inkora/Skrib/Tablet.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

#include <chrono>
#include <utility>
#include <vector>

namespace InkoraTest {

/// A virtual tablet that writes only when asked, fast.
inline Inkora::Skrib::Virtual::VirtualTablet::Options quietOptions(unsigned reportsPerSecond = 1000) {
  Inkora::Skrib::Virtual::VirtualTablet::Options options;
  options.signAfterConnect = false;
  options.signOnCapture = false;
  options.reportsPerSecond = reportsPerSecond;
  return options;
}

/// Has the tablet sign while the host keeps reading its status, then checks
/// that every pen report reached `queue` (registered before signing).
/// Returns the number of status reads that ran while the pen wrote.
inline int statusReadsWhileSigning(Inkora::Skrib::Virtual::VirtualTablet& tablet, Inkora::Skrib::Protocol& protocol,
                                   Inkora::Skrib::InterfaceQueue& queue, size_t& pensReceived) {
  using Inkora::Skrib::Protocol;
  tablet.sign();
  int gets = 0;
  while (tablet.reportsSent() < 100) {
    if (protocol.getStatus().statusCode != Protocol::StatusCode_Ready)
      return -1;
    ++gets;
  }
  tablet.waitUntilIdle();
  struct Counter : Inkora::Skrib::ProtocolHelper::ReportHandler {
    using ReportHandler::onReport;
    size_t pens = 0;
    void onReport(Protocol::PenData&) override { ++pens; }
  } counter;
  Inkora::Skrib::Report report;
  while (queue.wait_until_getReport(report, std::chrono::steady_clock::now() + std::chrono::milliseconds(700)))
    counter.handleReport(report.begin(), report.end(), false);
  pensReceived = counter.pens;
  return gets;
}

/// Collects the pen samples of a capture, plain and decrypted through the
/// tablet, with the session of every encrypted report.
struct CaptureCollector : Inkora::Skrib::ProtocolHelper::ReportHandler {
  using Protocol = Inkora::Skrib::Protocol;
  using ReportHandler::onReport;
  explicit CaptureCollector(Inkora::Skrib::Tablet& t) : tablet(t) {}
  Inkora::Skrib::Tablet& tablet;
  std::vector<Protocol::PenData> pens;
  std::vector<uint32_t> sessions;
  int encryptedReports = 0;
  void onReport(Protocol::PenData& p) override { pens.push_back(p); }
  void onReport(Protocol::PenDataOption& p) override { pens.push_back(p); }
  void onReport(Protocol::PenDataTimeCountSequence& p) override { pens.push_back(p); }
  void onReport(Protocol::PenDataEncrypted& p) override {
    ++encryptedReports;
    sessions.push_back(p.sessionId);
    pens.push_back(p.penData[0]);
    pens.push_back(p.penData[1]);
  }
  void onReport(Protocol::PenDataEncryptedOption& p) override { onReport(static_cast<Protocol::PenDataEncrypted&>(p)); }
  void onReport(Protocol::PenDataTimeCountSequenceEncrypted& p) override {
    ++encryptedReports;
    sessions.push_back(p.sessionId);
    pens.push_back(p);
  }
  void decrypt(uint8_t* data) override { tablet.decrypt(data); }
};

/// The positions of the samples written with the pen down.
inline std::vector<std::pair<uint16_t, uint16_t>> downPoints(const std::vector<Inkora::Skrib::Protocol::PenData>& pens) {
  std::vector<std::pair<uint16_t, uint16_t>> points;
  for (const auto& p : pens)
    if (p.sw)
      points.emplace_back(p.x, p.y);
  return points;
}

/// Lets the tablet write its signature and decodes all that reaches `queue`
/// until it stays empty for `idle`.
inline void collectSignature(Inkora::Skrib::InterfaceQueue& queue, Inkora::Skrib::Virtual::VirtualTablet& device,
                             CaptureCollector& collector,
                             std::chrono::milliseconds idle = std::chrono::milliseconds(500), bool tlsFraming = false) {
  device.sign();
  device.waitUntilIdle();
  Inkora::Skrib::Report report;
  while (queue.wait_until_getReport(report, std::chrono::steady_clock::now() + idle))
    collector.handleReport(report.begin(), report.end(), tlsFraming);
}

/// Runs a capture through `tablet` while `device` signs.
inline void capture(Inkora::Skrib::Tablet& tablet, Inkora::Skrib::Virtual::VirtualTablet& device,
                    CaptureCollector& collector, uint32_t sessionId,
                    std::chrono::milliseconds idle = std::chrono::milliseconds(500), bool tlsFraming = false) {
  auto queue = tablet.interfaceQueue();
  tablet.startCapture(sessionId);
  collectSignature(queue, device, collector, idle, tlsFraming);
  tablet.endCapture();
}

/// Runs an encrypted capture through `tablet` while `device` signs and
/// returns the pen-down points received, decrypted through the tablet.
inline std::vector<std::pair<uint16_t, uint16_t>> encryptedCapture(Inkora::Skrib::Tablet& tablet,
                                                                   Inkora::Skrib::Virtual::VirtualTablet& device,
                                                                   uint32_t sessionId, int& encryptedReports) {
  CaptureCollector collector(tablet);
  capture(tablet, device, collector, sessionId);
  encryptedReports = collector.encryptedReports;
  return downPoints(collector.pens);
}

} // namespace InkoraTest
