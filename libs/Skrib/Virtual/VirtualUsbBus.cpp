#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>

#include <Inkora/Linux/unique_fd.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/VendorId.hpp>
#include <Inkora/Skrib/Virtual/TlsTabletEndpoint.hpp>

#include <openssl/crypto.h>
#include <umockdev.h>

#include <arpa/inet.h>
#include <glob.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <linux/usbdevice_fs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Inkora::Skrib::Virtual {

using P = Protocol;

namespace {

constexpr uint8_t BusNumber = 1;
constexpr size_t MaxBufferedReports = 4096;

// Reports the tablet sends on its interrupt endpoint; the device public key
// and the encryption status are also read as feature reports.
enum class Direction { Feature, Input, InputAndFeature };

Direction directionOf(uint8_t id) {
  switch (id) {
  case P::ReportId_PenData:
  case P::ReportId_PenDataEncrypted:
  case P::ReportId_PenDataOption:
  case P::ReportId_PenDataEncryptedOption:
  case P::ReportId_PenDataTimeCountSequenceEncrypted:
  case P::ReportId_PenDataTimeCountSequence:
  case P::ReportId_EventData:
  case P::ReportId_EventDataEncrypted:
    return Direction::Input;
  case P::ReportId_DevicePublicKey:
  case P::ReportId_EncryptionStatus:
    return Direction::InputAndFeature;
  default:
    return Direction::Feature;
  }
}

// A vendor-defined HID report descriptor with one Report ID and Report Count
// per report of the model (the count is the report's length without its
// identifier) and an Input item, a Feature item or both.
std::vector<uint8_t> hidReportDescriptor(const std::array<uint16_t, 256>& sizes) {
  std::vector<uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
  for (int id = 1; id < 256; ++id) {
    const uint16_t size = sizes[static_cast<size_t>(id)];
    if (size < 2)
      continue;
    const uint16_t count = static_cast<uint16_t>(size - 1);
    d.insert(d.end(), {0x85, static_cast<uint8_t>(id), 0x75, 0x08});
    if (count <= 0xFF)
      d.insert(d.end(), {0x95, static_cast<uint8_t>(count)});
    else
      d.insert(d.end(), {0x96, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
    const Direction direction = directionOf(static_cast<uint8_t>(id));
    if (direction != Direction::Feature)
      d.insert(d.end(), {0x09, 0x01, 0x81, 0x02}); // Usage, Input (Data, Variable, Absolute)
    if (direction != Direction::Input)
      d.insert(d.end(), {0x09, 0x01, 0xB1, 0x02}); // Usage, Feature (Data, Variable, Absolute)
  }
  d.push_back(0xC0);
  return d;
}

void put16(std::vector<uint8_t>& v, size_t offset, uint16_t value) {
  v[offset] = static_cast<uint8_t>(value);
  v[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// String descriptor indexes of the device descriptor (0 when absent).
constexpr uint8_t ManufacturerString = 1;
constexpr uint8_t ProductString = 2;

// The 18-byte device descriptor (USB 2.0 at high speed, one configuration,
// manufacturer and product strings, no serial number).
std::vector<uint8_t> deviceDescriptor(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice) {
  std::vector<uint8_t> device = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0,
                                 ManufacturerString, ProductString, 0, 1};
  put16(device, 8, idVendor);
  put16(device, 10, idProduct);
  put16(device, 12, bcdDevice);
  return device;
}

// Device descriptor and the one configuration: HID interface 0 with its
// interrupt IN endpoint, and for bulk models interface 1 with bulk OUT.
std::vector<uint8_t> descriptors(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice, bool bulk,
                                 uint16_t hidLength) {
  std::vector<uint8_t> device = deviceDescriptor(idVendor, idProduct, bcdDevice);
  std::vector<uint8_t> config = {9, 2, 0, 0, static_cast<uint8_t>(bulk ? 2 : 1), 1, 0, 0x80, 50};
  const std::vector<uint8_t> hidInterface = {9, 4, 0, 0, 1, 3, 0, 0, 0};
  std::vector<uint8_t> hid = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0, 0};
  put16(hid, 7, hidLength);
  const std::vector<uint8_t> interruptIn = {7, 5, 0x82, 3, 64, 0, 1};
  config.insert(config.end(), hidInterface.begin(), hidInterface.end());
  config.insert(config.end(), hid.begin(), hid.end());
  config.insert(config.end(), interruptIn.begin(), interruptIn.end());
  if (bulk) {
    const std::vector<uint8_t> bulkInterface = {9, 4, 1, 0, 1, 0xFF, 0, 0, 0};
    const std::vector<uint8_t> bulkOut = {7, 5, 0x01, 2, 0x00, 0x02, 0};
    config.insert(config.end(), bulkInterface.begin(), bulkInterface.end());
    config.insert(config.end(), bulkOut.begin(), bulkOut.end());
  }
  put16(config, 2, static_cast<uint16_t>(config.size()));
  device.insert(device.end(), config.begin(), config.end());
  return device;
}

// A TLS tablet: one vendor interface with bulk OUT 0x01 and bulk IN 0x82.
std::vector<uint8_t> tlsDescriptors(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice) {
  std::vector<uint8_t> device = deviceDescriptor(idVendor, idProduct, bcdDevice);
  std::vector<uint8_t> config = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
  const std::vector<uint8_t> rest = {9, 4, 0, 0, 2, 0xFF, 0, 0, 0,   // interface 0, vendor class
                                     7, 5, 0x01, 2, 0x00, 0x02, 0,   // bulk OUT
                                     7, 5, 0x82, 2, 0x00, 0x02, 0};  // bulk IN
  config.insert(config.end(), rest.begin(), rest.end());
  put16(config, 2, static_cast<uint16_t>(config.size()));
  device.insert(device.end(), config.begin(), config.end());
  return device;
}

// The same configuration as a full-speed device would describe it (the
// answer to OTHER_SPEED_CONFIGURATION of a high-speed device): bulk
// endpoints of 64 bytes, interrupt intervals in frames.
std::vector<uint8_t> otherSpeedConfiguration(std::vector<uint8_t> config) {
  config[1] = 7;
  for (size_t i = 0; i + 1 < config.size() && config[i] >= 2; i += config[i]) {
    if (config[i + 1] != 5 || i + 7 > config.size())
      continue;
    if ((config[i + 3] & 0x03) == 2)
      put16(config, i + 4, 64);
  }
  return config;
}

// The device qualifier: what the device would be at the other speed.
std::vector<uint8_t> deviceQualifier(const std::vector<uint8_t>& device) {
  return {10, 6, device[2], device[3], device[4], device[5], device[6], 64, device[17], 0};
}

// A string descriptor: the language list (US English) at index 0, else
// the text in UTF-16LE (ASCII texts only).
std::vector<uint8_t> stringDescriptor(const std::string& text) {
  std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text)
    d.insert(d.end(), {static_cast<uint8_t>(c), 0});
  return d;
}

/// One interface of a configuration descriptor.
struct InterfaceInfo {
  uint8_t number, alternate, endpoints, interfaceClass, subClass, protocol;
};

std::vector<InterfaceInfo> interfacesOf(const std::vector<uint8_t>& config) {
  std::vector<InterfaceInfo> found;
  for (size_t i = 0; i + 9 <= config.size() && config[i] >= 2; i += config[i])
    if (config[i + 1] == 4)
      found.push_back({config[i + 2], config[i + 3], config[i + 4], config[i + 5], config[i + 6], config[i + 7]});
  return found;
}

std::vector<uint8_t> endpointsOf(const std::vector<uint8_t>& config) {
  std::vector<uint8_t> found;
  for (size_t i = 0; i + 7 <= config.size() && config[i] >= 2; i += config[i])
    if (config[i + 1] == 5)
      found.push_back(config[i + 2]);
  return found;
}

std::string format(const char* pattern, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

/// The text of a device in umockdev's record format: its sysfs path,
/// device node, properties (as its uevent file and its uevents carry them),
/// attributes and binary attributes.
struct SysfsRecord {
  std::string path; // below /sys
  std::string node; // below /dev, empty for interfaces
  std::vector<std::pair<std::string, std::string>> properties, attributes;
  std::vector<uint8_t> descriptors;

  std::string text() const;
};

std::string hex(const std::vector<uint8_t>& bytes);

std::string SysfsRecord::text() const {
  std::string t = "P: " + path + "\n";
  if (!node.empty())
    t += "N: " + node + "\n";
  for (const auto& [key, value] : properties)
    t += "E: " + key + "=" + value + "\n";
  for (const auto& [key, value] : attributes)
    t += "A: " + key + "=" + value + "\\n\n"; // the kernel ends each value with a line feed
  if (!descriptors.empty())
    t += "H: descriptors=" + hex(descriptors) + "\n";
  return t;
}

// The records of a device and its interfaces, with the attributes the
// kernel gives a USB device (so udev rules and listings see it as usual).
std::vector<SysfsRecord> sysfsRecords(const std::string& path, uint8_t address, const std::vector<uint8_t>& descriptors,
                                      const std::string& manufacturer, const std::string& product,
                                      const std::string& devpath) {
  const uint16_t idVendor = static_cast<uint16_t>(descriptors[8] | descriptors[9] << 8);
  const uint16_t idProduct = static_cast<uint16_t>(descriptors[10] | descriptors[11] << 8);
  const uint16_t bcdDevice = static_cast<uint16_t>(descriptors[12] | descriptors[13] << 8);
  const std::vector<uint8_t> config(descriptors.begin() + 18, descriptors.end());
  const std::string productProperty = format("%x", idVendor) + "/" + format("%x", idProduct) + "/" + format("%x", bcdDevice);
  const std::string type = format("%u", descriptors[4]) + "/" + format("%u", descriptors[5]) + "/" + format("%u", descriptors[6]);

  SysfsRecord device;
  device.path = path;
  device.node = "bus/usb/" + format("%03u", BusNumber) + "/" + format("%03u", address);
  device.properties = {{"SUBSYSTEM", "usb"},
                       {"DEVTYPE", "usb_device"},
                       {"DEVNAME", "/dev/" + device.node},
                       {"PRODUCT", productProperty},
                       {"TYPE", type},
                       {"BUSNUM", format("%03u", BusNumber)},
                       {"DEVNUM", format("%03u", address)}};
  device.attributes = {{"idVendor", format("%04x", idVendor)},
                       {"idProduct", format("%04x", idProduct)},
                       {"bcdDevice", format("%04x", bcdDevice)},
                       {"version", format("%2x", descriptors[3]) + "." + format("%02x", descriptors[2])},
                       {"busnum", format("%u", BusNumber)},
                       {"devnum", format("%u", address)},
                       {"devpath", devpath},
                       {"speed", "480"},
                       {"bDeviceClass", format("%02x", descriptors[4])},
                       {"bDeviceSubClass", format("%02x", descriptors[5])},
                       {"bDeviceProtocol", format("%02x", descriptors[6])},
                       {"bMaxPacketSize0", format("%u", descriptors[7])},
                       {"bNumConfigurations", format("%u", descriptors[17])},
                       {"bConfigurationValue", format("%u", config[5])},
                       {"bNumInterfaces", format("%2u", config[4])},
                       {"bmAttributes", format("%2x", config[7])},
                       {"bMaxPower", format("%umA", config[8] * 2u)},
                       {"maxchild", "0"},
                       {"removable", "unknown"},
                       {"authorized", "1"},
                       {"configuration", ""},
                       {"rx_lanes", "1"},
                       {"tx_lanes", "1"}};
  if (!manufacturer.empty())
    device.attributes.emplace_back("manufacturer", manufacturer);
  if (!product.empty())
    device.attributes.emplace_back("product", product);
  device.descriptors = descriptors;

  std::vector<SysfsRecord> records = {device};
  const std::string name = path.substr(path.rfind('/') + 1);
  for (const auto& i : interfacesOf(config)) {
    SysfsRecord r;
    r.path = path + "/" + name + ":" + format("%u", config[5]) + "." + format("%u", i.number);
    r.properties = {{"SUBSYSTEM", "usb"},
                    {"DEVTYPE", "usb_interface"},
                    {"PRODUCT", productProperty},
                    {"TYPE", type},
                    {"INTERFACE", format("%u", i.interfaceClass) + "/" + format("%u", i.subClass) + "/" +
                                      format("%u", i.protocol)}};
    r.attributes = {{"bInterfaceNumber", format("%02X", i.number)},
                    {"bAlternateSetting", format("%2u", i.alternate)},
                    {"bNumEndpoints", format("%02X", i.endpoints)},
                    {"bInterfaceClass", format("%02X", i.interfaceClass)},
                    {"bInterfaceSubClass", format("%02X", i.subClass)},
                    {"bInterfaceProtocol", format("%02X", i.protocol)},
                    {"authorized", "1"}};
    records.push_back(r);
  }
  return records;
}

// The hub every emulated device hangs from, as USB listings expect a bus
// to start with its root hub (address 1).
constexpr uint8_t RootHubAddress = 1;
std::vector<uint8_t> rootHubDescriptors() {
  return {18, 1, 0x00, 0x02, 9, 0, 1, 64, 0x6B, 0x1D, 0x02, 0x00, 0x00, 0x01, 0, 0, 0, 1, // device
          9, 2, 25, 0, 1, 1, 0, 0xE0, 0,                                                 // configuration
          9, 4, 0, 0, 1, 9, 0, 0, 0,                                                     // hub interface
          7, 5, 0x81, 3, 4, 0, 12};                                                      // status change
}

// Uevents as udev sends them to its listeners, delivered to the listening
// sockets of the test bed (<root>/event<N>), where umockdev's preload
// library hands them to udev monitors in emulated programs. Sent from here,
// not through the test bed's own sender: that one looks the device up
// through libudev, which sees the real /sys unless this process runs under
// the preload library too (inkoraSkrib_VirtualTablet does not).
uint32_t murmurHash2(const std::string& text) {
  constexpr uint32_t m = 0x5bd1e995;
  size_t length = text.size();
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  uint32_t h = static_cast<uint32_t>(length);
  while (length >= 4) {
    uint32_t k;
    std::memcpy(&k, data, 4);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    length -= 4;
  }
  switch (length) {
  case 3: h ^= static_cast<uint32_t>(data[2]) << 16; [[fallthrough]];
  case 2: h ^= static_cast<uint32_t>(data[1]) << 8; [[fallthrough]];
  case 1:
    h ^= data[0];
    h *= m;
    break;
  default: break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

void sendUevent(const std::string& root, const SysfsRecord& record, const char* action, uint64_t sequence) {
  std::string properties;
  auto add = [&](const std::string& key, const std::string& value) {
    properties += key + "=" + value;
    properties.push_back('\0');
  };
  add("ACTION", action);
  add("DEVPATH", record.path);
  std::string subsystem, devtype;
  for (const auto& [key, value] : record.properties) {
    add(key, value);
    if (key == "SUBSYSTEM")
      subsystem = value;
    else if (key == "DEVTYPE")
      devtype = value;
  }
  add("SEQNUM", std::to_string(sequence));

  struct {
    char prefix[8] = "libudev";
    uint32_t magic = htonl(0xFEEDCAFE);
    uint32_t headerSize = 40;
    uint32_t propertiesOffset = 40;
    uint32_t propertiesLength = 0;
    uint32_t subsystemHash = 0;
    uint32_t devtypeHash = 0;
    uint32_t tagBloomHigh = 0;
    uint32_t tagBloomLow = 0;
  } header;
  static_assert(sizeof header == 40, "the udev monitor header has 40 bytes");
  header.propertiesLength = static_cast<uint32_t>(properties.size());
  header.subsystemHash = htonl(murmurHash2(subsystem));
  header.devtypeHash = devtype.empty() ? 0 : htonl(murmurHash2(devtype));
  std::vector<char> message(sizeof header + properties.size());
  std::memcpy(message.data(), &header, sizeof header);
  std::memcpy(message.data() + sizeof header, properties.data(), properties.size());

  glob_t listeners{};
  if (::glob((root + "/event[0-9]*").c_str(), GLOB_NOSORT, nullptr, &listeners) == 0) {
    for (size_t i = 0; i < listeners.gl_pathc; ++i) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (std::strlen(listeners.gl_pathv[i]) >= sizeof address.sun_path)
        continue;
      std::strcpy(address.sun_path, listeners.gl_pathv[i]);
      const unique_fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0), std::nothrow);
      if (!fd)
        continue;
      // A listener that does not read loses the event, as with a real one.
      ::sendto(fd.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
  }
  ::globfree(&listeners);
}

// The emulated device answers requests through a Unix socket at
// <test bed>/ioctl/dev/bus/usb/BBB/DDD. Such a path holds at most 107 bytes
// (and a terminating zero); beyond that every request fails with ENOTTY.
constexpr size_t SocketPathLimit = sizeof(sockaddr_un::sun_path) - 1;
constexpr size_t DeepestNode = sizeof("/ioctl/dev/bus/usb/001/255") - 1;
constexpr size_t TestBedName = sizeof("/umockdev.XXXXXX") - 1;

/// A folder removed when the process ends (when empty by then).
struct PrivateFolder {
  std::string path;
  ~PrivateFolder() {
    if (!path.empty())
      ::rmdir(path.c_str());
  }
};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value)
    return std::nullopt;
  return std::string(value);
}

void restoreEnvironment(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// GLib creates the test bed in its temporary folder, which it takes from
// G_TEST_TMPDIR or TMPDIR at its first use and keeps for the life of the
// process. When that folder is too deep for the device sockets, it is
// pointed once at a short private folder of our own instead.
void chooseTestBedParent() {
  static std::once_flag once;
  static PrivateFolder privateFolder;
  std::call_once(once, [] {
    const auto testDir = environment("G_TEST_TMPDIR");
    const auto tmpDir = environment("TMPDIR");
    const std::string parent = testDir && !testDir->empty() ? *testDir
                               : tmpDir && !tmpDir->empty() ? *tmpDir
                                                            : std::string("/tmp");
    if (parent.size() + TestBedName + DeepestNode <= SocketPathLimit)
      return;
    char folder[] = "/tmp/inkora-usb.XXXXXX";
    if (!::mkdtemp(folder))
      return; // the check of the test bed's depth names the limit
    // Others may pass through to test bed folders of their own permissions,
    // as they could in /tmp.
    ::chmod(folder, 0711);
    privateFolder.path = folder;
    ::setenv("G_TEST_TMPDIR", folder, 1);
    ::setenv("TMPDIR", folder, 1);
    g_get_tmp_dir(); // fixed from now on
    restoreEnvironment("G_TEST_TMPDIR", testDir);
    restoreEnvironment("TMPDIR", tmpDir);
  });
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

} // namespace

/// One emulated device node.
struct EmulatedDevice {
  VirtualTablet* tablet = nullptr;
  std::unique_ptr<TlsTabletEndpoint> tls; // TLS tablets only
  std::string devnode;
  std::vector<SysfsRecord> records; // the device, then its interfaces
  std::vector<uint8_t> deviceDescriptors;
  std::vector<uint8_t> reportDescriptor;
  std::string manufacturer, product; // string descriptors 1 and 2
  UMockdevIoctlBase* handler = nullptr;

  std::mutex mutex;
  // Every opener of the device node is a client connection of its own; a
  // URB belongs to the client that submitted it, as with usbdevfs, where
  // each open file has its own URBs.
  struct Urb {
    UMockdevIoctlData* data; // the client's URB, resolved (one reference held)
    UMockdevIoctlData* buffer;
    UMockdevIoctlClient* client; // one reference held
  };
  std::deque<Urb> pendingIn;   // interrupt IN transfers waiting for a report
  std::deque<Urb> pendingBulkIn; // bulk IN transfers waiting for TLS bytes
  std::deque<Urb> completed;   // finished, waiting to be reaped
  std::deque<Report> buffered; // reports that came while no transfer waited
  bool unplugged = false;

  ~EmulatedDevice() {
    for (auto* list : {&pendingIn, &pendingBulkIn, &completed})
      for (auto& urb : *list)
        release(urb);
  }

  static void release(Urb& urb) {
    g_object_unref(urb.data);
    g_object_unref(urb.client);
  }

  // An opener that went away without discarding its URBs (killed, or ended
  // without closing the device): they must not take reports meant for the
  // next opener, nor be handed to it when it reaps. (umockdev does not tell
  // when a client goes; its connection state does.)
  void forgetVanishedLocked() {
    for (auto* list : {&pendingIn, &pendingBulkIn, &completed}) {
      for (auto it = list->begin(); it != list->end();) {
        if (!umockdev_ioctl_client_get_connected(it->client)) {
          release(*it);
          it = list->erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  static usbdevfs_urb* urbOf(const Urb& urb) { return reinterpret_cast<usbdevfs_urb*>(urb.data->data); }

  void finish(Urb urb, int status, int actualLength) {
    urbOf(urb)->status = status;
    urbOf(urb)->actual_length = actualLength;
    completed.push_back(urb);
  }

  // Called with the mutex held: gives a waiting interrupt transfer its report.
  void deliverLocked() {
    forgetVanishedLocked();
    while (!pendingIn.empty() && !buffered.empty()) {
      Urb urb = pendingIn.front();
      pendingIn.pop_front();
      const Report report = std::move(buffered.front());
      buffered.pop_front();
      const size_t n = std::min(report.size(), static_cast<size_t>(urbOf(urb)->buffer_length));
      std::memcpy(urb.buffer->data, report.data(), n);
      finish(urb, 0, static_cast<int>(n));
    }
  }

  // Called with the mutex held: gives waiting bulk IN transfers TLS bytes;
  // a transfer takes what fits and the rest waits for the next one.
  void deliverBulkLocked() {
    forgetVanishedLocked();
    while (tls && !pendingBulkIn.empty() && tls->hasDeviceBytes()) {
      Urb urb = pendingBulkIn.front();
      pendingBulkIn.pop_front();
      const size_t n = tls->takeDeviceBytes(urb.buffer->data, static_cast<size_t>(urbOf(urb)->buffer_length));
      finish(urb, 0, static_cast<int>(n));
    }
  }

  void onDeviceBytes() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!unplugged)
      deliverBulkLocked();
  }

  void onInputReport(const Report& report) {
    std::lock_guard<std::mutex> lock(mutex);
    if (unplugged)
      return;
    if (buffered.size() >= MaxBufferedReports)
      buffered.pop_front(); // a host that does not read loses the oldest
    buffered.push_back(report);
    deliverLocked();
  }

  void unplug() {
    std::lock_guard<std::mutex> lock(mutex);
    unplugged = true;
    for (auto* list : {&pendingIn, &pendingBulkIn}) {
      while (!list->empty()) {
        finish(list->front(), -ESHUTDOWN, 0);
        list->pop_front();
      }
    }
  }

  // A control transfer: setup packet followed by the data stage.
  void control(Urb urb) {
    usbdevfs_urb* u = urbOf(urb);
    uint8_t* buffer = urb.buffer->data;
    if (u->buffer_length < 8) {
      finish(urb, -EPIPE, 0);
      return;
    }
    const uint8_t requestType = buffer[0];
    const uint8_t request = buffer[1];
    const uint16_t value = static_cast<uint16_t>(buffer[2] | (buffer[3] << 8));
    const uint16_t index = static_cast<uint16_t>(buffer[4] | (buffer[5] << 8));
    const uint16_t length = static_cast<uint16_t>(buffer[6] | (buffer[7] << 8));
    uint8_t* data = buffer + 8;
    const size_t room = std::min<size_t>(length, static_cast<size_t>(u->buffer_length - 8));

    auto answer = [&](const uint8_t* bytes, size_t n) {
      n = std::min(n, room);
      std::memcpy(data, bytes, n);
      finish(urb, 0, static_cast<int>(n)); // the data stage only, as usbdevfs counts it
    };

    if ((requestType & 0x80) && request == 6) { // GET_DESCRIPTOR
      const uint8_t type = static_cast<uint8_t>(value >> 8);
      const uint8_t number = static_cast<uint8_t>(value);
      const std::vector<uint8_t> config(deviceDescriptors.begin() + 18, deviceDescriptors.end());
      if (type == 0x22 && tablet && !tls)
        return answer(reportDescriptor.data(), reportDescriptor.size());
      if (type == 1)
        return answer(deviceDescriptors.data(), 18);
      if (type == 2)
        return answer(config.data(), config.size());
      if (type == 3 && number <= 2) {
        const auto text = number == 0 ? std::vector<uint8_t>{4, 3, 0x09, 0x04}
                                      : stringDescriptor(number == ManufacturerString ? manufacturer : product);
        return answer(text.data(), text.size());
      }
      if (type == 6) { // a high-speed device tells what it would be at full speed
        const auto qualifier = deviceQualifier(deviceDescriptors);
        return answer(qualifier.data(), qualifier.size());
      }
      if (type == 7) {
        const auto other = otherSpeedConfiguration(config);
        return answer(other.data(), other.size());
      }
      return finish(urb, -EPIPE, 0);
    }
    // The standard requests every device answers: a bus-powered device
    // without remote wake-up, no halted endpoint, configuration 1 and
    // alternate setting 0 of its interfaces.
    const std::vector<uint8_t> config(deviceDescriptors.begin() + 18, deviceDescriptors.end());
    auto isInterface = [&] {
      for (const auto& i : interfacesOf(config))
        if (i.number == index)
          return true;
      return false;
    };
    auto isEndpoint = [&] {
      const auto endpoints = endpointsOf(config);
      return (index & 0x7F) == 0 || std::find(endpoints.begin(), endpoints.end(), index) != endpoints.end();
    };
    const uint8_t zeros[2] = {0, 0};
    if (request == 0 && (requestType == 0x80 || (requestType == 0x81 && isInterface()) ||
                         (requestType == 0x82 && isEndpoint()))) // GET_STATUS
      return answer(zeros, 2);
    if (request == 8 && requestType == 0x80) { // GET_CONFIGURATION
      const uint8_t configuration = config[5];
      return answer(&configuration, 1);
    }
    if (request == 10 && requestType == 0x81 && isInterface()) // GET_INTERFACE
      return answer(zeros, 1);
    if (!tablet)
      return finish(urb, -EPIPE, 0);
    tablet->hostConnected();
    if (tls) {
      if (requestType == 0xC1 && request == 0xF0) { // out-of-band read
        const auto report = tls->getOOB(static_cast<uint8_t>(value & 0xFF), room);
        if (!report)
          return finish(urb, -EPIPE, 0);
        return answer(report->data(), report->size());
      }
      if (requestType == 0x41 && request == 0xF0) { // out-of-band write
        if (!tls->setOOB(data, room))
          return finish(urb, -EPIPE, 0);
        return finish(urb, 0, static_cast<int>(room));
      }
      if (requestType == 0x00 && request == 9)
        return finish(urb, 0, 0);
      return finish(urb, -EPIPE, 0);
    }
    if (requestType == 0xA1 && request == 1 && (value >> 8) == 3) { // HID GET_REPORT, feature
      const auto report = tablet->getFeature(static_cast<uint8_t>(value & 0xFF));
      if (!report)
        return finish(urb, -EPIPE, 0);
      return answer(report->data(), report->size());
    }
    if (requestType == 0x21 && request == 9 && (value >> 8) == 3) { // HID SET_REPORT, feature
      if (!tablet->setFeature(data, room))
        return finish(urb, -EPIPE, 0);
      return finish(urb, 0, static_cast<int>(room));
    }
    if (requestType == 0x00 && request == 9) // SET_CONFIGURATION through the control pipe
      return finish(urb, 0, 0);
    finish(urb, -EPIPE, 0);
  }

  // Returns the ioctl result and sets `error`.
  long submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int& error) {
    GError* gerror = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &gerror);
    if (!data) {
      g_clear_error(&gerror);
      error = EFAULT;
      return -1;
    }
    usbdevfs_urb* u = reinterpret_cast<usbdevfs_urb*>(data->data);
    if (u->buffer_length < 0) {
      error = EINVAL;
      return -1;
    }
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                                            static_cast<gsize>(u->buffer_length), &gerror);
    if (!buffer) {
      g_clear_error(&gerror);
      error = EFAULT;
      return -1;
    }
    Urb urb{static_cast<UMockdevIoctlData*>(g_object_ref(data)), buffer,
            static_cast<UMockdevIoctlClient*>(g_object_ref(client))};
    const bool hasBulk = tablet && tablet->model().hasBulk;
    if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
      control(urb);
    } else if (tls && u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == 0x01) {
      tls->hostBytes(buffer->data, static_cast<size_t>(u->buffer_length));
      finish(urb, 0, u->buffer_length);
      deliverBulkLocked();
    } else if (tls && u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == 0x82) {
      pendingBulkIn.push_back(urb);
      deliverBulkLocked();
    } else if (!tls && u->type == USBDEVFS_URB_TYPE_INTERRUPT && u->endpoint == 0x82 && tablet) {
      pendingIn.push_back(urb);
      deliverLocked();
    } else if (u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == 0x01 && hasBulk) {
      tablet->bulkWrite(buffer->data, static_cast<size_t>(u->buffer_length));
      finish(urb, 0, u->buffer_length);
    } else {
      release(urb);
      error = ENOENT; // no such endpoint
      return -1;
    }
    return 0;
  }

  long reap(const UMockdevIoctlClient* client, UMockdevIoctlData* arg, int& error) {
    const auto own =
        std::find_if(completed.begin(), completed.end(), [client](const Urb& u) { return u.client == client; });
    if (own == completed.end()) {
      error = unplugged ? ENODEV : EAGAIN;
      return -1;
    }
    // The argument points to the client's URB pointer, which is set to the
    // finished URB (whose changed fields are synced back with it).
    GError* gerror = nullptr;
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &gerror);
    if (!pointer) {
      g_clear_error(&gerror);
      error = EFAULT;
      return -1;
    }
    Urb urb = *own;
    completed.erase(own);
    umockdev_ioctl_data_set_ptr(pointer, 0, urb.data);
    release(urb);
    return 0;
  }

  long discard(const UMockdevIoctlClient* client, UMockdevIoctlData* arg, int& error) {
    uint64_t address = 0;
    std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, static_cast<size_t>(arg->data_len)));
    for (auto* list : {&pendingIn, &pendingBulkIn}) {
      for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->client == client && it->data->client_addr == address) {
          Urb urb = *it;
          list->erase(it);
          finish(urb, -ENOENT, 0);
          return 0;
        }
      }
    }
    error = EINVAL; // already completed
    return -1;
  }

  gboolean handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(mutex);
    int error = 0;
    long result = 0;
    if (unplugged && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      GError* gerror = nullptr;
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &gerror);
      if (caps) {
        const uint32_t value = USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        std::memcpy(caps->data, &value, sizeof value);
      } else {
        g_clear_error(&gerror);
      }
      break;
    }
    case USBDEVFS_GETDRIVER:
      result = -1;
      error = ENODATA; // no kernel driver is bound
      break;
    case USBDEVFS_IOCTL:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
      break;
    case USBDEVFS_SUBMITURB:
      result = submit(client, arg, error);
      break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      result = reap(client, arg, error);
      break;
    case USBDEVFS_DISCARDURB:
      result = discard(client, arg, error);
      break;
    default:
      return FALSE; // unknown requests fail with ENOTTY
    }
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
  }
};

namespace {
gboolean onHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  const gboolean handled = static_cast<EmulatedDevice*>(user)->handle(client);
  // The USB emulation calls this on its worker thread, which lives until the
  // process exits. The device model may use OpenSSL here (key exchange, TLS
  // session): release OpenSSL's per-thread state (random generators, error
  // queue) now instead of at a thread exit that never comes.
  OPENSSL_thread_stop();
  return handled;
}
} // namespace

struct VirtualUsbBus::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::map<uint8_t, std::unique_ptr<EmulatedDevice>> devices;
  uint8_t nextAddress = RootHubAddress + 1;
  uint64_t sequence = 0; // of the uevents sent

  void addRecord(const SysfsRecord& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.text().c_str(), &error)) {
      const std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      throw std::runtime_error("cannot add emulated USB device: " + message);
    }
  }

  UsbDevice add(VirtualTablet* tablet, uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice, uint8_t address) {
    if (address == 0)
      address = nextAddress++;
    if (devices.count(address) || address == RootHubAddress)
      throw std::invalid_argument("an emulated device already has this address");
    auto device = std::make_unique<EmulatedDevice>();
    device->tablet = tablet;
    if (tablet && tablet->model().tls) {
      device->tls = std::make_unique<TlsTabletEndpoint>(*tablet);
      device->deviceDescriptors = tlsDescriptors(idVendor, idProduct, bcdDevice);
    } else {
      if (tablet)
        device->reportDescriptor = hidReportDescriptor(tablet->model().reportSizes);
      const bool bulk = tablet && tablet->model().hasBulk;
      device->deviceDescriptors =
          descriptors(idVendor, idProduct, bcdDevice, bulk, static_cast<uint16_t>(device->reportDescriptor.size()));
    }
    device->manufacturer = idVendor == VendorId_Inkora ? "Inkora" : "Emulated";
    device->product = tablet ? tablet->model().modelName : "USB device";
    const std::string path = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(BusNumber) + "/" +
                             std::to_string(BusNumber) + "-" + std::to_string(address);
    device->records = sysfsRecords(path, address, device->deviceDescriptors, device->manufacturer, device->product,
                                   std::to_string(address));
    device->devnode = "/dev/" + device->records.front().node;
    for (const auto& record : device->records)
      addRecord(record);
    device->handler = umockdev_ioctl_base_new();
    GError* error = nullptr;
    g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(onHandleIoctl), device.get());
    if (!umockdev_testbed_attach_ioctl(testbed, device->devnode.c_str(), device->handler, &error)) {
      const std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      throw std::runtime_error("cannot emulate " + device->devnode + ": " + message);
    }
    if (device->tls) {
      EmulatedDevice* raw = device.get();
      device->tls->setDeviceBytesReady([raw] { raw->onDeviceBytes(); });
      tablet->setReportSink([raw](const Report& report) { raw->tls->inputReport(report); });
    } else if (tablet) {
      EmulatedDevice* raw = device.get();
      tablet->setReportSink([raw](const Report& report) { raw->onInputReport(report); });
    }
    devices[address] = std::move(device);
    return UsbDevice(idVendor, idProduct, bcdDevice, BusNumber, address);
  }
};

VirtualUsbBus::VirtualUsbBus() : m_impl(std::make_unique<Impl>()) {
  chooseTestBedParent();
  m_impl->testbed = umockdev_testbed_new();
  if (!m_impl->testbed)
    throw std::runtime_error("cannot create the USB test bed");
  const std::string root = rootDir();
  if (root.size() + DeepestNode > SocketPathLimit) {
    g_object_unref(m_impl->testbed);
    throw std::runtime_error("the USB test bed " + root + " is too deep: its device sockets would exceed the " +
                             std::to_string(SocketPathLimit + 1) +
                             "-byte limit of a Unix socket path (use a shorter TMPDIR)");
  }
  try {
    auto hub = sysfsRecords("/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(BusNumber), RootHubAddress,
                            rootHubDescriptors(), "", "Virtual USB bus", "0");
    m_impl->addRecord(hub.front());
  } catch (...) {
    g_object_unref(m_impl->testbed);
    throw;
  }
}

VirtualUsbBus::~VirtualUsbBus() {
  for (auto& [address, device] : m_impl->devices) {
    if (device->tablet)
      device->tablet->setReportSink(nullptr);
    g_signal_handlers_disconnect_by_data(device->handler, device.get()); // clients may outlive the device
    umockdev_testbed_detach_ioctl(m_impl->testbed, device->devnode.c_str(), nullptr);
    g_object_unref(device->handler);
  }
  m_impl->devices.clear();
  g_object_unref(m_impl->testbed);
}

UsbDevice VirtualUsbBus::attach(VirtualTablet& tablet, uint8_t address) {
  const auto& model = tablet.model();
  return m_impl->add(&tablet, VendorId_Inkora, model.productId, model.bcdDevice, address);
}

UsbDevice VirtualUsbBus::attachOther(uint16_t idVendor, uint16_t idProduct, uint8_t address) {
  return m_impl->add(nullptr, idVendor, idProduct, 0x0100, address);
}

void VirtualUsbBus::unplug(uint8_t address) {
  auto it = m_impl->devices.find(address);
  if (it == m_impl->devices.end())
    return;
  EmulatedDevice& device = *it->second;
  if (device.tablet)
    device.tablet->setReportSink(nullptr);
  device.unplug();
  // As the kernel does: the interfaces leave first, then the device; each
  // is gone from sysfs when its "remove" uevent arrives.
  const std::string root = rootDir();
  for (auto record = device.records.rbegin(); record != device.records.rend(); ++record) {
    umockdev_testbed_remove_device(m_impl->testbed, ("/sys" + record->path).c_str());
    sendUevent(root, *record, "remove", ++m_impl->sequence);
  }
}

TlsTabletEndpoint* VirtualUsbBus::tlsEndpoint(uint8_t address) {
  auto it = m_impl->devices.find(address);
  return it == m_impl->devices.end() ? nullptr : it->second->tls.get();
}

std::string VirtualUsbBus::rootDir() const {
  gchar* root = umockdev_testbed_get_root_dir(m_impl->testbed);
  std::string dir = root ? root : "";
  g_free(root);
  return dir;
}

} // namespace Inkora::Skrib::Virtual
