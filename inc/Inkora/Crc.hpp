#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

namespace Inkora {

namespace crc_detail {

/// Tables for CRC-16/ARC (polynomial 0x8005 reflected as 0xA001, initial 0,
/// no final exclusive-or). Table 0 is the classic byte table; table k gives
/// the effect of a byte followed by k zero bytes, for slicing-by-8.
constexpr std::array<std::array<uint16_t, 256>, 8> makeCrc16ArcTables() {
  std::array<std::array<uint16_t, 256>, 8> tables{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    tables[0][i] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t prev = tables[k - 1][i];
      tables[k][i] = static_cast<uint16_t>((prev >> 8) ^ tables[0][prev & 0xFF]);
    }
  return tables;
}

inline constexpr auto crc16ArcTables = makeCrc16ArcTables();

/// Slicing-by-8 over contiguous memory; same result as the byte-wise table.
inline uint16_t crc16ArcBlock(uint16_t crc, const uint8_t* p, std::size_t n) noexcept {
  const auto& t = crc16ArcTables;
  while (n >= 8) {
    crc = static_cast<uint16_t>(t[7][(crc ^ p[0]) & 0xFF] ^ t[6][((crc >> 8) ^ p[1]) & 0xFF] ^
                                t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^
                                t[0][p[7]]);
    p += 8;
    n -= 8;
  }
  while (n--)
    crc = static_cast<uint16_t>(t[0][(*p++ ^ crc) & 0xFF] ^ (crc >> 8));
  return crc;
}

} // namespace crc_detail

/// Running CRC-16/ARC (also called CRC-16/ANSI); check value over "123456789"
/// is 0xBB3D.
class crc16_ansi_accumulator {
public:
  constexpr crc16_ansi_accumulator() noexcept = default;
  constexpr explicit crc16_ansi_accumulator(uint16_t start) noexcept : m_crc(start) {}

  constexpr void operator()(uint8_t byte) noexcept {
    m_crc = static_cast<uint16_t>(crc_detail::crc16ArcTables[0][(byte ^ m_crc) & 0xFF] ^ (m_crc >> 8));
  }

  constexpr operator uint16_t() const noexcept { return m_crc; }

private:
  uint16_t m_crc = 0;
};

/// CRC-16/ARC of the bytes in [begin, end).
template <class Iterator>
uint16_t crc16_ansi(Iterator begin, Iterator end) {
  using Category = typename std::iterator_traits<Iterator>::iterator_category;
  using Value = typename std::iterator_traits<Iterator>::value_type;
  if constexpr (std::is_pointer_v<Iterator> && sizeof(Value) == 1 &&
                std::is_base_of_v<std::random_access_iterator_tag, Category>) {
    return crc_detail::crc16ArcBlock(0, reinterpret_cast<const uint8_t*>(begin),
                                     static_cast<std::size_t>(end - begin));
  } else if constexpr (std::is_same_v<Iterator, std::vector<uint8_t>::iterator> ||
                       std::is_same_v<Iterator, std::vector<uint8_t>::const_iterator>) {
    const auto n = static_cast<std::size_t>(end - begin);
    return n == 0 ? uint16_t{0} : crc_detail::crc16ArcBlock(0, &*begin, n);
  } else {
    crc16_ansi_accumulator accumulator;
    for (; begin != end; ++begin)
      accumulator(static_cast<uint8_t>(*begin));
    return accumulator;
  }
}

} // namespace Inkora
