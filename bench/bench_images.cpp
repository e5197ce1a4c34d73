// Pictures and uploads, each against a plain baseline in the same run:
//   Flatten/<encoding>  an 800x480 picture to the tablet's encoding, against
//                       a per-pixel copy of the same picture
//   Upload/serial       a full 320x200 monochrome screen to the virtual
//                       tablet over a pseudo-terminal through Tablet, against
//                       pushing the same number of bytes through a raw pty
#include "QuietVirtualTablet.hpp"
#include "RatioReporter.hpp"
#include "support/RawPty.hpp"

#include <Inkora/Skrib/Linux/SerialInterface.hpp>
#include <Inkora/Skrib/ProtocolHelperImage.hpp>
#include <Inkora/Skrib/SerialProtocol.hpp>
#include <Inkora/Skrib/Tablet.hpp>
#include <Inkora/Skrib/Virtual/SerialTabletServer.hpp>

#include <QImage>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace Inkora::Skrib;

namespace {

QImage picture() {
  QImage image(800, 480, QImage::Format_ARGB32);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 800; ++x)
      image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF));
  return image;
}

void Flatten_baseline(benchmark::State& state) {
  const QImage image = picture();
  std::vector<uint32_t> out(800 * 480);
  for (auto _ : state) {
    for (int y = 0; y < 480; ++y) {
      const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
      for (int x = 0; x < 800; ++x)
        out[static_cast<size_t>(y) * 800 + static_cast<size_t>(x)] = line[x];
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void Flatten_encoding(benchmark::State& state) {
  const QImage image = picture();
  const auto encoding = static_cast<Protocol::EncodingMode>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(ProtocolHelper::flatten(image, 800, 480, encoding));
}

void Upload_baseline(benchmark::State& state) {
  // The same frames a full monochrome screen takes, through a raw pty.
  const std::vector<uint8_t> block(256, 0x55);
  const auto frame = SerialProtocol::encodeReport(block.data(), block.data() + block.size(), true);
  const size_t frames = (320 / 8) * 200 / 253 + 1;
  InkoraTest::RawPty pty;
  const int master = pty.master.get();
  const Inkora::unique_fd slave(open(pty.path.c_str(), O_RDWR | O_NOCTTY));
  std::vector<uint8_t> sink(frame.size() * frames);
  for (auto _ : state) {
    std::thread reader([&] {
      size_t got = 0;
      while (got < sink.size()) {
        const ssize_t n = read(master, sink.data() + got, sink.size() - got);
        if (n <= 0)
          break;
        got += static_cast<size_t>(n);
      }
    });
    for (size_t i = 0; i < frames; ++i)
      (void)!write(slave.get(), frame.data(), frame.size());
    reader.join();
  }
}

void Upload_serial(benchmark::State& state) {
  Virtual::VirtualTablet device(Virtual::findTabletModel(0x00A1), InkoraTest::quietOptions());
  Virtual::SerialTabletServer server(device);
  auto serial = std::make_unique<SerialInterface>();
  serial->connect(server.portPath(), 115200, true);
  Tablet tablet(std::move(serial));
  const std::vector<uint8_t> image((320 / 8) * 200, 0xA5);
  for (auto _ : state)
    tablet.writeImage(Protocol::EncodingMode_1bit, image.data(), image.size());
}

} // namespace

BENCHMARK(Flatten_baseline)->Name("Flatten/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(Flatten_encoding)->Name("Flatten/encoding")->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(Upload_baseline)->Name("Upload/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(Upload_serial)->Name("Upload/serial")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return InkoraBench::runWithRatios(argc, argv); }
