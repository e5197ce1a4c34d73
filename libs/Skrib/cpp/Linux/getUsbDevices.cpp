/*
 * Enumerates USB devices and keeps those whose vendor matches the vendor constant and whose
 * product ID lies in the inclusive ProductId_min..ProductId_max range. It also prints a device's
 * IDs.
 */
#include <Inkora/Skrib/getUsbDevices.hpp>
#include <Inkora/enumUsbDevices.hpp>

#include <ostream>

namespace Inkora::Skrib {

bool isSupportedUsbDevice(uint16_t idVendor, uint16_t idProduct) {
  return idVendor == VendorId_Inkora && idProduct >= ProductId_min && idProduct <= ProductId_max;
}

std::vector<UsbDevice> getUsbDevices() {
  std::vector<UsbDevice> devices;
  Inkora::enumUsbDevices([&devices](Inkora::UsbDevice& device) {
    if (isSupportedUsbDevice(device.idVendor, device.idProduct))
      devices.emplace_back(device.idVendor, device.idProduct, device.bcdDevice, device.busNumber,
                           device.deviceAddress);
    return true;
  });
  return devices;
}

namespace ostream_operators {

std::ostream& operator<<(std::ostream& os, const UsbDeviceBase& device) {
  const auto flags = os.flags();
  const auto width = os.width();
  const auto fill = os.fill();
  // Prints as vvvv:pppp:bbbb in zero-padded hex. The width is set before each field because a
  // stream clears it after every output, and the caller's flags, width and fill are restored
  // afterwards.
  os.flags(std::ios::hex);
  os.fill('0');
  os.width(4);
  os << device.idVendor << ':';
  os.width(4);
  os << device.idProduct << ':';
  os.width(4);
  os << device.bcdDevice;
  os.flags(flags);
  os.width(width);
  os.fill(fill);
  return os;
}

} // namespace ostream_operators

} // namespace Inkora::Skrib
