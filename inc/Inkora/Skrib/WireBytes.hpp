/*
 * Reads and writes 16-, 24- and 32-bit unsigned integers one byte at a time, in the byte order
 * each name states, so results do not depend on the host's byte order or alignment. The readers
 * cast every byte through uint8_t before shifting, so a signed char source byte such as 0xFF adds
 * 255 rather than a sign-extended -1. The writers store the low eight bits of each shifted value.
 */
#pragma once

#include <cstdint>

/// Byte-by-byte packing of the tablet's mixed-endian fields. Works on any
/// iterator or pointer to bytes.
namespace Inkora::Skrib::WireBytes {

template <class It>
uint16_t getBE16(It p) {
  return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

template <class It>
uint16_t getLE16(It p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}

template <class It>
uint32_t getBE32(It p) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(p[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(p[3]));
}

// Three bytes, lowest first: bytes 01 02 03 give 0x030201, so the result never exceeds 0xFFFFFF.
template <class It>
uint32_t getLE24(It p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16);
}

inline void putBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline void putLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void putBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Only bits 0 to 23 of v are written; bits 24 to 31 are dropped and getLE24 cannot recover them.
inline void putLE24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

} // namespace Inkora::Skrib::WireBytes
