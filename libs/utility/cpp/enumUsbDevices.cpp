/*
 * Walks every USB device that libusb lists and copies its vendor, product and release numbers, bus
 * number and address into an Inkora::UsbDevice, which is passed to the callback. isMI is set when
 * configuration 0 has more than one interface. The walk stops early as soon as the callback
 * returns false.
 */
#include <Inkora/Linux/libusb.hpp>
#include <Inkora/enumUsbDevices.hpp>

namespace Inkora {

void enumUsbDevices(std::function<bool(Inkora::UsbDevice&)> callback) {
  libusb::context context;
  const libusb::device_list list = context.get_device_list();
  for (ssize_t i = 0; i < list.size(); ++i) {
    libusb::device dev = list[i];
    const libusb_device_descriptor descriptor = dev.get_device_descriptor();
    const libusb::config_descriptor config = dev.get_config_descriptor(0);
    Inkora::UsbDevice usbDevice;
    usbDevice.idVendor = descriptor.idVendor;
    usbDevice.idProduct = descriptor.idProduct;
    usbDevice.bcdDevice = descriptor.bcdDevice;
    usbDevice.isMI = config->bNumInterfaces > 1;
    usbDevice.busNumber = dev.get_bus_number();
    usbDevice.deviceAddress = dev.get_device_address();
    if (!callback(usbDevice))
      break;
  }
}

} // namespace Inkora
