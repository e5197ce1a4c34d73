/*
 * Parses a settings file into a name-to-value map and answers typed lookups from that map.
 * loadFrom trims each line and skips blank lines, comment lines and lines without '='. It splits
 * at the first '=' and strips one pair of surrounding quotes from the value; a later line with the
 * same name overwrites an earlier one.
 */
#include "Settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace Inkora::capturo {

namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

} // namespace

std::string Settings::configurationPath() {
  const char* path = std::getenv("INKORA_CAPTURO_CONFIG");
  // An unset variable, or one set to the empty string, falls back to the default path.
  return path && *path ? path : "/etc/inkoraSkrib/capturo.conf";
}

Settings Settings::load() { return loadFrom(configurationPath()); }

Settings Settings::loadFrom(const std::string& path) {
  Settings settings;
  std::ifstream in(path);
  if (!in)
    return settings;
  settings.m_readable = true;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';')
      continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    std::string value = trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    settings.m_values[trim(line.substr(0, equals))] = value;
  }
  return settings;
}

std::optional<std::string> Settings::text(const std::string& name) const {
  const auto found = m_values.find(name);
  if (found == m_values.end())
    return std::nullopt;
  return found->second;
}

std::optional<uint32_t> Settings::number(const std::string& name) const {
  const auto value = text(name);
  // strtoull would accept a leading sign and wrap a negative value around, so a sign is refused
  // here and only unsigned text is parsed.
  if (!value || value->empty() || (*value)[0] == '-' || (*value)[0] == '+')
    return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Base 0 reads a 0x prefix as hex and a lone leading 0 as octal, so "0x1F" gives 31 and "010"
  // gives 8. Trailing text such as "12ms" leaves end on 'm', and the value reads as absent.
  const unsigned long long parsed = std::strtoull(value->c_str(), &end, 0);
  if (errno != 0 || !end || *end != '\0' || parsed > UINT32_MAX)
    return std::nullopt;
  return static_cast<uint32_t>(parsed);
}

} // namespace Inkora::capturo
