#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Inkora::capturo {

/// The bridge's settings: one machine-wide file of "Name=value" lines
/// (default /etc/inkoraSkrib/capturo.conf, or the path in
/// INKORA_CAPTURO_CONFIG). Blank lines and lines starting with '#' or ';'
/// are ignored; a value may be quoted. Missing or unreadable files read as
/// empty.
class Settings {
public:
  /// Reads the file in use now (`configurationPath()`).
  static Settings load();
  /// Reads `path`; `readable()` tells whether it could be opened.
  static Settings loadFrom(const std::string& path);

  static std::string configurationPath();

  bool readable() const { return m_readable; }

  std::optional<std::string> text(const std::string& name) const;

  /// A whole unsigned number (decimal, or hex with 0x) that fits 32 bits;
  /// anything else reads as absent.
  std::optional<uint32_t> number(const std::string& name) const;

private:
  std::map<std::string, std::string> m_values;
  bool m_readable = false;
};

} // namespace Inkora::capturo
