#pragma once

#include <Inkora/Export.h>

#include <Inkora/Crc.hpp>
#include <Inkora/Skrib/runtime_error.hpp>
#include <Inkora/noncopyable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

/// Framing of reports on a serial link: a two-byte header (start bit, CRC
/// flag, 13-bit encoded length) followed by the report bytes, optionally with
/// a CRC-16/ARC, re-packed into 7-bit groups so that only the first header
/// byte has its top bit set.
namespace Inkora::Skrib::SerialProtocol {

using Container = std::vector<uint8_t>;

/// Get request sent by the host: 0x80 and the wanted report identifier.
constexpr uint8_t ReportId_GetReport = 0x80;
/// The tablet's answer to a set: 0x81 and one result byte.
constexpr uint8_t ReportId_SetResult = 0x81;
/// Result byte meaning success.
constexpr uint8_t Error_None = 0;

INKORA_SKRIB_ERROR_CLASS(crc_error);

constexpr int getHeaderLength() noexcept { return 2; }
constexpr int maxEncodedLength() noexcept { return 8191; }

/// Encoded body length L for `length` report bytes. Throws std::logic_error
/// for a negative length and std::range_error when L would exceed 8191.
INKORA_API int calcEncodedDataLength(bool useCrcBool, int length);

/// Appends the two header bytes.
INKORA_API void encodeHeader(Container& encodedData, bool useCrcBool, int encodedLength);

constexpr bool isStartReport(uint8_t byte) noexcept { return (byte & 0x80) != 0; }
constexpr bool decodeHasCrc(uint8_t h1) noexcept { return (h1 & 0x40) != 0; }
constexpr int decodeEncodedDataLength(uint8_t h1, uint8_t h2) noexcept {
  return ((h1 << 7) & 0x1FFF) | (h2 & 0x7F);
}

/// Packs input bytes, most significant bit first, into 7-bit groups.
class INKORA_API EncodeData : Inkora::noncopyable {
public:
  /// Encodes the whole body (report bytes, then the CRC when asked) and
  /// flushes the last partial group.
  EncodeData(Container& container, const uint8_t* begin, const uint8_t* end, bool useCrc);

  void push_back(uint8_t byte);
  void flush();

private:
  Container& m_container;
  int m_i = 0;
  uint8_t m_previousByte = 0;
};

/// Unpacks 7-bit groups back into bytes; leftover bits are dropped.
template <class Iterator, class Container>
class DecodeData : Inkora::noncopyable {
public:
  DecodeData(Iterator begin, Iterator end, Container& container) : m_container(container) {
    for (; begin != end; ++begin)
      push_back(static_cast<uint8_t>(*begin));
  }

  void push_back(uint8_t byte) {
    if (m_i != 0) {
      const uint8_t mask = static_cast<uint8_t>(0x7F >> (7 - m_i));
      m_container.push_back(
          static_cast<uint8_t>((m_previousByte << m_i) | ((byte >> (7 - m_i)) & mask)));
    }
    m_i = (m_i + 1) & 7;
    m_previousByte = byte;
  }

private:
  Container& m_container;
  int m_i = 0;
  uint8_t m_previousByte = 0;
};

/// The whole frame for the report [begin, end).
INKORA_API Container encodeReport(const uint8_t* begin, const uint8_t* end, bool useCrc);

/// Appends the bytes decoded from the encoded body [begin, end).
template <class Iterator, class Container>
void decodeData(Iterator begin, Iterator end, Container& container) {
  DecodeData<Iterator, Container> decoder(begin, end, container);
}

/// Checks and strips a trailing CRC (low byte first). Fewer than two bytes:
/// false, unchanged. Otherwise the two bytes are removed whatever the result.
template <class Container>
bool checkCrcAndRemove(Container& container) {
  if (container.size() < 2)
    return false;
  const auto size = container.size();
  const uint16_t received = static_cast<uint16_t>(static_cast<uint8_t>(container[size - 2]) |
                                                  (static_cast<uint8_t>(container[size - 1]) << 8));
  container.resize(size - 2);
  return received == Inkora::crc16_ansi(container.begin(), container.end());
}

/// Cuts a received byte stream into reports: every complete frame whose CRC
/// matches (or that has none) is decoded and handed to `onReport`; bytes
/// before a start byte, frames cut short by a new start byte and frames with
/// a bad CRC are dropped. An incomplete frame stays at the front of `buffer`
/// for the next call.
template <class OnReport>
void extractFrames(std::vector<uint8_t>& buffer, OnReport&& onReport) {
  auto isStart = [](uint8_t b) { return isStartReport(b); };
  const auto end = buffer.end();
  auto it = std::find_if(buffer.begin(), end, isStart);
  if (it == end) {
    buffer.clear();
    return;
  }
  while (it != end) {
    if (it + 1 == end)
      break;
    if (isStartReport(it[1])) {
      // A header whose second byte starts a frame is a lost or stray byte:
      // resynchronise on the next start byte.
      ++it;
      continue;
    }
    const auto length = static_cast<std::ptrdiff_t>(decodeEncodedDataLength(it[0], it[1]));
    const auto body = it + 2;
    const auto next = std::find_if(body, end, isStart);
    if (body == end)
      break;
    if (next - body < length) {
      if (next != end) {
        it = next; // a new frame began before this one was complete
        continue;
      }
      break; // wait for the rest
    }
    Container report;
    report.reserve(static_cast<size_t>(next - body));
    decodeData(body, next, report);
    const bool hasCrc = decodeHasCrc(it[0]);
    if (!hasCrc || checkCrcAndRemove(report))
      onReport(std::move(report), hasCrc);
    it = next;
  }
  buffer.erase(buffer.begin(), it);
}

} // namespace Inkora::Skrib::SerialProtocol
