#pragma once

#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>
#include <Inkora/noncopyable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Inkora::Skrib::Virtual {

class TlsTabletEndpoint;

/// Emulated USB devices for the real libusb code: a umockdev test bed whose
/// usbdevfs nodes are answered by virtual tablets (descriptors of the
/// tablet's model, HID report descriptor, feature reports as control
/// requests, input reports on endpoint 0x82, bulk OUT on endpoint 0x01;
/// TLS tablets: the TLS stream on bulk 0x01/0x82, out-of-band reports as
/// vendor control requests).
///
/// Each device has the sysfs attributes the kernel gives a USB device and its
/// interfaces, below a root hub at address 1, and answers the standard
/// requests of a high-speed device.
///
/// Programs that should see the devices run with the umockdev preload
/// library (LD_PRELOAD=libumockdev-preload.so.0) and the test bed's
/// UMOCKDEV_DIR in their environment; creating a VirtualUsbBus sets
/// UMOCKDEV_DIR for the calling process, which itself need not run under the
/// preload library.
class VirtualUsbBus : Inkora::noncopyable {
public:
  VirtualUsbBus();
  ~VirtualUsbBus();

  /// Attaches `tablet` (which must outlive the bus) at bus 1 and the next
  /// free address, or at `address` when not 0 or 1. Returns its record.
  UsbDevice attach(VirtualTablet& tablet, uint8_t address = 0);

  /// Attaches a device that is not driven by a tablet model: only its
  /// descriptors exist (for discovery tests).
  UsbDevice attachOther(uint16_t idVendor, uint16_t idProduct, uint8_t address = 0);

  /// Unplugs the device at `address`: transfers in flight end with
  /// ESHUTDOWN, further requests with ENODEV, the device and its interfaces
  /// are removed and "remove" uevents reach the udev monitors (and libusb's
  /// hot-plug) of emulated programs.
  void unplug(uint8_t address);

  /// The TLS side of the TLS tablet at `address`; null for other devices.
  TlsTabletEndpoint* tlsEndpoint(uint8_t address);

  /// The test bed's root folder (the value of UMOCKDEV_DIR).
  std::string rootDir() const;

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

} // namespace Inkora::Skrib::Virtual
