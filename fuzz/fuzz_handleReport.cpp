// Feeds arbitrary device bytes to the report handler in both framings. The
// first byte picks the framing; every report is decrypted by a handler that
// scribbles over all 16 bytes it may touch.
#include <Inkora/Skrib/ReportHandler.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

class Handler : public Inkora::Skrib::ProtocolHelper::ReportHandler {
public:
  using ReportHandler::onReport;
  void onReport(Inkora::Skrib::Protocol::PenData& pen) override { sum += pen.x; }
  void onReport(Inkora::Skrib::Protocol::EventDataPinPad& event) override { sum += event.pin[12]; }
  void decrypt(uint8_t* data) override {
    for (int i = 0; i < 16; ++i)
      data[i] = static_cast<uint8_t>(data[i] * 7 + 1);
  }
  unsigned sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const bool tls = (data[0] & 1) != 0;
  // A vector gives the sanitizers exact bounds for the walk.
  const std::vector<uint8_t> buffer(data + 1, data + size);
  Handler handler;
  try {
    auto [position, ok] = handler.handleReport(buffer.begin(), buffer.end(), tls);
    if (position < buffer.begin() || position > buffer.end())
      __builtin_trap();
    (void)ok;
  } catch (const std::range_error&) {
    // a short TLS payload is reported this way
  }
  return 0;
}
