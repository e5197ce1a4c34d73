// Drives a tablet through the Tablet facade only: shows a picture, starts an
// encrypted capture (whichever generation the tablet speaks), prints the
// decrypted pen samples and ends the capture.
//
//   tabletDemo serial PORT [SECONDS]
//   tabletDemo usb [SECONDS]          (the first USB tablet)
#include <Inkora/Skrib/DiffieHellmanEncryptionHandler.hpp>
#include <Inkora/Skrib/Linux/SerialInterface.hpp>
#include <Inkora/Skrib/Linux/UsbInterface.hpp>
#include <Inkora/Skrib/ProtocolHelper.hpp>
#include <Inkora/Skrib/ProtocolHelperImage.hpp>
#include <Inkora/Skrib/ReportHandler.hpp>
#include <Inkora/Skrib/RsaEncryptionHandler.hpp>
#include <Inkora/Skrib/Tablet.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>

#include <QImage>

#include <cstdio>
#include <iostream>

using namespace Inkora::Skrib;

namespace {

// Counts the samples and stops like the capture demo: wrote latches at the first sample with sw
// non-zero, and done turns true at a later sample with rdy 0. decrypt is overridden to hand the
// data to the tablet's decrypt.
class Printer : public ProtocolHelper::ReportHandler {
public:
  explicit Printer(Tablet& tablet) : m_tablet(tablet) {}
  using ReportHandler::onReport;
  size_t samples = 0;
  bool done = false;

  void onReport(Protocol::PenData& pen) override { print("plain", 0, pen); }
  void onReport(Protocol::PenDataOption& pen) override { print("plain", 0, pen); }
  void onReport(Protocol::PenDataTimeCountSequence& pen) override { print("plain", 0, pen); }
  // Each encrypted report holds two samples, so it adds 2 to samples and can set done at either
  // one.
  void onReport(Protocol::PenDataEncrypted& pen) override {
    print("decrypted", pen.sessionId, pen.penData[0]);
    print("decrypted", pen.sessionId, pen.penData[1]);
  }
  // Only the PenDataEncrypted part of the record is printed; the option values are left out.
  void onReport(Protocol::PenDataEncryptedOption& pen) override {
    onReport(static_cast<Protocol::PenDataEncrypted&>(pen));
  }
  // The time count and sequence are not printed, because the record goes through print as plain
  // PenData.
  void onReport(Protocol::PenDataTimeCountSequenceEncrypted& pen) override { print("decrypted", pen.sessionId, pen); }
  void decrypt(uint8_t* data) override { m_tablet.decrypt(data); }

private:
  void print(const char* kind, uint32_t session, const Protocol::PenData& pen) {
    ++samples;
    wrote = wrote || pen.sw != 0;
    done = wrote && pen.rdy == 0;
    std::printf("%-9s session=%u rdy=%u sw=%u pressure=%4u x=%5u y=%5u\n", kind, session, pen.rdy, pen.sw,
                pen.pressure, pen.x, pen.y);
  }
  Tablet& m_tablet;
  bool wrote = false;
};

// A frame and a line to sign on, as a picture of any size; the SDK fits it
// to the screen.
QImage signingPicture() {
  // Draws a 640x400 white picture with a dark blue frame 8 pixels in. A black signing line runs
  // along row 300 from x = 65 to 575.
  QImage picture(640, 400, QImage::Format_RGB32);
  picture.fill(qRgb(255, 255, 255));
  for (int x = 8; x < 632; ++x) {
    picture.setPixel(x, 8, qRgb(0, 0, 96));
    picture.setPixel(x, 391, qRgb(0, 0, 96));
    if (x > 64 && x < 576)
      picture.setPixel(x, 300, qRgb(0, 0, 0));
  }
  for (int y = 8; y < 392; ++y) {
    picture.setPixel(8, y, qRgb(0, 0, 96));
    picture.setPixel(631, y, qRgb(0, 0, 96));
  }
  return picture;
}

int run(std::unique_ptr<Interface> intf, int seconds) {
  // The Tablet is built with two encryption handlers: Diffie-Hellman, and RSA with AES128, OAEP
  // and RSA1024.
  Tablet tablet(std::move(intf), std::make_shared<DiffieHellmanEncryptionHandler>(),
                std::make_shared<RsaEncryptionHandler>(Protocol::SymmetricKeyType_AES128,
                                                       Protocol::AsymmetricPaddingType_OAEP,
                                                       Protocol::AsymmetricKeyType_RSA1024));
  const auto information = tablet.getInformation();
  const auto capability = tablet.getCapability();
  std::printf("tablet %s, screen %ux%u\n", information.modelNameNullTerminated, capability.screenWidth,
              capability.screenHeight);

  // The encoding flag can be adjusted for the product id. A colour tablet gets 24-bit, in bulk
  // form when the tablet supports writes, and any other tablet gets 1-bit.
  const uint8_t flag = ProtocolHelper::simulateEncodingFlag(tablet.getProductId(), capability.encodingFlag);
  const auto encoding = ProtocolHelper::encodingFlagSupportsColor(flag)
                            ? (tablet.supportsWrite() ? Protocol::EncodingMode_24bit_Bulk : Protocol::EncodingMode_24bit)
                            : Protocol::EncodingMode_1bit;
  // The picture is resized to the screen and flattened into the chosen encoding before it is
  // written.
  const auto image = ProtocolHelper::resizeAndFlatten(signingPicture(), capability.screenWidth,
                                                      capability.screenHeight, encoding, 1, 1, 0x11);
  tablet.writeImage(encoding, image.data(), image.size());
  std::printf("picture shown (encoding %u, %zu bytes)\n", unsigned(encoding), image.size());
  tablet.setInkingMode(Protocol::InkingMode_On);

  // Takes the queue before the capture starts, as capture() in the capture demo does.
  auto queue = tablet.interfaceQueue();
  tablet.startCapture(0xC0FFEE);
  std::printf("encrypted capture started; sign on the tablet\n");
  Printer printer(tablet);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  Report report;
  // Stops when the pen lifts after writing or when the deadline passes.
  while (!printer.done && queue.wait_until_getReport(report, deadline))
    printer.handleReport(report.begin(), report.end(), false);
  tablet.endCapture();
  tablet.setInkingMode(Protocol::InkingMode_Off);
  std::printf("%zu pen samples\n", printer.samples);
  // The exit code is 1 when no samples arrived.
  return printer.samples > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  const std::string transport = argc > 1 ? argv[1] : "";
  // serial needs a PORT argument, and usb is the only other transport accepted here.
  if ((transport != "serial" || argc < 3) && transport != "usb") {
    std::fprintf(stderr, "usage: tabletDemo serial PORT [SECONDS]\n       tabletDemo usb [SECONDS]\n");
    return 2;
  }
  try {
    if (transport == "serial") {
      // Allocated on the heap because run takes ownership of the interface through a
      // std::unique_ptr.
      auto serial = std::make_unique<SerialInterface>();
      if (auto error = serial->connect(argv[2], SerialInterface::BaudRate_128000, true)) {
        std::cerr << "cannot open " << argv[2] << ": " << error.message() << '\n';
        return 1;
      }
      return run(std::move(serial), argc > 3 ? std::stoi(argv[3]) : 20);
    }
    const auto devices = getUsbDevices();
    if (devices.empty()) {
      std::cerr << "no USB tablet found\n";
      return 1;
    }
    auto usb = std::make_unique<UsbInterface>();
    if (auto error = usb->connect(devices.front(), true)) {
      std::cerr << "cannot open the USB tablet: " << error.message() << '\n';
      return 1;
    }
    // For USB, the optional time is the second argument.
    return run(std::move(usb), argc > 2 ? std::stoi(argv[2]) : 20);
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << '\n';
    return 1;
  }
}
