// Encodes a few tablet reports into serial frames, decodes them again and
// prints what the report handler sees.
#include <Inkora/Skrib/ReportHandler.hpp>
#include <Inkora/Skrib/SerialProtocol.hpp>

#include <cstdio>
#include <iostream>
#include <vector>

namespace {

using namespace Inkora::Skrib;

// The using-declaration keeps the base class's other onReport overloads visible. Without it, the
// three overrides would hide them.
class PrintingHandler : public ProtocolHelper::ReportHandler {
public:
  using ReportHandler::onReport;

  void onReport(Protocol::PenData& pen) override {
    std::printf("pen        rdy=%u sw=%u pressure=%4u x=%5u y=%5u\n", pen.rdy, pen.sw, pen.pressure, pen.x, pen.y);
  }
  void onReport(Protocol::PenDataTimeCountSequence& pen) override {
    std::printf("pen+time   rdy=%u sw=%u pressure=%4u x=%5u y=%5u time=%u seq=%u\n", pen.rdy, pen.sw, pen.pressure,
                pen.x, pen.y, pen.timeCount, pen.sequence);
  }
  void onReport(Protocol::EventDataPinPad& event) override {
    std::printf("pin pad    key=%u pin=", event.keyInput);
    for (uint8_t digit : event.pin)
      std::printf("%x", digit);
    std::printf("\n");
  }
};

// The label is padded to 8 columns so the bytes line up across rows.
void printBytes(const char* label, const std::vector<uint8_t>& bytes) {
  std::printf("%-8s", label);
  for (uint8_t b : bytes)
    std::printf(" %02X", b);
  std::printf("\n");
}

} // namespace

int main() {
  try {
    const std::vector<std::vector<uint8_t>> reports = {
        {0x80, 0x03},                                                      // get request for Status
        {0x01, 0xB5, 0x67, 0x01, 0x02, 0x03, 0x04},                        // pen sample
        {0x34, 0x81, 0x00, 0x10, 0x00, 0x20, 0x00, 0x00, 0x07, 0x00, 0x2A}, // pen with time and sequence
        {0x99, 0x01, 0x0D, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xD0},       // PIN-pad event
    };

    PrintingHandler handler;
    for (const auto& report : reports) {
      printBytes("report", report);
      // Wraps each report in a serial frame, which is printed so it can be compared with the
      // report bytes.
      const auto frame = SerialProtocol::encodeReport(report.data(), report.data() + report.size(), true);
      printBytes("frame", frame);

      // The first two frame bytes give the length of the encoded data that follows them.
      // checkCrcAndRemove has to drop the CRC, or the decoded bytes could not equal the report.
      const int length = SerialProtocol::decodeEncodedDataLength(frame[0], frame[1]);
      std::vector<uint8_t> decoded;
      SerialProtocol::decodeData(frame.begin() + 2, frame.begin() + 2 + length, decoded);
      const bool crcOk = SerialProtocol::checkCrcAndRemove(decoded);
      printBytes(crcOk ? "decoded" : "BAD CRC", decoded);
      // Any change made by the round trip throws, which the catch turns into exit code 1.
      if (decoded != report)
        throw std::runtime_error("round trip changed the report");
      // packets is false because the decoded bytes are a bare report, not a TLS packet.
      handler.handleReport(decoded.begin(), decoded.end(), false);
      std::printf("\n");
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << '\n';
    return 1;
  }
}
