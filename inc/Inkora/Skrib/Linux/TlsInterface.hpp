// Member and virtual-function order in this header is part of the documented layout: do not reorder.
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Linux/libusb.hpp>
#include <Inkora/Skrib/TlsInterfaceImpl.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

namespace Inkora::Skrib {

/// A TLS tablet on the USB bus.
struct INKORA_API TlsDevice {
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0;
  uint8_t busNumber = 0;
  uint8_t deviceAddress = 0;

  TlsDevice() = default;
  TlsDevice(uint16_t idVendor_, uint16_t idProduct_, uint16_t bcdDevice_, uint8_t busNumber_,
            uint8_t deviceAddress_) noexcept
      : idVendor(idVendor_), idProduct(idProduct_), bcdDevice(bcdDevice_), busNumber(busNumber_),
        deviceAddress(deviceAddress_) {}
  /// The same device as USB discovery lists it.
  explicit TlsDevice(const UsbDevice& device) noexcept
      : TlsDevice(device.idVendor, device.idProduct, device.bcdDevice, device.busNumber, device.deviceAddress) {}
};

/// True for the maker's TLS tablets (product 0x00A9).
INKORA_API bool isSupportedTlsDevice(uint16_t idVendor, uint16_t idProduct);
/// The attached TLS tablets, in USB enumeration order.
INKORA_API std::vector<TlsDevice> getTlsDevices();

/// TLS tablets attached by USB: the TLS bytes travel on bulk OUT 0x01 and
/// bulk IN 0x82, the out-of-band reports as vendor control requests, and a
/// background thread delivers the device's packets to the report queues.
class INKORA_API TlsInterface : public TlsInterfaceImpl {
public:
  static constexpr uint8_t OOB_SET_REPORT_BM_TYPE = 0x41;
  static constexpr uint8_t OOB_GET_REPORT_BM_TYPE = 0xC1;
  static constexpr uint8_t OOB_REPORT = 0xF0;

  TlsInterface();
  ~TlsInterface() override;

  /// Opens the tablet; with ConnectOption_SSL also brings the TLS session
  /// up and starts the reader. Returns the error code of a libusb or
  /// OpenSSL failure; operation_not_supported for a device with more than
  /// one interface.
  /// Returns rather than throws, unlike the other operations.
  std::error_code connect(const TlsDevice& device, ConnectOption option);

  void disconnect() override;
  bool isConnectedOOB() override;
  void getOOB(uint8_t* data, size_t length) override;
  void setOOB(const uint8_t* data, size_t length) override;
  using InterfaceTLS::getOOB;
  using InterfaceTLS::setOOB;

  static void get_report_oob(Inkora::libusb::device_handle& handle, uint8_t* data, size_t length);
  static void set_report_oob(Inkora::libusb::device_handle& handle, const uint8_t* data, size_t length);

protected:
  void readerThread() override;
  void stopReaderThread() override;
  long bioCallback_read(uint8_t* buffer, long length) override;
  long bioCallback_write(const uint8_t* data, long length) override;

private:
  /// One bulk IN read (500 ms) into `scratch`; the count, 0 after a time-out.
  INKORA_LOCAL int bulkRead(std::vector<uint8_t>& scratch);
  /// Moves up to `length` pending bytes into `buffer`; the count moved.
  INKORA_LOCAL long takePending(uint8_t* buffer, long length);

  Inkora::libusb::context m_context;
  Inkora::libusb::device_handle m_deviceHandle;
  std::atomic<bool> m_quitFlag{false};
  std::vector<uint8_t> m_bioCallback_read_buffer;
};

} // namespace Inkora::Skrib
