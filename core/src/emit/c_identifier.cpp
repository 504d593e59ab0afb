/*
 * Decides whether a name can be written as an identifier in C source. is_c_identifier walks the
 * bytes from the front; next_code_point decodes one code point per call and moves the index past
 * it, leaving the index alone when it fails.
 */
#include "emit/c_identifier.hpp"

#include <cstdint>

namespace talvoro {

namespace {

// The next code point of well-formed UTF-8 (shortest form, no surrogates, at most U+10FFFF);
// false on anything else.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len;
  char32_t c;
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  if ((b0 & 0xE0) == 0xC0) { len = 2; c = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; c = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; c = b0 & 0x07; }
  else return false;
  if (i + static_cast<std::size_t>(len) > s.size()) return false;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  // Indexed by len, the smallest value that needs that many bytes, which rejects overlong forms:
  // C0 80 decodes to 0, below 0x80, while C3 A9 gives 0xE9 and passes.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  out = c;
  i += static_cast<std::size_t>(len);
  return true;
}

}  // namespace

bool is_c_identifier(std::string_view name) noexcept {
  if (name.empty()) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    char32_t c;
    if (!next_code_point(name, i, c)) return false;
    const bool ok = c == '_' || is_letter_code_point(c) || (!first && c >= '0' && c <= '9');
    if (!ok) return false;
    first = false;
  }
  return true;
}

}  // namespace talvoro
