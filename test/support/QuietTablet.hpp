#pragma once

#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/ReportHandler.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

#include <chrono>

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

} // namespace InkoraTest
