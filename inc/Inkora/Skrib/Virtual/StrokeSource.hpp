#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Inkora::Skrib::Virtual {

/// One pen sample in normalised tablet coordinates: x and y from 0 to 1,
/// pressure from 0 (hovering) to 1.
struct PenPoint {
  float x = 0;
  float y = 0;
  float pressure = 0;
};

/// A sequence of strokes to write on the tablet, one sample per report.
struct StrokeSource {
  std::vector<std::vector<PenPoint>> strokes;

  /// A built-in handwritten-looking signature of a few strokes.
  static StrokeSource builtinSignature();

  /// Reads a text file of points: one "x y pressure" line per sample, x and
  /// y from 0 to 1, pressure from 0 to 1; a blank line lifts the pen and
  /// starts a new stroke; lines starting with '#' are comments. Throws
  /// std::runtime_error naming the line on malformed input.
  static StrokeSource fromStream(std::istream& in);
  static StrokeSource fromFile(const std::string& path);

  size_t pointCount() const;
};

} // namespace Inkora::Skrib::Virtual
