/*
 * Compares, hashes and prints literal values. Equality and hash have to be changed together,
 * because literals that compare equal must hash alike, and floats need special care for this with
 * NaN and the two zeros. The writers append to a string given by the caller: write_literal chooses
 * the form by kind and leaves floats to write_float_text, while write_quoted_escaped stands apart
 * and quotes arbitrary text.
 */
#include "ast/literal.hpp"

#include <absl/hash/hash.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "ast/utf8.hpp"

namespace talvoro::egraph {

bool operator==(const Literal& a, const Literal& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Literal::Kind::Float:
      // Two NaNs count as equal here, unlike in plain floating-point comparison; otherwise a NaN
      // literal would not even equal itself and could not be found again in a hash table.
      if (std::isnan(a.float_) || std::isnan(b.float_)) return std::isnan(a.float_) && std::isnan(b.float_);
      return a.float_ == b.float_;
    case Literal::Kind::String:
      return a.string_ == b.string_;
    case Literal::Kind::Unit:
      return true;
    default:
      return a.int_ == b.int_;
  }
}

std::size_t Literal::hash() const {
  switch (kind_) {
    case Kind::Float: {
      double v = float_;
      // NaN has many bit patterns, and since all of them compare equal above, they share one fixed
      // pattern for the hash.
      if (std::isnan(v)) return absl::HashOf(uint8_t{1}, uint64_t{0x7ff8000000000000ull});
      if (v == 0.0) v = 0.0;  // -0.0 hashes like 0.0
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      return absl::HashOf(uint8_t{1}, bits);
    }
    case Kind::String:
      return absl::HashOf(uint8_t{2}, string_.id());
    case Kind::Unit:
      return absl::HashOf(uint8_t{4});
    default:
      return absl::HashOf(static_cast<uint8_t>(kind_), int_);
  }
}

std::string Literal::to_string() const {
  std::string out;
  write_literal(out, *this);
  return out;
}

namespace {

// True when text is an optional "-" and decimal digits whose value fits a signed 64-bit integer.
bool literal_text_is_i64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  int64_t v;
  // from_chars reports an error when the value is out of range, so 9223372036854775807 passes and
  // 9223372036854775808 does not.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

void write_float_text(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest digits that read back as this double, written in positional form (the
  // digits padded with zeros, never an exponent).
  char buf[64];
  // The shortest scientific form of a double takes at most 24 characters, so the buffer is large
  // enough and ec needs no test.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(p - buf));
  std::size_t e_at = sci.find('e');
  bool negative = sci[0] == '-';
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars does not accept a leading plus sign, which to_chars writes in front of exponents
  // that are not negative.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  std::string text = negative ? "-" : "";
  // The exponent places the decimal point among the digits. 1500 arrives as 1.5e+03, so digits 15
  // are padded to four places: 1500. 12.5 arrives as 1.25e+01 and splits 125 after two digits.
  // 0.0025 arrives as 2.5e-03 and gets two zeros after the point before 25.
  if (exponent >= 0) {
    std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      text += digits + std::string(int_len - digits.size(), '0');
    } else {
      text += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  } else {
    text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  out += text;
  // Text that would read as an integer gets a fraction, so 1500 becomes 1500.0 and negative zero
  // becomes -0.0. A value beyond the 64-bit range, such as 1e20, stays as bare digits.
  if (literal_text_is_i64(text)) out += ".0";
}

void write_literal(std::string& out, const Literal& l) {
  switch (l.kind()) {
    case Literal::Kind::Int:
      fmt::format_to(std::back_inserter(out), "{}", l.as_int());
      break;
    case Literal::Kind::Float:
      write_float_text(out, l.as_float());
      break;
    case Literal::Kind::String:
      out += '"';
      out += l.as_string().text();
      out += '"';
      break;
    case Literal::Kind::Bool:
      out += l.as_bool() ? "true" : "false";
      break;
    case Literal::Kind::Unit:
      out += "()";
      break;
  }
}

void write_quoted_escaped(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_char_length(text, i);
    uint32_t cp = utf8_decode(text, i, len);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        // Control characters (C0, DEL, C1) and the line and paragraph separators are not
        // printable; a byte that is not valid UTF-8 is written by its value as well.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 ||
            (len == 1 && cp >= 0x80))
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", cp);
        else
          out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

}  // namespace talvoro::egraph
