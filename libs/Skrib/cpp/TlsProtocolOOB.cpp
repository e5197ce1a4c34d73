/*
 * Device requests sent out of band rather than as framed packets. Each request builds a fixed-size
 * byte array whose first byte is a report id. Getters pass it to the interface's getOOB, which
 * fills it in place, then decode big-endian fields at fixed offsets. Setters fill the bytes after
 * the id and pass the array to setOOB. waitForStatus polls getStatus until a wanted state appears,
 * and the stream operators print the enums by name.
 */
#include <Inkora/Skrib/TlsProtocolOOB.hpp>

#include <Inkora/Skrib/WireBytes.hpp>

#include <cstring>
#include <ostream>
#include <thread>

namespace Inkora::Skrib {

using namespace WireBytes;
using O = TlsProtocolOOB;

// Layout: flags at bytes 1–4, vendor 5–6, product 7–8, firmware major 9–10, minor 11–12, model
// name 15–21. Bytes 13–14 are not read.
TlsProtocolOOB::Descriptor TlsProtocolOOB::getDescriptor() {
  std::array<uint8_t, 26> r{};
  r[0] = ReportId_Descriptor;
  m_interface->getOOB(r);
  Descriptor d;
  d.descriptorFlags = getBE32(r.data() + 1);
  d.idVendor = getBE16(r.data() + 5);
  d.idProduct = getBE16(r.data() + 7);
  d.firmwareRevisionMajor = getBE16(r.data() + 9);
  d.firmwareRevisionMinor = getBE16(r.data() + 11);
  std::memcpy(d.modelNameNullTerminated, r.data() + 15, 7);
  // Seven name bytes are copied and byte 7 is forced to NUL, so the name is terminated even when
  // the device fills all seven.
  d.modelNameNullTerminated[7] = '\0';
  return d;
}

TlsProtocolOOB::Status TlsProtocolOOB::getStatus() {
  std::array<uint8_t, 7> r{};
  r[0] = ReportId_Status;
  m_interface->getOOB(r);
  Status s;
  // A 16-bit status at byte 1 and a 32-bit extended status at bytes 3–6.
  s.oobStatus = getBE16(r.data() + 1);
  s.oobExtendedStatus = getBE32(r.data() + 3);
  return s;
}

void TlsProtocolOOB::setReset(ResetFlag resetFlag) {
  const std::array<uint8_t, 2> r = {ReportId_Reset, resetFlag};
  m_interface->setOOB(r);
}

// Reads the 32-bit key from bytes 1–4 of the FactoryResetKey report.
uint32_t TlsProtocolOOB::getFactoryResetKey() {
  std::array<uint8_t, 5> r{};
  r[0] = ReportId_FactoryResetKey;
  m_interface->getOOB(r);
  return getBE32(r.data() + 1);
}

// Writes the key big-endian into bytes 1–4, using the same report id that getFactoryResetKey
// reads.
void TlsProtocolOOB::setFactoryReset(uint32_t key) {
  std::array<uint8_t, 5> r{};
  r[0] = ReportId_FactoryResetKey;
  putBE32(r.data() + 1, key);
  m_interface->setOOB(r);
}

void TlsProtocolOOB::setFirmwareUpdate(uint32_t value) {
  std::array<uint8_t, 5> r{};
  r[0] = ReportId_FirmwareUpdate;
  putBE32(r.data() + 1, value);
  m_interface->setOOB(r);
}

TlsProtocolOOB::ReportSizeCollection TlsProtocolOOB::getReportSizeCollection() {
  std::array<uint8_t, 512> r{};
  r[0] = ReportId_ReportSizeCollection;
  m_interface->getOOB(r);
  ReportSizeCollection sizes{};
  // Entry i comes from bytes 2i and 2i+1, starting at i = 1; for example, entry 3 is read from
  // bytes 6–7. Entry 0 stays zero and byte 1 is never read.
  for (size_t i = 1; i < sizes.size(); ++i)
    sizes[i] = getBE16(r.data() + 2 * i);
  return sizes;
}

namespace ProtocolHelper {

// Status is checked before any sleep, so a match on the first read returns immediately. retries
// counts sleeps: retries = 3 allows 4 reads and 3 sleeps before timeout_error, and 0 or less
// allows a single read.
void waitForStatus(TlsProtocolOOB& protocol, uint16_t oobStatus, int retries, std::chrono::milliseconds interval) {
  for (;;) {
    if (protocol.getStatus().oobStatus == oobStatus)
      return;
    if (retries <= 0)
      throw Interface::timeout_error();
    std::this_thread::sleep_for(interval);
    --retries;
  }
}

namespace ostream_operators {

// Values outside these cases print as their number.
std::ostream& operator<<(std::ostream& os, TlsProtocolOOB::ReportId reportId) {
  switch (reportId) {
  case O::ReportId_Descriptor: return os << "Descriptor";
  case O::ReportId_Status: return os << "Status";
  case O::ReportId_Reset: return os << "Reset";
  case O::ReportId_FactoryResetKey: return os << "FactoryResetKey";
  case O::ReportId_FactoryReset: return os << "FactoryReset";
  case O::ReportId_FirmwareUpdate: return os << "FirmwareUpdate";
  case O::ReportId_ReportSizeCollection: return os << "ReportSizeCollection";
  }
  return os << static_cast<unsigned>(reportId);
}

// Unnamed statuses print numerically.
std::ostream& operator<<(std::ostream& os, TlsProtocolOOB::OobStatus status) {
  switch (status) {
  case O::OobStatus_Operational: return os << "Operational";
  case O::OobStatus_Booting: return os << "Booting";
  case O::OobStatus_Connected: return os << "Connected";
  case O::OobStatus_Established: return os << "Established";
  case O::OobStatus_SessionBroken: return os << "SessionBroken";
  case O::OobStatus_TLS_InvalidFormat: return os << "TLS_InvalidFormat";
  case O::OobStatus_TLS_NoCACertforCRL: return os << "TLS_NoCACertforCRL";
  case O::OobStatus_TLS_SizeOverflow: return os << "TLS_SizeOverflow";
  case O::OobStatus_Error_Hardware: return os << "Error_Hardware";
  }
  return os << static_cast<unsigned>(status);
}

// Unknown flags print numerically.
std::ostream& operator<<(std::ostream& os, TlsProtocolOOB::ResetFlag flag) {
  switch (flag) {
  case O::ResetFlag_Connection: return os << "Connection";
  case O::ResetFlag_Software: return os << "Software";
  case O::ResetFlag_Hardware: return os << "Hardware";
  }
  return os << static_cast<unsigned>(flag);
}

} // namespace ostream_operators

} // namespace ProtocolHelper

} // namespace Inkora::Skrib
