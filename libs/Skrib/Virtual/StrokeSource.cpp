/*
 * Provides pen strokes as lists of points whose x, y and pressure lie between 0 and 1. They come
 * either from a built-in synthetic signature or from text with one point per line, blank lines
 * between strokes and # comments.
 */
#include <Inkora/Skrib/Virtual/StrokeSource.hpp>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Inkora::Skrib::Virtual {

StrokeSource StrokeSource::builtinSignature() {
  // A looping first name, a crossing stroke and an underline, sampled densely
  // enough to look like 200 reports a second of real writing.
  StrokeSource source;
  constexpr float pi = 3.14159265f;
  std::vector<PenPoint> name;
  // 241, 41 and 81 points make 363 in all; pressure rises over the first eighth of the name, from
  // 0.35 to about 0.78, then fades to about 0.67.
  for (int i = 0; i <= 240; ++i) {
    const float t = static_cast<float>(i) / 240.0f;
    const float x = 0.12f + 0.62f * t + 0.035f * std::sin(t * 14 * pi);
    const float y = 0.45f - 0.16f * std::sin(t * 7 * pi) * (0.6f + 0.4f * std::cos(t * 3 * pi));
    const float pressure = 0.35f + 0.45f * std::sin(std::min(t * 8, 1.0f) * pi / 2) * (1.0f - 0.3f * t);
    name.push_back({x, y, pressure});
  }
  source.strokes.push_back(std::move(name));

  std::vector<PenPoint> cross;
  for (int i = 0; i <= 40; ++i) {
    const float t = static_cast<float>(i) / 40.0f;
    cross.push_back({0.30f + 0.25f * t, 0.30f + 0.05f * t * t, 0.5f + 0.2f * std::sin(t * pi)});
  }
  source.strokes.push_back(std::move(cross));

  std::vector<PenPoint> underline;
  for (int i = 0; i <= 80; ++i) {
    const float t = static_cast<float>(i) / 80.0f;
    underline.push_back({0.10f + 0.72f * t, 0.70f + 0.03f * std::sin(t * 2 * pi), 0.6f * (1.0f - t) + 0.15f});
  }
  source.strokes.push_back(std::move(underline));
  return source;
}

StrokeSource StrokeSource::fromStream(std::istream& in) {
  StrokeSource source;
  std::vector<PenPoint> stroke;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts every line, blank and comment lines too, so error messages give the file's own line
    // number.
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) {
      // Several blank lines in a row add no empty stroke.
      if (!stroke.empty())
        source.strokes.push_back(std::move(stroke));
      stroke.clear();
      continue;
    }
    if (line[line.find_first_not_of(" \t")] == '#')
      continue;
    std::istringstream fields(line);
    PenPoint p;
    std::string rest;
    // A fourth field is an error, and the negated range tests also reject NaN; the first bad line
    // throws and nothing is returned.
    if (!(fields >> p.x >> p.y >> p.pressure) || (fields >> rest) || !(p.x >= 0 && p.x <= 1) ||
        !(p.y >= 0 && p.y <= 1) || !(p.pressure >= 0 && p.pressure <= 1))
      throw std::runtime_error("stroke file line " + std::to_string(number) +
                               ": expected \"x y pressure\" with values from 0 to 1");
    stroke.push_back(p);
  }
  // A last stroke needs no blank line after it.
  if (!stroke.empty())
    source.strokes.push_back(std::move(stroke));
  return source;
}

StrokeSource StrokeSource::fromFile(const std::string& path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("cannot open stroke file " + path);
  return fromStream(in);
}

size_t StrokeSource::pointCount() const {
  size_t n = 0;
  for (const auto& s : strokes)
    n += s.size();
  return n;
}

} // namespace Inkora::Skrib::Virtual
