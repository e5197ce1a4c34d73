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

#include <atomic>
#include <fstream>
#include <map>
#include <variant>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using namespace Inkora::Skrib;
using namespace Inkora::Skrib::Virtual;
using Clock = std::chrono::steady_clock;

extern char** environ;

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

namespace {

struct HotplugSeen {
  std::atomic<int> arrived{0};
  std::atomic<int> left{0};
};

int LIBUSB_CALL onHotplug(libusb_context*, libusb_device*, libusb_hotplug_event event, void* user) {
  auto* seen = static_cast<HotplugSeen*>(user);
  ++(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? seen->arrived : seen->left);
  return 0;
}

bool lists(libusb_context* context, uint8_t address) {
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  bool found = false;
  for (ssize_t i = 0; i < n; ++i)
    found = found || (libusb_get_bus_number(list[i]) == 1 && libusb_get_device_address(list[i]) == address);
  libusb_free_device_list(list, 1);
  return found;
}

} // namespace

// Plugging and unplugging reach hot-plug listeners as on a real bus: a libusb
// context opened before gets both call-backs and lists the device only
// while it is plugged in.
TEST(UsbHotplug, PlugAndUnplugReachHotplugListeners) {
  VirtualUsbBus bus;
  VirtualTablet tablet(findTabletModel(0x00A5), quietOptions());
  Inkora::libusb::context context;
  ASSERT_TRUE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG));
  HotplugSeen seen;
  libusb_hotplug_callback_handle callback;
  ASSERT_EQ(libusb_hotplug_register_callback(
                context.get(),
                static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_NO_FLAGS, 0x00C1, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, onHotplug, &seen,
                &callback),
            LIBUSB_SUCCESS);
  auto waitFor = [&](std::atomic<int>& counter) {
    const auto deadline = Clock::now() + 5s;
    while (counter == 0 && Clock::now() < deadline) {
      timeval tv{0, 50000};
      libusb_handle_events_timeout_completed(context.get(), &tv, nullptr);
    }
    return counter.load();
  };

  const auto record = bus.attach(tablet);
  EXPECT_EQ(waitFor(seen.arrived), 1);
  EXPECT_TRUE(lists(context.get(), record.deviceAddress));
  bus.unplug(record.deviceAddress);
  EXPECT_EQ(waitFor(seen.left), 1);
  EXPECT_FALSE(lists(context.get(), record.deviceAddress));
  EXPECT_TRUE(getUsbDevices().empty()); // a new context does not find it either
  libusb_hotplug_deregister_callback(context.get(), callback);
}

// The same seen from another program: inkoraSkrib_VirtualTablet (not itself
// under the emulation) unplugs its tablet on SIGUSR2, and the command it runs
// gets libusb's call-back and no longer lists the tablet.
TEST(UsbHotplug, UnplugByTheVirtualTabletProgramReachesItsCommand) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
      environment.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = VIRTUAL_TABLET, usb = "usb", noSign = "--no-auto-sign", dashes = "--", listener = HOTPLUG_LISTENER;
  char* argv[] = {program.data(), usb.data(), noSign.data(), dashes.data(), listener.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  const auto deadline = Clock::now() + 20s;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "inkoraSkrib_VirtualTablet did not end";
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no device-left call-back, 2: still listed";
}

namespace {

/// A device opened with plain libusb, as host tools open it.
struct RawUsb {
  Inkora::libusb::context context;
  libusb_device_handle* handle = nullptr;

  explicit RawUsb(uint8_t address) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context.get(), &list);
    for (ssize_t i = 0; i < n; ++i)
      if (libusb_get_device_address(list[i]) == address && libusb_open(list[i], &handle) != 0)
        handle = nullptr;
    libusb_free_device_list(list, 1);
  }
  ~RawUsb() {
    if (handle)
      libusb_close(handle);
  }
  // The answer's bytes, or the libusb error (LIBUSB_ERROR_PIPE for a stall).
  std::variant<std::vector<uint8_t>, int> in(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index) {
    std::vector<uint8_t> data(4096);
    const int n = libusb_control_transfer(handle, requestType, request, value, index, data.data(),
                                          static_cast<uint16_t>(data.size()), 1000);
    if (n < 0)
      return n;
    data.resize(static_cast<size_t>(n));
    return data;
  }
};

using Bytes = std::vector<uint8_t>;

} // namespace

// Standard requests are answered as by a real high-speed device, for host
// tools that issue them (a stall is right only for what the device lacks).
TEST_F(UsbFixture, StandardRequestsOfHostTools) {
  usb.disconnect(); // the emulation serves one opener at a time
  RawUsb raw(colourDevice.deviceAddress);
  ASSERT_NE(raw.handle, nullptr);
  const std::variant<Bytes, int> stall = LIBUSB_ERROR_PIPE;
  const struct {
    const char* what;
    uint8_t requestType, request;
    uint16_t value, index;
    std::variant<Bytes, int> expected;
  } cases[] = {
      {"device status", 0x80, 0, 0, 0, Bytes{0, 0}},
      {"HID interface status", 0x81, 0, 0, 0, Bytes{0, 0}},
      {"bulk interface status", 0x81, 0, 0, 1, Bytes{0, 0}},
      {"status of a missing interface", 0x81, 0, 0, 2, stall},
      {"interrupt IN endpoint status", 0x82, 0, 0, 0x82, Bytes{0, 0}},
      {"bulk OUT endpoint status", 0x82, 0, 0, 0x01, Bytes{0, 0}},
      {"endpoint zero status", 0x82, 0, 0, 0x80, Bytes{0, 0}},
      {"status of a missing endpoint", 0x82, 0, 0, 0x83, stall},
      {"configuration", 0x80, 8, 0, 0, Bytes{1}},
      {"alternate setting", 0x81, 10, 0, 0, Bytes{0}},
      {"device qualifier", 0x80, 6, 0x0600, 0, Bytes{10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0}},
      {"languages", 0x80, 6, 0x0300, 0, Bytes{4, 3, 0x09, 0x04}},
      {"manufacturer", 0x80, 6, 0x0301, 0x0409, Bytes{14, 3, 'I', 0, 'n', 0, 'k', 0, 'o', 0, 'r', 0, 'a', 0}},
      {"missing string", 0x80, 6, 0x0303, 0x0409, stall},
      {"unknown request", 0x80, 99, 0, 0, stall},
  };
  for (const auto& c : cases)
    EXPECT_EQ(raw.in(c.requestType, c.request, c.value, c.index), c.expected) << c.what;

  // The other speed's configuration is the configuration with full-speed
  // bulk packets.
  const auto config = std::get<Bytes>(raw.in(0x80, 6, 0x0200, 0));
  const auto other = std::get<Bytes>(raw.in(0x80, 6, 0x0700, 0));
  ASSERT_EQ(other.size(), config.size());
  EXPECT_EQ(other[1], 7);
  for (size_t i = 0; i < config.size(); i += config[i]) {
    if (config[i + 1] == 5 && (config[i + 3] & 3) == 2) {
      EXPECT_EQ(other[i + 4] | other[i + 5] << 8, 64) << "endpoint " << int(config[i + 2]);
    }
  }
}

// The HID report descriptor declares every report the tablet sends on its
// interrupt endpoint as an input report (the device public key and the
// encryption status as input and feature), each with its length from the
// model's report table.
TEST_F(UsbFixture, ReportDescriptorDeclaresInputAndFeatureReports) {
  usb.disconnect(); // the emulation serves one opener at a time
  RawUsb raw(colourDevice.deviceAddress);
  ASSERT_NE(raw.handle, nullptr);
  const auto descriptor = std::get<Bytes>(raw.in(0x81, 6, 0x2200, 0));
  std::map<int, int> input, feature; // report identifier: count
  int id = 0, count = 0;
  for (size_t i = 0; i < descriptor.size();) {
    const uint8_t prefix = descriptor[i];
    const size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
    ASSERT_LE(i + 1 + size, descriptor.size());
    unsigned value = 0;
    for (size_t b = 0; b < size; ++b)
      value |= static_cast<unsigned>(descriptor[i + 1 + b]) << (8 * b);
    switch (prefix & 0xFC) {
    case 0x84: id = static_cast<int>(value); break;
    case 0x94: count = static_cast<int>(value); break;
    case 0x80: input[id] = count; break;
    case 0xB0: feature[id] = count; break;
    default: break;
    }
    i += 1 + size;
  }
  const auto& sizes = colour.model().reportSizes;
  for (int report : {Protocol::ReportId_PenData, Protocol::ReportId_PenDataOption, Protocol::ReportId_PenDataEncrypted,
                     Protocol::ReportId_PenDataTimeCountSequence, Protocol::ReportId_EventData,
                     Protocol::ReportId_EventDataEncrypted, Protocol::ReportId_DevicePublicKey,
                     Protocol::ReportId_EncryptionStatus})
    EXPECT_EQ(input[report], sizes[static_cast<size_t>(report)] - 1) << "input report " << report;
  for (int report : {Protocol::ReportId_Status, Protocol::ReportId_DevicePublicKey, Protocol::ReportId_EncryptionStatus})
    EXPECT_EQ(feature[report], sizes[static_cast<size_t>(report)] - 1) << "feature report " << report;
  EXPECT_EQ(feature.count(Protocol::ReportId_PenData), 0u);
}

// The emulated sysfs carries the attributes the kernel gives a USB device
// and its interfaces, under a root hub, as udev rules and listings read them.
TEST_F(UsbFixture, SysfsAttributesOfTheDeviceItsInterfacesAndItsHub) {
  const std::string devices = bus.rootDir() + "/sys/bus/usb/devices/";
  auto read = [&](const std::string& path) {
    std::ifstream file(devices + path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return file ? text : std::string("<missing>");
  };
  const std::string device = "1-" + std::to_string(colourDevice.deviceAddress) + "/";
  const std::pair<std::string, std::string> expected[] = {
      {device + "idVendor", "00c1"},
      {device + "idProduct", "00a5"},
      {device + "bcdDevice", "0100"},
      {device + "version", " 2.00"},
      {device + "manufacturer", "Inkora"},
      {device + "product", "SKRIB-C54"},
      {device + "busnum", "1"},
      {device + "devnum", std::to_string(colourDevice.deviceAddress)},
      {device + "speed", "480"},
      {device + "bDeviceClass", "00"},
      {device + "bNumConfigurations", "1"},
      {device + "bConfigurationValue", "1"},
      {device + "bMaxPacketSize0", "64"},
      {device + "bNumInterfaces", " 2"},
      {device + "serial", "<missing>"}, // the tablet has no serial number string
      {"1-" + std::to_string(colourDevice.deviceAddress) + ":1.0/bInterfaceClass", "03"},
      {"1-" + std::to_string(colourDevice.deviceAddress) + ":1.1/bInterfaceClass", "FF"},
      {"usb1/idVendor", "1d6b"},
      {"usb1/bDeviceClass", "09"},
  };
  for (const auto& [path, value] : expected)
    EXPECT_EQ(read(path), value) << path;
  std::ifstream descriptors(devices + device + "descriptors", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(descriptors)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 18u);
  EXPECT_EQ(bytes[1], 1);
}

// Out-of-range settings sent as a host tool sends them (HID SET_REPORT) are
// refused: the transfer succeeds, as on a real tablet, and the status report
// holds the bad-parameter result; the setting keeps its value.
TEST_F(UsbFixture, OutOfRangeSetsFromHostToolsLeaveTheBadParameterStatus) {
  usb.disconnect(); // the emulation serves one opener at a time
  RawUsb raw(colourDevice.deviceAddress);
  ASSERT_NE(raw.handle, nullptr);
  auto set = [&](Bytes report) {
    return libusb_control_transfer(raw.handle, 0x21, 9, static_cast<uint16_t>(0x0300 | report[0]), 0, report.data(),
                                   static_cast<uint16_t>(report.size()), 1000);
  };
  auto lastResult = [&] { return std::get<Bytes>(raw.in(0xA1, 1, 0x0300 | Protocol::ReportId_Status, 0)).at(2); };
  const struct {
    const char* what;
    Bytes report;
    uint8_t result;
  } cases[] = {
      {"ink threshold 4660", {Protocol::ReportId_InkThreshold, 0x34, 0x12, 17, 0}, Protocol::ErrorCode_BadParameter},
      {"inking mode 5", {Protocol::ReportId_InkingMode, 5}, Protocol::ErrorCode_BadParameter},
      {"display area beyond the screen", {Protocol::ReportId_HandwritingDisplayArea, 0, 0, 0, 0, 0x20, 0x03, 0xDF, 0x01},
       Protocol::ErrorCode_BadParameter},
      {"brightness 4", {Protocol::ReportId_BacklightBrightness, 4, 0}, Protocol::ErrorCode_BadParameter},
      {"inking mode 1", {Protocol::ReportId_InkingMode, 1}, Protocol::ErrorCode_None},
      {"ink threshold 300/200", {Protocol::ReportId_InkThreshold, 0x2C, 0x01, 0xC8, 0}, Protocol::ErrorCode_None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set(c.report), static_cast<int>(c.report.size())) << c.what;
    EXPECT_EQ(lastResult(), c.result) << c.what;
  }
  const auto threshold = std::get<Bytes>(raw.in(0xA1, 1, 0x0300 | Protocol::ReportId_InkThreshold, 0));
  EXPECT_EQ(threshold, (Bytes{Protocol::ReportId_InkThreshold, 0x2C, 0x01, 0xC8, 0}));
}

// An opener that ends without closing the device (killed, crashed) leaves
// transfers behind: the next opener must neither hang on them nor lose its
// reports to them.
TEST(UsbOpeners, AnOpenerThatDiedLeavesNothingForTheNext) {
  VirtualUsbBus bus;
  VirtualTablet colour{findTabletModel(0x00A5), quietOptions()};
  const UsbDevice device = bus.attach(colour);
  const pid_t child = fork();
  if (child == 0) {
    UsbInterface usb;
    if (usb.connect(device, true))
      _exit(2);
    Protocol protocol{usb};
    protocol.getStatus();
    std::this_thread::sleep_for(300ms); // the reader's IN transfer waits
    _exit(0); // no close: the transfers stay submitted
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  UsbInterface usb;
  Protocol protocol{usb};
  ASSERT_FALSE(usb.connect(device, true));
  auto queue = usb.interfaceQueue();
  // The emulation learns of the vanished opener a moment after it ended: a
  // report of the first signature may still go to its transfer. The second
  // signature arrives whole.
  size_t pens = 0;
  EXPECT_GT(InkoraTest::statusReadsWhileSigning(colour, protocol, queue, pens), 0);
  const size_t first = colour.reportsSent();
  EXPECT_GE(pens + 1, first);
  size_t secondPens = 0;
  InkoraTest::statusReadsWhileSigning(colour, protocol, queue, secondPens);
  EXPECT_GT(secondPens, 0u);
  EXPECT_EQ(secondPens, colour.reportsSent() - first);
}
