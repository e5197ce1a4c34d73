#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/VendorId.hpp>

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace Inkora::Skrib {

struct INKORA_API UsbDeviceBase {
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0;

  UsbDeviceBase() = default;
  UsbDeviceBase(uint16_t vendor, uint16_t product, uint16_t release)
      : idVendor(vendor), idProduct(product), bcdDevice(release) {}
};

/// An attached tablet: its identity and where it sits on the bus.
struct INKORA_API UsbDevice : UsbDeviceBase {
  uint8_t busNumber = 0;
  uint8_t deviceAddress = 0;

  UsbDevice() = default;
  UsbDevice(uint16_t vendor, uint16_t product, uint16_t release, uint8_t bus, uint8_t address)
      : UsbDeviceBase(vendor, product, release), busNumber(bus), deviceAddress(address) {}
};

/// The maker's vendor and a product from ProductId_min to ProductId_max.
INKORA_API bool isSupportedUsbDevice(uint16_t idVendor, uint16_t idProduct);

/// The supported tablets attached now, in libusb's list order.
INKORA_API std::vector<UsbDevice> getUsbDevices();

namespace ostream_operators {
/// "vvvv:pppp:rrrr" in lower-case hexadecimal; the stream's flags, width and
/// fill are restored afterwards.
INKORA_API std::ostream& operator<<(std::ostream& os, const UsbDeviceBase& device);
} // namespace ostream_operators

} // namespace Inkora::Skrib
