#include "poly/ratfn.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/release.hpp"
#include "flint/flint_poly.hpp"
#include "flint/poly_mul_fft_steps.hpp"
#include "flint/power_recurrence.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/flint_qpoly.hpp"
#include "poly/zeroth_power.hpp"

namespace talvoro {

RatFn ratfn_new(RatUniPoly num, RatUniPoly den) {
  num = qpoly_trim(std::move(num));
  den = qpoly_trim(std::move(den));
  if (den.empty()) fatal("RatFn: zero denominator");
  if (num.empty()) return {RatUniPoly(), qpoly_one()};
  const RatUniPoly g = qpoly_gcd(num, den);
  num = qpoly_quo(num, g);
  den = qpoly_quo(den, g);
  const BigRat& c = den.coeffs().back();
  if (c.is_one()) return {std::move(num), std::move(den)};
  BigRat inv;
  mpq_inv(inv.get(), c.get());
  return {qpoly_scale(num, inv), qpoly_scale(den, inv)};
}

RatFn ratfn_from_i64(std::int64_t n) {
  return ratfn_new(RatUniPoly::from_i64s({n}), qpoly_one());
}

RatFn ratfn_add(const RatFn& a, const RatFn& b) {
  RatUniPoly n = qpoly_add(qpoly_mul(a.num, b.den), qpoly_mul(b.num, a.den));
  return ratfn_new(std::move(n), qpoly_mul(a.den, b.den));
}

RatFn ratfn_neg(const RatFn& a) {
  return ratfn_new(qpoly_scale(a.num, BigRat::from_i64(-1)), a.den);
}

RatFn ratfn_sub(const RatFn& a, const RatFn& b) { return ratfn_add(a, ratfn_neg(b)); }

RatFn ratfn_mul(const RatFn& a, const RatFn& b) {
  return ratfn_new(qpoly_mul(a.num, b.num), qpoly_mul(a.den, b.den));
}

RatFn ratfn_div(const RatFn& a, const RatFn& b) {
  return ratfn_new(qpoly_mul(a.num, b.den), qpoly_mul(a.den, b.num));
}

RatFn ratfn_derivative(const RatFn& a) {
  RatUniPoly n = qpoly_sub(qpoly_mul(qpoly_derivative(a.num), a.den), qpoly_mul(a.num, qpoly_derivative(a.den)));
  return ratfn_new(std::move(n), qpoly_mul(a.den, a.den));
}

RatFn ratfn_clone(const RatFn& a) { return a; }

bool ratfn_is_zero(const RatFn& a) noexcept { return qpoly_is_zero(a.num); }

namespace {

// A quotient of rational polynomials kept in FLINT's form while an expression is converted: the
// conversion to canonical rationals is made once, at the end.
struct QuotientInProgress {
  FlintQPoly num;
  FlintQPoly den;
};

FlintQPoly qpoly_of_integer(std::int64_t c) {
  FlintQPoly out;
  fmpq_poly_set_si(out.get(), c);
  return out;
}

// One checkpoint of the conversion: a poll of cancellation and a tick of the budget.
bool ratfn_conversion_step() { return !is_cancelled() && budget_tick().has_value(); }

// The bytes of a·b, from above: length la + lb − 1, each coefficient at most the sum of the
// operands' coefficient sizes plus log2 min(la, lb) bits.
std::uint64_t ratfn_product_bytes(const FlintQPoly& a, const FlintQPoly& b) {
  const auto la = static_cast<std::uint64_t>(a.length());
  const auto lb = static_cast<std::uint64_t>(b.length());
  if (la == 0 || lb == 0) return 0;
  const auto bits = [](const FlintQPoly& p) {
    return static_cast<std::uint64_t>(std::abs(_fmpz_vec_max_bits(p.get()->coeffs, p.length()))) +
           fmpz_bits(p.get()->den);
  };
  const std::uint64_t coeff_bits = bits(a) + bits(b) + 64 - static_cast<std::uint64_t>(__builtin_clzll(std::min(la, lb)));
  return (la + lb - 1) * (coeff_bits / 8 + 16);
}

// a·b after a checkpoint and the admission of the product's size and time; none when either
// refuses it (a refused size is kept in the refused-allocation slot).
// The exponent j of a monomial c·x^j, none for any other polynomial.
std::optional<slong> ratfn_monomial_degree(const FlintQPoly& p) {
  const slong len = p.length();
  if (len == 0) return std::nullopt;
  for (slong i = 0; i + 1 < len; ++i)
    if (!fmpz_is_zero(p.get()->coeffs + i)) return std::nullopt;
  return len - 1;
}

// out ← c·x^j, out empty and c in lowest terms. FLINT's set_coeff widens the polynomial by a
// reallocation and a zeroing pass and then brings all j + 1 coefficients to lowest terms (15 ms
// of one call at j = 10^6). Here the coefficients come zeroed from calloc, whose large blocks are
// fresh pages the system maps only when they are touched, and c in lowest terms already makes
// c·x^j canonical: one coefficient is written.
void ratfn_set_monomial(FlintQPoly& out, slong j, const fmpq_t c) {
  if (fmpq_is_zero(c)) return;
  fmpq_poly_struct* o = out.get();
  o->coeffs = static_cast<fmpz*>(flint_calloc(static_cast<std::size_t>(j) + 1, sizeof(fmpz)));
  o->alloc = j + 1;
  o->length = j + 1;
  fmpz_set(o->coeffs + j, fmpq_numref(c));
  fmpz_set(o->den, fmpq_denref(c));
}

std::optional<FlintQPoly> ratfn_checked_product(const FlintQPoly& a, const FlintQPoly& b) {
  if (fmpq_poly_is_one(a.get())) return b;
  if (fmpq_poly_is_one(b.get())) return a;
  if (!ratfn_conversion_step()) return std::nullopt;
  const std::uint64_t bytes = ratfn_product_bytes(a, b);
  FlintQPoly out;
  // Long products of integer polynomials (the top products of a product tree: 2 049 × 953 terms
  // of 19 600 and 10 800 bits for ∏_{i≤3000}(x − i), 0.4 s in one FLINT call) by the stepped
  // transform, written straight into out's numerator. Its memory is admitted as FLINT's
  // product's; its time needs no estimate, since the budget stops it at its checkpoints. A stop
  // answers none (the caller's next checkpoint meets it again).
  if (fmpz_is_one(a.get()->den) && fmpz_is_one(b.get()->den)) {
    const fmpz_poly_struct na{a.get()->coeffs, a.get()->alloc, a.get()->length};
    const fmpz_poly_struct nb{b.get()->coeffs, b.get()->alloc, b.get()->length};
    if (fmpz_poly_mul_fft_wants_steps(&na, &nb) && !ratfn_monomial_degree(a) && !ratfn_monomial_degree(b)) {
      if (auto room = check_multiplication_peak(bytes); !room) {
        note_refused_allocation(room.error());
        return std::nullopt;
      }
      std::optional<BudgetError> earlier = take_pending_budget_error();
      FlintPoly product;
      const bool done = fmpz_poly_mul_fft_steps(product.get(), &na, &nb);
      pending_budget_error_slot() = std::move(earlier);
      if (!done) return std::nullopt;
      fmpq_poly_struct* o = out.get();
      std::swap(o->coeffs, product.get()->coeffs);
      std::swap(o->alloc, product.get()->alloc);
      std::swap(o->length, product.get()->length);
      return out;
    }
  }
  if (!product_allocation_fits(bytes)) return std::nullopt;
  // A monomial c·x^j times p is p shifted by j and scaled by c, one pass over p: FLINT's product
  // packs both operands at the width of the long one's coefficients (x^40 times a power of degree
  // 6000 with coefficients of 14 000 bits took 0.3 s in one call).
  const std::optional<slong> ja = ratfn_monomial_degree(a);
  const std::optional<slong> jb = ja ? std::nullopt : ratfn_monomial_degree(b);
  if (ja || jb) {
    const FlintQPoly& mono = ja ? a : b;
    const FlintQPoly& other = ja ? b : a;
    const slong j = ja ? *ja : *jb;
    fmpq_t c;
    fmpq_init(c);
    fmpq_poly_get_coeff_fmpq(c, mono.get(), j);
    const std::optional<slong> k = ratfn_monomial_degree(other);
    if (k) {
      // Two monomials: one coefficient, c·d·x^(j+k), with no pass over the zeros below it.
      fmpq_t d;
      fmpq_init(d);
      fmpq_poly_get_coeff_fmpq(d, other.get(), *k);
      fmpq_mul(c, c, d);
      ratfn_set_monomial(out, j + *k, c);
      fmpq_clear(d);
      fmpq_clear(c);
      return out;
    }
    // out = x^j·(num(c)·P)/(den(c)·den(P)), the numerators scaled in runs with a checkpoint
    // between them (a dense polynomial of 10^6 terms is a pass of tens of milliseconds), then
    // brought to lowest terms once.
    const slong len = other.length();
    fmpq_poly_fit_length(out.get(), len + j);
    const fmpz* src = other.get()->coeffs;
    fmpz* dst = out.get()->coeffs + j;
    constexpr slong kRun = 1 << 14;
    for (slong start = 0; start < len; start += kRun) {
      if (start > 0 && !ratfn_conversion_step()) {
        fmpq_clear(c);
        return std::nullopt;
      }
      const slong n = std::min(kRun, len - start);
      _fmpz_vec_scalar_mul_fmpz(dst + start, src + start, n, fmpq_numref(c));
    }
    fmpz_mul(out.get()->den, other.get()->den, fmpq_denref(c));
    fmpq_clear(c);
    _fmpq_poly_set_length(out.get(), len + j);
    if (!ratfn_conversion_step()) return std::nullopt;
    fmpq_poly_canonicalise(out.get());
    return out;
  }
  fmpq_poly_mul(out.get(), a.get(), b.get());
  return out;
}

// The bytes of the coefficient arrays, about 16 a coefficient (an fmpz and the pages around it).
std::uint64_t ratfn_held_bytes(const FlintQPoly& p) { return std::uint64_t{16} * static_cast<std::uint64_t>(p.get()->alloc); }
std::uint64_t ratfn_held_bytes(const QuotientInProgress& q) { return ratfn_held_bytes(q.num) + ratfn_held_bytes(q.den); }

// Empties v; when it held 65 536 coefficients or more, the release thread frees them. Clearing
// a dense polynomial walks every coefficient: a level of the sum tree of three monomials of
// degree about 10^6 left 13 ms of clears between two checkpoints.
template <typename T>
void ratfn_drop(T& v) noexcept {
  T gone = std::move(v);
  if (const std::uint64_t bytes = ratfn_held_bytes(gone); bytes >= (std::uint64_t{16} << 16))
    release_later(std::move(gone), bytes);
}

// `items` (not empty) combined pairwise, level by level, by `combine`, which gives nothing when
// it stops: a balanced tree whose every level passes once over operands of about equal size.
// Each pair is dropped once combined.
template <typename T, typename Combine>
std::optional<T> balanced_reduce(std::vector<T> items, Combine combine) {
  while (items.size() > 1) {
    std::vector<T> next;
    next.reserve((items.size() + 1) / 2);
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      auto c = combine(items[i], items[i + 1]);
      if (!c) return std::nullopt;
      ratfn_drop(items[i]);
      ratfn_drop(items[i + 1]);
      next.push_back(std::move(*c));
    }
    if (items.size() % 2 == 1) next.push_back(std::move(items.back()));
    items = std::move(next);
  }
  return std::move(items[0]);
}

// The product of `factors` by a balanced tree: a product of n linear factors costs about as
// much as its last multiplication, where multiplying them one after another costs n times the
// size of the result.
std::optional<FlintQPoly> ratfn_product_tree(std::vector<FlintQPoly> factors) {
  // Factors 1 are left out: a product with 1 would copy the other operand (tens of megabytes
  // for a power of degree 12 000) in one unpolled pass.
  std::erase_if(factors, [](const FlintQPoly& f) { return fmpq_poly_is_one(f.get()) != 0; });
  if (factors.empty()) return qpoly_of_integer(1);
  return balanced_reduce(std::move(factors), ratfn_checked_product);
}

// The limbs of the largest of a few coefficients of p spread over it (its first, last and
// three between): the size of a stretch of the sum below, which needs no exact maximum.
slong ratfn_sampled_limbs(const FlintQPoly& p) {
  const slong len = p.length();
  slong limbs = 0;
  if (len == 0) return 0;
  for (slong k = 0; k <= 4; ++k)
    limbs = std::max(limbs, static_cast<slong>(fmpz_size(p.get()->coeffs + k * (len - 1) / 4)));
  return limbs;
}

// a + b into `out`; for integer polynomials (FLINT's common denominator 1) of more than about
// 2^16 limbs, a stretch of that many at a time with a checkpoint between two (sums of monomials
// of degree 10^6 are passes of 20 ms and more, and so is ∏_{i≤3000}(x − i) − 1, 3 001
// coefficients of 35 000 bits). False at a stop.
bool ratfn_add_integral_polled(FlintQPoly& out, const FlintQPoly& a, const FlintQPoly& b) {
  const slong la = a.length(), lb = b.length();
  const slong limbs = std::max(ratfn_sampled_limbs(a), ratfn_sampled_limbs(b));
  const slong kStretch = std::max<slong>(1, (slong{1} << 16) / (1 + limbs));
  if (std::max(la, lb) <= kStretch || !fmpz_is_one(a.get()->den) || !fmpz_is_one(b.get()->den)) {
    fmpq_poly_add(out.get(), a.get(), b.get());
    return true;
  }
  const FlintQPoly& longer = la >= lb ? a : b;
  const slong lmin = std::min(la, lb), lmax = std::max(la, lb);
  fmpq_poly_fit_length(out.get(), lmax);
  fmpz* o = out.get()->coeffs;
  for (slong i = 0; i < lmax; i += kStretch) {
    if (!ratfn_conversion_step()) return false;
    const slong end = std::min(lmax, i + kStretch);
    const slong both = std::clamp(lmin - i, slong{0}, end - i);
    if (both > 0) _fmpz_vec_add(o + i, a.get()->coeffs + i, b.get()->coeffs + i, both);
    if (i + both < end) _fmpz_vec_set(o + i + both, longer.get()->coeffs + i + both, end - i - both);
  }
  fmpz_one(out.get()->den);
  _fmpq_poly_set_length(out.get(), lmax);
  _fmpq_poly_normalise(out.get());
  return true;
}

// a/b + c/d = (a·d + c·b)/(b·d), the denominators multiplied without cancelling.
std::optional<QuotientInProgress> quotient_sum(const QuotientInProgress& f, const QuotientInProgress& g) {
  if (!ratfn_conversion_step()) return std::nullopt;
  if (fmpq_poly_equal(f.den.get(), g.den.get())) {
    // Equal denominators (both 1 for polynomials): only the numerators add, when the
    // denominator is 1; otherwise the plain quotient still has the product as its denominator.
    if (fmpq_poly_is_one(f.den.get())) {
      QuotientInProgress out{FlintQPoly(), f.den};
      if (!ratfn_add_integral_polled(out.num, f.num, g.num)) return std::nullopt;
      return out;
    }
  }
  auto ad = ratfn_checked_product(f.num, g.den);
  if (!ad) return std::nullopt;
  auto cb = ratfn_checked_product(g.num, f.den);
  if (!cb) return std::nullopt;
  auto bd = ratfn_checked_product(f.den, g.den);
  if (!bd) return std::nullopt;
  QuotientInProgress out{FlintQPoly(), std::move(*bd)};
  fmpq_poly_add(out.num.get(), ad->get(), cb->get());
  return out;
}

std::optional<QuotientInProgress> quotient_of(const ExprPool& pool, ExprId e, ExprId x) {
  if (e == x) {
    QuotientInProgress out{FlintQPoly(), qpoly_of_integer(1)};
    fmpq_poly_set_coeff_si(out.num.get(), 1, 1);
    return out;
  }
  switch (pool.kind(e)) {
    case NodeKind::Integer: {
      const IntRef v = pool.integer(e);
      if (v.fits_i64()) return QuotientInProgress{qpoly_of_integer(v.to_i64()), qpoly_of_integer(1)};
      // An integer beyond a word is a constant as any other: (2^3000 x + 1)/(x^2 + 1) is a
      // rational function.
      FlintQPoly c;
      fmpz_t z;
      fmpz_init(z);
      fmpz_set_mpz(z, v.mpz());
      fmpq_poly_set_fmpz(c.get(), z);
      fmpz_clear(z);
      return QuotientInProgress{std::move(c), qpoly_of_integer(1)};
    }
    case NodeKind::Rational: {
      return QuotientInProgress{FlintQPoly::from(RatUniPoly(std::vector<BigRat>{pool.rational(e)})), qpoly_of_integer(1)};
    }
    case NodeKind::Add: {
      // A balanced tree of sums: each level passes once over coefficients whose total grows
      // only by the cross products of the denominators.
      std::vector<QuotientInProgress> parts;
      for (ExprId t : pool.args(e)) {
        if (!ratfn_conversion_step()) return std::nullopt;
        auto f = quotient_of(pool, t, x);
        if (!f) return std::nullopt;
        parts.push_back(std::move(*f));
      }
      if (parts.empty()) return QuotientInProgress{FlintQPoly(), qpoly_of_integer(1)};
      return balanced_reduce(std::move(parts), quotient_sum);
    }
    case NodeKind::Mul: {
      std::vector<FlintQPoly> nums, dens;
      for (ExprId t : pool.args(e)) {
        if (!ratfn_conversion_step()) return std::nullopt;
        auto f = quotient_of(pool, t, x);
        if (!f) return std::nullopt;
        nums.push_back(std::move(f->num));
        if (!fmpq_poly_is_one(f->den.get())) dens.push_back(std::move(f->den));
      }
      auto num = ratfn_product_tree(std::move(nums));
      if (!num) return std::nullopt;
      auto den = ratfn_product_tree(std::move(dens));
      if (!den) return std::nullopt;
      return QuotientInProgress{std::move(*num), std::move(*den)};
    }
    case NodeKind::Pow: {
      const auto n = eval_small_int(pool, pool.pow_exp(e), 8);
      if (!n) return std::nullopt;
      // b^0 = 1 for a base with a value everywhere, which is then not converted.
      if (*n == 0 && zeroth_power_is_one(pool, pool.pow_base(e))) return QuotientInProgress{qpoly_of_integer(1), qpoly_of_integer(1)};
      auto base = quotient_of(pool, pool.pow_base(e), x);
      if (!base) return std::nullopt;
      const std::uint64_t m = *n < 0 ? static_cast<std::uint64_t>(-(*n + 1)) + 1 : static_cast<std::uint64_t>(*n);
      if (m >= (std::uint64_t{1} << 32)) return std::nullopt;
      if (*n < 0) {
        if (base->num.is_zero()) return std::nullopt;
        std::swap(base->num, base->den);
      }
      // Powers of a base of several terms are formed only up to 8192 coefficients, with one
      // poll and one tick per factor of the power, as that many multiplications would take. The
      // first power is the base itself, and a power of a monomial c·x^j (a constant when j = 0)
      // is the one monomial c^k·x^(jk): neither is capped, the monomial's size is admitted as
      // any product's.
      const auto k = static_cast<std::uint32_t>(m);
      // The base is not needed afterwards: its first power is the base itself, moved (a copy of a
      // denominator of degree 10^6 was 20 ms of one pass).
      const auto power = [k](FlintQPoly& p) -> std::optional<FlintQPoly> {
        if (k == 1) return std::move(p);
        const slong deg = p.degree();
        const std::uint64_t d = deg < 1 ? 1 : static_cast<std::uint64_t>(deg);
        slong nonzero = 0;
        for (slong i = 0; i < p.length() && nonzero < 2; ++i)
          if (!fmpz_is_zero(p.get()->coeffs + i)) ++nonzero;
        const std::uint64_t lead_bits =
            nonzero == 1 ? static_cast<std::uint64_t>(fmpz_bits(p.get()->coeffs + deg)) + fmpz_bits(p.get()->den) : 0;
        // The coefficient c^k is one GMP power that no checkpoint reaches: up to 2^23 bits.
        if (nonzero == 1 && k > 1 && (lead_bits <= 2 || lead_bits * k <= (std::uint64_t{1} << 23))) {
          if (!ratfn_conversion_step()) return std::nullopt;
          const slong j = deg;
          const std::uint64_t bits = lead_bits;
          if (!product_allocation_fits((static_cast<std::uint64_t>(j) * k + 1) * 16 + bits * k / 8)) return std::nullopt;
          fmpq_t c;
          fmpq_init(c);
          fmpq_poly_get_coeff_fmpq(c, p.get(), j);
          fmpq_pow_si(c, c, static_cast<slong>(k));
          FlintQPoly out;
          ratfn_set_monomial(out, static_cast<slong>(j) * static_cast<slong>(k), c);
          fmpq_clear(c);
          return out;
        }
        if (static_cast<std::uint64_t>(k) > 8192 / d) return std::nullopt;
        for (std::uint32_t i = 0; i < k; ++i)
          if (!ratfn_conversion_step()) return std::nullopt;
        FlintQPoly out;
        if (p.is_zero() && k > 0) return out;
        if (deg >= 1 && k > 1) {
          const std::uint64_t bits = static_cast<std::uint64_t>(std::abs(_fmpz_vec_max_bits(p.get()->coeffs, p.length()))) +
                                     fmpz_bits(p.get()->den) + 64 - static_cast<std::uint64_t>(__builtin_clzll(d + 1));
          if (!product_allocation_fits((d * k + 1) * (bits * k / 8 + 16))) return std::nullopt;
        }
        fmpq_poly_pow_metered(out.get(), p.get(), k);
        return out;
      };
      auto pn = power(base->num);
      if (!pn) return std::nullopt;
      auto pd = power(base->den);
      if (!pd) return std::nullopt;
      return QuotientInProgress{std::move(*pn), std::move(*pd)};
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<RatFn> expr_to_ratfn(const ExprPool& pool, ExprId e, ExprId x) {
  auto q = quotient_of(pool, e, x);
  if (!q) return std::nullopt;
  // Each coefficient becomes a GMP rational of its own (0.1 s to 0.3 s for a denominator of
  // degree 10^6 with three terms): the conversion is polled every few thousand coefficients. A
  // stop is kept as a refused allocation, for the callers that report the conversion's failure
  // as a budget stop.
  const auto stopped = [] {
    if (is_cancelled()) {
      note_refused_allocation(BudgetError(BudgetError::Cancelled{}));
    } else if (auto t = budget_tick(); !t) {
      note_refused_allocation(BudgetError(t.error()));
    }
    return std::nullopt;
  };
  auto num = q->num.to_rat_uni_poly_polled();
  if (!num) return stopped();
  auto den = q->den.to_rat_uni_poly_polled();
  if (!den) return stopped();
  return RatFn{std::move(*num), std::move(*den)};
}

std::optional<std::uint32_t> poly_degree_in(const ExprPool& pool, ExprId e, ExprId x) {
  if (e == x) return 1;
  if (!occurs_in(pool, e, x)) return 0;
  switch (pool.kind(e)) {
    case NodeKind::Pow: {
      if (pool.pow_base(e) != x) return std::nullopt;  // a base in x other than x itself
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      const IntRef v = pool.integer(ex);
      if (!v.fits_i64() || v.to_i64() < 0 || v.to_i64() > 0xFFFFFFFFll) return std::nullopt;
      return static_cast<std::uint32_t>(v.to_i64());
    }
    case NodeKind::Mul: {
      std::uint32_t sum = 0;
      for (ExprId f : pool.args(e)) {
        const auto d = poly_degree_in(pool, f, x);
        if (!d || __builtin_add_overflow(sum, *d, &sum)) return std::nullopt;
      }
      return sum;
    }
    case NodeKind::Add: {
      std::uint32_t best = 0;
      for (ExprId t : pool.args(e)) {
        const auto d = poly_degree_in(pool, t, x);
        if (!d) return std::nullopt;
        best = std::max(best, *d);
      }
      return best;
    }
    default: return std::nullopt;
  }
}

}  // namespace talvoro
