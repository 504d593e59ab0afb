// The s-expression reader of the rule language.
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "ast/parse.hpp"
#include "ast/utf8.hpp"

namespace talvoro::egraph {
namespace {

bool reader_is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional "+" or "-" and one or more decimal digits whose value is in the i64 range.
std::optional<int64_t> reader_parse_i64(std::string_view t) {
  std::string_view digits = t;
  bool plus = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    plus = digits[0] == '+';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // This check runs before a plus is dropped: "+-5" fails here at its "-", while from_chars would
  // accept the "-5" that is left without the plus.
  for (char c : digits)
    if (!reader_is_digit(c)) return std::nullopt;
  std::string_view num = plus ? t.substr(1) : t;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  // 9223372036854775808 is one past the largest i64, so it gives nullopt here, and classify_atom
  // then reads it as a float.
  if (ec != std::errc() || p != num.data() + num.size()) return std::nullopt;
  return v;
}

// The decimal float grammar: sign? (digits ("." digits?)? | "." digits) ([eE] sign? digits)?,
// correctly rounded; only finite values count.
std::optional<double> reader_parse_float(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t mantissa_digits = 0;
  while (i < t.size() && reader_is_digit(t[i])) ++i, ++mantissa_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && reader_is_digit(t[i])) ++i, ++mantissa_digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." alone does
  // not. This also keeps out words such as "infinity", which from_chars would accept.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && reader_is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  std::string_view num = t[0] == '+' ? t.substr(1) : t;
  double v = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::general);
  // 1e400 fits the grammar but exceeds the range of a double, so it yields nullopt and ends up as
  // an atom.
  if (ec != std::errc() || p != num.data() + num.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A cursor over the source text. index_ is a byte offset, moved by whole characters so that every
// span starts and ends on a character boundary.
class SexpReader {
 public:
  explicit SexpReader(std::shared_ptr<const SourceFile> source)
      : source_(std::move(source)), text_(source_->contents) {}

  bool at_end() const { return index_ >= text_.size(); }

  // Treats a comment as blank space: it runs from ";" through the next line feed, or to the end of
  // the text if none follows.
  void skip_whitespace() {
    bool in_comment = false;
    while (index_ < text_.size()) {
      std::size_t len = utf8_char_length(text_, index_);
      uint32_t cp = utf8_decode(text_, index_, len);
      if (in_comment) {
        index_ += len;
        if (cp == '\n') in_comment = false;
      } else if (is_unicode_whitespace(cp)) {
        index_ += len;
      } else if (cp == ';') {
        in_comment = true;
        index_ += len;
      } else {
        break;
      }
    }
  }

  // Reads one form with the stack `open` in place of recursion, one entry per unclosed "(". In "(a
  // (b))", a joins the outer entry and b the inner one; the first ")" turns the inner entry into a
  // list that joins the outer, and the second returns the whole.
  std::expected<SExpression, ParseError> read_sexp() {
    struct OpenList {
      std::size_t start;
      std::vector<SExpression> items;
    };
    std::vector<OpenList> open;
    for (;;) {
      checkpoint();
      skip_whitespace();
      // Reached when a list is still open at the end of the text; the error carries an empty span
      // there.
      if (at_end()) return fail(text_.size(), text_.size(), "unexpected end of file");
      std::size_t start = index_;
      char c = text_[index_];
      SExpression value;
      if (c == '(') {
        ++index_;
        open.push_back({start, {}});
        continue;
      }
      if (c == ')') {
        ++index_;
        if (open.empty()) return fail(start, index_, "unexpected `)`");
        value.kind = SExpression::Kind::List;
        value.items = std::move(open.back().items);
        value.span = span(open.back().start, index_);
        open.pop_back();
      } else if (c == '"') {
        auto s = read_string(start);
        if (!s) return std::unexpected(std::move(s.error()));
        value = std::move(*s);
      } else {
        std::size_t j = index_;
        while (j < text_.size()) {
          std::size_t len = utf8_char_length(text_, j);
          uint32_t cp = utf8_decode(text_, j, len);
          if (is_unicode_whitespace(cp) || cp == '(' || cp == ')' || cp == ';') break;
          j += len;
        }
        index_ = j;
        value = classify_atom(text_.substr(start, j - start), span(start, j));
      }
      // Needed after a finished top-level form too: read_sexps tests at_end next, and trailing
      // blanks or comments would otherwise lead to another read_sexp and an end of file error.
      skip_whitespace();
      if (open.empty()) return value;
      open.back().items.push_back(std::move(value));
    }
  }

 private:
  Span span(std::size_t a, std::size_t b) const { return Span::file(source_, a, b); }

  std::unexpected<ParseError> fail(std::size_t a, std::size_t b, std::string message) const {
    return std::unexpected(ParseError{span(a, b), std::move(message)});
  }

  // A backslash sets `escape`, and the character after it must be a quote, a backslash, n or t.
  // Line feeds inside the quotes are kept as content.
  std::expected<SExpression, ParseError> read_string(std::size_t start) {
    std::string buf;
    bool escape = false;
    index_ = start + 1;
    for (;;) {
      if (at_end()) return fail(start, text_.size(), "string is missing end quote");
      std::size_t len = utf8_char_length(text_, index_);
      std::string_view ch = text_.substr(index_, len);
      if (!escape) {
        if (ch == "\"") {
          ++index_;
          break;
        }
        if (ch == "\\")
          escape = true;
        else
          buf += ch;
      } else {
        if (ch == "\"" || ch == "\\")
          buf += ch;
        else if (ch == "n")
          buf += '\n';
        else if (ch == "t")
          buf += '\t';
        else
          return fail(start, index_, fmt::format("unrecognized escape character {}", ch));
        escape = false;
      }
      index_ += len;
    }
    SExpression e;
    e.kind = SExpression::Kind::Literal;
    e.literal = Literal::string(InternedSymbol(buf));
    e.span = span(start, index_);
    return e;
  }

  // The order of the tests matters: the float grammar also matches "12", so integers are tried
  // first. Text that fits no test, such as "+inf", becomes an atom.
  static SExpression classify_atom(std::string_view t, Span s) {
    SExpression e;
    e.kind = SExpression::Kind::Literal;
    e.span = std::move(s);
    if (t == "true") {
      e.literal = Literal::boolean(true);
    } else if (t == "false") {
      e.literal = Literal::boolean(false);
    } else if (auto i = reader_parse_i64(t)) {
      e.literal = Literal::integer(*i);
    } else if (t == "NaN") {
      e.literal = Literal::floating(std::nan(""));
    } else if (t == "inf") {
      e.literal = Literal::floating(HUGE_VAL);
    } else if (t == "-inf") {
      e.literal = Literal::floating(-HUGE_VAL);
    } else if (auto f = reader_parse_float(t)) {
      e.literal = Literal::floating(*f);
    } else {
      e.kind = SExpression::Kind::Atom;
      e.atom = InternedSymbol(t);
    }
    return e;
  }

  std::shared_ptr<const SourceFile> source_;
  // A view into the contents that source_ keeps alive. It must stay declared after source_,
  // because the constructor reads through that member to set it.
  std::string_view text_;
  std::size_t index_ = 0;
};

}  // namespace

// A text of only blanks and comments gives an empty vector. An error in one form discards the
// forms read before it.
std::expected<std::vector<SExpression>, ParseError> read_sexps(std::shared_ptr<const SourceFile> source) {
  SexpReader reader(std::move(source));
  std::vector<SExpression> out;
  reader.skip_whitespace();
  while (!reader.at_end()) {
    auto e = reader.read_sexp();
    if (!e) return std::unexpected(std::move(e.error()));
    out.push_back(std::move(*e));
  }
  return out;
}

// With the prefix "$" and the counter at 3, base x gives "$x3" and a following base y gives "$y4",
// since all bases share one counter.
InternedSymbol FreshNameGenerator::fresh(std::string_view base) {
  std::string name = fmt::format("{}{}{}", prefix, base, counter);
  ++counter;
  return InternedSymbol(name);
}

}  // namespace talvoro::egraph
