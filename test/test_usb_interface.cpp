// Discovery and the USB HID transport against virtual tablets on emulated
// USB devices: the real libusb code runs, under umockdev's preload library.
#include "support/Async.hpp"

#include <Inkora/Linux/libusb.hpp>
#include <Inkora/Skrib/Linux/UsbInterface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/ReportHandler.hpp>
#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>
#include <Inkora/enumUsbDevices.hpp>
#include <Inkora/Skrib/RsaEncryptionHandler.hpp>
#include <Inkora/Skrib/Tablet.hpp>

#include "support/QuietTablet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using namespace Inkora::Skrib;
using namespace Inkora::Skrib::Virtual;
using Clock = std::chrono::steady_clock;

namespace {

VirtualTablet::Options quietOptions() { return InkoraTest::quietOptions(500); }

struct UsbFixture : ::testing::Test {
  VirtualUsbBus bus;
  VirtualTablet colour{findTabletModel(0x00A5), quietOptions()};
  UsbDevice colourDevice = bus.attach(colour);
  UsbInterface usb;
  Protocol protocol{usb};

  void SetUp() override { ASSERT_FALSE(usb.connect(colourDevice, true)); }
};

} // namespace

TEST(UsbDiscoveryVirtual, RangeVendorsAndTwinTablets) {
  VirtualUsbBus bus;
  VirtualTablet first(findTabletModel(0x00A5), quietOptions());
  VirtualTablet second(findTabletModel(0x00A5), quietOptions());
  const auto a = bus.attach(first);
  bus.attachOther(0x00C1, 0x00A0);
  bus.attachOther(0x00C1, 0x00B0);
  bus.attachOther(0x1234, 0x00A5);
  bus.attachOther(0x00C1, 0x00AF);
  const auto b = bus.attach(second);

  const auto devices = getUsbDevices();
  std::vector<std::pair<uint16_t, uint8_t>> found;
  for (const auto& d : devices)
    found.emplace_back(d.idProduct, d.deviceAddress);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::pair<uint16_t, uint8_t>>{
                       {0x00A5, a.deviceAddress}, {0x00A5, b.deviceAddress}, {0x00AF, 6}}));
  EXPECT_NE(a.deviceAddress, b.deviceAddress);

  int seen = 0;
  Inkora::enumUsbDevices([&](Inkora::UsbDevice& device) {
    ++seen;
    EXPECT_EQ(device.busNumber, 1);
    return false; // stop after the first
  });
  EXPECT_EQ(seen, 1);
  bool twoInterfaces = false;
  Inkora::enumUsbDevices([&](Inkora::UsbDevice& device) {
    if (device.idProduct == 0x00A5)
      twoInterfaces = device.isMI;
    return true;
  });
  EXPECT_TRUE(twoInterfaces);
}

TEST_F(UsbFixture, FeatureReportsBothWaysAndTheOneByteNoOp) {
  EXPECT_TRUE(usb.isConnected());
  EXPECT_TRUE(usb.supportsWrite());
  EXPECT_EQ(usb.getProductId(), 0x00A5);
  EXPECT_EQ(std::string(protocol.getInformation().modelNameNullTerminated), "SKRIB-C54");
  protocol.setInkThreshold({300, 200});
  EXPECT_EQ(protocol.getInkThreshold().onPressureMark, 300);
  protocol.setEndCapture(); // refused by the tablet: HID sets do not fail, the status tells
  EXPECT_EQ(protocol.getStatus().lastResultCode, Protocol::ErrorCode_WrongState);

  uint8_t one[1] = {Protocol::ReportId_Status};
  usb.get(one, 1);
  EXPECT_EQ(one[0], Protocol::ReportId_Status);
  usb.set(one, 1);
  usb.disconnect();
  EXPECT_FALSE(usb.isConnected());
  EXPECT_THROW(usb.get(one, 1), Interface::not_connected_error);
  EXPECT_THROW(usb.getProductId(), Interface::not_connected_error);
  EXPECT_NO_THROW(usb.write(nullptr, 5));
  EXPECT_NO_THROW(usb.write(one, 0));
  EXPECT_NO_THROW(usb.disconnect());
}

TEST_F(UsbFixture, BulkWriteReachesTheScreen) {
  std::vector<uint8_t> full(800 * 480 * 3, 0x20);
  protocol.setStartImageData(Protocol::EncodingMode_24bit_Bulk);
  usb.write(full.data(), full.size());
  protocol.setEndImageData();
  EXPECT_EQ(protocol.getStatus().lastResultCode, Protocol::ErrorCode_None);
  EXPECT_EQ(colour.screen().pixel(799, 479), 0x202020u);
}

TEST(UsbSingleInterface, WriteNotSupportedAndReportLengthsFromTheDescriptor) {
  VirtualUsbBus bus;
  // A model with many reports makes a report descriptor longer than 1024
  // bytes, which is read again with a larger buffer.
  TabletModel model = findTabletModel(0x00A2);
  for (int id = 160; id < 255; ++id)
    model.reportSizes[static_cast<size_t>(id)] = static_cast<uint16_t>(id - 150);
  VirtualTablet mono(model, quietOptions());
  const auto device = bus.attach(mono);
  UsbInterface usb;
  ASSERT_FALSE(usb.connect(device, false));
  EXPECT_FALSE(usb.supportsWrite());
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_THROW(usb.write(data, 4), Interface::write_not_supported_error);

  std::array<uint16_t, 256> lengths;
  lengths.fill(0xBEEF);
  ASSERT_TRUE(usb.getReportCountLengths(lengths));
  EXPECT_EQ(lengths[Protocol::ReportId_Status], 4);
  EXPECT_EQ(lengths[Protocol::ReportId_ImageDataBlock], 255);
  EXPECT_EQ(lengths[254], 103); // near the end of the descriptor
  EXPECT_EQ(lengths[Protocol::ReportId_ReportSizeCollection], 0xBEEF); // counts above 255 are not one-byte items
  EXPECT_EQ(lengths[2], 0xBEEF); // not in the descriptor: left as it was
}

TEST_F(UsbFixture, PenReportsFlowWhileControlTransfersRun) {
  auto queue = usb.interfaceQueue();
  size_t pens = 0;
  EXPECT_GT(InkoraTest::statusReadsWhileSigning(colour, protocol, queue, pens), 0);
  EXPECT_EQ(pens, colour.reportsSent());
}

TEST_F(UsbFixture, UnplugReachesWaitersAsDeviceRemoved) {
  auto queue = usb.interfaceQueue();
  auto waiter = InkoraTest::async([&] {
    Report report;
    try {
      queue.wait_getReport(report);
    } catch (const Interface::device_removed_error&) {
      return true;
    }
    return false;
  });
  std::this_thread::sleep_for(100ms);
  bus.unplug(colourDevice.deviceAddress);
  ASSERT_TRUE(waiter->waitFor(5s));
  EXPECT_TRUE(waiter->get());
  EXPECT_THROW(protocol.getStatus(), Interface::device_removed_error);
  EXPECT_NO_THROW(usb.disconnect());
  EXPECT_FALSE(usb.isConnected());
}

TEST_F(UsbFixture, ConnectToVanishedOrReplacedDevice) {
  UsbInterface other;
  UsbDevice vanished = colourDevice;
  vanished.deviceAddress = 77;
  EXPECT_EQ(other.connect(vanished, true).value(), -5);
  EXPECT_EQ(other.connect(vanished, true), std::errc::no_such_device);
  UsbDevice replaced = colourDevice;
  replaced.idProduct = 0x00A2;
  EXPECT_EQ(other.connect(replaced, true).value(), -4);
  EXPECT_FALSE(other.isConnected());
}

TEST_F(UsbFixture, OtherVendorsProductIdIsZero) {
  usb.disconnect();
  UsbDevice foreign = bus.attachOther(0x1234, 0x00A5);
  // A device without a tablet behind it opens but answers no report.
  UsbInterface other;
  ASSERT_FALSE(other.connect(foreign, true));
  EXPECT_EQ(other.getProductId(), 0);
  uint8_t status[5] = {Protocol::ReportId_Status};
  EXPECT_THROW(other.get(status, 5), std::system_error);
}

TEST(UsbTablet, EncryptedCaptureThroughTheTabletFacade) {
  VirtualUsbBus bus;
  VirtualTablet device(findTabletModel(0x00A5), InkoraTest::quietOptions(500));
  const auto record = bus.attach(device);
  auto usb = std::make_unique<UsbInterface>();
  ASSERT_FALSE(usb->connect(record, true));
  Tablet tablet(std::move(usb), nullptr,
                std::make_shared<RsaEncryptionHandler>(Protocol::SymmetricKeyType_AES128,
                                                       Protocol::AsymmetricPaddingType_OAEP,
                                                       Protocol::AsymmetricKeyType_RSA1024));
  std::vector<uint8_t> image(800 * 480 * 3, 0x33);
  tablet.writeImage(Protocol::EncodingMode_24bit_Bulk, image.data(), image.size());
  EXPECT_EQ(device.screen().pixel(400, 240), 0x333333u);
  int encrypted = 0;
  const auto points = InkoraTest::encryptedCapture(tablet, device, 9, encrypted);
  EXPECT_GT(encrypted, 0);
  EXPECT_EQ(points.size(), StrokeSource::builtinSignature().pointCount());
}
