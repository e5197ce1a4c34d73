#pragma once

#include <Inkora/Export.h>

#include <cstdint>
#include <functional>

namespace Inkora {

/// Identity of any attached USB device.
struct INKORA_API UsbDeviceBase {
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0;
  /// The first configuration declares more than one interface.
  bool isMI = false;
};

struct INKORA_API UsbDevice : UsbDeviceBase {
  uint8_t busNumber = 0;
  uint8_t deviceAddress = 0;
};

/// Calls `callback` for every USB device libusb lists, in list order,
/// until it returns false. Failures (libusb initialisation, the list, a
/// device's descriptors) end the enumeration and reach the caller.
INKORA_API void enumUsbDevices(std::function<bool(Inkora::UsbDevice&)> callback);

} // namespace Inkora
