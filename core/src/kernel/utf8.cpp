/*
 * Decodes one code point: the lead byte sets the length and the smallest legal value, each
 * continuation byte adds six bits, and i moves only once every check has passed.
 */
#include "kernel/unicode_properties.hpp"

namespace talvoro {

std::optional<char32_t> utf8_next_code_point(std::string_view s, std::size_t& i) noexcept {
  if (i >= s.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t least = 0;  // the smallest value that needs this many bytes (shorter forms are overlong)
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // The subtraction cannot wrap, since i < s.size() here.
  if (s.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // For E2 82 AC, c goes 0x2, 0x82, 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  i += len;
  return c;
}

}  // namespace talvoro
