// The virtual tablet: images sent to its screen.
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

#include <algorithm>

namespace Inkora::Skrib::Virtual {

using P = Protocol;

// Splits the bulk flag from the base encoding so each can be checked on its own. Bulk is refused
// when the caller or the model disallows it, or with zlib 1-bit data. Colour encodings need a
// colour model. A refusal returns before any state changes.
uint8_t VirtualTablet::startImage(uint8_t encoding, const P::Rectangle& area, bool bulkAllowed) {
  const bool bulk = (encoding & P::EncodingMode_Bulk) != 0;
  const uint8_t base = encoding & static_cast<uint8_t>(~P::EncodingMode_Bulk);
  const bool colourEncoding = base == P::EncodingMode_16bit || base == P::EncodingMode_24bit;
  const bool known = base == P::EncodingMode_1bit || base == P::EncodingMode_1bit_Zlib || colourEncoding;
  if (!known || (bulk && (!bulkAllowed || !m_model.hasBulk || base == P::EncodingMode_1bit_Zlib)) ||
      (colourEncoding && !m_model.colour))
    return P::ErrorCode_GraphicsWrongEncodingType;
  // Corners are inclusive and must be ordered and on screen; upper-left x 0 and lower-right x 99
  // give a width of 100 below.
  if (area.lowerRightXpixel < area.upperLeftXpixel || area.lowerRightYpixel < area.upperLeftYpixel ||
      area.lowerRightXpixel >= m_model.capability.screenWidth || area.lowerRightYpixel >= m_model.capability.screenHeight)
    return P::ErrorCode_GraphicsWrongParameters;
  m_imageEncoding = encoding;
  m_imageArea = area;
  m_imageData.clear();
  const auto w = static_cast<uint16_t>(area.lowerRightXpixel - area.upperLeftXpixel + 1);
  const auto h = static_cast<uint16_t>(area.lowerRightYpixel - area.upperLeftYpixel + 1);
  // Compressed data may be a little larger than raw data in the worst case.
  const size_t raw = ScreenBuffer::rawImageSize(encoding, w, h);
  // Zlib data gets 0.1% plus 64 bytes of headroom over the raw size: a raw size of 10000 gives a
  // limit of 10074.
  m_imageLimit = base == P::EncodingMode_1bit_Zlib ? raw + raw / 1000 + 64 : raw;
  // While the status is Image, bulkWrite appends to m_imageData up to m_imageLimit.
  m_statusCode = P::StatusCode_Image;
  return P::ErrorCode_None;
}

uint8_t VirtualTablet::endImage(bool commit) {
  m_statusCode = P::StatusCode_Ready;
  std::vector<uint8_t> data;
  // The collected data is taken out whether or not it is committed, so an aborted image leaves
  // nothing behind for the next one.
  data.swap(m_imageData);
  if (!commit)
    return P::ErrorCode_None;
  const auto w = static_cast<uint16_t>(m_imageArea.lowerRightXpixel - m_imageArea.upperLeftXpixel + 1);
  const auto h = static_cast<uint16_t>(m_imageArea.lowerRightYpixel - m_imageArea.upperLeftYpixel + 1);
  const uint8_t result =
      m_screen.drawImage(m_imageEncoding, m_imageArea.upperLeftXpixel, m_imageArea.upperLeftYpixel, w, h, data);
  // The area is recorded and the change announced only when drawing succeeds.
  if (result == P::ErrorCode_None) {
    m_currentImageArea = m_imageArea;
    screenChangedLocked();
  }
  return result;
}

uint8_t VirtualTablet::bulkWrite(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  refreshStatusLocked();
  uint8_t result = P::ErrorCode_None;
  // The order of checks picks the error: no bulk on the model, then no bulk-mode image open, then
  // overflow. Data that would pass the limit is rejected whole, with nothing appended.
  if (!m_model.hasBulk)
    result = P::ErrorCode_WrongReportId;
  else if (m_statusCode != P::StatusCode_Image || !(m_imageEncoding & P::EncodingMode_Bulk))
    result = P::ErrorCode_WrongState;
  else if (m_imageData.size() + length > m_imageLimit)
    result = P::ErrorCode_GraphicsImageTooLong;
  else
    m_imageData.insert(m_imageData.end(), data, data + length);
  // The outcome is also kept as the last result code.
  m_lastResultCode = static_cast<P::ErrorCode>(result);
  return result;
}

} // namespace Inkora::Skrib::Virtual
