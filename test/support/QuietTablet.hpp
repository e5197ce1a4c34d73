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

/// Runs an encrypted capture through `tablet` while `device` signs and
/// returns the pen-down points received, decrypted through the tablet.
inline std::vector<std::pair<uint16_t, uint16_t>> encryptedCapture(Inkora::Skrib::Tablet& tablet,
                                                                   Inkora::Skrib::Virtual::VirtualTablet& device,
                                                                   uint32_t sessionId, int& encryptedReports,
                                                                   bool tlsFraming = false) {
  using Inkora::Skrib::Protocol;
  struct Collector : Inkora::Skrib::ProtocolHelper::ReportHandler {
    using ReportHandler::onReport;
    Inkora::Skrib::Tablet* tablet = nullptr;
    std::vector<std::pair<uint16_t, uint16_t>> points;
    int encrypted = 0;
    void add(const Protocol::PenData& p) {
      if (p.sw)
        points.emplace_back(p.x, p.y);
    }
    void onReport(Protocol::PenData& p) override { add(p); }
    void onReport(Protocol::PenDataEncrypted& p) override {
      ++encrypted;
      add(p.penData[0]);
      add(p.penData[1]);
    }
    void onReport(Protocol::PenDataTimeCountSequenceEncrypted& p) override {
      ++encrypted;
      add(p);
    }
    void decrypt(uint8_t* data) override { tablet->decrypt(data); }
  } collector;
  collector.tablet = &tablet;
  auto queue = tablet.interfaceQueue();
  tablet.startCapture(sessionId);
  device.sign();
  device.waitUntilIdle();
  Inkora::Skrib::Report report;
  while (queue.wait_until_getReport(report, std::chrono::steady_clock::now() + std::chrono::milliseconds(500)))
    collector.handleReport(report.begin(), report.end(), tlsFraming);
  tablet.endCapture();
  encryptedReports = collector.encrypted;
  return collector.points;
}

} // namespace InkoraTest
