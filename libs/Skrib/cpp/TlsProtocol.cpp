/*
 * Builds and parses the framed packets of a TLS-capable device protocol. Every packet starts with
 * a big-endian 32-bit total size at offset 0 and a big-endian 16-bit packet id at offset 4, and
 * the body begins at offset 6. Each send method builds a zero-filled packet and fills in the body.
 * Where bytes are appended, it rewrites the header once the final length is known, then hands the
 * packet to the interface. Synchronous replies go through decodeReport overloads, which check the
 * common 8-byte return header (size, id, status) before the typed body. GenerateCSR and UpdateCRL
 * instead return an InterfaceQueue that waitForReturn drains.
 */
#include <Inkora/Skrib/TlsProtocol.hpp>

#include <Inkora/Skrib/WireBytes.hpp>

#include <ostream>

namespace Inkora::Skrib {

using namespace WireBytes;
using P = TlsProtocol;

// Needs at least 6 writable bytes at buffer. The size is truncated to 32 bits.
void TlsProtocol::setPacketHeader(uint8_t* buffer, size_t size, PacketId packetId) {
  putBE32(buffer, static_cast<uint32_t>(size));
  putBE16(buffer + 4, packetId);
}

// These three readers return 0 instead of throwing when the report is too short. For example, a
// 5-byte report gives a real size but a packetId and status of 0.
uint32_t TlsProtocol::decodeReport_size(const Report& r) { return r.size() >= 4 ? getBE32(r.data()) : 0; }
uint16_t TlsProtocol::decodeReport_packetId(const Report& r) { return r.size() >= 6 ? getBE16(r.data() + 4) : 0; }
uint16_t TlsProtocol::decodeReport_returnValueStatus(const Report& r) {
  return r.size() >= 8 ? getBE16(r.data() + 6) : 0;
}

// Both the received length and the declared size must cover the 8-byte return header, so a report
// of 7 or fewer bytes, or one claiming 7 or fewer, throws.
void TlsProtocol::decodeReport(const Report& r, ReturnValue& value) {
  if (r.size() <= 7 || decodeReport_size(r) <= 7)
    throw runtime_error("unexpected return size");
  value.size = decodeReport_size(r);
  value.packetId = decodeReport_packetId(r);
  value.returnValueStatus = decodeReport_returnValueStatus(r);
}

void TlsProtocol::decodeReport(const Report& r, ReturnValue_ProtocolVersion& value) {
  decodeReport(r, static_cast<ReturnValue&>(value));
  // The body holds the active level at offset 8, then 16-bit supported levels from offset 10 up to
  // the declared size. For example, size 14 reads levels at 10 and 12, and size 12 reads a single
  // level at 10. The declared size must be even and no larger than what was received.
  if (value.size < 12 || value.size % 2 != 0 || r.size() < value.size)
    throw runtime_error("unexpected error in packet");
  value.activeLevel = getBE16(r.data() + 8);
  // Cleared first so a reused value does not keep levels from an earlier reply.
  value.supportedLevels.clear();
  for (size_t i = 10; i + 1 < value.size; i += 2)
    value.supportedLevels.push_back(getBE16(r.data() + i));
}

void TlsProtocol::decodeReport(const Report& r, ReturnValue_Pending& value) {
  decodeReport(r, static_cast<ReturnValue&>(value));
  // A Pending reply is exactly 11 bytes, declared and received: counter at bytes 8–9 and one flag
  // byte at 10.
  if (value.size != 11 || r.size() != 11)
    throw runtime_error("unexpected error in packet");
  value.counter = getBE16(r.data() + 8);
  value.statusFlags = r[10];
}

void TlsProtocol::decodeReport(const Report& r, ReturnValue_GenerateCSR& value) {
  decodeReport(r, static_cast<ReturnValue&>(value));
  if (value.size < 9 || r.size() <= 8)
    throw runtime_error("unexpected error in packet");
  // The CSR runs from offset 8 to the smaller of the declared and received lengths, so the copy
  // stays inside the received bytes. The checks above ensure at least one CSR byte.
  value.csr.assign(r.begin() + 8, r.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(value.size, r.size())));
}

void TlsProtocol::decodeReport(const Report& r, ReturnValue_CurrentCertificate& value) {
  decodeReport(r, static_cast<ReturnValue&>(value));
  if (value.size <= 9 || r.size() <= 9)
    throw runtime_error("unexpected size");
  // Certificate index at byte 8, DER from byte 9 up to the smaller of declared and received
  // length. Both lengths must exceed 9, so at least one DER byte is present.
  value.certificateIndex = r[8];
  value.certificateDER.assign(r.begin() + 9,
                              r.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(value.size, r.size())));
}

namespace {

// Zero-filled header plus bodySize bytes, with the header written for that length. Callers that
// append variable data must write the header again afterwards.
std::vector<uint8_t> packet(P::PacketId id, size_t bodySize) {
  std::vector<uint8_t> p(P::packetHeaderSize + bodySize, 0);
  P::setPacketHeader(p, id);
  return p;
}

} // namespace

// Synchronous round trip: the interface returns the device's reply report.
Report TlsProtocol::send(const std::vector<uint8_t>& p) { return m_interface->send(p.data(), p.size()); }

TlsProtocol::ReturnValue_ProtocolVersion TlsProtocol::sendProtocolVersion(uint16_t desiredProtocolLevel) {
  // Two-byte body, with the desired level at offset 6.
  auto p = packet(PacketId_ProtocolVersion, 2);
  putBE16(p.data() + 6, desiredProtocolLevel);
  ReturnValue_ProtocolVersion value;
  decodeReport(send(p), value);
  return value;
}

InterfaceQueue TlsProtocol::sendGenerateCSR(uint16_t tlsCipherSuiteId, const std::string& countryName,
                                            const std::string& stateOrProvinceName, const std::string& localityName,
                                            const std::string& organisationName,
                                            const std::string& organisationalUnitName, const std::string& commonName,
                                            const std::string& emailAddress, const std::string& password) {
  auto p = packet(PacketId_GenerateCSR, 2);
  putBE16(p.data() + 6, tlsCipherSuiteId);
  // The eight strings are appended in this fixed order, each followed by a NUL. An empty string
  // adds only its NUL, and "DE" adds 3 bytes, so the packet grows by the sum of each length plus
  // one.
  for (const std::string* s : {&countryName, &stateOrProvinceName, &localityName, &organisationName,
                               &organisationalUnitName, &commonName, &emailAddress, &password}) {
    p.insert(p.end(), s->begin(), s->end());
    p.push_back(0);
  }
  // The size written by packet() covered only the 2-byte suite id, so the header must be rewritten
  // to count the appended strings.
  setPacketHeader(p, PacketId_GenerateCSR);
  // Returns a queue instead of a decoded reply; waitForReturn collects the answer from it.
  return m_interface->send(p.data(), p.size(), InterfaceTLS::InterfaceQueue_tag{});
}

TlsProtocol::ReturnValue TlsProtocol::sendGenerateCSR_Cancel() {
  ReturnValue value;
  decodeReport(send(packet(PacketId_GenerateCSR_Cancel, 0)), value);
  return value;
}

TlsProtocol::ReturnValue TlsProtocol::sendImportCertificate(ClientAuthentication clientAuthentication,
                                                           const uint8_t* certificateDER, size_t length) {
  auto p = packet(PacketId_ImportCertificate, 1);
  // The authentication byte sits at offset 6 and the DER bytes follow it.
  p[6] = clientAuthentication;
  p.insert(p.end(), certificateDER, certificateDER + length);
  setPacketHeader(p, PacketId_ImportCertificate);
  ReturnValue value;
  decodeReport(send(p), value);
  return value;
}

TlsProtocol::ReturnValue TlsProtocol::sendDestroyCertificate() {
  ReturnValue value;
  decodeReport(send(packet(PacketId_DestroyCertificate, 0)), value);
  return value;
}

InterfaceQueue TlsProtocol::sendUpdateCRL(const uint8_t* crlData, size_t length) {
  // Empty fixed body; the CRL bytes are appended and the header is rewritten for the new length.
  auto p = packet(PacketId_UpdateCRL, 0);
  p.insert(p.end(), crlData, crlData + length);
  setPacketHeader(p, PacketId_UpdateCRL);
  return m_interface->send(p.data(), p.size(), InterfaceTLS::InterfaceQueue_tag{});
}

TlsProtocol::ReturnValue TlsProtocol::sendDeleteCRL() {
  ReturnValue value;
  decodeReport(send(packet(PacketId_DeleteCRL, 0)), value);
  return value;
}

TlsProtocol::ReturnValue_CurrentCertificate TlsProtocol::sendCurrentCertificate() {
  ReturnValue_CurrentCertificate value;
  decodeReport(send(packet(PacketId_CurrentCertificate, 0)), value);
  return value;
}

namespace ProtocolHelper {

std::vector<uint8_t> makeLegacyGetReport(uint8_t legacyReportId) {
  // Seven bytes: the header declaring size 7, plus the legacy report id at offset 6.
  std::vector<uint8_t> p(7, 0);
  TlsProtocol::setPacketHeader(p, TlsProtocol::PacketId_Legacy_GetFeature);
  p[6] = legacyReportId;
  return p;
}

namespace {
// Wraps a raw legacy payload in the header. A length of 0 yields a header-only packet.
std::vector<uint8_t> legacyPacket(TlsProtocol::PacketId id, const uint8_t* data, size_t length) {
  std::vector<uint8_t> p(TlsProtocol::packetHeaderSize, 0);
  p.insert(p.end(), data, data + length);
  TlsProtocol::setPacketHeader(p, id);
  return p;
}
} // namespace

std::vector<uint8_t> makeLegacySetReport(const uint8_t* data, size_t length) {
  return legacyPacket(TlsProtocol::PacketId_Legacy_SetFeature, data, length);
}

std::vector<uint8_t> makeLegacyWrite(const uint8_t* data, size_t length) {
  return legacyPacket(TlsProtocol::PacketId_Legacy_Write, data, length);
}

std::pair<TlsProtocol::PacketId, Report> legacyReportFromReport(Report&& report) {
  // Requires at least 6 bytes and a declared size exactly equal to the received size, otherwise
  // throws io_error. The header is then stripped, returning the packet id and the payload alone.
  if (report.size() <= 5 || TlsProtocol::decodeReport_size(report) != report.size())
    throw Interface::io_error();
  const auto id = static_cast<TlsProtocol::PacketId>(TlsProtocol::decodeReport_packetId(report));
  report.erase(report.begin(), report.begin() + TlsProtocol::packetHeaderSize);
  return {id, std::move(report)};
}

Report waitForReturn(InterfaceQueue& interfaceQueue, std::chrono::milliseconds timeout, SendHint sendHint) {
  // The deadline is fixed once, so skipping unrelated packets does not extend the total wait
  // beyond timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Report report;
  for (;;) {
    if (!interfaceQueue.wait_until_getReport(report, deadline))
      throw Interface::timeout_error();
    TlsProtocol::ReturnValue value;
    // Throws runtime_error on a queued packet shorter than 8 bytes, which ends the wait.
    TlsProtocol::decodeReport(report, value);
    if (value.packetId != TlsProtocol::PacketId_ReturnValue)
      continue; // pen and event packets meanwhile
    // The status is tested as a bit mask. Any status with the error bit set throws, carrying the
    // caller's hint so the error names the request. Other statuses return the whole report.
    if (value.returnValueStatus & TlsProtocol::ReturnValueStatus_Error)
      throw Interface::send_error(value.returnValueStatus, sendHint.packetId, sendHint.reportId);
    return report;
  }
}

Report waitForLegacyReturn(InterfaceQueue& interfaceQueue, std::chrono::milliseconds timeout) {
  // Legacy callers have no hint, so ids of 0 are reported. Erasing 8 bytes removes the return
  // header (size, id, status) and leaves only the payload.
  Report report = waitForReturn(interfaceQueue, timeout, SendHint{static_cast<TlsProtocol::PacketId>(0), 0});
  report.erase(report.begin(), report.begin() + 8);
  return report;
}

namespace ostream_operators {

// Ids with no case print as their number.
std::ostream& operator<<(std::ostream& os, TlsProtocol::PacketId packetId) {
  switch (packetId) {
  case P::PacketId_ProtocolVersion: return os << "ProtocolVersion";
  case P::PacketId_GenerateCSR: return os << "GenerateCSR";
  case P::PacketId_GenerateCSR_Cancel: return os << "GenerateCSR_Cancel";
  case P::PacketId_ImportCertificate: return os << "ImportCertificate";
  case P::PacketId_DestroyCertificate: return os << "DestroyCertificate";
  case P::PacketId_UpdateCRL: return os << "UpdateCRL";
  case P::PacketId_DeleteCRL: return os << "DeleteCRL";
  case P::PacketId_CurrentCertificate: return os << "CurrentCertificate";
  case P::PacketId_ReturnValue: return os << "ReturnValue";
  case P::PacketId_Legacy_GetFeature: return os << "Legacy_GetFeature";
  case P::PacketId_Legacy_SetFeature: return os << "Legacy_SetFeature";
  case P::PacketId_Legacy_PenData: return os << "Legacy_PenData";
  case P::PacketId_Legacy_EventData: return os << "Legacy_EventData";
  case P::PacketId_Legacy_Write: return os << "Legacy_Write";
  }
  return os << static_cast<unsigned>(packetId);
}

// Statuses with no case print as their number.
std::ostream& operator<<(std::ostream& os, TlsProtocol::ReturnValueStatus status) {
  switch (status) {
  case P::ReturnValueStatus_Success: return os << "Success";
  case P::ReturnValueStatus_Pending: return os << "Pending";
  case P::ReturnValueStatus_Pending_CSR: return os << "Pending_CSR";
  case P::ReturnValueStatus_CSR: return os << "CSR";
  case P::ReturnValueStatus_Pending_CRL: return os << "Pending_CRL";
  case P::ReturnValueStatus_Error_Busy: return os << "Error_Busy";
  case P::ReturnValueStatus_Error_Unspecified: return os << "Error_Unspecified";
  }
  return os << static_cast<unsigned>(status);
}

} // namespace ostream_operators

} // namespace ProtocolHelper

} // namespace Inkora::Skrib
