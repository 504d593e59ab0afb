/*
 * Keeps free-group words as freely reduced letter vectors and validates the generator names of
 * free groups. Construction, products and powers feed letters one at a time into
 * word_push_reduced, whose output vector serves as the cancellation stack. On the name side, text
 * is decoded by code point, names that would clash with the word syntax are refused, and the
 * offending text is quoted with escapes for the error message. Bad input comes back as an
 * FpGroupError, while numbered asserts its bound. The text form of a word is left to
 * monomial_display.
 */
#include "group/word.hpp"

#include <fmt/format.h>

#include "group/word_display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/siphash.hpp"

namespace talvoro {

namespace {

// If out holds no letter next to its negation before the call, the same is true after it.
// Cancelling exposes the letter below to the next x, so 1, 2, -2, -1, 3 ends as just 3. The
// negation is taken in 64 bits because INT32_MIN has no 32-bit opposite.
void word_push_reduced(std::vector<std::int32_t>& out, std::int32_t x) {
  if (!out.empty() && static_cast<std::int64_t>(out.back()) == -static_cast<std::int64_t>(x))
    out.pop_back();
  else
    out.push_back(x);
}

// Decodes one UTF-8 sequence at `i` (the text is valid UTF-8) and advances `i`.
char32_t word_decode_utf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = 1;
  char32_t c = b0;
  if (b0 >= 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  }
  // Each continuation byte adds its low six bits, and the bound on i + k stops a sequence at the
  // end of s from reading past it. For the bytes C3 A9 the result is 3 << 6 | 0x29 = 0xE9.
  for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// The Unicode White_Space property.
bool word_is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Characters written as \u{…}: controls, white space other than the blank, format characters
// and unassigned surrogates and noncharacters.
bool word_needs_hex_escape(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
  if (c != 0x20 && word_is_unicode_space(c)) return true;
  if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
      c == 0xFEFF)
    return true;
  if (c >= 0xD800 && c <= 0xDFFF) return true;
  // The mask ignores the plane and the lowest bit, so the last two code points of every plane
  // match, such as U+FFFE and U+1FFFF.
  if ((c & 0xFFFE) == 0xFFFE) return true;
  return false;
}

void word_append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void word_append_escaped(std::string& out, char32_t c, char32_t quote) {
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\0': out += "\\0"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  // Just the enclosing quote is escaped: a double quote inside quote_char's single quotes stays
  // bare. The named escapes come first, since a tab or NUL would otherwise get the hex form.
  if (c == quote) {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (word_needs_hex_escape(c)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return;
  }
  word_append_utf8(out, c);
}

FpGroupError word_malformed(std::string text) { return FpGroupError::MalformedPresentation{std::move(text)}; }

}  // namespace

std::string quote_name(std::string_view name) {
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size();) word_append_escaped(out, word_decode_utf8(name, i), U'"');
  return out + "\"";
}

std::string quote_char(char32_t c) {
  std::string out = "'";
  word_append_escaped(out, c, U'\'');
  return out + "'";
}

std::vector<std::int32_t> Word::freely_reduce(std::span<const std::int32_t> letters) {
  std::vector<std::int32_t> out;
  out.reserve(letters.size());
  for (std::int32_t x : letters) word_push_reduced(out, x);
  return out;
}

std::expected<Word, FpGroupError> Word::create(std::span<const std::int32_t> letters) {
  // Zero has no sign to tell a generator from its inverse, and INT32_MIN cannot be negated in 32
  // bits, which inverse relies on. No rank is known here, hence the 0 in the error.
  for (std::int32_t x : letters)
    if (x == 0 || x == INT32_MIN) return std::unexpected(FpGroupError::InvalidLetter{x, 0});
  return Word(freely_reduce(letters));
}

Word Word::from_letters(std::span<const std::int32_t> letters) { return Word(freely_reduce(letters)); }

// Appends to a copy, so w.mul(w) reads an unchanged b.
Word Word::mul(const Word& b) const {
  Word out = *this;
  out.append(b);
  return out;
}

void Word::append(const Word& b) {
  for (std::int32_t x : b.letters_) word_push_reduced(letters_, x);
}

// Reversing and negating a reduced word leaves it reduced, because neighbours cancel in the result
// exactly when they did before, so no further pass is made.
Word Word::inverse() const {
  std::vector<std::int32_t> out(letters_.rbegin(), letters_.rend());
  for (std::int32_t& x : out) x = -x;
  return Word(std::move(out));
}

std::expected<Word, FpGroupError> Word::pow(std::int32_t n) const {
  if (n == 0 || letters_.empty()) return Word();
  const Word base = n < 0 ? inverse() : *this;
  // Forming the magnitude in 64 bits makes n = INT32_MIN give 2147483648 instead of overflowing.
  const std::uint64_t count = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(n))
                                    : static_cast<std::uint64_t>(n);
  // The limit applies to the unreduced length and is tested before the reserve. The result can be
  // shorter: 1, 2, -1 cubed counts as 9 letters and reduces to 1, 2, 2, 2, -1.
  const unsigned __int128 length = static_cast<unsigned __int128>(count) * letters_.size();
  if (length > kMaxWordLength) return std::unexpected(FpGroupError::WordTooLong{length, kMaxWordLength});
  std::vector<std::int32_t> out;
  out.reserve(static_cast<std::size_t>(length));
  for (std::uint64_t c = 0; c < count; ++c)
    for (std::int32_t x : base.letters_) word_push_reduced(out, x);
  return Word(std::move(out));
}

std::expected<std::vector<std::int64_t>, FpGroupError> Word::exponent_sums(std::uint64_t rank) const {
  // The letters are all checked before any of them indexes sums. The letters 1, 1, 2, -1 at rank 2
  // give [1, 1].
  for (std::int32_t x : letters_)
    if (letter_magnitude(x) > rank) return std::unexpected(FpGroupError::InvalidLetter{x, rank});
  std::vector<std::int64_t> sums(rank, 0);
  for (std::int32_t x : letters_) sums[letter_magnitude(x) - 1] += x > 0 ? 1 : -1;
  return sums;
}

std::uint64_t Word::max_abs_letter() const noexcept {
  std::uint64_t m = 0;
  for (std::int32_t x : letters_) m = std::max<std::uint64_t>(m, letter_magnitude(x));
  return m;
}

std::string Word::display() const { return monomial_display(letters_, {}); }

std::string word_text(const Word& w, std::span<const std::string> names) { return monomial_display(w.letters(), names); }

std::uint64_t Word::stable_hash() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(8 + 4 * letters_.size());
  const std::uint64_t n = letters_.size();
  // Splitting the values by shifts makes the hashed bytes independent of the host's byte order.
  for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
  for (std::int32_t x : letters_) {
    const auto u = static_cast<std::uint32_t>(x);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
  }
  return siphash13(0, 0, bytes);
}

std::expected<FreeGroup, FpGroupError> FreeGroup::create(std::vector<std::string> names) {
  if (names.size() > kMaxFreeRank)
    return std::unexpected(word_malformed(fmt::format("rank {} exceeds MAX_FREE_RANK ({})", names.size(), kMaxFreeRank)));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty()) return std::unexpected(word_malformed(fmt::format("generator {} has an empty name", i)));
    // Scanning by code point rather than by byte lets Unicode white space be recognised and the
    // whole character be quoted in the message.
    for (std::size_t at = 0; at < name.size();) {
      const char32_t c = word_decode_utf8(name, at);
      const bool reserved = c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == '-' || c == '.' || c == '^';
      if (reserved || word_is_unicode_space(c))
        return std::unexpected(word_malformed(
            fmt::format("generator name {} contains the reserved character {}", quote_name(name), quote_char(c))));
    }
    // The parser takes a "1" at the start of a factor as the identity before it looks at names, so
    // a name such as "1a" could not be read.
    if (name[0] >= '0' && name[0] <= '9')
      return std::unexpected(word_malformed(fmt::format("generator name {} starts with a digit", quote_name(name))));
    for (std::size_t j = 0; j < i; ++j)
      if (names[j] == name)
        return std::unexpected(word_malformed(fmt::format("generator name {} is used twice", quote_name(name))));
  }
  return FreeGroup(std::move(names));
}

// The names skip create's checks, so the prefix has to be one that create would accept if the
// names are to be parsed later.
FreeGroup FreeGroup::numbered(std::string_view prefix, std::uint64_t n) {
  TALVORO_ASSERT(n <= kMaxFreeRank, "a numbered free group has at most MAX_FREE_RANK generators");
  std::vector<std::string> names;
  names.reserve(n);
  for (std::uint64_t i = 1; i <= n; ++i) names.push_back(fmt::format("{}{}", prefix, i));
  return FreeGroup(std::move(names));
}

std::expected<Word, FpGroupError> FreeGroup::generator_word(std::uint64_t index) const {
  if (index >= rank()) {
    // The clamp keeps index + 1 within int64 even for the largest index.
    const auto letter = static_cast<std::int64_t>(std::min<std::uint64_t>(index, INT64_MAX - 1) + 1);
    return std::unexpected(FpGroupError::InvalidLetter{letter, rank()});
  }
  const std::int32_t letter = static_cast<std::int32_t>(index + 1);
  return Word::from_letters(std::span(&letter, 1));
}

}  // namespace talvoro
