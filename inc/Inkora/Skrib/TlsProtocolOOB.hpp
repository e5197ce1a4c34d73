/*
 * Declares the out-of-band reports of a TLS tablet: report identifiers, status codes, reset flags,
 * the USB control-transfer constants they travel with, and typed calls for the descriptor, status,
 * resets, factory-reset key, firmware update and report-size table. TlsProtocolOOB keeps a
 * non-owning pointer to an InterfaceTLS, swapped by rebind, just as TlsProtocol does.
 * ProtocolHelper::waitForStatus polls the status report until the tablet reaches a given state.
 */
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/InterfaceTLS.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <iosfwd>

namespace Inkora::Skrib {

/// The out-of-band reports of a TLS tablet (descriptor, status, resets,
/// report sizes), carried beside the TLS session.
class INKORA_API TlsProtocolOOB {
public:
  enum ReportId : uint8_t {
    ReportId_Descriptor = 1,
    ReportId_Status = 2,
    ReportId_Reset = 3,
    ReportId_FactoryResetKey = 14,
    ReportId_FactoryReset = 15,
    ReportId_FirmwareUpdate = 128,
    ReportId_ReportSizeCollection = 255
  };

  // Values from 0x8000 up signal trouble: a broken session, TLS-level errors in the 0xF00x range,
  // and 0xFFFF for hardware.
  enum OobStatus : uint16_t {
    OobStatus_Operational = 0x0000,
    OobStatus_Booting = 0x0001,
    OobStatus_Connected = 0x0002,
    OobStatus_Established = 0x0003,
    OobStatus_SessionBroken = 0x8000,
    OobStatus_TLS_InvalidFormat = 0xF001,
    OobStatus_TLS_NoCACertforCRL = 0xF002,
    OobStatus_TLS_SizeOverflow = 0xF003,
    OobStatus_Error_Hardware = 0xFFFF
  };

  enum ResetFlag : uint8_t { ResetFlag_Connection = 0, ResetFlag_Software = 2, ResetFlag_Hardware = 4 };

  // These follow the standard USB bmRequestType layout. 0x41 is a vendor request to an interface
  // going from host to device, and 0xC1 is the same going from device to host.
  static constexpr uint8_t ControlTransfer_RequestType_Set = 0x41;
  static constexpr uint8_t ControlTransfer_RequestType_Get = 0xC1;
  static constexpr uint8_t ControlTransfer_Request = 0xF0;
  static constexpr uint16_t ControlTransfer_Index = 5;

  // The union makes modelName's seven bytes the start of an eight-byte array. The constructor
  // zeroes all eight, so as long as only modelName is written, modelNameNullTerminated reads as a
  // terminated C string.
  struct Descriptor {
    uint32_t descriptorFlags = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t firmwareRevisionMajor = 0;
    uint16_t firmwareRevisionMinor = 0;
    union {
      char modelName[7];
      char modelNameNullTerminated[8];
    };
    Descriptor() : modelNameNullTerminated{} {}
  };

  struct Status {
    uint16_t oobStatus = 0;
    uint32_t oobExtendedStatus = 0;
  };

  using ReportSizeCollection = std::array<uint16_t, 256>;

  explicit TlsProtocolOOB(InterfaceTLS& intf) noexcept : m_interface(&intf) {}
  TlsProtocolOOB& rebind(InterfaceTLS& intf) noexcept {
    m_interface = &intf;
    return *this;
  }
  InterfaceTLS* operator->() const noexcept { return m_interface; }

  Descriptor getDescriptor();
  Status getStatus();
  void setReset(ResetFlag resetFlag);
  uint32_t getFactoryResetKey();
  /// Sent with identifier 14, the one the key is read with.
  void setFactoryReset(uint32_t key);
  void setFirmwareUpdate(uint32_t value);
  // Indexed by report identifier (0 to 255), which is why the array has 256 entries.
  ReportSizeCollection getReportSizeCollection();

private:
  InterfaceTLS* m_interface;
};

namespace ProtocolHelper {

/// Reads the out-of-band status until it is `oobStatus` (at most retries + 1
/// reads, `interval` apart); timeout_error otherwise.
INKORA_API void waitForStatus(TlsProtocolOOB& protocol, uint16_t oobStatus, int retries,
                              std::chrono::milliseconds interval);

namespace ostream_operators {
// These print report identifiers, statuses and reset flags by name for logs and error messages.
INKORA_API std::ostream& operator<<(std::ostream& os, TlsProtocolOOB::ReportId reportId);
INKORA_API std::ostream& operator<<(std::ostream& os, TlsProtocolOOB::OobStatus status);
INKORA_API std::ostream& operator<<(std::ostream& os, TlsProtocolOOB::ResetFlag flag);
} // namespace ostream_operators

} // namespace ProtocolHelper

} // namespace Inkora::Skrib
