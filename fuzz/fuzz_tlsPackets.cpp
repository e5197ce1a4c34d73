// Feeds an arbitrary packet, as a TLS tablet could send it, to everything
// that reads device packets: the header and return-value decoders, the
// legacy-report unwrapper and the debug observer. Malformed packets must
// end in the documented exceptions, never in a crash or an overread.
#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/TlsInterface_Debug.hpp>
#include <Inkora/Skrib/TlsProtocol.hpp>

#include <cstddef>
#include <cstdint>

using namespace Inkora::Skrib;

namespace {

struct Silent : TlsInterface_Debug {
  size_t characters = 0;
  void output(const char* line) override {
    while (*line++)
      ++characters;
  }
};

template <class Value>
void decode(const Report& packet) {
  Value value;
  try {
    TlsProtocol::decodeReport(packet, value);
  } catch (const Inkora::Skrib::runtime_error&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Report packet(data, data + size);
  decode<TlsProtocol::ReturnValue>(packet);
  decode<TlsProtocol::ReturnValue_ProtocolVersion>(packet);
  decode<TlsProtocol::ReturnValue_Pending>(packet);
  decode<TlsProtocol::ReturnValue_GenerateCSR>(packet);
  decode<TlsProtocol::ReturnValue_CurrentCertificate>(packet);
  try {
    const auto unwrapped = ProtocolHelper::legacyReportFromReport(Report(packet));
    if (unwrapped.second.size() + TlsProtocol::packetHeaderSize != size)
      __builtin_trap();
  } catch (const Interface::io_error&) {
  }
  Silent debug;
  debug(data, size); // as if sent: records the report identifier
  debug(packet, 1);
  return 0;
}
