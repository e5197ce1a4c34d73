#include "IOMessageHeader.hpp"

#include "ChannelErrors.hpp"

namespace Inkora::capturo {

namespace {

// Reads the leading decimal digits of [begin, end) as std::stoull does in
// base 10 (later characters are ignored), but without the blanks and signs
// that stoull would also accept.
bool parseId(const std::string& text, size_t begin, size_t end, uint64_t& id) {
  uint64_t value = 0;
  size_t i = begin;
  for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10)
      return false; // out of range
    value = value * 10 + digit;
  }
  if (i == begin)
    return false; // no digits
  id = value;
  return true;
}

} // namespace

size_t IOMessageHeader::parse(const std::string& text) {
  id = 0;
  expired = false;
  const size_t semicolon = text.find(';');
  bool ok = semicolon != std::string::npos;
  if (ok && text.size() > 6 && text.compare(0, 7, "expired") == 0) {
    expired = true;
    ok = parseId(text, 7, semicolon, id);
    if (ok)
      return std::string::npos;
  } else if (ok) {
    ok = parseId(text, 0, semicolon, id);
    if (ok)
      return semicolon + 1;
  }
  throw IOMessageError("invalid message format", text, id);
}

} // namespace Inkora::capturo
