// The f64 sort: IEEE 754 doubles by bit pattern (0.0 and -0.0 are different values). Arithmetic
// rounds to nearest and always answers, except division and remainder by a zero of either sign;
// comparisons are IEEE comparisons, so every comparison with a NaN gives no result.
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "sort/builtin.hpp"
#include "sort/primitive.hpp"
#include "typeinfo.hpp"

namespace talvoro::egraph {

InternedSymbol F64Sort::name() const {
  static const InternedSymbol n("f64");
  return n;
}

// Copies the bits instead of converting the number, so 0.0 and -0.0 get different words and f64_of
// reads back the same double.
Value f64_value(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return Value{bits};
}

double f64_of(Value v) {
  double d;
  std::memcpy(&d, &v.bits, sizeof d);
  return d;
}

Literal F64Sort::literal_of(Value v) const { return Literal::floating(f64_of(v)); }

// Writes zero and magnitudes from 1e-4 up to, but not including, 1e16 in plain decimal, which
// always has a point, and other finite values with an exponent: 1500 gives "1500.0", 1e16 gives
// "1e16". NaN is tested first, so its sign bit never shows, while -0.0 keeps its sign and gives
// "-0.0".
std::string f64_to_string_text(double v) {
  if (std::isnan(v)) return "NaN";
  std::string out = std::signbit(v) ? "-" : "";
  double a = std::fabs(v);
  if (std::isinf(a)) return out + "inf";
  // The shortest digits that read back as this double, and the decimal exponent of the first.
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(p - buf));
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars rejects a leading '+', so the exponent of "1.5e+03" is read from the digit after
  // it; the minus of "2.5e-04" is kept and gives -4.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  // The a > 0 test keeps zero out of the exponent form. For 1.5e-7 the digits are "15" and the
  // exponent is -7, which gives "1.5e-7"; a single digit gets no point.
  if (a >= 1e16 || (a > 0 && a < 1e-4)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return out;
  }
  // The integer part has exponent + 1 digits. 1500 has digits "15" and int_len 4, so two zeros and
  // ".0" are added; 1234.5 has digits "12345" and int_len 4, so the point goes after "1234".
  if (exponent >= 0) {
    std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  } else {
    // An exponent of -n needs n - 1 zeros after the point: 0.00025 has digits "25" and exponent
    // -4, so three zeros come first.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

namespace {

using F64Args = std::span<const Value>;
double f64_arg(F64Args a, std::size_t i) { return f64_of(a[i]); }
std::optional<Value> f64_some(double v) { return f64_value(v); }
std::optional<Value> f64_test(bool holds) {
  if (holds) return kUnitValue;
  return std::nullopt;
}

std::optional<Value> f64_add(F64Args a) { return f64_some(f64_arg(a, 0) + f64_arg(a, 1)); }
std::optional<Value> f64_sub(F64Args a) { return f64_some(f64_arg(a, 0) - f64_arg(a, 1)); }
std::optional<Value> f64_mul(F64Args a) { return f64_some(f64_arg(a, 0) * f64_arg(a, 1)); }
std::optional<Value> f64_div(F64Args a) {
  // The comparison holds for -0.0 too. A NaN divisor is not equal to zero, so it passes and the
  // result is a NaN.
  if (f64_arg(a, 1) == 0.0) return std::nullopt;
  return f64_some(f64_arg(a, 0) / f64_arg(a, 1));
}
std::optional<Value> f64_rem(F64Args a) {
  if (f64_arg(a, 1) == 0.0) return std::nullopt;
  // fmod takes the sign of the dividend: -7.0 and 3.0 give -1.0.
  return f64_some(std::fmod(f64_arg(a, 0), f64_arg(a, 1)));
}
std::optional<Value> f64_pow(F64Args a) { return f64_some(std::pow(f64_arg(a, 0), f64_arg(a, 1))); }
// Flips only the sign bit, so 0.0 becomes -0.0, which subtracting from 0.0 would not give.
std::optional<Value> f64_neg(F64Args a) { return Value{a[0].bits ^ (uint64_t{1} << 63)}; }
std::optional<Value> f64_lt(F64Args a) { return f64_test(f64_arg(a, 0) < f64_arg(a, 1)); }
std::optional<Value> f64_gt(F64Args a) { return f64_test(f64_arg(a, 0) > f64_arg(a, 1)); }
std::optional<Value> f64_le(F64Args a) { return f64_test(f64_arg(a, 0) <= f64_arg(a, 1)); }
std::optional<Value> f64_ge(F64Args a) { return f64_test(f64_arg(a, 0) >= f64_arg(a, 1)); }
// A NaN b gives a; otherwise a when a < b (a > b for max), else b: NaNs are passed over and equal
// arguments give b.
std::optional<Value> f64_min(F64Args a) {
  double x = f64_arg(a, 0), y = f64_arg(a, 1);
  // Returns the argument word itself, so no bits change. For 0.0 and -0.0 neither is less, so the
  // second is returned with its sign.
  if (std::isnan(y) || x < y) return a[0];
  return a[1];
}
std::optional<Value> f64_max(F64Args a) {
  double x = f64_arg(a, 0), y = f64_arg(a, 1);
  if (std::isnan(y) || x > y) return a[0];
  return a[1];
}
std::optional<Value> f64_abs(F64Args a) { return Value{a[0].bits & ~(uint64_t{1} << 63)}; }
// Integers beyond 2^53 in magnitude may round: 9007199254740993 becomes 9007199254740992.
std::optional<Value> f64_from_i64(F64Args a) { return f64_some(static_cast<double>(i64_of(a[0]))); }
// Truncation toward zero, clamped to the i64 range; NaN gives 0.
std::optional<Value> f64_to_i64(F64Args a) {
  double x = f64_arg(a, 0);
  if (std::isnan(x)) return i64_value(0);
  // The bound is 2^63, since INT64_MAX has no exact double. Both range tests must come before the
  // cast, which is undefined for values outside i64; -2^63 itself fits and reaches the cast.
  if (x >= 9223372036854775808.0) return i64_value(INT64_MAX);
  if (x < -9223372036854775808.0) return i64_value(INT64_MIN);
  return i64_value(static_cast<int64_t>(x));
}
std::optional<Value> f64_to_string(F64Args a) { return string_value(InternedSymbol(f64_to_string_text(f64_arg(a, 0)))); }

}  // namespace

void F64Sort::register_sort_primitives(const SortRef&, TypeEnvironment& env) const {
  SortRef f = env.sort_by_type<F64Sort>();
  SortRef u = env.sort_by_type<UnitSort>();
  SortRef i = env.sort_by_type<I64Sort>();
  SortRef s = env.sort_by_type<StringSort>();
  // The last sort in a list is the result, so {f, f, u} is a comparison of two doubles that
  // answers unit. The functions index their arguments directly, so a list must name as many
  // arguments as its function reads.
  auto fixed = [&](const char* name, std::vector<SortRef> sorts, PrimitiveFn fn) {
    register_primitive(env, std::make_shared<FixedPrimitive>(name, std::move(sorts), fn));
  };
  fixed("+", {f, f, f}, f64_add);
  fixed("-", {f, f, f}, f64_sub);
  fixed("*", {f, f, f}, f64_mul);
  fixed("/", {f, f, f}, f64_div);
  fixed("%", {f, f, f}, f64_rem);
  fixed("^", {f, f, f}, f64_pow);
  fixed("neg", {f, f}, f64_neg);
  fixed("<", {f, f, u}, f64_lt);
  fixed(">", {f, f, u}, f64_gt);
  fixed("<=", {f, f, u}, f64_le);
  fixed(">=", {f, f, u}, f64_ge);
  fixed("min", {f, f, f}, f64_min);
  fixed("max", {f, f, f}, f64_max);
  fixed("abs", {f, f}, f64_abs);
  fixed("to-f64", {i, f}, f64_from_i64);
  fixed("to-i64", {f, i}, f64_to_i64);
  fixed("to-string", {f, s}, f64_to_string);
}

}  // namespace talvoro::egraph
