// The TLS transport on a virtual TLS tablet (umockdev), against the plain
// USB HID transport on a virtual colour tablet in the same run:
//   GetRoundTrip  Protocol::getStatus: a feature report wrapped in a packet,
//                 encrypted, carried on bulk endpoints and answered, against
//                 a HID GET_REPORT
//   PenLatency    an input report from the tablet until a consumer has its
//                 packet from a queue, against the HID interrupt path
//   Connect       connect and disconnect: the TLS connection resets the
//                 device, creates a 2048-bit key and a certificate and runs
//                 the handshake, against opening the HID tablet
// Run it under the umockdev preload library (./run bench does).
#include "QuietVirtualTablet.hpp"
#include "RatioReporter.hpp"

#include <Inkora/Skrib/Linux/TlsInterface.hpp>
#include <Inkora/Skrib/Linux/UsbInterface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>

#include <chrono>
#include <type_traits>

using namespace Inkora::Skrib;
using namespace Inkora::Skrib::Virtual;
using namespace std::chrono_literals;

namespace {

using InkoraTest::quietOptions;
const Report& pen = InkoraBench::penReport;

struct Bench {
  VirtualUsbBus bus;
  VirtualTablet hid{findTabletModel(0x00A5), quietOptions()};
  VirtualTablet tls{findTabletModel(0x00A9), quietOptions()};
  UsbDevice hidDevice = bus.attach(hid);
  UsbDevice tlsDevice = bus.attach(tls);

  bool open(UsbInterface& usb) { return !usb.connect(hidDevice, true); }
  bool open(TlsInterface& interface) {
    return !interface.connect(TlsDevice(tlsDevice), InterfaceTLS::ConnectOption_SSL);
  }
};

template <class Transport>
void GetRoundTrip(benchmark::State& state) {
  Bench b;
  Transport transport;
  if (!b.open(transport))
    return state.SkipWithError("cannot connect");
  Protocol protocol(transport);
  for (auto _ : state)
    benchmark::DoNotOptimize(protocol.getStatus());
  state.SetItemsProcessed(state.iterations());
}

template <class Transport>
void PenLatency(benchmark::State& state) {
  Bench b;
  Transport transport;
  if (!b.open(transport))
    return state.SkipWithError("cannot connect");
  VirtualTablet& tablet = std::is_same_v<Transport, TlsInterface> ? b.tls : b.hid;
  auto queue = transport.interfaceQueue();
  Report report;
  for (auto _ : state) {
    tablet.sendReport(pen);
    if (!queue.wait_until_getReport(report, std::chrono::steady_clock::now() + 1s))
      return state.SkipWithError("lost");
  }
}

template <class Transport>
void Connect(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    Transport transport;
    if (!b.open(transport))
      return state.SkipWithError("cannot connect");
    transport.disconnect();
  }
}

} // namespace

BENCHMARK(Connect<UsbInterface>)->Name("Connect/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(Connect<TlsInterface>)->Name("Connect/tls")->Unit(benchmark::kMillisecond);
BENCHMARK(GetRoundTrip<UsbInterface>)->Name("GetRoundTrip/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(GetRoundTrip<TlsInterface>)->Name("GetRoundTrip/tls")->Unit(benchmark::kMicrosecond);
BENCHMARK(PenLatency<UsbInterface>)->Name("PenLatency/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(PenLatency<TlsInterface>)->Name("PenLatency/tls")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return InkoraBench::runWithRatios(argc, argv); }
