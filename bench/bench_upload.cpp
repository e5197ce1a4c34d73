// A full-screen picture (800 x 480, 24-bit, bulk) written to a virtual USB
// colour tablet, through the SDK's Tablet in this process (baseline) and
// through the bridge server as a page does it:
//   Upload/bridgeStore   the picture kept in a DataStore, "writeImage" with
//                        its reference
//   Upload/bridgeBase64  the picture sent as base64 with every call
// Upload/... writes it in bulk transfers, Blocks/... in image-data feature
// reports.
// Run it under the umockdev preload library (./run bench does).
#include "QuietVirtualTablet.hpp"
#include "RatioReporter.hpp"

#include "server/PageClient.hpp"

#include <Inkora/Skrib/Linux/UsbInterface.hpp>
#include <Inkora/Skrib/Tablet.hpp>
#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>

#include <Poco/Base64Encoder.h>

#include <sstream>

using namespace Inkora::Skrib;
using namespace Inkora::Skrib::Virtual;
using namespace InkoraTest;

namespace {

constexpr size_t ScreenBytes = 800 * 480 * 3;

std::vector<uint8_t> picture() {
  std::vector<uint8_t> bytes(ScreenBytes);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 / 3);
  return bytes;
}

std::string base64(const std::vector<uint8_t>& bytes) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder.rdbuf()->setLineLength(0);
  encoder.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  encoder.close();
  return out.str();
}

template <uint8_t Mode> void Upload_baseline(benchmark::State& state) {
  VirtualUsbBus bus;
  VirtualTablet device(findTabletModel(0x00A5), quietOptions());
  const UsbDevice record = bus.attach(device);
  auto usb = std::make_unique<UsbInterface>();
  if (usb->connect(record, true))
    return state.SkipWithError("cannot connect");
  Tablet tablet(std::move(usb));
  const auto bytes = picture();
  for (auto _ : state)
    tablet.writeImage(static_cast<Protocol::EncodingMode>(Mode), bytes.data(), bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScreenBytes));
}

/// A page's tablet on the bridge server, which runs under the virtual USB tablet.
struct BridgeTablet {
  ServerProcess server{"", {INKORA_VIRTUAL_TABLET, "usb", "--no-auto-sign", "--"}};
  PageClient page{server, 1};
  std::string tablet;
  BridgeTablet() {
    const auto devices = page.call(R"({"scope":"Inkora.Skrib.GetUsbDevices","function":"getUsbDevices"})")->getArray("data");
    const auto intf = toText(page.call(R"({"scope":"Inkora.Skrib.UsbInterface","function":"Constructor"})")->getObject("data"));
    const std::string id = parseJson(intf)->getValue<std::string>("id");
    page.call(R"({"scope":"Inkora.Skrib.UsbInterface","function":"connect","id":")" + id + R"(","usbDevice":)" +
              toText(devices->getObject(0)) + R"(,"exclusiveLock":true})");
    const auto t = page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"Constructor","hasIntf":true,"intf":)" + intf + "}");
    tablet = t->getObject("data")->getValue<std::string>("id");
  }
  void write(uint8_t mode, const std::string& data) {
    page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"writeImage","id":")" + tablet + R"(","encodingMode":)" +
              std::to_string(mode) + R"(,"b64Data":)" + data + "}");
  }
};

template <uint8_t Mode> void Upload_bridgeStore(benchmark::State& state) {
  BridgeTablet bridge;
  const auto store = bridge.page.call(R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":")" +
                                      base64(picture()) + "\"}");
  const std::string reference = toText(store->getObject("data"));
  for (auto _ : state)
    bridge.write(Mode, reference);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScreenBytes));
}

template <uint8_t Mode> void Upload_bridgeBase64(benchmark::State& state) {
  BridgeTablet bridge;
  const std::string data = "\"" + base64(picture()) + "\"";
  for (auto _ : state)
    bridge.write(Mode, data);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScreenBytes));
}

} // namespace

constexpr uint8_t Bulk = Protocol::EncodingMode_24bit_Bulk;
constexpr uint8_t Blocks = Protocol::EncodingMode_24bit;
BENCHMARK(Upload_baseline<Bulk>)->Name("Upload/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Upload_bridgeStore<Bulk>)->Name("Upload/bridgeStore")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Upload_bridgeBase64<Bulk>)->Name("Upload/bridgeBase64")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Upload_baseline<Blocks>)->Name("Blocks/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Upload_bridgeStore<Blocks>)->Name("Blocks/bridgeStore")->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return InkoraBench::runWithRatios(argc, argv); }
