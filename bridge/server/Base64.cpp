/*
 * Standard base64 codec. Encode packs each three input bytes into a 24-bit value and writes four
 * alphabet characters, padding a short tail with '='. Decode pushes characters through a lookup
 * table into a bit accumulator, emits a byte whenever eight bits are collected, and then checks
 * the padding and the symbol count.
 */
#include "Base64.hpp"

#include <array>
#include <stdexcept>

namespace Inkora::skrib_capturo::server {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, '=' included, maps to -1, so a foreign byte is caught with one
// lookup; decode deals with '=' before it looks a character up.
constexpr std::array<int8_t, 256> decodingTable() {
  std::array<int8_t, 256> table{};
  for (auto& entry : table)
    entry = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<uint8_t>(Alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr auto Decoding = decodingTable();

[[noreturn]] void invalid() { throw std::invalid_argument("invalid base64 data"); }

} // namespace

std::string Base64::encode(const uint8_t* data, size_t size, size_t lineLength) {
  std::string out;
  const size_t characters = (size + 2) / 3 * 4;
  out.reserve(characters + (lineLength ? characters / lineLength * 2 : 0));
  size_t column = 0;
  auto put = [&](char c) {
    // The break is written only before a further character, so the output never ends with CR LF.
    if (lineLength && column == lineLength) {
      out += "\r\n";
      column = 0;
    }
    out += c;
    ++column;
  };
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    put(Alphabet[v >> 18]);
    put(Alphabet[(v >> 12) & 63]);
    put(Alphabet[(v >> 6) & 63]);
    put(Alphabet[v & 63]);
  }
  if (size - i == 1) {
    const uint32_t v = uint32_t(data[i]) << 16;
    put(Alphabet[v >> 18]);
    put(Alphabet[(v >> 12) & 63]);
    put('=');
    put('=');
  } else if (size - i == 2) {
    // Two-byte tail, e.g. "Ma" (0x4D 0x61): v = 0x4D6100 gives 19, 22 and 4, so the output is
    // "TWE=".
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    put(Alphabet[v >> 18]);
    put(Alphabet[(v >> 12) & 63]);
    put(Alphabet[(v >> 6) & 63]);
    put('=');
  }
  return out;
}

std::vector<uint8_t> Base64::decode(const std::string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t accumulator = 0;
  int bits = 0;
  size_t symbols = 0;
  size_t padding = 0;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
      continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    const int8_t value = Decoding[static_cast<uint8_t>(c)];
    if (value < 0 || padding)
      invalid(); // a foreign character, or data after the padding
    ++symbols;
    accumulator = accumulator << 6 | uint32_t(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(accumulator >> bits));
      // Only the leftover bits below eight are kept, so the accumulator stays under 14 bits.
      accumulator &= (1u << bits) - 1;
    }
  }
  // Padding counts as symbols, so "TWE=" has 4 and passes. A count of 1 mod 4 leaves a character
  // that cannot finish a byte, so it throws; unpadded final groups of 2 or 3 symbols are accepted.
  if (padding > 2 || (padding && symbols % 4) || symbols % 4 == 1)
    invalid();
  return out;
}

} // namespace Inkora::skrib_capturo::server
