// Unicode character properties and UTF-8 decoding for the tests on names: which symbol names
// begin with a lower-case letter (the pattern matcher's wildcards) and which names are
// identifiers of the proof export's target language.
//
// The property tables are generated (unicode_properties.cpp, scripts/gen_unicode_tables.py).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace talvoro {

// The derived property Lowercase (Ll and Other_Lowercase).
bool is_lowercase_code_point(char32_t c) noexcept;
// The derived property Alphabetic (letters, letter numbers and Other_Alphabetic).
bool is_alphabetic_code_point(char32_t c) noexcept;
// The general categories Nd, Nl and No.
bool is_numeric_code_point(char32_t c) noexcept;

// The code point that starts at byte `i` of `s`, advancing `i` past it; nothing (with `i`
// unchanged) at the end of the text or at malformed UTF-8: a bad lead or continuation byte, a
// text cut short, an overlong form, a surrogate or a value above U+10FFFF.
std::optional<char32_t> utf8_next_code_point(std::string_view s, std::size_t& i) noexcept;

}  // namespace talvoro
