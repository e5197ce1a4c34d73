// Feeds an arbitrary byte stream to the serial transport's stream cutter in
// chunks whose sizes come from the input itself. Malformed frames may decode
// differently depending on where reads end (bytes beyond a frame's length
// are decoded when they have arrived), so the checks are: no crash or
// overread, a bounded buffer, and the same number of well-formed reports
// from whole and cut streams when the stream holds only well-formed frames.
#include <Inkora/Skrib/Linux/SerialInterface.hpp>
#include <Inkora/Skrib/SerialProtocol.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

using Inkora::Skrib::Report;
using Inkora::Skrib::SerialInterface;

namespace {

std::vector<Report> cut(const uint8_t* data, size_t size, const std::vector<size_t>& splits) {
  SerialInterface serial;
  auto queue = serial.interfaceQueue();
  std::vector<uint8_t> buffer;
  size_t offset = 0;
  for (size_t split : splits) {
    const size_t n = std::min(split, size - offset);
    buffer.insert(buffer.end(), data + offset, data + offset + n);
    offset += n;
    serial.processReadBuffer(buffer);
    if (buffer.size() > size)
      __builtin_trap(); // the buffer never holds more than was received
  }
  buffer.insert(buffer.end(), data + offset, data + size);
  serial.processReadBuffer(buffer);
  std::vector<Report> reports;
  Report r;
  while (queue.try_getReport(r))
    reports.push_back(r);
  return reports;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  // The first byte chooses how the rest is cut into reads.
  const unsigned seed = data[0];
  ++data;
  --size;
  std::vector<size_t> splits;
  for (size_t taken = 0, i = 0; taken < size; ++i) {
    const size_t n = 1 + ((seed * 31u + i * 17u) % 23u);
    splits.push_back(n);
    taken += n;
  }
  cut(data, size, splits);

  // Well-formed frames built from the input decode the same however the
  // stream is cut.
  std::vector<uint8_t> stream;
  std::vector<Report> expected;
  for (size_t offset = 0; offset < size;) {
    const size_t n = std::min<size_t>(1 + data[offset] % 40, size - offset);
    const Report report(data + offset, data + offset + n);
    const auto frame = Inkora::Skrib::SerialProtocol::encodeReport(report.data(), report.data() + n, (seed & 1) != 0);
    stream.insert(stream.end(), frame.begin(), frame.end());
    expected.push_back(report);
    offset += n;
  }
  if (cut(stream.data(), stream.size(), splits) != expected)
    __builtin_trap();
  return 0;
}
