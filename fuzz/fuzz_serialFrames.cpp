// Scans an arbitrary byte stream for serial frames the way a receiver does
// (start byte, length, 7-bit body, optional CRC) and checks that every frame
// that decodes re-encodes to the same report.
#include <Inkora/Skrib/SerialProtocol.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SP = Inkora::Skrib::SerialProtocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> stream(data, data + size);
  size_t i = 0;
  while (i + 2 <= stream.size()) {
    if (!SP::isStartReport(stream[i])) {
      ++i;
      continue;
    }
    const bool crc = SP::decodeHasCrc(stream[i]);
    const size_t length = static_cast<size_t>(SP::decodeEncodedDataLength(stream[i], stream[i + 1]));
    if (i + 2 + length > stream.size())
      break;
    std::vector<uint8_t> report;
    SP::decodeData(stream.begin() + static_cast<std::ptrdiff_t>(i + 2),
                   stream.begin() + static_cast<std::ptrdiff_t>(i + 2 + length), report);
    const bool ok = crc ? SP::checkCrcAndRemove(report) : true;
    if (ok) {
      const auto frame = SP::encodeReport(report.data(), report.data() + report.size(), crc);
      std::vector<uint8_t> again;
      SP::decodeData(frame.begin() + 2, frame.end(), again);
      if (crc && !SP::checkCrcAndRemove(again))
        __builtin_trap();
      if (again != report)
        __builtin_trap();
    }
    i += 2 + length;
  }
  return 0;
}
