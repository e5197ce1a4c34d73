/*
 * Talks to one kind of USB tablet over a TLS session carried on bulk transfers, with control
 * transfers as an out-of-band report channel. connect opens the device and, for ConnectOption_SSL,
 * runs connect2 and starts the reader thread. The reader passes records from readRecord to
 * processReadBuffer, and when more carrier bytes are needed it reads them itself and appends them,
 * under m_sslMutex, to the buffer that bioCallback_read drains. Public calls take the recursive
 * m_apiMutex, and disconnect stops the reader before the handle is closed.
 */
#include <Inkora/Skrib/Linux/TlsInterface.hpp>

#include <Inkora/Skrib/getUsbDevices.hpp>
#include <Inkora/setThreadName.hpp>

#include "UsbRemoval.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace Inkora::Skrib {

using namespace Inkora::libusb;
using namespace std::chrono_literals;

namespace {

constexpr unsigned int BulkOutTimeout = 2000;
constexpr unsigned int BulkInTimeout = 500;
constexpr unsigned int ControlTimeout = 1000;
constexpr size_t CarrierChunk = 65536;
constexpr size_t PacketBufferSize = 4096;
/// Empty bulk reads a handshake waits through before giving up (5 s).
constexpr int HandshakeIdleReads = 10;

} // namespace

bool isSupportedTlsDevice(uint16_t idVendor, uint16_t idProduct) {
  // Only one product id of this vendor is accepted.
  return idVendor == VendorId_Inkora && idProduct == 0x00A9;
}

std::vector<TlsDevice> getTlsDevices() {
  std::vector<TlsDevice> devices;
  for (const UsbDevice& device : getUsbDevices()) // the maker's tablets, in enumeration order
    if (isSupportedTlsDevice(device.idVendor, device.idProduct))
      devices.emplace_back(device);
  return devices;
}

TlsInterface::TlsInterface() { m_readerThreadRunning = false; }

TlsInterface::~TlsInterface() {
  try {
    disconnect();
  } catch (...) {
  }
}

std::error_code TlsInterface::connect(const TlsDevice& tlsDevice, ConnectOption option) {
  // Any earlier session and handle are dropped before the lock is taken.
  disconnect();
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  try {
    device dev = libusbHelper::get_device(m_context, tlsDevice.idVendor, tlsDevice.idProduct, tlsDevice.bcdDevice,
                                          tlsDevice.busNumber, tlsDevice.deviceAddress);
    // Devices whose first configuration does not have exactly one interface are refused before
    // anything is opened.
    if (dev.get_config_descriptor(0)->bNumInterfaces != 1)
      return std::make_error_code(std::errc::operation_not_supported);
    m_deviceHandle = libusbHelper::open(dev);
    // Other options open only the handle, which is enough for getOOB and setOOB.
    if (option == ConnectOption_SSL) {
      connect2();
      startReaderThread();
    }
  } catch (const std::system_error& e) {
    return e.code();
  }
  return {};
}

void TlsInterface::disconnect() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  try {
    stopReaderThread();
    m_sslConnect = 0;
    {
      std::lock_guard<std::mutex> session(m_sslMutex);
      m_bioCallback_read_buffer.clear(); // bytes of the old session
    }
    libusbHelper::close(std::move(m_deviceHandle));
  } catch (const std::system_error& e) {
    // libusb errors while closing are swallowed, but other failures still propagate.
    if (e.code().category() != libusb_category())
      throw;
  }
}

bool TlsInterface::isConnectedOOB() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return static_cast<bool>(m_deviceHandle);
}

void TlsInterface::getOOB(uint8_t* data, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (!m_deviceHandle)
    throw not_connected_error();
  // A buffer holding only the report id has nothing to transfer.
  if (length <= 1)
    return;
  removalAware([&] { get_report_oob(m_deviceHandle, data, length); });
}

void TlsInterface::setOOB(const uint8_t* data, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (!m_deviceHandle)
    throw not_connected_error();
  if (length <= 1)
    return;
  removalAware([&] { set_report_oob(m_deviceHandle, data, length); });
}

void TlsInterface::get_report_oob(device_handle& handle, uint8_t* data, size_t length) {
  // wLength is 16 bits, so requests are capped at 0xFFFF bytes. data[0] goes in the request's
  // value field.
  const auto n = static_cast<uint16_t>(std::min<size_t>(length, 0xFFFF));
  const int received = handle.control_transfer(OOB_GET_REPORT_BM_TYPE, OOB_REPORT, data[0], 0, data, n, ControlTimeout);
  // After a short reply the rest of the buffer is zeroed rather than left stale.
  if (received >= 0 && static_cast<size_t>(received) < length)
    std::memset(data + received, 0, length - static_cast<size_t>(received));
}

void TlsInterface::set_report_oob(device_handle& handle, const uint8_t* data, size_t length) {
  const auto n = static_cast<uint16_t>(std::min<size_t>(length, 0xFFFF));
  const int sent = handle.control_transfer(OOB_SET_REPORT_BM_TYPE, OOB_REPORT, data[0], 0,
                                           const_cast<uint8_t*>(data), n, ControlTimeout);
  if (sent < 0 || static_cast<size_t>(sent) != length)
    throw runtime_error("ret!=length");
}

long TlsInterface::bioCallback_write(const uint8_t* data, long length) {
  // Failures are stored and signalled by the sentinel, because the callback returns into TLS
  // library code instead of throwing. Clearing first keeps an old failure from being reported
  // again.
  m_bioCallback_write_exception = nullptr;
  try {
    return libusbHelper::bulk_out_sync(m_deviceHandle, m_outPipeId, data, static_cast<size_t>(length),
                                       BulkOutTimeout);
  } catch (...) {
    m_bioCallback_write_exception = std::current_exception();
    return k_bioCallback_write_exception;
  }
}

int TlsInterface::bulkRead(std::vector<uint8_t>& scratch) {
  return libusbHelper::bulk_in_sync(m_deviceHandle, m_inPipeId, scratch.data(), scratch.size(), BulkInTimeout);
}

long TlsInterface::takePending(uint8_t* buffer, long length) {
  // Bytes are moved from the front of the pending buffer: with 10 pending and length 4, 4 are
  // copied and 6 remain.
  const size_t n = std::min(m_bioCallback_read_buffer.size(), static_cast<size_t>(length));
  std::copy_n(m_bioCallback_read_buffer.begin(), n, buffer);
  m_bioCallback_read_buffer.erase(m_bioCallback_read_buffer.begin(),
                                  m_bioCallback_read_buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<long>(n);
}

long TlsInterface::bioCallback_read(uint8_t* buffer, long length) {
  m_bioCallback_read_exception = nullptr;
  m_readerThreadRunning = true;
  try {
    if (m_bioCallback_read_buffer.size() >= static_cast<size_t>(length))
      return m_quitFlag ? 0 : takePending(buffer, length);
    // Outside blocking mode the reader thread fetches carrier bytes, so this call only hands out
    // what is pending or asks to be retried.
    if (!m_carrierBlocking) {
      // The reader fetches carrier bytes outside the session lock.
      if (m_bioCallback_read_buffer.empty())
        return k_bioCallback_read_wouldBlock;
      return takePending(buffer, length);
    }
    std::vector<uint8_t> scratch(CarrierChunk);
    int transferred = 0;
    // Blocking mode reads here directly. HandshakeIdleReads empty reads in a row end in
    // timeout_error, and m_quitFlag stops the wait with 0.
    for (int idle = 0; !m_quitFlag && transferred == 0; ++idle) {
      if (idle == HandshakeIdleReads)
        throw timeout_error();
      transferred = bulkRead(scratch);
    }
    if (transferred == 0)
      return 0;
    const long moved = takePending(buffer, length);
    const long rest = length - moved;
    // Pending bytes go first, then new ones, and any excess is kept. With length 100, 30 pending
    // and 200 received, 70 new bytes are copied, 130 are kept and 100 is returned.
    if (rest < transferred) {
      std::copy_n(scratch.begin(), rest, buffer + moved);
      m_bioCallback_read_buffer.assign(scratch.begin() + rest, scratch.begin() + transferred);
      return length;
    }
    std::copy_n(scratch.begin(), transferred, buffer + moved);
    return moved + transferred;
  } catch (...) {
    m_bioCallback_read_exception = std::current_exception();
    return k_bioCallback_read_exception;
  }
}

void TlsInterface::readerThread() {
  Inkora::setThreadName("TlsReader");
  try {
    std::vector<uint8_t> packet(PacketBufferSize);
    std::vector<uint8_t> scratch(CarrierChunk);
    size_t offset = 0;
    while (!m_quitFlag) {
      bool wantRead = false;
      const int n = readRecord(packet.data() + offset, static_cast<int>(PacketBufferSize - offset), wantRead);
      if (n > 0) {
        // Results shorter than a packet header are gathered at the front of packet until a header
        // is complete. Then everything gathered is handed on and the buffer starts over.
        if (offset + static_cast<size_t>(n) < TlsProtocol::packetHeaderSize) {
          offset += static_cast<size_t>(n);
        } else {
          processReadBuffer(packet.cbegin(), packet.cbegin() + static_cast<std::ptrdiff_t>(offset + n));
          offset = 0;
        }
        continue;
      }
      if (wantRead) {
        int transferred = 0;
        try {
          // The bulk read runs without m_sslMutex, so session calls are not held up for the
          // transfer's time-out. Only the append is locked.
          transferred = bulkRead(scratch);
        } catch (...) {
          m_bioCallback_read_exception = std::current_exception();
        }
        if (transferred > 0) {
          std::lock_guard<std::mutex> session(m_sslMutex);
          m_bioCallback_read_buffer.insert(m_bioCallback_read_buffer.end(), scratch.begin(),
                                           scratch.begin() + transferred);
        }
        // A failed transfer stays in m_bioCallback_read_exception and ends the thread just below.
        if (!m_bioCallback_read_exception)
          continue;
      }
      if (m_bioCallback_read_exception) {
        std::puts("SSL_read ret == k_bioCallback_read_exception");
        queueException(std::exchange(m_bioCallback_read_exception, nullptr));
        return;
      }
      std::puts(n < 0 ? "SSL_read ret < 0" : "SSL_read ret == 0");
      std::this_thread::sleep_for(100ms); // a broken session fails at once: do not spin
    }
  } catch (...) {
    // Any other failure also reaches every consumer queue, and the thread ends.
    queueException(std::current_exception());
  }
}

void TlsInterface::stopReaderThread() {
  m_quitFlag = true;
  if (m_readerThread.joinable())
    m_readerThread.join();
  // Reports from the old session are dropped. The flag is cleared only after the join, so the next
  // reader can run.
  queueClear();
  m_quitFlag = false;
}

} // namespace Inkora::Skrib
