// Captures a signature: reads the tablet's identity, shows a signing box on
// its screen, starts a capture and prints the pen samples until the pen
// leaves the tablet.
//
//   captureDemo serial PORT [SECONDS]
//   captureDemo usb [SECONDS]          (the first USB tablet)
//   captureDemo tls [SECONDS]          (the first TLS tablet)
#include <Inkora/Skrib/Linux/SerialInterface.hpp>
#include <Inkora/Skrib/Linux/TlsInterface.hpp>
#include <Inkora/Skrib/TlsProtocolOOB.hpp>
#include <Inkora/Skrib/Linux/UsbInterface.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/ReportHandler.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace Inkora::Skrib;

namespace {

// wroteSomething latches at the first sample with sw non-zero. penLeft becomes true at the next
// sample with rdy 0. For the samples (rdy 1, sw 0), (1, 1), (1, 0) and (0, 0), penLeft turns true
// only at the fourth one.
class PenPrinter : public ProtocolHelper::ReportHandler {
public:
  using ReportHandler::onReport;
  size_t samples = 0;
  bool wroteSomething = false;
  bool penLeft = false;

  void onReport(Protocol::PenData& pen) override {
    ++samples;
    wroteSomething = wroteSomething || pen.sw != 0;
    penLeft = wroteSomething && pen.rdy == 0;
    std::printf("pen rdy=%u sw=%u pressure=%4u x=%5u y=%5u\n", pen.rdy, pen.sw, pen.pressure, pen.x, pen.y);
  }
  // TLS tablets send every sample with time count and sequence number.
  void onReport(Protocol::PenDataTimeCountSequence& pen) override { onReport(static_cast<Protocol::PenData&>(pen)); }
};

// A white screen with a black frame and a line to sign on, one bit per pixel
// (a cleared bit is black), rows padded to whole bytes.
std::vector<uint8_t> signingBox(uint16_t width, uint16_t height) {
  // Rounds each row up to whole bytes, so a width of 100 needs 13 bytes with 4 padding bits, and
  // every pixel starts white as 0xFF.
  const size_t rowBytes = (width + 7u) / 8u;
  std::vector<uint8_t> image(rowBytes * height, 0xFF);
  // Pixels are packed most significant bit first. For x = 10 this clears mask 0x20 in byte 1 of
  // the row.
  auto black = [&](int x, int y) { image[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)] &= static_cast<uint8_t>(~(0x80 >> (x % 8))); };
  // Draws the frame 4 pixels in from every edge. The signing line sits at three quarters of the
  // height and runs strictly between width/10 and width - width/10, so for a width of 320 it
  // covers x = 33 to 287.
  for (int x = 4; x < width - 4; ++x) {
    black(x, 4);
    black(x, height - 5);
    if (x > width / 10 && x < width - width / 10)
      black(x, height * 3 / 4);
  }
  for (int y = 4; y < height - 4; ++y) {
    black(4, y);
    black(width - 5, y);
  }
  return image;
}

// Polls the status up to 50 times, 20 ms apart, which gives about one second before it throws.
void waitForReady(Protocol& protocol) {
  for (int i = 0; i < 50; ++i) {
    if (protocol.getStatus().statusCode == Protocol::StatusCode_Ready)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("tablet did not become ready");
}

void showImage(Protocol& protocol, const std::vector<uint8_t>& image) {
  // The tablet must be ready before the upload starts and again after it ends, or the next command
  // could reach a busy tablet.
  waitForReady(protocol);
  protocol.setStartImageData(Protocol::EncodingMode_1bit);
  // Sends the image in blocks of at most maxLengthHID bytes, so only the last block can be
  // shorter. An image of N bytes takes N / maxLengthHID blocks, rounded up.
  for (size_t offset = 0; offset < image.size(); offset += Protocol::ImageDataBlock::maxLengthHID) {
    Protocol::ImageDataBlock block;
    block.length = static_cast<uint16_t>(std::min<size_t>(Protocol::ImageDataBlock::maxLengthHID, image.size() - offset));
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), block.length, block.data.begin());
    protocol.setImageDataBlock(block);
  }
  protocol.setEndImageData();
  waitForReady(protocol);
}

} // namespace

// Declared ahead because captureTls calls it before its definition. packets defaults to false for
// serial and USB.
int capture(Interface& tablet, int seconds, bool packets = false);

// A TLS tablet: the out-of-band descriptor, then the session.
int captureTls(int seconds) {
  const auto devices = getTlsDevices();
  if (devices.empty()) {
    std::cerr << "no TLS tablet found\n";
    return 1;
  }
  TlsInterface tablet;
  // Opens the first TLS tablet found with the SSL connect option.
  if (auto error = tablet.connect(devices.front(), InterfaceTLS::ConnectOption_SSL)) {
    std::cerr << "cannot open the TLS tablet: " << error.message() << '\n';
    return 1;
  }
  // Reads the out-of-band descriptor before the capture so that the model name can be printed.
  TlsProtocolOOB oob(tablet);
  const auto descriptor = oob.getDescriptor();
  std::printf("TLS tablet %s, session established\n", descriptor.modelNameNullTerminated);
  // Passes packets as true because the queue of a TLS tablet carries packets rather than bare
  // reports.
  return capture(tablet, seconds, true);
}

int main(int argc, char** argv) {
  const std::string transport = argc > 1 ? argv[1] : "";
  // serial is accepted only with a PORT argument. Without one, all three tests fail and the usage
  // text is printed.
  if ((transport != "serial" || argc < 3) && transport != "usb" && transport != "tls") {
    std::fprintf(stderr, "usage: captureDemo serial PORT [SECONDS]\n       captureDemo usb [SECONDS]\n"
                         "       captureDemo tls [SECONDS]\n");
    return 2;
  }
  try {
    if (transport == "tls")
      return captureTls(argc > 2 ? std::stoi(argv[2]) : 20);
    if (transport == "serial") {
      SerialInterface tablet;
      if (auto error = tablet.connect(argv[2], SerialInterface::BaudRate_128000, true)) {
        std::cerr << "cannot open " << argv[2] << ": " << error.message() << '\n';
        return 1;
      }
      return capture(tablet, argc > 3 ? std::stoi(argv[3]) : 20);
    }
    const auto devices = getUsbDevices();
    if (devices.empty()) {
      std::cerr << "no USB tablet found\n";
      return 1;
    }
    UsbInterface tablet;
    if (auto error = tablet.connect(devices.front(), true)) {
      std::cerr << "cannot open the USB tablet: " << error.message() << '\n';
      return 1;
    }
    // For USB, the optional time is the second argument, because there is no port.
    return capture(tablet, argc > 2 ? std::stoi(argv[2]) : 20);
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << '\n';
    return 1;
  }
}

// `packets`: the queue carries the packets of a TLS tablet, whose pen and
// event packets hold the reports.
int capture(Interface& tablet, int seconds, bool packets) {
  try {
    Protocol protocol(tablet);
    const auto information = protocol.getInformation();
    // The capability gives the screen size used for the signing box and the ranges printed below.
    const auto capability = protocol.getCapability();
    std::printf("tablet %s firmware %u.%u, product 0x%04X\n", information.modelNameNullTerminated,
                information.firmwareMajorVersion, information.firmwareMinorVersion, tablet.getProductId());
    std::printf("tablet area %ux%u, pressure 0..%u, screen %ux%u\n", capability.tabletMaxX, capability.tabletMaxY,
                capability.tabletMaxPressure, capability.screenWidth, capability.screenHeight);

    // Clears the screen before the box is uploaded and turns inking on afterwards, so the box is
    // in place when the capture starts.
    protocol.setClearScreen();
    showImage(protocol, signingBox(capability.screenWidth, capability.screenHeight));
    std::printf("screen shows the signing box\n");
    protocol.setInkingMode(Protocol::InkingMode_On);

    auto queue = tablet.interfaceQueue();
    protocol.setStartCapture(0x1234);
    std::printf("capturing; sign on the tablet\n");

    PenPrinter printer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Report report;
    // Stops at whichever comes first: the pen lifting after writing, or the deadline, when
    // wait_until_getReport returns false.
    while (!printer.penLeft && queue.wait_until_getReport(report, deadline))
      printer.handleReport(report.begin(), report.end(), packets);

    // Ends the capture and turns inking off before disconnecting. The exit code is 1 when no
    // sample arrived.
    protocol.setEndCapture();
    protocol.setInkingMode(Protocol::InkingMode_Off);
    std::printf("%zu pen samples\n", printer.samples);
    tablet.disconnect();
    return printer.samples > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << '\n';
    return 1;
  }
}
