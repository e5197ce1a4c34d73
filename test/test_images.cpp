// Pictures to screen encodings: golden bytes, the threshold and bit order,
// and the stretch, clip and fit geometry.
#include <Inkora/Skrib/ProtocolHelperImage.hpp>

#include <QImage>

#include <gtest/gtest.h>

using Inkora::Skrib::Protocol;
namespace PH = Inkora::Skrib::ProtocolHelper;
using Bytes = std::vector<uint8_t>;

namespace {

QImage filled(int w, int h, QRgb colour) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// The colour of a pixel in 24-bit output.
uint32_t pixel24(const Bytes& out, int width, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return (uint32_t{out[i]} << 16) | (uint32_t{out[i + 1]} << 8) | out[i + 2];
}

} // namespace

TEST(Images, GoldenBytes) {
  EXPECT_EQ(PH::flattenMonochrome(filled(10, 1, qRgb(0, 0, 0)), 10, 1), (Bytes{0x00, 0x3F}));
  EXPECT_EQ(PH::flattenMonochrome(filled(10, 1, qRgb(255, 255, 255)), 10, 1), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(PH::flattenColor16(filled(1, 1, qRgb(255, 0, 0)), 1, 1), (Bytes{0xF8, 0x00}));
  EXPECT_EQ(PH::flattenColor24(filled(1, 1, qRgb(255, 0, 0)), 1, 1), (Bytes{0xFF, 0x00, 0x00}));
  EXPECT_EQ(PH::flattenColor16(filled(1, 1, qRgb(0, 0, 255)), 1, 1), (Bytes{0x00, 0x1F}));
}

TEST(Images, MonochromeThresholdAndBitOrder) {
  QImage image = filled(9, 2, qRgb(255, 255, 255));
  image.setPixel(0, 0, qRgb(0x80, 0, 0));    // ink: OR is 0x80
  image.setPixel(1, 0, qRgb(0x81, 0, 0));    // not ink
  image.setPixel(7, 0, qRgb(0x40, 0x40, 0)); // ink
  image.setPixel(8, 1, qRgb(0, 0, 0));       // first bit of the second byte
  EXPECT_EQ(PH::flattenMonochrome(image, 9, 2), (Bytes{0x7E, 0xFF, 0xFF, 0x7F}));
  // Only the top-left part is read; pixels beyond the picture are background.
  EXPECT_EQ(PH::flattenMonochrome(filled(2, 1, qRgb(0, 0, 0)), 4, 2), (Bytes{0x3F, 0xFF}));
}

TEST(Images, FlattenByEncoding) {
  const QImage red = filled(2, 2, qRgb(255, 0, 0));
  EXPECT_EQ(PH::flatten(red, 2, 2, Protocol::EncodingMode_1bit_Bulk).size(), 2u);
  EXPECT_EQ(PH::flatten(red, 2, 2, Protocol::EncodingMode_16bit).size(), 8u);
  EXPECT_EQ(PH::flatten(red, 2, 2, Protocol::EncodingMode_24bit_Bulk).size(), 12u);
  try {
    PH::flatten(red, 2, 2, static_cast<Protocol::EncodingMode>(3));
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid value for EncodingMode");
  }
}

TEST(Images, FitKeepsTheAspectRatioAndCentres) {
  const QImage picture = filled(200, 100, qRgb(255, 0, 0));
  const Bytes out = PH::resizeAndFlatten(picture, 320, 200, Protocol::EncodingMode_24bit, 1, 1, 0);
  ASSERT_EQ(out.size(), 320u * 200 * 3);
  EXPECT_EQ(pixel24(out, 320, 0, 19), 0xFFFFFFu); // background above
  EXPECT_EQ(pixel24(out, 320, 0, 20), 0xFF0000u); // the picture from y = 20
  EXPECT_EQ(pixel24(out, 320, 319, 179), 0xFF0000u);
  EXPECT_EQ(pixel24(out, 320, 0, 180), 0xFFFFFFu); // 160 rows high
  const Bytes dark = PH::resizeAndFlatten(picture, 320, 200, Protocol::EncodingMode_24bit, 1, 0, 0);
  EXPECT_EQ(pixel24(dark, 320, 0, 0), 0x000000u); // any other background selector: 0x00 bytes
}

TEST(Images, StretchAndEqualAspect) {
  QImage picture = filled(4, 2, qRgb(0, 0, 255));
  const Bytes stretched = PH::resizeAndFlatten(picture, 3, 3, Protocol::EncodingMode_24bit, 0, 1, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(pixel24(stretched, 3, x, y), 0x0000FFu);
  const Bytes sameAspect = PH::resizeAndFlatten(filled(8, 4, qRgb(0, 255, 0)), 4, 2, Protocol::EncodingMode_24bit, 1, 1, 0);
  EXPECT_EQ(pixel24(sameAspect, 4, 3, 1), 0x00FF00u);
}

TEST(Images, ClipAlignments) {
  // A picture 6 wide with a distinct colour per column, on a 4-wide target.
  QImage picture(6, 1, QImage::Format_ARGB32);
  for (int x = 0; x < 6; ++x)
    picture.setPixel(x, 0, qRgb(x * 10, 0, 0));
  struct Case {
    uint8_t clip;
    int firstColumn;
  };
  for (auto c : {Case{0x00, 0}, Case{0x01, 1}, Case{0x02, 1}}) {
    SCOPED_TRACE(int(c.clip));
    const Bytes out = PH::resizeAndFlatten(picture, 4, 1, Protocol::EncodingMode_24bit, 2, 1, c.clip);
    EXPECT_EQ(pixel24(out, 4, 0, 0), static_cast<uint32_t>(c.firstColumn * 10) << 16);
  }
  // A picture smaller than the target is padded by the alignment bits.
  const QImage small = filled(2, 2, qRgb(0, 0, 0));
  const Bytes right = PH::resizeAndFlatten(small, 4, 4, Protocol::EncodingMode_24bit, 2, 1, 0x22);
  EXPECT_EQ(pixel24(right, 4, 3, 3), 0x000000u);
  EXPECT_EQ(pixel24(right, 4, 0, 0), 0xFFFFFFu);
  const Bytes centred = PH::resizeAndFlatten(small, 4, 4, Protocol::EncodingMode_24bit, 2, 1, 0x11);
  EXPECT_EQ(pixel24(centred, 4, 1, 1), 0x000000u);
  EXPECT_EQ(pixel24(centred, 4, 3, 3), 0xFFFFFFu);
}

// A picture that failed to load (null, or empty) is refused like any other
// flattening failure, never uploaded as a blank screen.
TEST(Images, NullOrEmptyPicturesAreRefused) {
  auto refusal = [](auto&& convert) -> std::string {
    try {
      convert();
    } catch (const char* e) {
      return e;
    } catch (...) {
      return "another exception";
    }
    return "accepted";
  };
  for (const QImage& picture : {QImage(), QImage(0, 5, QImage::Format_ARGB32), QImage(QString("/nonexistent.png"))}) {
    for (auto mode : {Protocol::EncodingMode_1bit, Protocol::EncodingMode_16bit, Protocol::EncodingMode_24bit}) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", picture " << picture.width() << "x" << picture.height());
      EXPECT_EQ(refusal([&] { PH::flatten(picture, 8, 4, mode); }), "Error flattening image");
      for (int scale : {0, 1, 2})
        EXPECT_EQ(refusal([&] { PH::resizeAndFlatten(picture, 8, 4, mode, scale, 1, 0x11); }), "Error flattening image")
            << "scale " << scale;
    }
  }
}
