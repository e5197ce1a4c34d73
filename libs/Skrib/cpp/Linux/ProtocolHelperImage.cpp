/*
 * Turns a picture into the raw pixel bytes of a tablet screen of a given size. flatten chooses a
 * 1-bit, 16-bit or 24-bit packer by encoding mode, and each packer walks the target rows, taking
 * white wherever the picture is smaller. resizeAndFlatten first fits the picture to the target
 * size by stretching, by cropping and padding, or by scaling with the aspect ratio kept and then
 * padding. Failures surface as the FlattenError string, and the QPixmap overloads convert to
 * QImage and forward.
 */
#include <Inkora/Skrib/ProtocolHelperImage.hpp>

#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Inkora::Skrib::ProtocolHelper {

namespace {

const char* const FlattenError = "Error flattening image";

// A null or empty picture (one that failed to load) is refused, not
// flattened into a blank screen.
QImage converted(const QImage& image, QImage::Format format) {
  // converted throws a plain string, not a std::exception, so it passes through the packers' catch
  // clauses unchanged.
  if (image.isNull())
    throw FlattenError;
  QImage result = image.convertToFormat(format);
  if (result.isNull())
    throw FlattenError;
  return result;
}

// Calls `pixel(x, y, rgb)` for every target pixel, with white outside the
// picture.
template <class Pixel>
void forEachPixel(const QImage& argb, uint16_t width, uint16_t height, Pixel pixel) {
  for (int y = 0; y < height; ++y) {
    // Rows below the picture have no scan line, and x beyond the picture also falls back to white.
    const QRgb* line = y < argb.height() ? reinterpret_cast<const QRgb*>(argb.constScanLine(y)) : nullptr;
    for (int x = 0; x < width; ++x)
      pixel(x, y, line && x < argb.width() ? line[x] : qRgb(255, 255, 255));
  }
}

} // namespace

std::vector<uint8_t> flattenMonochrome(const QImage& image, uint16_t width, uint16_t height) {
  try {
    const QImage argb = converted(image, QImage::Format_ARGB32);
    // Eight pixels fit per byte and rows are rounded up, so width 10 gives 2 bytes per row.
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    // Starting with every bit at 1 makes white the default, so only dark pixels clear bits.
    std::vector<uint8_t> out(rowBytes * height, 0xFF);
    forEachPixel(argb, width, height, [&](int x, int y, QRgb rgb) {
      // A pixel is dark when the OR of its channels is at most 128: (100, 100, 100) gives 100 and
      // is dark, while (128, 64, 0) gives 192 and stays white. Bits go most significant first, so
      // x = 9 clears 0x40 of byte 1.
      if ((qRed(rgb) | qGreen(rgb) | qBlue(rgb)) <= 128)
        out[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    });
    return out;
  } catch (const std::exception&) {
    throw FlattenError;
  }
}

std::vector<uint8_t> flattenColor16(const QImage& image, uint16_t width, uint16_t height) {
  try {
    const QImage rgb16 = converted(image, QImage::Format_RGB16);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y) {
      const auto* line = y < rgb16.height() ? reinterpret_cast<const uint16_t*>(rgb16.constScanLine(y)) : nullptr;
      for (int x = 0; x < width; ++x) {
        // 0xFFFF is white in 16-bit pixels, and each pixel is stored high byte first.
        const uint16_t v = line && x < rgb16.width() ? line[x] : 0xFFFF;
        const size_t i = (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 2;
        out[i] = static_cast<uint8_t>(v >> 8);
        out[i + 1] = static_cast<uint8_t>(v);
      }
    }
    return out;
  } catch (const std::exception&) {
    throw FlattenError;
  }
}

std::vector<uint8_t> flattenColor24(const QImage& image, uint16_t width, uint16_t height) {
  try {
    const QImage rgb32 = converted(image, QImage::Format_RGB32);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
    forEachPixel(rgb32, width, height, [&](int x, int y, QRgb rgb) {
      const size_t i = (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 3;
      // Pixels are stored as three bytes in red, green, blue order, and alpha is not stored.
      out[i] = static_cast<uint8_t>(qRed(rgb));
      out[i + 1] = static_cast<uint8_t>(qGreen(rgb));
      out[i + 2] = static_cast<uint8_t>(qBlue(rgb));
    });
    return out;
  } catch (const std::exception&) {
    throw FlattenError;
  }
}

std::vector<uint8_t> flatten(const QImage& image, uint16_t width, uint16_t height,
                             Protocol::EncodingMode encodingMode) {
  switch (encodingMode) {
  case Protocol::EncodingMode_1bit:
  case Protocol::EncodingMode_1bit_Zlib:
  case Protocol::EncodingMode_1bit_Bulk:
    return flattenMonochrome(image, width, height);
  case Protocol::EncodingMode_16bit:
  case Protocol::EncodingMode_16bit_Bulk:
    return flattenColor16(image, width, height);
  case Protocol::EncodingMode_24bit:
  case Protocol::EncodingMode_24bit_Bulk:
    return flattenColor24(image, width, height);
  default:
    throw std::out_of_range("invalid value for EncodingMode");
  }
}

namespace {

// A canvas of the target size in the picture's format, filled with 0xFF or
// 0x00 bytes, with the picture copied in at the alignment's position.
QImage pad(const QImage& picture, uint16_t width, uint16_t height, int backgroundColor, uint8_t alignment) {
  // Pictures of less than a byte per pixel are widened first, so that rows
  // can be copied byte by byte.
  const QImage source = picture.depth() < 8 ? converted(picture, QImage::Format_ARGB32) : picture;
  // The canvas uses the source's format so that rows can be copied with memcpy.
  QImage canvas(width, height, source.format());
  if (canvas.isNull())
    throw FlattenError;
  // Index bytes mean nothing without the source's palette.
  if (source.format() == QImage::Format_Indexed8)
    canvas.setColorTable(source.colorTable());
  // backgroundColor 1 fills with 0xFF bytes and any other value with zeros. In ARGB32 that is
  // opaque white or transparent black.
  std::memset(canvas.bits(), backgroundColor == 1 ? 0xFF : 0x00, static_cast<size_t>(canvas.sizeInBytes()));
  // The centre bit centres, the far bit aligns to the far edge, and neither aligns to 0. A
  // 600-wide picture centred on 640 starts at x 20, and a picture larger than the target gets a
  // negative offset.
  auto offset = [](int target, int size, uint8_t centre, uint8_t far, uint8_t bits) {
    if (bits & centre)
      return (target - size) / 2;
    if (bits & far)
      return target - size;
    return 0;
  };
  const int x0 = offset(width, source.width(), 0x01, 0x02, alignment);
  const int y0 = offset(height, source.height(), 0x10, 0x20, alignment);
  const int bytesPerPixel = source.depth() / 8;
  for (int y = 0; y < source.height(); ++y) {
    const int ty = y0 + y;
    if (ty < 0 || ty >= height)
      continue;
    // Columns that would fall left of 0 or right of the canvas are clipped, so with x0 = -20
    // copying starts at source column 20.
    const int firstX = std::max(0, -x0);
    const int lastX = std::min(source.width(), width - x0);
    if (lastX <= firstX)
      continue;
    std::memcpy(canvas.scanLine(ty) + (x0 + firstX) * bytesPerPixel, source.constScanLine(y) + firstX * bytesPerPixel,
                static_cast<size_t>(lastX - firstX) * static_cast<size_t>(bytesPerPixel));
  }
  return canvas;
}

// Rounds a non-negative value half up: 2.5 gives (5 + 1) / 2 = 3, and 2.4 gives (4 + 1) / 2 = 2.
int roundHalfUp(float value) { return (static_cast<int>(2 * value) + 1) / 2; }

} // namespace

std::vector<uint8_t> resizeAndFlatten(const QImage& image, uint16_t width, uint16_t height,
                                      Protocol::EncodingMode encodingMode, int scale, int backgroundColor,
                                      uint8_t clip) {
  if (image.isNull())
    throw FlattenError; // nothing to scale (and no aspect ratio to fit)
  QImage picture = image;
  // Every scale mode uses a picture that is already the target size as it is.
  const bool targetSize = picture.width() == width && picture.height() == height;
  if (scale == 0) {
    if (!targetSize) // stretch, whatever the aspect ratio
      picture = picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  } else if (!targetSize && scale == 2) {
    // scale 2 crops without scaling. The low nibble of clip places the crop horizontally and the
    // high nibble vertically, where 1 centres and 2 takes the far side. A picture smaller than the
    // target is then padded using the same clip bits.
    const int w = picture.width() > width ? width : picture.width();
    const int h = picture.height() > height ? height : picture.height();
    auto start = [](int size, int target, uint8_t nibble) {
      if (size <= target)
        return 0;
      if (nibble == 1)
        return (size - target) / 2;
      if (nibble == 2)
        return size - target - 1;
      return 0;
    };
    picture = picture.copy(start(picture.width(), width, clip & 0x0F), start(picture.height(), height, clip >> 4), w, h);
    if (picture.width() < width || picture.height() < height)
      picture = pad(picture, width, height, backgroundColor, clip);
  } else if (!targetSize) {
    // Other scale values fit the whole picture. A 1000 by 500 picture into 640 by 480 has aspect 2
    // against 1.33, so it becomes 640 by 320 and is centred with 80 rows of background above and
    // below.
    const float pictureAspect = static_cast<float>(picture.width()) / static_cast<float>(picture.height());
    const float targetAspect = static_cast<float>(width) / static_cast<float>(height);
    if (pictureAspect == targetAspect) {
      picture = picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
      int w = width, h = height;
      if (pictureAspect > targetAspect)
        h = roundHalfUp(static_cast<float>(width) / pictureAspect);
      else
        w = roundHalfUp(static_cast<float>(height) * pictureAspect);
      // At least one pixel is kept each way, so a very thin picture never scales to an empty
      // image.
      picture = picture.scaled(std::max(w, 1), std::max(h, 1), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      picture = pad(picture, width, height, backgroundColor, 0x11);
    }
  }
  if (picture.isNull())
    throw FlattenError;
  return flatten(picture, width, height, encodingMode);
}

std::vector<uint8_t> flattenMonochrome(QPixmap& image, uint16_t width, uint16_t height) {
  return flattenMonochrome(image.toImage(), width, height);
}
std::vector<uint8_t> flattenColor16(QPixmap& image, uint16_t width, uint16_t height) {
  return flattenColor16(image.toImage(), width, height);
}
std::vector<uint8_t> flattenColor24(QPixmap& image, uint16_t width, uint16_t height) {
  return flattenColor24(image.toImage(), width, height);
}
std::vector<uint8_t> flatten(QPixmap& image, uint16_t width, uint16_t height, Protocol::EncodingMode encodingMode) {
  return flatten(image.toImage(), width, height, encodingMode);
}
std::vector<uint8_t> resizeAndFlatten(QPixmap& image, uint16_t width, uint16_t height,
                                      Protocol::EncodingMode encodingMode, int scale, int backgroundColor,
                                      uint8_t clip) {
  return resizeAndFlatten(image.toImage(), width, height, encodingMode, scale, backgroundColor, clip);
}

} // namespace Inkora::Skrib::ProtocolHelper
