// Small UTF-8 helpers of the reader and the span texts. Program text is UTF-8; a byte that does
// not start a valid sequence counts as one character of its own, so nothing here can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvoro::egraph {

// Length in bytes of the character starting at i (1 for an invalid or truncated sequence).
inline std::size_t utf8_char_length(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n == 1 || i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// The code point of the character at i (the byte itself when the sequence is invalid).
inline uint32_t utf8_decode(std::string_view s, std::size_t i, std::size_t len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (len == 1) return c;
  uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Start of the character that ends at `end` (end > 0).
inline std::size_t utf8_char_start_before(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  std::size_t steps = 0;
  while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  if (utf8_char_length(s, i) == end - i) return i;
  return end - 1;
}

// Number of characters in s.
inline std::size_t utf8_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8_char_length(s, i)) ++n;
  return n;
}

// The Unicode White_Space property.
inline bool is_unicode_whitespace(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace talvoro::egraph
