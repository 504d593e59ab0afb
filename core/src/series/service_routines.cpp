/*
 * Recognises shapes in pooled expressions, compares and scales rational sequences, and builds
 * power integrands. The routines do not call one another, except that pattern_view uses the UTF-8
 * helpers below to tell wildcards from symbols. A failed match is an ordinary result, given as an
 * empty optional, a false flag or Other.
 */
#include "series/service_routines.hpp"

#include <array>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/node_shape.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

std::optional<std::pair<ExprId, std::int64_t>> pow_integer_exponent(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Pow) return std::nullopt;
  const ExprId e = pool.pow_exp(id);
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef n = pool.integer(e);
  // An exponent beyond 64 bits gives the same empty answer as a node that is not an integer power.
  if (!n.fits_i64()) return std::nullopt;
  return std::make_pair(pool.pow_base(id), n.to_i64());
}

// Factors may come in any order: 6·v^(−1) gives k = 6 and one reciprocal, hence a match. A bare
// v^(−1) is not a Mul and does not match.
IntegerTimesReciprocal integer_times_reciprocal(const ExprPool& pool, ExprId product, ExprId v) {
  IntegerTimesReciprocal out;
  if (pool.kind(product) != NodeKind::Mul) return out;
  int count = 0;
  std::int64_t k = 1;
  for (ExprId f : pool.args(product)) {
    if (pool.kind(f) == NodeKind::Pow && pool.pow_base(f) == v && pool.kind(pool.pow_exp(f)) == NodeKind::Integer) {
      const IntRef e = pool.integer(pool.pow_exp(f));
      if (e.is_small() && e.small_value() == -1) {
        ++count;
        continue;
      }
    }
    // A power of v other than −1 also falls through to here and ends the match.
    if (pool.kind(f) != NodeKind::Integer) return out;
    const IntRef c = pool.integer(f);
    // The running product is a local, so an overflow leaves out.k at 1.
    if (!c.fits_i64() || __builtin_mul_overflow(k, c.to_i64(), &k)) return out;
  }
  // k is stored even when the count of reciprocals is 0 or 2, so callers must check `matched`
  // before using it.
  out.k = k;
  out.matched = count == 1;
  return out;
}

namespace {

// The first code point of a UTF-8 text, or nothing for an empty or malformed one.
std::optional<char32_t> first_code_point(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(s[0]);
  int len = 0;
  char32_t c = 0;
  if (b < 0x80) return b;
  if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; }
  else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; }
  else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; }
  else return std::nullopt;
  if (s.size() < static_cast<std::size_t>(len)) return std::nullopt;
  for (int i = 1; i < len; ++i) {
    const auto cb = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    if ((cb & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    c = (c << 6) | (cb & 0x3F);
  }
  return c;
}

bool begins_lower_case(std::string_view name) {
  auto c = first_code_point(name);
  if (!c) return false;
  if (*c >= U'a' && *c <= U'z') return true;
  // U+00AA is the first lower-case code point after z, so the remaining ASCII characters skip the
  // lookup.
  return *c >= 0xAA && is_lowercase_code_point(*c);
}

}  // namespace

PatternView pattern_view(const ExprPool& pool, ExprId id) {
  // Copies the ids, so the view owns its list.
  const auto args = [&] { return IdList(pool.args(id).begin(), pool.args(id).end()); };
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      std::string name(pool.symbol_name(id));
      // An empty or malformed name yields no code point and so becomes a Symbol.
      if (begins_lower_case(name)) return pattern::Wildcard{std::move(name)};
      return pattern::Symbol{std::move(name)};
    }
    case NodeKind::Add: return pattern::Add{args()};
    case NodeKind::Mul: return pattern::Mul{args()};
    case NodeKind::Pow: return pattern::Pow{pool.pow_base(id), pool.pow_exp(id)};
    case NodeKind::Func: return pattern::Func{std::string(pool.func_name(id)), args()};
    default: return pattern::Other{};
  }
}

// Taken by value so that trimming leaves the caller's vector alone. Candidate {1, 2, 0} equals
// expected {1, 2} but not expected {1, 2, 0}, and an all-zero candidate equals an empty sequence.
bool coeffs_equal_trimmed(std::span<const BigRat> expected, std::vector<BigRat> candidate) {
  while (!candidate.empty() && candidate.back().sign() == 0) candidate.pop_back();
  if (candidate.size() != expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (!(candidate[i] == expected[i])) return false;
  return true;
}

std::vector<std::pair<std::uint32_t, ExprId>> centred_power_integrands(std::span<const std::uint32_t> orders, ExprId x,
                                                                       ExprId a, ExprId w, const ExprPool& pool) {
  std::vector<std::pair<std::uint32_t, ExprId>> out;
  out.reserve(orders.size());
  for (std::uint32_t m : orders) {
    const ExprId d = expr_sub(pool, x, a);
    // Interning directly keeps orders 0 and 1 as Pow nodes at this step.
    const ExprId p = pool.intern(NodeKind::Pow, std::array<ExprId, 2>{d, expr_from_i64(pool, m)});
    out.emplace_back(m, expand_min_max(pool, mul(pool, {p, w})));
  }
  return out;
}

std::vector<BigRat> scaled_rationals_from_i64(std::span<const std::int64_t> entries, const BigRat& scale) {
  std::vector<BigRat> out;
  out.reserve(entries.size());
  // The product is an exact rational: entry 3 with scale 1/2 gives 3/2.
  for (std::int64_t b : entries) out.push_back(BigRat(BigInt::from_i64(b)) * scale);
  return out;
}

}  // namespace talvoro
