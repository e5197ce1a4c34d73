#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/Protocol.hpp>

#include <cstdint>
#include <vector>

class QImage;
class QPixmap;

/// Pictures to the tablet's screen encodings. The result is the byte stream
/// for the tablet: rows from the top, each row from the left. The QImage
/// forms need no application object; the QPixmap forms need whatever Qt
/// needs for pixmaps (a GUI application) and convert to QImage first.
///
/// A picture that cannot be converted (null, empty, or failing Qt's format
/// conversion) is refused by throwing the text "Error flattening image" as a
/// `const char*`, not a std::exception: callers catch it with
/// `catch (const char*)` (the C interface maps it to its own result code).
namespace Inkora::Skrib::ProtocolHelper {

/// One bit per pixel, rows padded to whole bytes, leftmost pixel in bit 7;
/// a pixel whose red, green and blue OR-ed together are at most 128 is ink
/// (a cleared bit). Pixels outside the picture count as background.
INKORA_API std::vector<uint8_t> flattenMonochrome(const QImage& image, uint16_t width, uint16_t height);
/// 16-bit 5-6-5, high byte first.
INKORA_API std::vector<uint8_t> flattenColor16(const QImage& image, uint16_t width, uint16_t height);
/// Red, green, blue.
INKORA_API std::vector<uint8_t> flattenColor24(const QImage& image, uint16_t width, uint16_t height);
/// One of the three by encoding; std::out_of_range "invalid value for
/// EncodingMode" for others.
INKORA_API std::vector<uint8_t> flatten(const QImage& image, uint16_t width, uint16_t height,
                                        Protocol::EncodingMode encodingMode);

/// Brings any picture to exactly width x height and flattens it. `scale`:
/// 0 stretch, 2 clip (crop by the alignment in `clip`), anything else fit
/// (keep the aspect ratio, centre). `backgroundColor` 1 pads with 0xFF
/// bytes, anything else with 0x00. `clip`: horizontal alignment in the low
/// nibble, vertical in the high nibble (1 centre, 2 right or bottom).
INKORA_API std::vector<uint8_t> resizeAndFlatten(const QImage& image, uint16_t width, uint16_t height,
                                                 Protocol::EncodingMode encodingMode, int scale, int backgroundColor,
                                                 uint8_t clip);

INKORA_API std::vector<uint8_t> flattenMonochrome(QPixmap& image, uint16_t width, uint16_t height);
INKORA_API std::vector<uint8_t> flattenColor16(QPixmap& image, uint16_t width, uint16_t height);
INKORA_API std::vector<uint8_t> flattenColor24(QPixmap& image, uint16_t width, uint16_t height);
INKORA_API std::vector<uint8_t> flatten(QPixmap& image, uint16_t width, uint16_t height,
                                        Protocol::EncodingMode encodingMode);
INKORA_API std::vector<uint8_t> resizeAndFlatten(QPixmap& image, uint16_t width, uint16_t height,
                                                 Protocol::EncodingMode encodingMode, int scale, int backgroundColor,
                                                 uint8_t clip);

} // namespace Inkora::Skrib::ProtocolHelper
