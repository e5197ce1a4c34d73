// Member and virtual-function order in this header is part of the documented layout: do not reorder.
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Linux/libusb.hpp>
#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace Inkora::Skrib {

/// Transport for tablets attached by USB as HID devices: feature reports are
/// HID GET_REPORT/SET_REPORT requests on interface 0, input reports arrive on
/// the interrupt endpoint 0x82, and two-interface tablets take bulk data on
/// endpoint 1.
class INKORA_API UsbInterface : public Interface {
public:
  UsbInterface();
  ~UsbInterface() override;

  /// Opens the tablet and starts the reader; returns the error code of a
  /// failure (-5 when nothing is at that address any more, -4 when another
  /// device is). `exclusiveLock` has no effect on Linux.
  /// Returns rather than throws, unlike the other operations.
  std::error_code connect(const UsbDevice& usbDevice, bool exclusiveLock);

  void disconnect() override;
  bool isConnected() const override;
  void get(uint8_t* data, size_t length) override;
  void set(const uint8_t* data, size_t length) override;
  bool supportsWrite() const override;
  void write(const uint8_t* data, size_t length) override;
  bool getReportCountLengths(std::array<uint16_t, 256>& reportCountLengths) const override;
  uint16_t getProductId() const override;

private:
  INKORA_LOCAL void startReaderThread();
  INKORA_LOCAL void stopReaderThread();
  INKORA_LOCAL void readerThread();

  Inkora::libusb::context m_context;
  mutable Inkora::libusb::device_handle m_deviceHandle;
  std::atomic<bool> m_connected{false};
  bool m_supportsWrite = false;
  uint16_t m_idProduct = 0;
  std::atomic<bool> m_quitFlag{false};
  std::thread m_readerThread;
  mutable std::mutex m_apiMutex;
};

} // namespace Inkora::Skrib
