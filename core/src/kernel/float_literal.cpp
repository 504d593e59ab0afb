#include "kernel/float_literal.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include <mpfr.h>

#include "kernel/number.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

std::string_view float_literal_mantissa(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  return e == std::string_view::npos ? text : text.substr(0, e);
}

bool float_literal_is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, digits with at most one point (one digit at least), then optionally an
// exponent marker, an optional sign and one digit at least.
bool float_literal_is_decimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (float_literal_is_digit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != 'e' && text[i] != 'E') return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t exp_start = i;
  while (i < text.size() && float_literal_is_digit(text[i])) ++i;
  return i > exp_start && i == text.size();
}

// MPFR's reading of a text that passed the decimal grammar, at `prec` bits, rounded to nearest.
std::optional<ExprId> float_literal_by_mpfr(const ExprPool& pool, std::string_view text, std::uint32_t prec,
                                            bool has_nonzero_digit) {
  const std::string owned(text);  // mpfr_strtofr reads a NUL-terminated string
  BigFloat value(prec);
  char* end = nullptr;
  mpfr_strtofr(value.get(), owned.c_str(), &end, 10, MPFR_RNDN);
  if (end != owned.c_str() + owned.size()) return std::nullopt;
  if (value.is_nan() || value.is_inf() || (value.is_zero() && has_nonzero_digit)) return std::nullopt;
  return pool.intern_float(value);
}

}  // namespace

std::uint32_t float_literal_precision(std::string_view text) {
  const std::string_view mantissa = float_literal_mantissa(text);
  std::size_t i = 0;
  while (i < mantissa.size() && !(mantissa[i] >= '1' && mantissa[i] <= '9')) ++i;
  if (i == mantissa.size()) return 53;
  std::uint64_t d = 1;
  for (++i; i < mantissa.size(); ++i)
    if (float_literal_is_digit(mantissa[i])) ++d;
  if (d <= 17) return 53;
  // log10 2 as the nearest double; at d = 17 the formula gives 53 too, so the precision rises
  // without a jump.
  const double bits = std::floor(static_cast<double>(d - 1) / 0.3010299956639812);
  if (bits >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(bits);
}

std::optional<ExprId> float_literal_node(const ExprPool& pool, std::string_view text) {
  const std::uint32_t prec = float_literal_precision(text);
  const std::string_view mantissa = float_literal_mantissa(text);
  const bool has_nonzero_digit = mantissa.find_first_of("123456789") != std::string_view::npos;
  const bool decimal = float_literal_is_decimal(text);
  if (prec == 53) {
    if (!decimal) return std::nullopt;  // the words inf, infinity and nan have no value here
    // std::from_chars takes no "+"; the grammar check above has already seen the whole text.
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    double v = 0;
    const std::from_chars_result r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    const bool read = r.ec == std::errc() && r.ptr == digits.data() + digits.size();
    if (read && std::isfinite(v) && !(v == 0 && has_nonzero_digit))
      return pool.intern_float(BigFloat::from_f64(53, v));
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return std::nullopt;
    // Overflow, or underflow of a non-zero literal: MPFR's exponent range reaches far beyond.
  }
  if (!decimal) return std::nullopt;
  return float_literal_by_mpfr(pool, text, prec, has_nonzero_digit);
}

}  // namespace talvoro
