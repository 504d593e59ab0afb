// Limits at ±∞ of rational functions with rational coefficients, read off their leading terms
// in exact arithmetic.
//
// Every part of the expression is held as its expansion at ∞ to a few terms,
// x^d·(c_0 + c_1/x + … + c_(k−1)/x^(k−1)) with c_0 ≠ 0, and the operations work on those
// terms alone: ((x + 1)^30000 − x^30000)/x^29999 needs the first two terms of (x + 1)^30000 and
// not its 30001 coefficients of up to 30000 bits. A sum whose leading terms cancel knows fewer
// terms than its parts; when none is left, the expansion is taken again with more terms.
// A part that is a polynomial in x and 1/x short enough to be held whole is marked exact (its
// terms past those listed are 0): a sum of such parts that cancels completely is the exact 0,
// known at once, rather than an expansion that cancels at every number of terms.
#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"

namespace talvoro {

namespace {

BigRat rational_quotient(const BigRat& a, const BigRat& b) {
  BigRat q;
  mpq_div(q.get(), a.get(), b.get());
  return q;
}

// x^deg·Σ c[j]·x^(−j): the coefficients known, c[0] ≠ 0; no coefficients for the exact 0.
// `exact`: every coefficient past those listed is 0.
struct AtInfinity {
  std::int64_t deg = 0;
  std::vector<BigRat> c;
  bool exact_zero = false;
  bool exact = false;
};

// The count of coefficients up to the last nonzero one (of an exact expansion: all there are).
std::size_t held_length(const AtInfinity& a) {
  std::size_t n = a.c.size();
  while (n > 0 && a.c[n - 1].sign() == 0) --n;
  return n;
}

class RationalAtInfinity {
 public:
  RationalAtInfinity(const ExprPool& pool, ExprId x, std::size_t terms) : pool_(pool), x_(x), terms_(terms) {}

  std::optional<LimitError> stop;

  // The expansion of e, or nothing when e is no rational function with rational coefficients,
  // or too few of its terms survive a cancellation.
  std::optional<AtInfinity> of(ExprId e) {
    if (stop) return std::nullopt;
    if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    if ((stop = limit_checkpoint(pool_))) return std::nullopt;
    std::optional<AtInfinity> r = compute(e);
    memo_.emplace(e, r);
    return r;
  }

 private:
  AtInfinity constant(BigRat q) const {
    if (q.sign() == 0) return AtInfinity{0, {}, true, true};
    AtInfinity r{0, std::vector<BigRat>(1), false, true};
    r.c[0] = std::move(q);
    return r;
  }

  // Leading zeros dropped: the degree falls with them, and so does the count of terms known.
  static std::optional<AtInfinity> normalized(AtInfinity a) {
    if (a.exact_zero) return a;
    std::size_t lead = 0;
    while (lead < a.c.size() && a.c[lead].sign() == 0) ++lead;
    if (lead == a.c.size()) {  // every known term cancelled: the exact 0, or too few terms
      if (a.exact) return AtInfinity{0, {}, true, true};
      return std::nullopt;
    }
    a.c.erase(a.c.begin(), a.c.begin() + static_cast<std::ptrdiff_t>(lead));
    a.deg -= static_cast<std::int64_t>(lead);
    return a;
  }

  std::optional<AtInfinity> sum(const AtInfinity& a, const AtInfinity& b) const {
    if (a.exact_zero) return b;
    if (b.exact_zero) return a;
    const std::int64_t deg = std::max(a.deg, b.deg);
    // Known down to the higher of the two last known exponents, an exact part knowing all of
    // its own; two exact parts give an exact sum when it is no longer than the terms kept.
    const std::int64_t low_a = a.deg - static_cast<std::int64_t>(a.exact ? held_length(a) : a.c.size());
    const std::int64_t low_b = b.deg - static_cast<std::int64_t>(b.exact ? held_length(b) : b.c.size());
    std::int64_t low = a.exact && b.exact ? std::min(low_a, low_b)
                       : a.exact          ? low_b
                       : b.exact          ? low_a
                                          : std::max(low_a, low_b);
    bool exact = a.exact && b.exact;
    if (deg - low > static_cast<std::int64_t>(terms_)) {
      low = deg - static_cast<std::int64_t>(terms_);
      exact = false;
    }
    AtInfinity r{deg, std::vector<BigRat>(static_cast<std::size_t>(deg - low)), false, exact};
    for (const AtInfinity* p : {&a, &b})
      for (std::size_t j = 0; j < p->c.size(); ++j) {
        const std::int64_t at = deg - (p->deg - static_cast<std::int64_t>(j));
        if (at < static_cast<std::int64_t>(r.c.size())) r.c[static_cast<std::size_t>(at)] = r.c[static_cast<std::size_t>(at)] + p->c[j];
      }
    return normalized(std::move(r));
  }

  AtInfinity product(const AtInfinity& a, const AtInfinity& b) const {
    if (a.exact_zero || b.exact_zero) return AtInfinity{0, {}, true, true};
    // Known as far as the shorter inexact factor; two exact factors give the whole product when
    // it is no longer than the terms kept.
    const std::size_t la = a.exact ? held_length(a) : a.c.size();
    const std::size_t lb = b.exact ? held_length(b) : b.c.size();
    std::size_t n = a.exact && b.exact ? la + lb - 1 : a.exact ? lb : b.exact ? la : std::min(la, lb);
    const bool exact = a.exact && b.exact && n <= terms_;
    n = std::min(n, terms_);
    AtInfinity r{a.deg + b.deg, std::vector<BigRat>(n), false, exact};
    for (std::size_t i = 0; i < std::min(n, la); ++i)
      for (std::size_t j = 0; j < lb && i + j < n; ++j) r.c[i + j] = r.c[i + j] + a.c[i] * b.c[j];
    return r;
  }

  // a^n for an integer n: c_0^n·x^(n·deg)·(1 + u)^n with u = Σ (c_j/c_0)·x^(−j), the series of
  // (1 + u)^n by the recurrence m·b_m = Σ_{j=1..m} ((n + 1)·j − m)·u_j·b_(m−j). A positive power
  // of an exact polynomial of L terms has n·(L − 1) + 1 of them: exact when they fit.
  std::optional<AtInfinity> power(const AtInfinity& a, std::int64_t n) const {
    if (n == 0) return constant(BigRat::from_i64(1));
    if (a.exact_zero) return n > 0 ? std::optional<AtInfinity>(a) : std::nullopt;
    std::int64_t deg = 0;
    if (__builtin_mul_overflow(a.deg, n, &deg)) return std::nullopt;
    const std::size_t held = a.exact ? held_length(a) : a.c.size();
    std::size_t k = held;
    bool exact = a.exact && held == 1;
    if (a.exact && held > 1) {
      const std::uint64_t whole = n > 0 ? static_cast<std::uint64_t>(n) * (held - 1) + 1 : ~std::uint64_t{0};
      exact = n > 0 && whole <= terms_;
      k = exact ? static_cast<std::size_t>(whole) : terms_;
    }
    std::vector<BigRat> u(k), b(k);
    for (std::size_t j = 1; j < std::min(k, held); ++j) u[j] = rational_quotient(a.c[j], a.c[0]);
    b[0] = BigRat::from_i64(1);
    for (std::size_t m = 1; m < k; ++m) {
      BigRat acc;
      for (std::size_t j = 1; j <= m; ++j) {
        if (u[j].sign() == 0) continue;
        // (n + 1)·j − m, exactly
        const BigRat w = BigRat::from_i64(n) * BigRat::from_i64(static_cast<std::int64_t>(j)) +
                         BigRat::from_i64(static_cast<std::int64_t>(j) - static_cast<std::int64_t>(m));
        acc = acc + w * u[j] * b[m - j];
      }
      b[m] = rational_quotient(acc, BigRat::from_i64(static_cast<std::int64_t>(m)));
    }
    // c_0^n, unless it is too long to form (only ±1 then)
    const std::size_t bits = mpz_sizeinbase(mpq_numref(a.c[0].get()), 2) + mpz_sizeinbase(mpq_denref(a.c[0].get()), 2);
    if (bits > 2 && static_cast<std::uint64_t>(n < 0 ? -(n + 1) : n) > (std::uint64_t{1} << 22) / bits) return std::nullopt;
    BigRat lead = BigRat::from_i64(1);
    {
      const std::uint64_t e = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
      mpz_pow_ui(mpq_numref(lead.get()), mpq_numref(a.c[0].get()), e);
      mpz_pow_ui(mpq_denref(lead.get()), mpq_denref(a.c[0].get()), e);
      mpq_canonicalize(lead.get());
      if (n < 0) mpq_inv(lead.get(), lead.get());
    }
    AtInfinity r{deg, std::move(b), false, exact};
    for (BigRat& c : r.c) c = c * lead;
    return r;
  }

  std::optional<AtInfinity> compute(ExprId e) {
    if (e == x_) {
      AtInfinity r{1, std::vector<BigRat>(1), false, true};
      r.c[0] = BigRat::from_i64(1);
      return r;
    }
    switch (pool_.kind(e)) {
      case NodeKind::Integer:
      case NodeKind::Rational: return constant(*expr_as_rational(pool_, e));
      case NodeKind::Add: {
        std::optional<AtInfinity> acc = AtInfinity{0, {}, true};
        for (ExprId t : pool_.args(e)) {
          auto v = of(t);
          if (!v) return std::nullopt;
          acc = sum(*acc, *v);
          if (!acc) return std::nullopt;
        }
        return acc;
      }
      case NodeKind::Mul: {
        AtInfinity acc = constant(BigRat::from_i64(1));
        for (ExprId f : pool_.args(e)) {
          auto v = of(f);
          if (!v) return std::nullopt;
          acc = product(acc, *v);
        }
        return acc;
      }
      case NodeKind::Pow: {
        const ExprId q = pool_.pow_exp(e);
        if (pool_.kind(q) != NodeKind::Integer || !pool_.integer(q).fits_i64()) return std::nullopt;
        auto b = of(pool_.pow_base(e));
        if (!b) return std::nullopt;
        return power(*b, pool_.integer(q).to_i64());
      }
      default: return std::nullopt;
    }
  }

  const ExprPool& pool_;
  ExprId x_;
  std::size_t terms_;
  absl::flat_hash_map<ExprId, std::optional<AtInfinity>> memo_;
};

// Whether e is built of x, rational numbers, sums, products and integer powers alone.
bool rational_in(ExprId e, ExprId x, const ExprPool& pool) {
  return !any_node(pool, e, [&](ExprId n) {
    switch (pool.kind(n)) {
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Add:
      case NodeKind::Mul: return false;
      case NodeKind::Symbol: return n != x;
      case NodeKind::Pow: return pool.kind(pool.pow_exp(n)) != NodeKind::Integer;
      default: return true;
    }
  });
}

}  // namespace

LimitOutcome limit_of_rational_function_at_infinity(ExprId e, ExprId x, bool plus_side, const ExprPool& pool) {
  if (!occurs_in(pool, e, x) || !rational_in(e, x, pool)) return Declined{};
  for (std::size_t terms : {4u, 16u, 64u, 256u}) {
    RationalAtInfinity walk(pool, x, terms);
    const std::optional<AtInfinity> r = walk.of(e);
    if (walk.stop) return *walk.stop;
    if (!r) continue;
    if (r->exact_zero || r->deg < 0) return expr_from_i64(pool, 0);
    if (r->deg == 0) return rational_to_expr(pool, r->c[0]);
    // c_0·x^deg: at −∞ of the sign of c_0 times (−1)^deg.
    const int sign = r->c[0].sign() * (plus_side || r->deg % 2 == 0 ? 1 : -1);
    return signed_infinity(pool, sign);
  }
  return Declined{};
}

}  // namespace talvoro
