/*
 * Checks and decodes pictures sent by pages: decode detects the format and reads the declared size
 * from the file header, rejecting oversized pictures before any pixel is decoded, then checks the
 * decoded image again. checkTargetSize bounds the screen image a call asks for.
 */
#include "Picture.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <stdexcept>
#include <string>

namespace Inkora::skrib_capturo::server {

QImage Picture::decode(const std::vector<uint8_t>& file) {
  if (file.empty())
    throw std::invalid_argument("picture is empty");
  // The buffer reads the bytes in place; they outlive the reader.
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()),
                                                   static_cast<qsizetype>(file.size()));
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The format comes from the bytes themselves, since a buffer has no file name to go by.
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format().toLower();
  if (format != "png" && format != "jpeg" && format != "jpg" && format != "bmp")
    throw std::invalid_argument("picture is not a PNG, JPEG or BMP file");
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty())
    throw std::invalid_argument("picture has no valid size");
  // Multiplied in 64 bits so that large dimensions cannot overflow int: 4096x4096 is exactly
  // MaxPixels and passes, while 4097x4096 fails.
  if (int64_t(size.width()) * size.height() > MaxPixels)
    throw std::invalid_argument("picture is too large: " + std::to_string(size.width()) + "x" +
                                std::to_string(size.height()) + " pixels, at most " + std::to_string(MaxPixels) +
                                " allowed");
  QImage image;
  if (!reader.read(&image) || image.isNull())
    throw std::invalid_argument("picture could not be decoded: " + reader.errorString().toStdString());
  // The decoded image is checked too, in case it differs from the size the header declared.
  if (int64_t(image.width()) * image.height() > MaxPixels)
    throw std::invalid_argument("picture is too large");
  return image;
}

void Picture::checkTargetSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || int64_t(width) * height > MaxPixels)
    throw std::invalid_argument("screen size must be 1 to " + std::to_string(MaxPixels) + " pixels");
}

} // namespace Inkora::skrib_capturo::server
