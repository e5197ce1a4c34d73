// Feeds an arbitrary packet, as a TLS tablet could send it, to everything
// that reads device packets: the header and return-value decoders, the
// legacy-report unwrapper, the debug observer, and (as the answer to every
// out-of-band read) the out-of-band decoders. Malformed packets must end in
// the documented exceptions, never in a crash or an overread.
#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/TlsInterface_Debug.hpp>
#include <Inkora/Skrib/TlsProtocol.hpp>
#include <Inkora/Skrib/TlsProtocolOOB.hpp>

#include <algorithm>
#include <cstring>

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

// Answers every out-of-band read with the fuzz input, cut or zero-padded
// to the length asked for, as the USB carrier does.
class OobAnswers : public InterfaceTLS {
public:
  OobAnswers(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  void disconnect() override {}
  bool isConnected() const override { return false; }
  void get(uint8_t*, size_t) override { throw not_connected_error(); }
  void set(const uint8_t*, size_t) override { throw not_connected_error(); }
  bool supportsWrite() const override { return false; }
  void write(const uint8_t*, size_t) override { throw not_connected_error(); }
  uint16_t getProductId() const override { return 0; }
  Inkora::OpenSSL::X509 getPeerCertificate() override { throw not_connected_error(); }
  bool isConnectedOOB() override { return true; }
  void getOOB(uint8_t* data, size_t length) override {
    const size_t n = std::min(length, m_size);
    std::memcpy(data, m_data, n);
    std::memset(data + n, 0, length - n);
  }
  void setOOB(const uint8_t*, size_t) override {}
  InterfaceQueue send(const uint8_t*, size_t, InterfaceQueue_tag) override { throw not_connected_error(); }
  Report send(const uint8_t*, size_t) override { throw not_connected_error(); }

private:
  const uint8_t* m_data;
  size_t m_size;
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
  OobAnswers answers(data, size);
  TlsProtocolOOB oob(answers);
  oob.getDescriptor();
  oob.getStatus();
  oob.getFactoryResetKey();
  oob.getReportSizeCollection();
  Silent debug;
  debug(data, size); // as if sent: records the report identifier
  debug(packet, 1);
  return 0;
}
