/*
 * Thin wrappers over a libusb C++ binding for one tablet connection. get_device finds a device by
 * bus and address and then checks its ids. open prepares the device for I/O by detaching the
 * kernel driver, choosing configuration 1 and claiming its interfaces, and close releases
 * interface 0. The HID helpers move feature reports and descriptors over control transfers with a
 * fixed timeout. The *_sync helpers run interrupt and bulk transfers in the non-throwing form, and
 * syncResult turns their status into a byte count or an exception.
 */
#include <Inkora/Linux/libusb.hpp>

#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

namespace Inkora::libusbHelper {

namespace {

// Milliseconds, the unit libusb takes for timeouts; every control transfer below shares it.
constexpr unsigned int ControlTimeout = 1000;

// A control transfer's length field is 16 bits, so larger buffers are refused before any I/O
// rather than truncated by the cast.
uint16_t requestLength(size_t length) {
  if (length > std::numeric_limits<uint16_t>::max())
    throw std::length_error("control transfer longer than 65535 bytes");
  return static_cast<uint16_t>(length);
}

// A timeout still returns the bytes moved so far, possibly 0, so a caller polling an endpoint sees
// a short read instead of an exception; every other non-zero result goes to throw_libusb_error.
int syncResult(int result, int transferred) {
  if (result == 0 || result == LIBUSB_ERROR_TIMEOUT)
    return transferred;
  throw_libusb_error(result);
}

} // namespace

device get_device(context& context, uint16_t vendorId, uint16_t productId, uint16_t versionId, uint8_t busNumber,
                  uint8_t deviceAddress) {
  const device_list list = context.get_device_list();
  // Bus number and address pick the device, and its ids are checked only afterwards: a different
  // device now at that address gives no_device, while no device at the address gives not_found.
  for (ssize_t i = 0; i < list.size(); ++i) {
    device dev = list[i];
    if (dev.get_bus_number() != busNumber || dev.get_device_address() != deviceAddress)
      continue;
    const libusb_device_descriptor descriptor = dev.get_device_descriptor();
    if (descriptor.idVendor != vendorId || descriptor.idProduct != productId || descriptor.bcdDevice != versionId)
      throw_libusb_error(libusb_errc::no_device);
    return dev;
  }
  throw_libusb_error(libusb_errc::not_found);
}

device_handle open(device& dev) {
  // Read from the device before it is opened, to know whether a second interface must be claimed.
  const bool twoInterfaces = dev.get_config_descriptor(0)->bNumInterfaces > 1;
  device_handle handle = dev.open();
  bool driverActive = false;
  try {
    driverActive = handle.kernel_driver_active(0);
  } catch (libusb_error e) {
    // Thrown bare by the query (a device gone while it is being opened);
    // open reports every failure as a system error, as connect expects.
    throw_libusb_error(e);
  }
  if (!driverActive)
    handle.detach_kernel_driver(0);
  // Set only when it differs, so an already configured device is left alone.
  if (handle.get_configuration() != 1)
    handle.set_configuration(1);
  handle.claim_interface(0);
  if (twoInterfaces)
    handle.claim_interface(1);
  std::this_thread::sleep_for(std::chrono::microseconds(10000));
  return handle;
}

void close(device_handle handle) {
  if (handle)
    handle.release_interface(0);
}

int hid_get_report_counts(device_handle& handle, uint8_t* data, size_t length) {
  const int received = handle.control_transfer(LIBUSB_ENDPOINT_IN | LIBUSB_RECIPIENT_INTERFACE,
                                               LIBUSB_REQUEST_GET_DESCRIPTOR, 0x2200, 0, data, requestLength(length),
                                               ControlTimeout);
  // Bytes past what arrived are zeroed so the caller's whole buffer is defined: asking for 10
  // bytes and receiving 7 clears bytes 7 to 9.
  if (static_cast<size_t>(received) < length)
    std::memset(data + received, 0, length - static_cast<size_t>(received));
  return received;
}

void hid_get_report(device_handle& handle, uint8_t* data, size_t length) {
  // data[0] must hold the report id on entry; it is added to the feature report type to form the
  // request value, and the reply overwrites the buffer from its start.
  const int received = handle.control_transfer(HID_GET_REPORT_BM_TYPE, HID_GET_REPORT,
                                               static_cast<uint16_t>(HID_REPORT_TYPE_FEATURE + data[0]), 0, data,
                                               requestLength(length), ControlTimeout);
  if (static_cast<size_t>(received) < length)
    std::memset(data + received, 0, length - static_cast<size_t>(received));
}

void hid_set_report(device_handle& handle, const uint8_t* data, size_t length) {
  const int sent = handle.control_transfer(HID_SET_REPORT_BM_TYPE, HID_SET_REPORT,
                                           static_cast<uint16_t>(HID_REPORT_TYPE_FEATURE + data[0]), 0,
                                           const_cast<unsigned char*>(data), requestLength(length), ControlTimeout);
  // A short write is an error here, unlike the sync helpers, which report partial counts.
  if (static_cast<size_t>(sent) != length)
    throw std::runtime_error("ret!=length");
}

int interrupt_in_sync(device_handle& handle, unsigned char endpoint, uint8_t* data, size_t length,
                      unsigned int timeout) {
  int transferred = 0;
  // Or-ing 0x80 sets the direction bit of the endpoint address, so callers pass the endpoint
  // number alone: 0x03 becomes 0x83.
  const int result = handle.interrupt_transfer(static_cast<unsigned char>(endpoint | 0x80), data,
                                               static_cast<int>(length), &transferred, timeout, std::nothrow);
  return syncResult(result, transferred);
}

int bulk_in_sync(device_handle& handle, unsigned char endpoint, uint8_t* data, size_t length, unsigned int timeout) {
  int transferred = 0;
  const int result = handle.bulk_transfer(static_cast<unsigned char>(endpoint | 0x80), data, static_cast<int>(length),
                                          &transferred, timeout, std::nothrow);
  return syncResult(result, transferred);
}

int bulk_out_sync(device_handle& handle, unsigned char endpoint, const uint8_t* data, size_t length,
                  unsigned int timeout) {
  int transferred = 0;
  // No direction bit is added, so the address given must already be an OUT endpoint.
  const int result = handle.bulk_transfer(endpoint, const_cast<unsigned char*>(data), static_cast<int>(length),
                                          &transferred, timeout, std::nothrow);
  return syncResult(result, transferred);
}

} // namespace Inkora::libusbHelper
