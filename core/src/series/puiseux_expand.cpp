// The Puiseux expander: an expression in the local variable h becomes a PuiseuxSeries whose
// truncation reaches the requested order. Every power and function node is first offered to
// the Taylor/Laurent engine; the expander builds the expansion itself only where that declines.
#include <algorithm>
#include <limits>
#include <utility>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "series/puiseux.hpp"
#include "series/series.hpp"
#include "simplify/engine.hpp"

namespace talvoro::puiseux {

namespace {

// Expands an expression in h by recursion on node kind, carrying a target exponent q and a depth.
// puiseux_expand handles constants, h itself and sums, and hands products, powers and functions to
// helpers that call it again one level deeper. Powers and functions try taylor_route first: an
// empty optional from it means declined, while an error ends the whole expansion. Since a leading
// exponent is known only after expanding, the helpers for products and rational powers may expand
// an operand again to a higher target. Each series carries its own trunc, which the series
// arithmetic works out.
constexpr std::uint32_t kMaxDepth = 24;
constexpr std::uint32_t kTaylorMaxTerms = 256;
constexpr int kTaylorMaxAttempts = 4;
constexpr std::uint32_t kCompositionMaxTerms = 96;
constexpr int kProductMaxPasses = 3;

using Result = std::expected<PuiseuxSeries, PuiseuxError>;

ExprId simp_of(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }


// A symbol distinct from h that stands for U in f(c0 + U), so the outer function is expanded in
// one plain variable before fractional powers of h are put in.
ExprId composition_symbol(const ExprPool& pool) { return pool.intern_symbol("__pcomp", Domain::Real, true); }

// The checks of the work check, in its order, before anything else of a step.
std::optional<PuiseuxError> checks(const ExprPool& pool) { return work_check(pool); }

PuiseuxError stop_of(const SeriesStop& stop) { return PuiseuxError(PuiseuxError::Stopped{stop.budget}); }

// Expands b at most twice: the first pass to q finds its valuation v, the second runs only where
// that leaves b^r short. series_pow keeps the relative precision trunc − v and moves it to r·v, so
// reaching q takes a base known to q + v·(1 − r). For (h^2 + h^3)^(1/2) with q = 3, v is 2 and the
// base is needed to h^4.
Result expand_rational_power(const ExprPool& pool, ExprId b, const BigRat& r, ExprId h, const BigRat& q,
                             std::uint32_t d) {
  auto base = puiseux_expand(pool, b, h, q, d + 1);
  if (!base) return base;
  const BigRat v = valuation(*base);
  const BigRat qb = q + v * (BigRat::from_i64(1) - r);
  if (compare(qb, base->trunc) > 0) {
    base = puiseux_expand(pool, b, h, qb, d + 1);
    if (!base) return base;
  }
  return series_pow(pool, *base, r, q);
}

Result expand_product(const ExprPool& pool, std::span<const ExprId> factors, ExprId h, const BigRat& q,
                      std::uint32_t d) {
  std::vector<PuiseuxSeries> s;
  s.reserve(factors.size());
  for (ExprId f : factors) {
    auto e = puiseux_expand(pool, f, h, q, d + 1);
    if (!e) return e;
    s.push_back(std::move(*e));
  }
  // A factor's error is multiplied by the leading terms of the others, so factor j must be known
  // to q less the sum of their valuations. With valuations −1 and 1 and q = 2 the targets are 1
  // and 3. A factor with no terms yet reports its trunc as valuation, which a longer expansion can
  // change, hence the repeated passes.
  for (int pass = 0; pass < kProductMaxPasses; ++pass) {
    std::vector<BigRat> v;
    BigRat total;
    for (const PuiseuxSeries& x : s) {
      v.push_back(valuation(x));
      total = total + v.back();
    }
    bool changed = false;
    for (std::size_t j = 0; j < s.size(); ++j) {
      const BigRat need = q - (total - v[j]);
      if (compare(need, s[j].trunc) > 0) {
        auto e = puiseux_expand(pool, factors[j], h, need, d + 1);
        if (!e) return e;
        s[j] = std::move(*e);
        changed = true;
      }
    }
    if (!changed) break;
  }
  PuiseuxSeries p = std::move(s[0]);
  for (std::size_t j = 1; j < s.size(); ++j) {
    if (auto stop = checks(pool)) return std::unexpected(*stop);
    p = series_mul(pool, p, s[j]);
  }
  return p;
}

Result expand_power(const ExprPool& pool, ExprId e, ExprId h, const BigRat& q, std::uint32_t d) {
  const ExprId b = pool.pow_base(e), x = pool.pow_exp(e);
  auto t = taylor_route(pool, e, h, q);
  if (!t) return std::unexpected(t.error());
  if (*t) return std::move(**t);
  // An exponent can scale the valuation of the base only when it is free of h and reads as an
  // exact rational; other powers that taylor_route declined end as UnsupportedShape.
  if (!occurs_in(pool, x, h))
    if (auto r = exact_rational(pool, x)) return expand_rational_power(pool, b, *r, h, q, d);
  return std::unexpected(PuiseuxError::no_expansion(NoExpansionReason::UnsupportedShape));
}

Result expand_function(const ExprPool& pool, ExprId e, ExprId h, const BigRat& q, std::uint32_t d) {
  auto t = taylor_route(pool, e, h, q);
  if (!t) return std::unexpected(t.error());
  if (*t) return std::move(**t);
  const auto args = pool.args(e);
  if (args.size() != 1) return std::unexpected(PuiseuxError::no_expansion(NoExpansionReason::UnsupportedShape));
  const std::string_view name = pool.func_name(e);
  if (name == "sqrt") return expand_rational_power(pool, args[0], BigRat::from_i64(1, 2), h, q, d);
  if (name == "cbrt") return expand_rational_power(pool, args[0], BigRat::from_i64(1, 3), h, q, d);
  auto a = puiseux_expand(pool, args[0], h, q, d + 1);
  if (!a) return a;
  if (!a->terms.empty() && a->terms.begin()->first.sign() < 0)
    return std::unexpected(PuiseuxError::no_expansion(NoExpansionReason::PoleUnderHead));
  ExprId c0 = expr_from_i64(pool, 0);
  PuiseuxSeries u = *a;
  if (auto it = u.terms.find(BigRat()); it != u.terms.end()) {
    c0 = it->second;
    u.terms.erase(it);
  }
  const BigRat k_trunc = compare(q, a->trunc) <= 0 ? q : a->trunc;
  if (u.terms.empty()) {
    // f(c0 + O(h^t)) = f(c0) + O(h^t) holds where f is finite at c0; log(0 + O(h)) is not
    // O(1), and a finite remainder would hide it.
    const ExprId value = simp_of(pool, pool.intern(NodeKind::Func, std::span<const ExprId>(&c0, 1), pool.head(e)));
    if (first_indeterminate(pool, std::span<const ExprId>(&value, 1)))
      return std::unexpected(PuiseuxError::no_expansion(name == "log" ? NoExpansionReason::LogTerm
                                                                       : NoExpansionReason::IndeterminateCoefficient));
    return constant_series(pool, value, k_trunc);
  }
  const BigRat vu = valuation(u);
  if (vu.sign() <= 0) return std::unexpected(PuiseuxError::no_expansion(NoExpansionReason::UnsupportedShape));
  const ExprId pc = composition_symbol(pool);
  const ExprId inner = simp_of(pool, add(pool, {c0, pc}));
  const ExprId outer = pool.intern(NodeKind::Func, std::span<const ExprId>(&inner, 1), pool.head(e));
  BigRat ratio;
  mpq_div(ratio.get(), k_trunc.get(), vu.get());
  // U^m starts at h^(m·vu), so m = ceil(k_trunc/vu) coefficients suffice: for sin(h^(1/2)) to q =
  // 2, vu is 1/2 and m is 4. The minimum of 1 below is there because series_expand refuses order
  // 0.
  const BigInt m_big = ceil_rational(ratio);
  if (m_big.sign() < 0 || mpz_cmp_ui(m_big.get(), kCompositionMaxTerms) > 0)
    return std::unexpected(PuiseuxError::node_ceiling());
  const std::uint32_t m = std::max<std::uint32_t>(static_cast<std::uint32_t>(mpz_get_ui(m_big.get())), 1);
  auto c = series_expand(pool, outer, pc, expr_from_i64(pool, 0), m);
  if (!c) return std::unexpected(diff_error_fmt(c.error()));
  // For log, an indeterminate coefficient at index 0 is taken as an argument vanishing at the
  // point, which calls for a log h term; other cases are reported as a coefficient that is no
  // number.
  if (auto i = first_indeterminate(pool, c->coeffs))
    return std::unexpected(PuiseuxError::no_expansion(*i == 0 && name == "log" ? NoExpansionReason::LogTerm
                                                                             : NoExpansionReason::IndeterminateCoefficient));
  if (c->stopped) return std::unexpected(stop_of(*c->stopped));
  if (c->coeffs.empty()) return std::unexpected(PuiseuxError::node_ceiling());
  // Horner's scheme in U: f(c0 + U) = U^k·Σ C_i·U^i.
  const BigRat top = vu * BigRat::from_i64(static_cast<std::int64_t>(c->coeffs.size()));
  PuiseuxSeries r;
  // With n coefficients the first unknown power is U^n, at exponent n·vu. Starting from an empty
  // O(h^top) makes the first product of the loop contribute no term.
  r.trunc = top;
  for (std::size_t i = c->coeffs.size(); i-- > 0;) {
    if (auto stop = checks(pool)) return std::unexpected(*stop);
    r = series_add(pool, series_mul(pool, r, u), constant_series(pool, c->coeffs[i], top));
  }
  // The valuation is the leading exponent of f in U, negative where f has a pole at c0;
  // multiplying by that power of U moves the sum to its true exponents.
  if (c->valuation != 0) {
    auto uk = series_pow(pool, u, BigRat::from_i64(c->valuation), q);
    if (!uk) return uk;
    r = series_mul(pool, r, *uk);
  }
  return r;
}

}  // namespace

// Has three outcomes: a series; an empty optional when differentiation fails or a coefficient is
// indeterminate, which leaves the expansion to the caller; and an error for a stop or an exhausted
// term limit, which the caller passes on.
std::expected<std::optional<PuiseuxSeries>, PuiseuxError> taylor_route(const ExprPool& pool, ExprId e, ExprId h,
                                                                       const BigRat& q) {
  using Out = std::optional<PuiseuxSeries>;
  std::uint64_t n;
  {
    const BigInt c = ceil_rational(q);
    if (c.sign() == 0) n = 1;
    else if (c.sign() > 0 && mpz_cmp_ui(c.get(), 0xFFFFFFFFul) <= 0) n = std::max<std::uint64_t>(mpz_get_ui(c.get()), 1);
    else n = kTaylorMaxTerms;
  }
  const ExprId zero = expr_from_i64(pool, 0);
  for (int attempt = 0; attempt < kTaylorMaxAttempts; ++attempt) {
    if (auto stop = checks(pool)) return std::unexpected(*stop);
    if (n > kTaylorMaxTerms) return std::unexpected(PuiseuxError::node_ceiling());
    auto c = series_expand(pool, e, h, zero, static_cast<std::uint32_t>(n));
    if (!c) {
      if (c.error().diff_error()) return Out{};
      return std::unexpected(diff_error_fmt(c.error()));
    }
    if (first_indeterminate(pool, c->coeffs)) return Out{};
    if (c->stopped) return std::unexpected(stop_of(*c->stopped));
    PuiseuxSeries s;
    // No coefficients and no stop means the valuation is already at or past the n asked for: h^5
    // with n = 3 is O(h^5) with no terms.
    if (c->coeffs.empty()) {
      s.trunc = BigRat::from_i64(c->valuation);
      return Out{std::move(s)};
    }
    for (std::size_t k = 0; k < c->coeffs.size(); ++k)
      add_term(pool, s, BigRat::from_i64(c->valuation + static_cast<std::int64_t>(k)), c->coeffs[k]);
    s.trunc = BigRat::from_i64(c->valuation + static_cast<std::int64_t>(c->coeffs.size()));
    if (compare(s.trunc, q) >= 0) {
      // The remainder is O(h^trunc) only when the next Taylor coefficient is a number too: at a
      // branch point (h^(3/4), h·log h) the first coefficients are finite and a later one is
      // not, and the expansion is the expander's own work.
      if (n < 0xFFFFFFFFull) {
        auto next = series_expand(pool, e, h, zero, static_cast<std::uint32_t>(n + 1));
        if (!next) {
          if (next.error().diff_error()) return Out{};
          return std::unexpected(diff_error_fmt(next.error()));
        }
        if (first_indeterminate(pool, next->coeffs)) return Out{};
        if (next->stopped) return std::unexpected(stop_of(*next->stopped));
      }
      return Out{std::move(s)};
    }
    // A pole uses up coefficients: two of them starting at exponent −1 give trunc 1, and with q =
    // 2 the gap of 1 makes the next attempt ask for 3.
    const BigInt gap = ceil_rational(q - s.trunc);
    std::uint64_t step = 1;
    if (gap.sign() > 0 && mpz_cmp_ui(gap.get(), 0xFFFFFFFFul) <= 0) step = std::max<std::uint64_t>(mpz_get_ui(gap.get()), 1);
    n = std::min<std::uint64_t>(n + step, 0xFFFFFFFFull);
  }
  return std::unexpected(PuiseuxError::node_ceiling());
}

std::expected<PuiseuxSeries, PuiseuxError> puiseux_expand(const ExprPool& pool, ExprId e, ExprId h, const BigRat& q,
                                                          std::uint32_t depth) {
  if (auto stop = checks(pool)) return std::unexpected(*stop);
  if (depth > kMaxDepth) return std::unexpected(PuiseuxError::node_ceiling());
  if (!occurs_in(pool, e, h)) return constant_series(pool, simp_of(pool, e), q);
  if (e == h) {
    PuiseuxSeries s;
    // h is exact but stated only to q; for q ≤ 1 the truncation below removes the term and leaves
    // O(h^q).
    s.trunc = q;
    s.terms.emplace(BigRat::from_i64(1), expr_from_i64(pool, 1));
    truncate(s, q);
    return s;
  }
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      PuiseuxSeries s;
      // The sum starts as 0 + O(h^q), so its trunc never passes q, and series_add lowers it to
      // that of the least precise operand. Cancelled terms disappear, so the valuation may end
      // above that of the operands.
      s.trunc = q;
      for (ExprId c : pool.args(e)) {
        auto t = puiseux_expand(pool, c, h, q, depth + 1);
        if (!t) return t;
        s = series_add(pool, s, *t);
      }
      return s;
    }
    case NodeKind::Mul: return expand_product(pool, pool.args(e), h, q, depth);
    case NodeKind::Pow: return expand_power(pool, e, h, q, depth);
    case NodeKind::Func: return expand_function(pool, e, h, q, depth);
    default: return std::unexpected(PuiseuxError::no_expansion(NoExpansionReason::UnsupportedShape));
  }
}

}  // namespace talvoro::puiseux
