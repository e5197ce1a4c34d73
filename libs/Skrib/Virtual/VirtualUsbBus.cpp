#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>

#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/VendorId.hpp>
#include <Inkora/Skrib/Virtual/TlsTabletEndpoint.hpp>

#include <openssl/crypto.h>
#include <umockdev.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <linux/usbdevice_fs.h>
#include <unistd.h>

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

bool isInputReport(uint8_t id) {
  switch (id) {
  case P::ReportId_PenData:
  case P::ReportId_PenDataEncrypted:
  case P::ReportId_PenDataOption:
  case P::ReportId_PenDataEncryptedOption:
  case P::ReportId_PenDataTimeCountSequenceEncrypted:
  case P::ReportId_PenDataTimeCountSequence:
  case P::ReportId_EventData:
  case P::ReportId_EventDataEncrypted:
    return true;
  default:
    return false;
  }
}

// A vendor-defined HID report descriptor with one Report ID and Report Count
// per report of the model (the count is the report's length without its
// identifier).
std::vector<uint8_t> hidReportDescriptor(const std::array<uint16_t, 256>& sizes) {
  std::vector<uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
  for (int id = 1; id < 256; ++id) {
    const uint16_t size = sizes[static_cast<size_t>(id)];
    if (size < 2)
      continue;
    const uint16_t count = static_cast<uint16_t>(size - 1);
    d.insert(d.end(), {0x85, static_cast<uint8_t>(id), 0x09, 0x01, 0x75, 0x08});
    if (count <= 0xFF)
      d.insert(d.end(), {0x95, static_cast<uint8_t>(count)});
    else
      d.insert(d.end(), {0x96, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
    d.insert(d.end(), {static_cast<uint8_t>(isInputReport(static_cast<uint8_t>(id)) ? 0x81 : 0xB1), 0x02});
  }
  d.push_back(0xC0);
  return d;
}

void put16(std::vector<uint8_t>& v, size_t offset, uint16_t value) {
  v[offset] = static_cast<uint8_t>(value);
  v[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The 18-byte device descriptor (USB 2.0, one configuration).
std::vector<uint8_t> deviceDescriptor(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice) {
  std::vector<uint8_t> device = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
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
  std::string syspath;
  std::vector<uint8_t> deviceDescriptors;
  std::vector<uint8_t> reportDescriptor;
  UMockdevIoctlBase* handler = nullptr;

  std::mutex mutex;
  struct Urb {
    UMockdevIoctlData* data; // the client's URB, resolved (one reference held)
    UMockdevIoctlData* buffer;
  };
  std::deque<Urb> pendingIn;   // interrupt IN transfers waiting for a report
  std::deque<Urb> pendingBulkIn; // bulk IN transfers waiting for TLS bytes
  std::deque<Urb> completed;   // finished, waiting to be reaped
  std::deque<Report> buffered; // reports that came while no transfer waited
  bool unplugged = false;

  ~EmulatedDevice() {
    for (auto* list : {&pendingIn, &pendingBulkIn, &completed})
      for (auto& urb : *list)
        g_object_unref(urb.data);
  }

  static usbdevfs_urb* urbOf(const Urb& urb) { return reinterpret_cast<usbdevfs_urb*>(urb.data->data); }

  void finish(Urb urb, int status, int actualLength) {
    urbOf(urb)->status = status;
    urbOf(urb)->actual_length = actualLength;
    completed.push_back(urb);
  }

  // Called with the mutex held: gives a waiting interrupt transfer its report.
  void deliverLocked() {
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
      if (type == 0x22 && tablet && !tls)
        return answer(reportDescriptor.data(), reportDescriptor.size());
      if (type == 1)
        return answer(deviceDescriptors.data(), 18);
      if (type == 2)
        return answer(deviceDescriptors.data() + 18, deviceDescriptors.size() - 18);
      return finish(urb, -EPIPE, 0);
    }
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
  long submit(UMockdevIoctlData* arg, int& error) {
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
    Urb urb{static_cast<UMockdevIoctlData*>(g_object_ref(data)), buffer};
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
      g_object_unref(urb.data);
      error = ENOENT; // no such endpoint
      return -1;
    }
    return 0;
  }

  long reap(UMockdevIoctlData* arg, int& error) {
    if (completed.empty()) {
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
    Urb urb = completed.front();
    completed.pop_front();
    umockdev_ioctl_data_set_ptr(pointer, 0, urb.data);
    g_object_unref(urb.data);
    return 0;
  }

  long discard(UMockdevIoctlData* arg, int& error) {
    uint64_t address = 0;
    std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, static_cast<size_t>(arg->data_len)));
    for (auto* list : {&pendingIn, &pendingBulkIn}) {
      for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->data->client_addr == address) {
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
      result = submit(arg, error);
      break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      result = reap(arg, error);
      break;
    case USBDEVFS_DISCARDURB:
      result = discard(arg, error);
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
  uint8_t nextAddress = 2;

  UsbDevice add(VirtualTablet* tablet, uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice, uint8_t address) {
    if (address == 0)
      address = nextAddress++;
    if (devices.count(address))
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
    char node[64], sys[96];
    std::snprintf(node, sizeof node, "bus/usb/%03u/%03u", BusNumber, address);
    std::snprintf(sys, sizeof sys, "/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", BusNumber, BusNumber, address);
    device->devnode = std::string("/dev/") + node;
    device->syspath = std::string("/sys") + sys;
    const std::string record = std::string("P: ") + sys + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" +
                               device->devnode + "\nE: BUSNUM=00" + std::to_string(BusNumber) + "\nE: DEVNUM=" +
                               std::to_string(address) + "\nA: busnum=" + std::to_string(BusNumber) +
                               "\nA: devnum=" + std::to_string(address) + "\nA: bConfigurationValue=1\nA: speed=480\nH: descriptors=" +
                               hex(device->deviceDescriptors) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
      const std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      throw std::runtime_error("cannot add emulated USB device: " + message);
    }
    device->handler = umockdev_ioctl_base_new();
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
}

VirtualUsbBus::~VirtualUsbBus() {
  for (auto& [address, device] : m_impl->devices) {
    if (device->tablet)
      device->tablet->setReportSink(nullptr);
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
  umockdev_testbed_uevent(m_impl->testbed, device.syspath.c_str(), "remove");
  umockdev_testbed_remove_device(m_impl->testbed, device.syspath.c_str());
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
