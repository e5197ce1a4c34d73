/*
 * Frames a report for the serial link: a two-byte header carries the CRC flag and the encoded
 * length, then the payload and optional CRC are repacked so each output byte holds only seven data
 * bits. encodeReport computes the length, writes the header and lets EncodeData stream the bytes
 * into the same container.
 */
#include <Inkora/Skrib/SerialProtocol.hpp>

#include <stdexcept>

namespace Inkora::Skrib::SerialProtocol {

int calcEncodedDataLength(bool useCrcBool, int length) {
  if (length < 0)
    throw std::logic_error("getEncodedLength");
  // The CRC adds two bytes and the bit count is rounded up to whole 7-bit units: 3 bytes give (24
  // + 6) / 7 = 4, and with a CRC (40 + 6) / 7 = 6.
  const long long bits = (static_cast<long long>(length) + (useCrcBool ? 2 : 0)) * 8;
  const long long encoded = (bits + 6) / 7;
  if (encoded > maxEncodedLength())
    throw std::range_error("getEncodedLength");
  return static_cast<int>(encoded);
}

void encodeHeader(Container& encodedData, bool useCrcBool, int encodedLength) {
  if (encodedLength < 0 || encodedLength > maxEncodedLength())
    throw std::range_error("encodeHeader");
  // Only the first byte has bit 7 set, which marks the frame start; bit 6 is the CRC flag and the
  // length is split into six high bits here and seven low bits next.
  encodedData.push_back(static_cast<uint8_t>(0x80 | (useCrcBool ? 0x40 : 0) | ((encodedLength >> 7) & 0x3F)));
  encodedData.push_back(static_cast<uint8_t>(encodedLength & 0x7F));
}

EncodeData::EncodeData(Container& container, const uint8_t* begin, const uint8_t* end, bool useCrc)
    : m_container(container) {
  for (const uint8_t* p = begin; p != end; ++p)
    push_back(*p);
  if (useCrc) {
    // The CRC covers only the payload and is appended low byte first.
    const uint16_t crc = Inkora::crc16_ansi(begin, end);
    push_back(static_cast<uint8_t>(crc & 0xFF));
    push_back(static_cast<uint8_t>(crc >> 8));
  }
  flush();
}

void EncodeData::push_back(uint8_t byte) {
  // Step m_i emits the bits of the previous byte not yet sent followed by the
  // top bits of this byte; every seventh byte also emits its own low 7 bits.
  if (m_i == 0) {
    m_container.push_back(static_cast<uint8_t>(byte >> 1));
  } else {
    m_container.push_back(static_cast<uint8_t>(((m_previousByte << (7 - m_i)) & 0x7F) | (byte >> (m_i + 1))));
  }
  // Emitting a second byte at step 6 makes seven input bytes become eight output bytes.
  if (m_i == 6)
    m_container.push_back(static_cast<uint8_t>(byte & 0x7F));
  m_i = (m_i + 1) % 7;
  m_previousByte = byte;
}

void EncodeData::flush() {
  if (m_i != 0) {
    // Leftover bits are left-aligned in a final byte padded with zeros: after 3 bytes m_i is 3 and
    // the last three bits of byte 2 fill bits 6 to 4.
    m_container.push_back(static_cast<uint8_t>((m_previousByte << (7 - m_i)) & 0x7F));
    m_i = 0;
  }
}

Container encodeReport(const uint8_t* begin, const uint8_t* end, bool useCrc) {
  const int encodedLength = calcEncodedDataLength(useCrc, static_cast<int>(end - begin));
  Container frame;
  frame.reserve(static_cast<size_t>(getHeaderLength() + encodedLength));
  encodeHeader(frame, useCrc, encodedLength);
  // The encoder does its whole job in its constructor; the object is needed only for that call.
  EncodeData encoder(frame, begin, end, useCrc);
  return frame;
}

} // namespace Inkora::Skrib::SerialProtocol
