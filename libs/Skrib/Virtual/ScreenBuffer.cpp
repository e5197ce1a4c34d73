/*
 * Holds a screen image as packed RGB, three bytes per pixel in row order, starting all white, and
 * draws into it as the virtual tablet's display. Every write goes through put, which drops pixels
 * outside the screen, so rectangles, thick lines and images can overhang the edges. drawImage
 * decodes host image data in the 1-bit, zlib-compressed 1-bit, 16-bit and 24-bit encodings, and
 * savePng writes the buffer out through QImage.
 */
#include <Inkora/Skrib/Virtual/ScreenBuffer.hpp>

#include <Inkora/Skrib/Protocol.hpp>

#include <QImage>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace Inkora::Skrib::Virtual {

using P = Protocol;

ScreenBuffer::ScreenBuffer(uint16_t width, uint16_t height)
    : m_width(width), m_height(height), m_rgb(static_cast<size_t>(width) * height * 3, 0xFF) {}

// Outside the screen reads as 0. Inside, the three bytes form 0xRRGGBB, and pixel (2, 1) on a
// 320-wide screen starts at byte (1 * 320 + 2) * 3 = 966.
uint32_t ScreenBuffer::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height)
    return 0;
  const uint8_t* p = &m_rgb[(static_cast<size_t>(y) * m_width + static_cast<size_t>(x)) * 3];
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

void ScreenBuffer::put(int x, int y, uint32_t rgb) {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height)
    return;
  uint8_t* p = &m_rgb[(static_cast<size_t>(y) * m_width + static_cast<size_t>(x)) * 3];
  p[0] = static_cast<uint8_t>(rgb >> 16);
  p[1] = static_cast<uint8_t>(rgb >> 8);
  p[2] = static_cast<uint8_t>(rgb);
}

void ScreenBuffer::fill(uint32_t rgb) { fillRect(0, 0, m_width - 1, m_height - 1, rgb); }

// Corners are inclusive and clamped to the screen, so a rectangle wholly off one side ends with x0
// greater than x1 and draws nothing.
void ScreenBuffer::fillRect(int x0, int y0, int x1, int y1, uint32_t rgb) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, m_width - 1);
  y1 = std::min(y1, m_height - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      put(x, y, rgb);
}

void ScreenBuffer::drawLine(int x0, int y0, int x1, int y1, int thickness, uint32_t rgb) {
  // Bresenham's line with a square brush of side 2r + 1 stamped at each step: thickness 1 gives a
  // single pixel, and thickness 4 gives r = 2 and a 5-by-5 square.
  const int r = std::max(thickness, 1) / 2;
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    fillRect(x0 - r, y0 - r, x0 + r, y0 + r, rgb);
    if (x0 == x1 && y0 == y1)
      break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

size_t ScreenBuffer::rawImageSize(uint8_t encoding, uint16_t w, uint16_t h) {
  // The bulk flag is masked off so bulk variants size like their plain forms; 1-bit rows round up
  // to whole bytes, so 10 by 3 pixels take 2 * 3 = 6 bytes.
  switch (encoding & ~P::EncodingMode_Bulk) {
  case P::EncodingMode_1bit:
  case P::EncodingMode_1bit_Zlib:
    return static_cast<size_t>((w + 7) / 8) * h;
  case P::EncodingMode_16bit:
    return static_cast<size_t>(w) * h * 2;
  case P::EncodingMode_24bit:
    return static_cast<size_t>(w) * h * 3;
  default:
    return 0;
  }
}

uint8_t ScreenBuffer::drawImage(uint8_t encoding, int x, int y, uint16_t w, uint16_t h,
                                const std::vector<uint8_t>& data) {
  const size_t expected = rawImageSize(encoding, w, h);
  // Zero width or height passes with nothing to draw; otherwise an unknown encoding fails here.
  if (expected == 0 && !(w == 0 || h == 0))
    return P::ErrorCode_GraphicsWrongEncodingType;
  const std::vector<uint8_t>* pixels = &data;
  std::vector<uint8_t> inflated;
  if (encoding == P::EncodingMode_1bit_Zlib) {
    inflated.resize(expected);
    uLongf size = static_cast<uLongf>(expected);
    // The data must inflate to exactly the raw size; any other length counts as a zlib error.
    if (uncompress(inflated.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK || size != expected)
      return P::ErrorCode_GraphicsZlibError;
    pixels = &inflated;
  }
  if (pixels->size() != expected)
    return P::ErrorCode_GraphicsWrongParameters;

  const uint8_t* d = pixels->data();
  const size_t rowBytes = static_cast<size_t>((w + 7) / 8);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      uint32_t rgb;
      switch (encoding & ~P::EncodingMode_Bulk) {
      case P::EncodingMode_16bit: {
        // Big-endian RGB565; each field is widened by repeating its top bits, so 0x1F becomes 0xFF
        // and 0 stays 0.
        const uint16_t v = static_cast<uint16_t>((d[(row * w + col) * 2] << 8) | d[(row * w + col) * 2 + 1]);
        const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
        rgb = (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
        break;
      }
      case P::EncodingMode_24bit: {
        const uint8_t* p = d + (static_cast<size_t>(row) * w + static_cast<size_t>(col)) * 3;
        rgb = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
        break;
      }
      default: {
        const uint8_t byte = d[static_cast<size_t>(row) * rowBytes + static_cast<size_t>(col / 8)];
        rgb = (byte & (0x80 >> (col % 8))) ? 0xFFFFFF : 0x000000; // a cleared bit is ink
        break;
      }
      }
      put(x + col, y + row, rgb);
    }
  }
  return P::ErrorCode_None;
}

bool ScreenBuffer::savePng(const std::string& path) const {
  // The QImage wraps the buffer without copying, with a line length of three bytes per pixel.
  QImage image(m_rgb.data(), m_width, m_height, m_width * 3, QImage::Format_RGB888);
  return image.save(QString::fromStdString(path), "PNG");
}

} // namespace Inkora::Skrib::Virtual
