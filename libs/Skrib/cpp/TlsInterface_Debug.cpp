/*
 * Formats one line on stderr for each packet sent and each report received, through two call
 * operators whose signatures match the send and queue debug observers. The send side records the
 * report id of the last legacy feature request in the shared m_data. The receive side reads that
 * id to decide whether a ReturnValue answer carries status fields.
 */
#include <Inkora/Skrib/TlsInterface_Debug.hpp>

#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/TlsProtocol.hpp>
#include <Inkora/Skrib/WireBytes.hpp>
#include <Inkora/Skrib/ostream_operators.hpp>

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace Inkora::Skrib {

void TlsInterface_Debug::output(const char* line) { std::fputs(line, stderr); }

void TlsInterface_Debug::operator()(const uint8_t* data, size_t length) {
  using namespace ProtocolHelper::ostream_operators;
  std::ostringstream line;
  line << "send     bytes=" << std::setw(4) << length;
  // More than 5 bytes are needed for the packet id at bytes 4 and 5, and more than 6 for the
  // report id at byte 6.
  if (data && length > 5) {
    const auto packetId = static_cast<TlsProtocol::PacketId>(WireBytes::getBE16(data + 4));
    line << " packetId=" << packetId;
    if ((packetId == TlsProtocol::PacketId_Legacy_GetFeature || packetId == TlsProtocol::PacketId_Legacy_SetFeature) &&
        length > 6) {
      m_data->m_lastReportId.store(data[6], std::memory_order_relaxed);
      line << ' ' << static_cast<Protocol::ReportId>(data[6]);
    }
  }
  line << "\r\n";
  output(line.str().c_str());
}

void TlsInterface_Debug::operator()(const Report& report, size_t numberOfQueues) {
  using namespace ProtocolHelper::ostream_operators;
  std::ostringstream line;
  line << "recv q=" << numberOfQueues << " bytes=" << std::setw(4) << report.size();
  if (report.size() > 5) {
    // The size from the header is printed only when it differs from the report's actual length.
    const uint32_t size = TlsProtocol::decodeReport_size(report);
    if (size != report.size())
      line << " size=" << size;
    const auto packetId = static_cast<TlsProtocol::PacketId>(TlsProtocol::decodeReport_packetId(report));
    std::ostringstream name;
    name << packetId;
    // The name is left-justified to 17 columns so that later fields line up, then justification is
    // restored.
    line << " packetId=" << std::left << std::setw(17) << name.str() << std::right;
    if (packetId == TlsProtocol::PacketId_ReturnValue && report.size() >= 8) {
      line << " returnValue="
           << static_cast<TlsProtocol::ReturnValueStatus>(TlsProtocol::decodeReport_returnValueStatus(report));
      // A Status answer needs at least 13 bytes: status code at byte 9, last result code at byte
      // 10, and a little-endian status word at bytes 11 and 12.
      if (m_data->m_lastReportId.load(std::memory_order_relaxed) == Protocol::ReportId_Status && report.size() >= 13)
        line << " statusCode=" << static_cast<Protocol::StatusCode>(report[9])
             << " lastResultCode=" << static_cast<Protocol::ErrorCode>(report[10])
             << " statusWord=" << WireBytes::getLE16(report.data() + 11);
    }
  }
  line << "\r\n";
  output(line.str().c_str());
}

} // namespace Inkora::Skrib
