// The i64 sort: 64-bit integers in two's complement. Arithmetic never wraps: a result outside
// the range, a zero divisor, -2^63 / -1 and a shift amount outside 0..63 give no result. The
// comparisons <, >, <=, >= succeed or give no result, so that queries can use them as tests;
// the bool- forms always answer. "^" is the exclusive or.
#include <bit>
#include <fmt/format.h>

#include "ast/utf8.hpp"
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"
#include "typeinfo.hpp"

namespace talvoro::egraph {

// Defines the integer primitives as plain functions and binds them to names in the type
// environment. Each function reads its operands from the words of the argument span and returns a
// word, or nullopt for no result. Registration pairs a function with its sort list in a
// FixedPrimitive or UniformPrimitive, whose apply checks the argument count before the call; that
// is why the functions index a[0] and a[1] without a check of their own. The functions keep no
// state between calls.
InternedSymbol I64Sort::name() const {
  static const InternedSymbol n("i64");
  return n;
}

namespace {

using I64Args = std::span<const Value>;
// The word is unsigned, and the cast reads it as two's complement: a word with all 64 bits set
// becomes -1. Signed comparison, division and right shift depend on this step.
int64_t i64_arg(I64Args a, std::size_t i) { return static_cast<int64_t>(a[i].bits); }
std::optional<Value> i64_some(int64_t v) { return i64_value(v); }
// Failure is the absence of a value and not a false one: 5 < 3 gives nullopt here, while bool-< on
// the same pair gives the word 0.
std::optional<Value> i64_test(bool holds) {
  if (holds) return kUnitValue;
  return std::nullopt;
}

std::optional<Value> i64_add(I64Args a) {
  int64_t r;
  // The builtin reports whether the exact sum fits in r. A plain signed + would be undefined on
  // overflow; here INT64_MAX + 1 gives no result.
  if (__builtin_add_overflow(i64_arg(a, 0), i64_arg(a, 1), &r)) return std::nullopt;
  return i64_some(r);
}
std::optional<Value> i64_sub(I64Args a) {
  int64_t r;
  if (__builtin_sub_overflow(i64_arg(a, 0), i64_arg(a, 1), &r)) return std::nullopt;
  return i64_some(r);
}
std::optional<Value> i64_mul(I64Args a) {
  int64_t r;
  if (__builtin_mul_overflow(i64_arg(a, 0), i64_arg(a, 1), &r)) return std::nullopt;
  return i64_some(r);
}
// In these two cases C++ leaves both / and % undefined: a zero divisor, and -2^63 / -1, whose
// quotient 2^63 does not fit. Both callers must test this before they divide.
bool i64_division_undefined(int64_t x, int64_t y) { return y == 0 || (x == INT64_MIN && y == -1); }
std::optional<Value> i64_div(I64Args a) {
  int64_t x = i64_arg(a, 0), y = i64_arg(a, 1);
  if (i64_division_undefined(x, y)) return std::nullopt;
  // Truncates toward zero, so -7 / 2 is -3, while -7 >> 1 is -4.
  return i64_some(x / y);
}
std::optional<Value> i64_rem(I64Args a) {
  int64_t x = i64_arg(a, 0), y = i64_arg(a, 1);
  if (i64_division_undefined(x, y)) return std::nullopt;
  // The remainder takes the sign of the dividend: -7 % 2 is -1.
  return i64_some(x % y);
}
std::optional<Value> i64_and(I64Args a) { return Value{a[0].bits & a[1].bits}; }
std::optional<Value> i64_or(I64Args a) { return Value{a[0].bits | a[1].bits}; }
std::optional<Value> i64_xor(I64Args a) { return Value{a[0].bits ^ a[1].bits}; }
std::optional<Value> i64_shl(I64Args a) {
  // The amount is compared as an unsigned word, so a negative one such as -1 is a huge number and
  // fails the same test. Shifting by 64 or more would be undefined.
  if (a[1].bits >= 64) return std::nullopt;
  return Value{a[0].bits << a[1].bits};
}
std::optional<Value> i64_shr(I64Args a) {
  if (a[1].bits >= 64) return std::nullopt;
  return i64_some(i64_arg(a, 0) >> a[1].bits);  // arithmetic: rounds toward -infinity
}
std::optional<Value> i64_not(I64Args a) { return Value{~a[0].bits}; }
std::optional<Value> i64_log2(I64Args a) {
  int64_t x = i64_arg(a, 0);
  if (x <= 0) return std::nullopt;  // no logarithm: no result, like the other partial operations
  // The position of the highest set bit, which is the logarithm rounded down: 10 has 60 leading
  // zeros, so 63 - 60 gives 3. A positive x has its sign bit clear, so the result lies in 0..62.
  return i64_some(63 - std::countl_zero(static_cast<uint64_t>(x)));
}
std::optional<Value> i64_lt(I64Args a) { return i64_test(i64_arg(a, 0) < i64_arg(a, 1)); }
std::optional<Value> i64_gt(I64Args a) { return i64_test(i64_arg(a, 0) > i64_arg(a, 1)); }
std::optional<Value> i64_le(I64Args a) { return i64_test(i64_arg(a, 0) <= i64_arg(a, 1)); }
std::optional<Value> i64_ge(I64Args a) { return i64_test(i64_arg(a, 0) >= i64_arg(a, 1)); }
std::optional<Value> i64_bool_eq(I64Args a) { return bool_value(i64_arg(a, 0) == i64_arg(a, 1)); }
std::optional<Value> i64_bool_lt(I64Args a) { return bool_value(i64_arg(a, 0) < i64_arg(a, 1)); }
std::optional<Value> i64_bool_gt(I64Args a) { return bool_value(i64_arg(a, 0) > i64_arg(a, 1)); }
std::optional<Value> i64_bool_le(I64Args a) { return bool_value(i64_arg(a, 0) <= i64_arg(a, 1)); }
std::optional<Value> i64_bool_ge(I64Args a) { return bool_value(i64_arg(a, 0) >= i64_arg(a, 1)); }
std::optional<Value> i64_min(I64Args a) { return i64_some(std::min(i64_arg(a, 0), i64_arg(a, 1))); }
std::optional<Value> i64_max(I64Args a) { return i64_some(std::max(i64_arg(a, 0), i64_arg(a, 1))); }
std::optional<Value> i64_to_string(I64Args a) {
  return string_value(InternedSymbol(fmt::format("{}", i64_arg(a, 0))));
}
// Non-overlapping occurrences of b in a, leftmost first; the empty text occurs at every
// character boundary.
std::optional<Value> i64_count_matches(I64Args a) {
  std::string_view h = string_of(a[0]).text();
  std::string_view n = string_of(a[1]).text();
  int64_t count = 0;
  // The empty text needs its own path: in the loop below pos + n.size() would stay at pos, and the
  // search would find the same place without end.
  if (n.empty()) {
    // Steps by whole characters, not bytes. Each character adds one boundary and the end adds the
    // last, so "ab" gives 3 and an empty text gives 1.
    for (std::size_t i = 0; i < h.size(); ++count) i += utf8_char_length(h, i);
    return i64_some(count + 1);
  }
  // The search resumes behind the whole match: "aa" in "aaaa" is found at 0 and 2, which gives 2,
  // and in "aaa" only at 0.
  for (std::size_t pos = h.find(n); pos != std::string_view::npos; pos = h.find(n, pos + n.size())) ++count;
  return i64_some(count);
}

// The ordering primitives: two values of any one sort, the one whose bits are smaller (larger)
// as unsigned numbers.
std::optional<Value> ordering_min(I64Args a) { return std::min(a[0], a[1]); }
// For i64 this differs from max: -1 has the larger word, so ordering-max of -1 and 1 gives -1,
// while max gives 1.
std::optional<Value> ordering_max(I64Args a) { return std::max(a[0], a[1]); }

}  // namespace

void I64Sort::register_sort_primitives(const SortRef&, TypeEnvironment& env) const {
  SortRef i = env.sort_by_type<I64Sort>();
  SortRef u = env.sort_by_type<UnitSort>();
  SortRef b = env.sort_by_type<BoolSort>();
  SortRef s = env.sort_by_type<StringSort>();
  // The count checked by apply is the length of the list less one, for the result sort. A list
  // must therefore be long enough for the highest index its function reads.
  auto fixed = [&](const char* name, std::vector<SortRef> sorts, PrimitiveFn fn) {
    register_primitive(env, std::make_shared<FixedPrimitive>(name, std::move(sorts), fn));
  };
  // The 3 counts the result as well, so apply expects 3 - 1 = 2 arguments. The null sorts leave
  // the argument and output sorts open.
  register_primitive(env, std::make_shared<UniformPrimitive>(InternedSymbol("ordering-min"), 3, nullptr, nullptr,
                                                             ordering_min));
  register_primitive(env, std::make_shared<UniformPrimitive>(InternedSymbol("ordering-max"), 3, nullptr, nullptr,
                                                             ordering_max));
  fixed("+", {i, i, i}, i64_add);
  fixed("-", {i, i, i}, i64_sub);
  fixed("*", {i, i, i}, i64_mul);
  fixed("/", {i, i, i}, i64_div);
  fixed("%", {i, i, i}, i64_rem);
  fixed("&", {i, i, i}, i64_and);
  fixed("|", {i, i, i}, i64_or);
  fixed("^", {i, i, i}, i64_xor);
  fixed("<<", {i, i, i}, i64_shl);
  fixed(">>", {i, i, i}, i64_shr);
  fixed("not-i64", {i, i}, i64_not);
  fixed("log2", {i, i}, i64_log2);
  fixed("<", {i, i, u}, i64_lt);
  fixed(">", {i, i, u}, i64_gt);
  fixed("<=", {i, i, u}, i64_le);
  fixed(">=", {i, i, u}, i64_ge);
  fixed("bool-=", {i, i, b}, i64_bool_eq);
  fixed("bool-<", {i, i, b}, i64_bool_lt);
  fixed("bool->", {i, i, b}, i64_bool_gt);
  fixed("bool-<=", {i, i, b}, i64_bool_le);
  fixed("bool->=", {i, i, b}, i64_bool_ge);
  fixed("min", {i, i, i}, i64_min);
  fixed("max", {i, i, i}, i64_max);
  fixed("to-string", {i, s}, i64_to_string);
  register_primitive(env, std::make_shared<UniformPrimitive>(InternedSymbol("count-matches"), 3, s, i,
                                                             i64_count_matches));
}

}  // namespace talvoro::egraph
