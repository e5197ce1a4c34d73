#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Inkora::Skrib::Virtual {

/// The tablet's screen: 24-bit RGB pixels, row after row from the top.
class ScreenBuffer {
public:
  ScreenBuffer(uint16_t width, uint16_t height);

  uint16_t width() const { return m_width; }
  uint16_t height() const { return m_height; }

  /// 0xRRGGBB of one pixel.
  uint32_t pixel(int x, int y) const;
  const std::vector<uint8_t>& rgb() const { return m_rgb; }

  void fill(uint32_t rgb);
  /// Fills [x0, x1] x [y0, y1], clipped to the screen.
  void fillRect(int x0, int y0, int x1, int y1, uint32_t rgb);
  /// A line of the given thickness, clipped to the screen.
  void drawLine(int x0, int y0, int x1, int y1, int thickness, uint32_t rgb);

  /// Number of bytes an image of w x h pixels takes in an encoding (1-bit
  /// rows padded to whole bytes, 16-bit 5-6-5, 24-bit RGB); compression is
  /// not counted.
  static size_t rawImageSize(uint8_t encoding, uint16_t w, uint16_t h);

  /// Draws an uploaded image into the rectangle at (x, y) of w x h pixels.
  /// Returns 0 or the tablet's error code (wrong encoding, bad zlib data,
  /// wrong size).
  uint8_t drawImage(uint8_t encoding, int x, int y, uint16_t w, uint16_t h, const std::vector<uint8_t>& data);

  /// Writes the screen as a PNG file; false when it cannot be written.
  bool savePng(const std::string& path) const;

private:
  void put(int x, int y, uint32_t rgb);

  uint16_t m_width;
  uint16_t m_height;
  std::vector<uint8_t> m_rgb;
};

} // namespace Inkora::Skrib::Virtual
