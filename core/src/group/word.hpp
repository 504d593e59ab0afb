// Free-group words, free groups with named generators and the text syntax of words.
//
// A Word is a freely reduced sequence of signed 32-bit letters: +k is the k-th generator
// (1-based), −k its inverse; 0 and −2147483648 are no letters. Every construction ends with the
// stack reduction (a letter next to its negation cancels, cascading), so equality of words is
// equality in the free group. A word knows no rank; letters are checked against a rank where a
// word meets a presentation.
//
// The text syntax (FreeGroup::parse): a product of factors written next to each other or
// separated by "*", blanks (space, tab, line feed, form feed, carriage return) between tokens; a
// factor is a generator name (the longest name that begins the rest of the text), "1" or a
// parenthesised product (at most 64 deep), optionally followed by "^" and an exponent (an
// optional sign glued to decimal digits, at most 100000). Positions in errors are byte offsets.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "group/fp_error.hpp"

namespace talvoro {

inline constexpr std::uint64_t kMaxFreeRank = 1024;
inline constexpr std::uint64_t kMaxWordLength = 10000000;
inline constexpr std::int64_t kMaxExponentLiteral = 100000;
inline constexpr std::uint64_t kMaxWordNesting = 64;

class Word {
 public:
  Word() = default;  // the identity

  // InvalidLetter {letter, rank 0} for the first letter 0 or −2147483648; else the reduction.
  static std::expected<Word, FpGroupError> create(std::span<const std::int32_t> letters);
  // Letters known to be valid (the reduction is applied).
  static Word from_letters(std::span<const std::int32_t> letters);
  // One left-to-right pass with a stack.
  static std::vector<std::int32_t> freely_reduce(std::span<const std::int32_t> letters);

  std::span<const std::int32_t> letters() const noexcept { return letters_; }
  std::size_t size() const noexcept { return letters_.size(); }
  bool is_identity() const noexcept { return letters_.empty(); }

  // a·b; cancellation only at the seam.
  Word mul(const Word& b) const;
  // *this = *this · b.
  void append(const Word& b);
  Word inverse() const;
  // WordTooLong when |n|·len exceeds kMaxWordLength (before any reduction).
  std::expected<Word, FpGroupError> pow(std::int32_t n) const;
  // Entry k−1: occurrences of +k minus those of −k; InvalidLetter beyond the rank.
  std::expected<std::vector<std::int64_t>, FpGroupError> exponent_sums(std::uint64_t rank) const;
  // The largest |letter|, 0 for the identity.
  std::uint64_t max_abs_letter() const noexcept;

  // The text with generators named x1, x2, … ("1" for the identity).
  std::string display() const;
  // SipHash-1-3 with the zero key over the letter count (8 bytes) and each letter (4 bytes),
  // little-endian: the same value in every process.
  std::uint64_t stable_hash() const;

  friend bool operator==(const Word&, const Word&) = default;
  template <class H>
  friend H AbslHashValue(H h, const Word& w) {
    return H::combine(std::move(h), w.letters_);
  }

 private:
  explicit Word(std::vector<std::int32_t> letters) noexcept : letters_(std::move(letters)) {}
  std::vector<std::int32_t> letters_;
};

// |letter| for a valid letter.
inline std::uint32_t letter_magnitude(std::int32_t letter) noexcept {
  return letter < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(letter)) : static_cast<std::uint32_t>(letter);
}

// The text of a word under the given generator names (monomial_display).
std::string word_text(const Word& w, std::span<const std::string> names);

class FreeGroup {
 public:
  // MalformedPresentation for more than kMaxFreeRank names, an empty name, a name with white
  // space or one of ( ) * + , - . ^, a name starting with an ASCII digit, or a repeated name.
  static std::expected<FreeGroup, FpGroupError> create(std::vector<std::string> names);
  // Names "x1" … "xn" (n at most kMaxFreeRank; asserted).
  static FreeGroup numbered(std::string_view prefix, std::uint64_t n);

  std::uint64_t rank() const noexcept { return names_.size(); }
  const std::vector<std::string>& names() const noexcept { return names_; }

  // The word of a text (the syntax above).
  std::expected<Word, FpGroupError> parse(std::string_view text) const;
  // The one-letter word of generator `index` (0-based); InvalidLetter {index + 1, rank} beyond.
  std::expected<Word, FpGroupError> generator_word(std::uint64_t index) const;

  friend bool operator==(const FreeGroup&, const FreeGroup&) = default;

 private:
  explicit FreeGroup(std::vector<std::string> names) : names_(std::move(names)) {}
  std::vector<std::string> names_;
};

// A name in double quotes or a character in single quotes, with backslash escapes for the
// quote, the backslash, \t \n \r \0 and \u{hex} for other characters that do not print.
std::string quote_name(std::string_view name);
std::string quote_char(char32_t c);

}  // namespace talvoro
