#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace Inkora::skrib_capturo::server {

/// Pictures a page sends for the tablet's screen.
struct Picture {
  /// Largest picture accepted, in pixels, as its file header declares it
  /// (and the largest screen image produced from one).
  static constexpr int64_t MaxPixels = 16 * 1024 * 1024;

  /// Decodes a PNG, JPEG or BMP file. Other formats, undecodable data and
  /// pictures above MaxPixels fail with std::invalid_argument; the size is
  /// checked from the header before any pixel is decoded.
  static QImage decode(const std::vector<uint8_t>& file);

  /// Throws std::invalid_argument unless width x height is a screen image
  /// of 1 to MaxPixels pixels.
  static void checkTargetSize(uint32_t width, uint32_t height);
};

} // namespace Inkora::skrib_capturo::server
