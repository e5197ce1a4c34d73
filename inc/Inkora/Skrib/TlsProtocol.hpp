/*
 * Declares the packet layer that runs inside a tablet's TLS stream: it builds packet headers,
 * decodes answer reports into return-value structs, and sends commands over a bound InterfaceTLS.
 * TlsProtocol keeps only a non-owning pointer to that interface. rebind swaps the pointer and
 * operator-> exposes it, so the interface must outlive the object or be replaced first. Most
 * commands return a decoded struct. CSR generation and CRL update return the InterfaceQueue their
 * answers arrive on, and the caller waits on it with ProtocolHelper::waitForReturn. The legacy
 * helpers wrap feature gets, sets and writes into packets and unwrap answers back into reports.
 */
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/InterfaceTLS.hpp>
#include <Inkora/Skrib/InterfaceQueue.hpp>
#include <Inkora/Skrib/Report.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace Inkora::Skrib {

/// The packets inside the TLS stream: a 6-byte header (size of the whole
/// packet, packet identifier, both big-endian) and a body.
class INKORA_API TlsProtocol {
public:
  // Four size bytes plus two identifier bytes, so a command with no body is exactly six bytes long
  // and its size field reads 6.
  static constexpr size_t packetHeaderSize = 6;

  // Each value is written big-endian into the two identifier bytes of the header. ReturnValue
  // (0x0080) is the identifier of the answers that the decoders read.
  enum PacketId : uint16_t {
    PacketId_ProtocolVersion = 0x0001,
    PacketId_GenerateCSR = 0x0010,
    PacketId_GenerateCSR_Cancel = 0x0011,
    PacketId_ImportCertificate = 0x0012,
    PacketId_DestroyCertificate = 0x0013,
    PacketId_UpdateCRL = 0x0014,
    PacketId_DeleteCRL = 0x0015,
    PacketId_CurrentCertificate = 0x0016,
    PacketId_ReturnValue = 0x0080,
    PacketId_Legacy_GetFeature = 0x0102,
    PacketId_Legacy_SetFeature = 0x0103,
    PacketId_Legacy_PenData = 0x0104,
    PacketId_Legacy_EventData = 0x0105,
    PacketId_Legacy_Write = 0x0106
  };

  // The error values 0x8001 and 0xFFFF both have bit 0x8000 (ReturnValueStatus_Error) set, so a
  // test against that bit catches every error, including ones not listed. The pending values share
  // 0x4000 instead.
  enum ReturnValueStatus : uint16_t {
    ReturnValueStatus_Success = 0x0000,
    ReturnValueStatus_Pending = 0x4001,
    ReturnValueStatus_Pending_CSR = 0x4002,
    ReturnValueStatus_CSR = 0x4003,
    ReturnValueStatus_Pending_CRL = 0x4004,
    ReturnValueStatus_Error_Busy = 0x8001,
    ReturnValueStatus_Error_Unspecified = 0xFFFF
  };
  /// The bit that marks an error status.
  static constexpr uint16_t ReturnValueStatus_Error = 0x8000;

  enum ClientAuthentication : uint8_t { ClientAuthentication_Single = 0, ClientAuthentication_Mutual = 1 };

  // Holds the header fields of an answer plus the status that follows them. The derived structs
  // add their bodies, each filled by the decodeReport overload that takes that type.
  struct ReturnValue {
    uint32_t size = 0;
    uint16_t packetId = 0;
    uint16_t returnValueStatus = 0;
  };
  struct ReturnValue_ProtocolVersion : ReturnValue {
    uint16_t activeLevel = 0;
    std::vector<uint16_t> supportedLevels;
  };
  struct ReturnValue_Pending : ReturnValue {
    uint16_t counter = 0;
    uint8_t statusFlags = 0;
  };
  struct ReturnValue_GenerateCSR : ReturnValue {
    std::vector<uint8_t> csr;
  };
  struct ReturnValue_CurrentCertificate : ReturnValue {
    uint8_t certificateIndex = 0;
    std::vector<uint8_t> certificateDER;
  };

  // Stores only the address, so the object can be copied freely, but each copy points at the same
  // interface.
  explicit TlsProtocol(InterfaceTLS& intf) noexcept : m_interface(&intf) {}
  TlsProtocol& rebind(InterfaceTLS& intf) noexcept {
    m_interface = &intf;
    return *this;
  }
  InterfaceTLS* operator->() const noexcept { return m_interface; }

  // ---- header and decoding ----
  static void setPacketHeader(uint8_t* buffer, size_t size, PacketId packetId);
  // Passes the vector's full length as the size argument, so the vector must already hold the
  // whole packet, header included, before the header is set.
  static void setPacketHeader(std::vector<uint8_t>& buffer, PacketId packetId) {
    setPacketHeader(buffer.data(), buffer.size(), packetId);
  }
  // The length comes from the array type at compile time, so a fixed-size command needs no runtime
  // size.
  template <size_t N>
  static void setPacketHeader(std::array<uint8_t, N>& buffer, PacketId packetId) {
    setPacketHeader(buffer.data(), N, packetId);
  }
  static uint32_t decodeReport_size(const Report& report);
  static uint16_t decodeReport_packetId(const Report& report);
  static uint16_t decodeReport_returnValueStatus(const Report& report);
  static void decodeReport(const Report& report, ReturnValue& value);
  static void decodeReport(const Report& report, ReturnValue_ProtocolVersion& value);
  static void decodeReport(const Report& report, ReturnValue_Pending& value);
  static void decodeReport(const Report& report, ReturnValue_GenerateCSR& value);
  static void decodeReport(const Report& report, ReturnValue_CurrentCertificate& value);

  // ---- commands ----
  ReturnValue_ProtocolVersion sendProtocolVersion(uint16_t desiredProtocolLevel);
  // Returns the queue rather than a decoded value because the answer may come after pending
  // packets. The caller passes the queue to waitForReturn with a matching SendHint.
  InterfaceQueue sendGenerateCSR(uint16_t tlsCipherSuiteId, const std::string& countryName,
                                 const std::string& stateOrProvinceName, const std::string& localityName,
                                 const std::string& organisationName, const std::string& organisationalUnitName,
                                 const std::string& commonName, const std::string& emailAddress,
                                 const std::string& password);
  ReturnValue sendGenerateCSR_Cancel();
  ReturnValue sendImportCertificate(ClientAuthentication clientAuthentication, const uint8_t* certificateDER,
                                    size_t length);
  ReturnValue sendDestroyCertificate();
  InterfaceQueue sendUpdateCRL(const uint8_t* crlData, size_t length);
  ReturnValue sendDeleteCRL();
  ReturnValue_CurrentCertificate sendCurrentCertificate();

  // Hands the finished packet, header included, to the interface and returns the report it answers
  // with.
  Report send(const std::vector<uint8_t>& packet);
  template <size_t N>
  Report send(const std::array<uint8_t, N>& packet) {
    return m_interface->send(packet.data(), N);
  }

private:
  InterfaceTLS* m_interface;
};

namespace ProtocolHelper {

/// The command a wait belongs to, carried into a send_error.
struct INKORA_API SendHint {
  // Carried into a send_error so the error can name the command whose answer carried the error
  // status.
  TlsProtocol::PacketId packetId;
  uint8_t reportId;
};

INKORA_API std::vector<uint8_t> makeLegacyGetReport(uint8_t legacyReportId);
INKORA_API std::vector<uint8_t> makeLegacySetReport(const uint8_t* data, size_t length);
INKORA_API std::vector<uint8_t> makeLegacyWrite(const uint8_t* data, size_t length);
/// (packet identifier, the packet without its header); io_error when the
/// size field differs from the length or the packet is too short.
INKORA_API std::pair<TlsProtocol::PacketId, Report> legacyReportFromReport(Report&& report);

/// The next return-value packet on the queue (other packets are skipped);
/// timeout_error when none comes in time, send_error for error statuses.
INKORA_API Report waitForReturn(InterfaceQueue& interfaceQueue, std::chrono::milliseconds timeout, SendHint sendHint);
/// waitForReturn without a hint, the first eight bytes removed.
INKORA_API Report waitForLegacyReturn(InterfaceQueue& interfaceQueue, std::chrono::milliseconds timeout);

namespace ostream_operators {
// These print packet identifiers and statuses by name, for logs and error messages.
INKORA_API std::ostream& operator<<(std::ostream& os, TlsProtocol::PacketId packetId);
INKORA_API std::ostream& operator<<(std::ostream& os, TlsProtocol::ReturnValueStatus status);
} // namespace ostream_operators

} // namespace ProtocolHelper

} // namespace Inkora::Skrib
