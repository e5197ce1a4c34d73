// The USB HID transport on a virtual USB tablet (umockdev), each against the
// same path without the SDK in the same run:
//   PenLatency  an input report from the tablet until a consumer has it from
//               its queue, against a bare libusb interrupt transfer
//   GetRoundTrip  Protocol::getStatus, against a bare HID GET_REPORT
// Run it under the umockdev preload library (./run bench does).
#include "QuietVirtualTablet.hpp"
#include "RatioReporter.hpp"

#include <Inkora/Linux/libusb.hpp>
#include <Inkora/Skrib/Linux/UsbInterface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>

#include <chrono>
#include <cstdlib>

using namespace Inkora::Skrib;
using namespace Inkora::Skrib::Virtual;
using namespace std::chrono_literals;

namespace {

using InkoraTest::quietOptions;
const Report& pen = InkoraBench::penReport;

struct Bench {
  VirtualUsbBus bus;
  VirtualTablet tablet{findTabletModel(0x00A5), quietOptions()};
  UsbDevice device = bus.attach(tablet);

  // The tablet opened with libusb alone, without the SDK's transport.
  Inkora::libusb::device_handle openBare(Inkora::libusb::context& context) {
    auto dev = Inkora::libusbHelper::get_device(context, device.idVendor, device.idProduct, device.bcdDevice,
                                                 device.busNumber, device.deviceAddress);
    return Inkora::libusbHelper::open(dev);
  }
};

void PenLatency_baseline(benchmark::State& state) {
  Bench b;
  Inkora::libusb::context context;
  auto handle = b.openBare(context);
  uint8_t buffer[254];
  for (auto _ : state) {
    b.tablet.sendReport(pen);
    if (Inkora::libusbHelper::interrupt_in_sync(handle, 2, buffer, sizeof buffer, 1000) == 0)
      state.SkipWithError("lost");
  }
}

void PenLatency_queue(benchmark::State& state) {
  Bench b;
  UsbInterface usb;
  usb.connect(b.device, true);
  auto queue = usb.interfaceQueue();
  Report report;
  for (auto _ : state) {
    b.tablet.sendReport(pen);
    if (!queue.wait_until_getReport(report, std::chrono::steady_clock::now() + 1s))
      state.SkipWithError("lost");
  }
}

void GetRoundTrip_baseline(benchmark::State& state) {
  Bench b;
  Inkora::libusb::context context;
  auto handle = b.openBare(context);
  uint8_t status[5] = {};
  for (auto _ : state) {
    status[0] = Protocol::ReportId_Status;
    Inkora::libusbHelper::hid_get_report(handle, status, sizeof status);
  }
  state.SetItemsProcessed(state.iterations());
}

void GetRoundTrip_getStatus(benchmark::State& state) {
  Bench b;
  UsbInterface usb;
  usb.connect(b.device, true);
  Protocol protocol(usb);
  for (auto _ : state)
    benchmark::DoNotOptimize(protocol.getStatus());
  state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(PenLatency_baseline)->Name("PenLatency/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(PenLatency_queue)->Name("PenLatency/queue")->Unit(benchmark::kMicrosecond);
BENCHMARK(GetRoundTrip_baseline)->Name("GetRoundTrip/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(GetRoundTrip_getStatus)->Name("GetRoundTrip/getStatus")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return InkoraBench::runWithRatios(argc, argv); }
