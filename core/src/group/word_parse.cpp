// The parser of word texts: recursive descent over the grammar
//   word     := { ["*"] factor }          (juxtaposition multiplies; a leading "*" is accepted)
//   factor   := base [ "^" exponent ]
//   base     := "(" word ")" | "1" | generator name (the longest name that is a prefix)
//   exponent := ["+" | "-"] digits        (the sign glued to the digits)
// with ASCII blanks (space, tab, line feed, form feed, carriage return; not the vertical tab)
// between items. There is no backtracking: the longest matching name is taken even when a
// shorter one would let the rest parse.
#include <map>

#include <fmt/format.h>

#include "group/group_budget.hpp"
#include "group/word.hpp"

namespace talvoro {

namespace {

class WordParser {
 public:
  WordParser(std::string_view text, const std::vector<std::string>& names) : text_(text) {
    for (std::size_t i = 0; i < names.size(); ++i) by_length_[names[i].size()].emplace(names[i], i);
  }

  std::expected<Word, FpGroupError> run() {
    auto w = word(0);
    if (!w) return w;
    skip_blanks();
    if (pos_ < text_.size())
      return parse_error(fmt::format("unexpected {}", quote_char(static_cast<unsigned char>(text_[pos_]))), pos_);
    return w;
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  static std::unexpected<FpGroupError> parse_error(std::string message, std::size_t at) {
    return std::unexpected(FpGroupError(FpGroupError::Parse{std::move(message), at}));
  }

  std::expected<Word, FpGroupError> word(std::uint64_t depth) {
    if (depth > kMaxWordNesting) return parse_error("parentheses nested more than 64 deep", pos_);
    Word acc;
    for (;;) {
      skip_blanks();
      if (pos_ >= text_.size() || text_[pos_] == ')') return acc;
      if (text_[pos_] == '*') {
        ++pos_;
        skip_blanks();
        if (pos_ >= text_.size() || text_[pos_] == ')' || text_[pos_] == '*')
          return parse_error("`*` must be followed by a generator or a sub-word", pos_);
      }
      if (auto stop = group_checkpoint()) return std::unexpected(FpGroupError(std::move(*stop)));
      auto f = factor(depth);
      if (!f) return f;
      acc.append(*f);
    }
  }

  std::expected<Word, FpGroupError> factor(std::uint64_t depth) {
    Word base;
    if (text_[pos_] == '(') {
      ++pos_;
      auto inner = word(depth + 1);
      if (!inner) return inner;
      skip_blanks();
      if (pos_ >= text_.size() || text_[pos_] != ')') return parse_error("unclosed `(`", pos_);
      ++pos_;
      base = std::move(*inner);
    } else if (text_[pos_] == '1') {
      ++pos_;
    } else {
      auto g = generator();
      if (!g) return std::unexpected(g.error());
      const std::int32_t letter = static_cast<std::int32_t>(*g + 1);
      base = Word::from_letters(std::span(&letter, 1));
    }
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != '^') return base;
    ++pos_;
    skip_blanks();
    const std::size_t start = pos_;
    bool negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative = text_[pos_] == '-';
      ++pos_;
    }
    const std::size_t digits_at = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == digits_at) return parse_error("`^` must be followed by an integer exponent", start);
    const std::string_view digits = text_.substr(digits_at, pos_ - digits_at);
    std::int64_t value = 0;
    for (char c : digits) {
      const int d = c - '0';
      if (value > (INT64_MAX - d) / 10) return parse_error(fmt::format("exponent {} does not fit", digits), start);
      value = value * 10 + d;
    }
    if (value > kMaxExponentLiteral)
      return parse_error(fmt::format("exponent {} is above the literal cap {}", value, kMaxExponentLiteral), start);
    return base.pow(static_cast<std::int32_t>(negative ? -value : value));
  }

  // The index of the longest name that begins the rest of the text.
  std::expected<std::size_t, FpGroupError> generator() {
    const std::string_view rest = text_.substr(pos_);
    for (auto it = by_length_.rbegin(); it != by_length_.rend(); ++it) {
      if (it->first > rest.size()) continue;
      const auto found = it->second.find(rest.substr(0, it->first));
      if (found != it->second.end()) {
        pos_ += it->first;
        return found->second;
      }
    }
    return parse_error("expected a generator name, `1`, or `(`", pos_);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Names by length; a length's names in a small map from name to index.
  std::map<std::size_t, std::map<std::string_view, std::size_t>> by_length_;
};

}  // namespace

std::expected<Word, FpGroupError> FreeGroup::parse(std::string_view text) const {
  return WordParser(text, names()).run();
}

}  // namespace talvoro
