/*
 * Drives a USB tablet through libusb. connect opens the matching device and starts a reader thread
 * that moves interrupt reports into a queue. get, set, write and the descriptor query run on the
 * caller's thread under m_apiMutex. connect always disconnects first, and disconnect joins the
 * reader before closing the handle, so at most one reader and one handle exist.
 */
#include <Inkora/Skrib/Linux/UsbInterface.hpp>
#include <Inkora/setThreadName.hpp>

#include "UsbRemoval.hpp"

#include <vector>

namespace Inkora::Skrib {

using namespace Inkora::libusb;

namespace {

constexpr unsigned char InterruptEndpoint = 2;
constexpr unsigned char BulkEndpoint = 1;
constexpr size_t ReaderBufferSize = 254;
constexpr unsigned int ReaderTimeout = 500;
constexpr unsigned int BulkTimeout = 2000;
constexpr size_t DescriptorChunk = 1024;

} // namespace

UsbInterface::UsbInterface() = default;

// Destructors must not throw, so failures while disconnecting are dropped here.
UsbInterface::~UsbInterface() {
  try {
    disconnect();
  } catch (...) {
  }
}

std::error_code UsbInterface::connect(const UsbDevice& usbDevice, bool) {
  // Runs before m_apiMutex is taken, since disconnect locks the same non-recursive mutex.
  disconnect();
  std::lock_guard<std::mutex> lock(m_apiMutex);
  try {
    device dev = libusbHelper::get_device(m_context, usbDevice.idVendor, usbDevice.idProduct, usbDevice.bcdDevice,
                                          usbDevice.busNumber, usbDevice.deviceAddress);
    // Write support here means configuration 0 has more than one interface.
    m_supportsWrite = dev.get_config_descriptor(0)->bNumInterfaces > 1;
    m_deviceHandle = libusbHelper::open(dev);
    m_connected = true;
    if (usbDevice.idVendor == VendorId_Inkora)
      m_idProduct = usbDevice.idProduct;
    startReaderThread();
  } catch (const std::system_error& e) {
    return e.code();
  }
  return {};
}

void UsbInterface::disconnect() {
  std::lock_guard<std::mutex> lock(m_apiMutex);
  try {
    stopReaderThread();
    m_connected = false;
    libusbHelper::close(std::move(m_deviceHandle));
    m_idProduct = 0;
  } catch (const std::system_error& e) {
    m_idProduct = 0;
    if (e.code().category() != libusb_category())
      throw;
  }
}

bool UsbInterface::isConnected() const { return m_connected; }

bool UsbInterface::supportsWrite() const { return m_supportsWrite; }

void UsbInterface::get(uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(m_apiMutex);
  if (!m_deviceHandle)
    throw not_connected_error();
  // A report holding only its ID byte sends nothing.
  if (length <= 1)
    return;
  removalAware([&] { libusbHelper::hid_get_report(m_deviceHandle, data, length); });
}

void UsbInterface::set(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(m_apiMutex);
  if (!m_deviceHandle)
    throw not_connected_error();
  if (length <= 1)
    return;
  removalAware([&] { libusbHelper::hid_set_report(m_deviceHandle, data, length); });
}

void UsbInterface::write(const uint8_t* data, size_t length) {
  // Empty input returns before any check, so it never throws.
  if (data == nullptr || length == 0)
    return;
  std::lock_guard<std::mutex> lock(m_apiMutex);
  if (!m_deviceHandle)
    throw not_connected_error();
  if (!m_supportsWrite)
    throw write_not_supported_error();
  const int sent = libusbHelper::bulk_out_sync(m_deviceHandle, BulkEndpoint, data, length, BulkTimeout);
  // A short transfer is turned into a libusb error.
  if (static_cast<size_t>(sent) != length)
    throw_libusb_error(libusb_errc::other);
}

uint16_t UsbInterface::getProductId() const {
  std::lock_guard<std::mutex> lock(m_apiMutex);
  if (!m_deviceHandle)
    throw not_connected_error();
  return m_idProduct;
}

bool UsbInterface::getReportCountLengths(std::array<uint16_t, 256>& reportCountLengths) const {
  std::lock_guard<std::mutex> lock(m_apiMutex);
  if (!m_deviceHandle)
    throw not_connected_error();
  // Grows by DescriptorChunk until a read comes back short: a 1500-byte descriptor fills 1024,
  // grows to 2048, then stops at 1500.
  std::vector<uint8_t> descriptor(DescriptorChunk);
  size_t received = 0;
  removalAware([&] {
    for (;;) {
      received = static_cast<size_t>(
          libusbHelper::hid_get_report_counts(m_deviceHandle, descriptor.data(), descriptor.size()));
      if (received < descriptor.size())
        break;
      descriptor.resize(descriptor.size() + DescriptorChunk);
    }
  });
  // Report ID (0x85) and Report Count (0x95) items with one data byte.
  uint8_t current = 0;
  // Items before any Report ID go to slot 0, and IDs without a Report Count keep the caller's
  // values. i + 1 < received keeps the byte read by ++i in range.
  for (size_t i = 0; i + 1 < received; ++i) {
    if (descriptor[i] == 0x85) {
      current = descriptor[++i];
    } else if (descriptor[i] == 0x95) {
      reportCountLengths[current] = descriptor[++i];
    }
  }
  return true;
}

void UsbInterface::startReaderThread() {
  // Stopping first keeps a single reader thread.
  stopReaderThread();
  m_quitFlag = false;
  m_readerThread = std::thread(&UsbInterface::readerThread, this);
}

void UsbInterface::stopReaderThread() {
  m_quitFlag = true;
  if (m_readerThread.joinable())
    m_readerThread.join();
  // Runs after the join, so the old reader can no longer queue anything.
  queueClear();
}

void UsbInterface::readerThread() {
  try {
    setThreadName("UsbInterface::readerThread");
    std::vector<uint8_t> buffer(ReaderBufferSize);
    while (!m_quitFlag) {
      try {
        const int n = libusbHelper::interrupt_in_sync(m_deviceHandle, InterruptEndpoint, buffer.data(),
                                                      buffer.size(), ReaderTimeout);
        if (n > 0)
          queueReport(Report(buffer.begin(), buffer.begin() + n));
      } catch (const std::system_error& e) {
        if (isUsbRemoval(e))
          throw device_removed_error();
        throw;
      }
    }
  } catch (const device_removed_error& e) {
    // Each exception ends the thread and is queued, so a consumer of the queue learns of the
    // failure.
    queueException(std::make_exception_ptr(e));
  } catch (const std::system_error& e) {
    queueException(std::make_exception_ptr(e));
  } catch (...) {
    queueException(std::current_exception());
  }
}

} // namespace Inkora::Skrib
