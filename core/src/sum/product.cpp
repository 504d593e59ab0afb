// Products of rational functions in gamma form: ∏ (a·k + b) = a^count·Γ(hi + b/a + 1)/Γ(lo + b/a).
#include "flint/flint_cost.hpp"
#include "sum/product.hpp"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <flint/fmpz_poly.h>
#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/sparse_to_flint.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"
#include "sum/defined.hpp"
#include "sum/gosper.hpp"

namespace talvoro {

FmtResult ProductError::fmt(TextSink& sink) const {
  std::string_view head;
  switch (kind_) {
    case Kind::UnsupportedTerm: head = "product: unsupported term shape: "; break;
    case Kind::FactorisationFailed: head = "product: polynomial factorisation failed"; break;
    case Kind::NonLinearIrreducible: head = "product: term has a non-linear irreducible factor over \u2124"; break;
    case Kind::BoundSubstitution: head = "product: bound substitution: "; break;
  }
  // The payload is written as it stands, without quoting.
  if (!sink.write(head)) return std::unexpected(SinkError{});
  if (!detail_.empty() && !sink.write(detail_)) return std::unexpected(SinkError{});
  return {};
}

std::string ProductError::message() const {
  std::string out;
  StringSink sink(out);
  (void)fmt(sink);
  return out;
}

std::string_view ProductError::code() const noexcept {
  switch (kind_) {
    case Kind::UnsupportedTerm: return "E-PROD-001";
    case Kind::FactorisationFailed: return "E-PROD-002";
    case Kind::NonLinearIrreducible: return "E-PROD-003";
    case Kind::BoundSubstitution: return "E-PROD-004";
  }
  return "E-PROD-001";
}

std::optional<std::string_view> ProductError::remediation() const noexcept {
  return "supported: \u220f q(k) for q \u2208 \u211a(k) factoring into \u2124-linear terms; no irreducible quadratics in k";
}

namespace {

ExprId prod_simplify(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

ProductError prod_unsupported(std::string reason) { return ProductError::unsupported_term(std::move(reason)); }

// The exponent of a power in a product's term: an integer of 32 bits, the exponents the
// conversions read.
std::expected<std::int64_t, ProductError> prod_power_exponent(const ExprPool& pool, ExprId power) {
  const ExprId ex = pool.pow_exp(power);
  if (pool.kind(ex) != NodeKind::Integer) return std::unexpected(prod_unsupported("non-constant exponent"));
  const IntRef n = pool.integer(ex);
  if (!n.fits_i64() || n.to_i64() < INT32_MIN || n.to_i64() > INT32_MAX)
    return std::unexpected(prod_unsupported("exponent out of range"));
  return n.to_i64();
}

std::expected<QxFrac, ProductError> prod_convert(const ExprPool& pool, ExprId expr, ExprId k) {
  if (!checkpoint_or_park()) return std::unexpected(prod_unsupported("the computation was stopped"));
  // Symbols and numbers are fixed points of the simplifier.
  const NodeKind leaf = pool.kind(expr);
  const bool is_leaf = leaf == NodeKind::Symbol || leaf == NodeKind::Integer || leaf == NodeKind::Rational;
  const ExprId s = is_leaf ? expr : prod_simplify(pool, expr);
  if (s == k) return QxFrac::reduce(RatUniPoly::x(), RatUniPoly::from_i64s({1}));
  switch (pool.kind(s)) {
    case NodeKind::Integer:
    case NodeKind::Rational: return QxFrac::from_rational(*expr_as_rational(pool, s));
    case NodeKind::Add: {
      auto c = unipoly::from_symbolic_cleared_scaled(pool, s, k);
      if (!c) return std::unexpected(prod_unsupported("polynomial expected in k: " + c.error().message()));
      std::vector<BigRat> coeffs;
      const BigRat scale(c->scale);
      for (BigInt& v : unipoly::coefficients(c->poly)) {
        BigRat q(v);
        mpq_div(q.get(), q.get(), scale.get());
        coeffs.push_back(std::move(q));
      }
      return QxFrac::reduce(RatUniPoly::trim(RatUniPoly(std::move(coeffs))), RatUniPoly::from_i64s({1}));
    }
    case NodeKind::Mul: {
      QxFrac acc = QxFrac::one();
      for (ExprId c : pool.args(s)) {
        auto v = prod_convert(pool, c, k);
        if (!v) return v;
        acc = QxFrac::reduce(RatUniPoly::mul(acc.num, v->num), RatUniPoly::mul(acc.den, v->den));
      }
      return QxFrac::reduce(std::move(acc.num), std::move(acc.den));
    }
    case NodeKind::Pow: {
      const auto n = prod_power_exponent(pool, s);
      if (!n) return std::unexpected(n.error());
      auto base = prod_convert(pool, pool.pow_base(s), k);
      if (!base) return base;
      std::int64_t e = *n;
      QxFrac b = std::move(*base);
      if (e < 0) {
        if (b.is_zero()) return std::unexpected(prod_unsupported("invert zero"));
        b = QxFrac::reduce(b.den, b.num);
        if (e == INT32_MIN) return std::unexpected(prod_unsupported("exp"));
        e = -e;
      }
      if (e == 0) return QxFrac::one();
      // b is in normal form, so b.num^e / b.den^e is too.
      auto pn = sum_poly_pow(b.num, static_cast<std::uint64_t>(e));
      if (!pn) return std::unexpected(prod_unsupported("exponent out of range"));
      auto pd = sum_poly_pow(b.den, static_cast<std::uint64_t>(e));
      if (!pd) return std::unexpected(prod_unsupported("exponent out of range"));
      return QxFrac::reduce(std::move(*pn), std::move(*pd));
    }
    case NodeKind::Symbol:
      return std::unexpected(prod_unsupported("free symbol `" + std::string(pool.symbol_name(s)) +
                                              "` \u2014 term must be unary rational in k"));
    default:
      return std::unexpected(prod_unsupported("expression is not a rational function of k with integer poly factors"));
  }
}

// ---- The term as a constant times powers of irreducible polynomials ----------------------------
//
// Expanding the term into one numerator and one denominator, as prod_convert does, costs the
// size of the expansion: (k + 1)^12345678 has 12 million coefficients of up to 12 million bits,
// k^12345678 + k^100003 12 million coefficients. The factorisations the product is built from
// follow from those of the term's parts without that expansion: the irreducible factors of a
// product are those of its factors, with the multiplicities added (by Gauss's lemma the content
// of a product is the product of the contents), a power multiplies them, and a common factor of
// numerator and denominator cancels by the difference of its multiplicities. This route reads
// the term in the same order and with the same checks as prod_convert, and factors each sum of
// the term on its own.
//
// A sum of huge degree and few terms is not written densely: c·k^m·P(k) with P(0) ≠ 0 has the
// factor k with multiplicity m, and by Descartes's rule of signs P has at most V(P(k)) + V(P(−k))
// real roots counted with multiplicity (V the sign changes of the coefficients), so at least
// deg P − V(P(k)) − V(P(−k)) non-real ones; a non-real root is a root of an irreducible factor of
// degree at least two. Its linear factors with integer roots, the only ones that the product
// checks against the bounds, are k − 1 and k + 1 at most when |P(0)| < 2^e (e the smallest
// positive exponent of P): an integer root r with |r| ≥ 2 has r^e dividing P(0). Such a sum is
// kept as a tail: its known linear factors and the count of its non-real roots.

// The degree from which a sum is read term by term, and its part P tested by the signs of its
// coefficients before it is factored (below it the factoriser takes milliseconds).
constexpr std::uint64_t kProdSparseFrom = 64;

struct ProdFactor {
  FlintPoly f;  // irreducible, primitive, positive leading coefficient
  std::int64_t mult = 0;
};

// A polynomial known to hold non-real roots, at least `nonreal` of them, to the power `mult`
// (negative in the denominator); its linear factors with integer roots are among the factors.
struct ProdTail {
  std::int64_t mult = 0;
  double nonreal = 0;
  double degree = 0;
  std::shared_ptr<const std::map<std::uint32_t, BigInt>> terms;  // the polynomial itself
};

struct ProdFactored {
  BigRat constant = BigRat::from_i64(1);
  std::vector<ProdFactor> factors;
  std::vector<ProdTail> tails;
};

// A refusal of the budget, parked for the binding, as the product's stop.
ProductError prod_refused(const BudgetError& e) {
  pending_budget_error_slot() = e;
  return ProductError::unsupported_term("the computation was stopped");
}

void prod_add_factor(ProdFactored& acc, const FlintPoly& f, std::int64_t mult) {
  for (ProdFactor& g : acc.factors) {
    if (compare_flint_poly(g.f, f) == 0) {
      g.mult += mult;
      return;
    }
  }
  acc.factors.push_back({f, mult});
}

// acc·v, the multiplicities added (exponents stay below 2^62: each is a product of powers below
// 2^31, checked when powers multiply them).
std::expected<void, ProductError> prod_multiply_in(ProdFactored& acc, const ProdFactored& v) {
  mpq_mul(acc.constant.get(), acc.constant.get(), v.constant.get());
  for (const ProdFactor& g : v.factors) {
    if (!checkpoint_or_park()) return std::unexpected(prod_unsupported("the computation was stopped"));
    prod_add_factor(acc, g.f, g.mult);
  }
  acc.tails.insert(acc.tails.end(), v.tails.begin(), v.tails.end());
  return {};
}

// A bound on the degree in k of a polynomial expression (sums, products, powers with integer
// exponents taken by their magnitude), kProdHugeDegree beyond 2^40; none for other shapes.
constexpr std::uint64_t kProdHugeDegree = std::numeric_limits<std::uint64_t>::max();

std::optional<std::uint64_t> prod_degree_bound(const ExprPool& pool, ExprId e, ExprId k) {
  constexpr std::uint64_t cap = std::uint64_t{1} << 40;
  if (e == k) return 1;
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational: return 0;
    case NodeKind::Add:
    case NodeKind::Mul: {
      std::uint64_t out = 0;
      for (ExprId c : pool.args(e)) {
        const auto d = prod_degree_bound(pool, c, k);
        if (!d) return std::nullopt;
        out = *d == kProdHugeDegree ? kProdHugeDegree
              : pool.kind(e) == NodeKind::Add ? std::max(out, *d)
              : (out == kProdHugeDegree ? out : out + *d);
      }
      return out > cap ? kProdHugeDegree : out;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer || !pool.integer(ex).fits_i64()) return std::nullopt;
      const std::int64_t n = pool.integer(ex).to_i64();
      const std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
      const auto d = prod_degree_bound(pool, pool.pow_base(e), k);
      if (!d) return std::nullopt;
      if (*d == 0 || m == 0) return 0;
      if (*d == kProdHugeDegree || m > cap || *d > cap / m) return kProdHugeDegree;
      return *d * m;
    }
    default: return std::nullopt;
  }
}

// The factors of the integer polynomial P/L (P non-zero) by the factoriser.
std::expected<ProdFactored, ProductError> prod_factor_dense(const UniPoly& p, const BigInt& scale) {
  ProdFactored out;
  if (p.poly.is_zero()) {
    out.constant = BigRat();
    return out;
  }
  auto f = FlintPoly::factor_with_content(p);
  if (!f) return std::unexpected(ProductError::factorisation_failed());
  out.constant = BigRat(f->content, scale);
  for (auto& [g, e] : f->factors) out.factors.push_back({std::move(g.poly), static_cast<std::int64_t>(e)});
  return out;
}

// The j-th derivative of Σ c·k^e at k = r (r = ±1).
BigInt prod_sparse_derivative_at(const std::map<std::uint32_t, BigInt>& terms, std::uint32_t j, int r) {
  BigInt sum, t;
  for (const auto& [e, c] : terms) {
    if (e < j) continue;
    mpz_set(t.get(), c.get());
    for (std::uint32_t i = 0; i < j; ++i) mpz_mul_ui(t.get(), t.get(), e - i);
    if (r < 0 && (e - j) % 2 == 1) mpz_neg(t.get(), t.get());
    mpz_add(sum.get(), sum.get(), t.get());
  }
  return sum;
}

// The factors of a polynomial given by its terms (L·p and L), with a tail in place of a part of
// huge degree that has non-real roots and no integer roots but ±1.
std::expected<ProdFactored, ProductError> prod_factor_sparse(const unipoly::ClearedSparsePoly& sp, ExprId k) {
  ProdFactored out;
  if (sp.terms.empty()) {
    out.constant = BigRat();
    return out;
  }
  const std::uint32_t m = sp.terms.begin()->first;
  BigInt g;
  for (const auto& [e, c] : sp.terms) mpz_gcd(g.get(), g.get(), c.get());
  if (sp.terms.rbegin()->second.sign() < 0) mpz_neg(g.get(), g.get());
  out.constant = BigRat(g, sp.scale);
  // P = (L·p)/(g·k^m): primitive, positive leading coefficient, P(0) ≠ 0.
  std::map<std::uint32_t, BigInt> terms;
  for (const auto& [e, c] : sp.terms) {
    BigInt v;
    mpz_divexact(v.get(), c.get(), g.get());
    terms.emplace_hint(terms.end(), e - m, std::move(v));
  }
  if (m > 0) {
    FlintPoly x;
    fmpz_poly_set_coeff_si(x.get(), 1, 1);
    out.factors.push_back({std::move(x), static_cast<std::int64_t>(m)});
  }
  const std::uint32_t degree = terms.rbegin()->first;
  if (degree == 0) return out;
  const auto dense_route = [&]() -> std::expected<ProdFactored, ProductError> {
    auto f = sparse_to_flint_poly_checked(terms);
    if (!f) {
      if (std::optional<BudgetError> refused = take_refused_allocation()) return std::unexpected(prod_refused(*refused));
      return std::unexpected(prod_unsupported("polynomial expected in k: " + f.error().message()));
    }
    auto rest = prod_factor_dense(UniPoly{std::move(*f), k}, BigInt(1L));
    if (!rest) return rest;
    for (ProdFactor& h : rest->factors) out.factors.push_back(std::move(h));
    return std::move(out);
  };
  if (degree < kProdSparseFrom) return dense_route();
  // Sign changes of P(k) and of P(−k).
  std::uint64_t changes_pos = 0, changes_neg = 0;
  int last_pos = 0, last_neg = 0;
  for (const auto& [e, c] : terms) {
    const int sp_sign = c.sign();
    const int sn_sign = e % 2 == 1 ? -sp_sign : sp_sign;
    if (last_pos != 0 && sp_sign != last_pos) ++changes_pos;
    if (last_neg != 0 && sn_sign != last_neg) ++changes_neg;
    last_pos = sp_sign;
    last_neg = sn_sign;
  }
  const double nonreal = static_cast<double>(degree) - static_cast<double>(changes_pos + changes_neg);
  const std::uint32_t lowest = std::next(terms.begin())->first;
  const std::uint64_t constant_bits = mpz_sizeinbase(terms.begin()->second.get(), 2);
  if (nonreal <= 0 || constant_bits > lowest) return dense_route();
  for (const int r : {1, -1}) {
    std::uint32_t j = 0;
    while (prod_sparse_derivative_at(terms, j, r).is_zero()) {
      if (!checkpoint_or_park()) return std::unexpected(prod_unsupported("the computation was stopped"));
      ++j;
    }
    if (j > 0) {
      FlintPoly lin;
      fmpz_poly_set_coeff_si(lin.get(), 1, 1);
      fmpz_poly_set_coeff_si(lin.get(), 0, -r);
      out.factors.push_back({std::move(lin), static_cast<std::int64_t>(j)});
    }
  }
  out.tails.push_back({1, nonreal, static_cast<double>(degree),
                       std::make_shared<const std::map<std::uint32_t, BigInt>>(std::move(terms))});
  return out;
}

// The factors of a sum, which must be a polynomial in k.
std::expected<ProdFactored, ProductError> prod_factor_sum(const ExprPool& pool, ExprId s, ExprId k) {
  if (const auto bound = prod_degree_bound(pool, s, k); bound && *bound >= kProdSparseFrom) {
    if (auto sp = unipoly::sparse_cleared(pool, s, k)) return prod_factor_sparse(*sp, k);
    // A refusal of any kind: the dense conversion below reports it as it would.
    (void)take_refused_allocation();
  }
  auto c = unipoly::from_symbolic_cleared_scaled(pool, s, k);
  if (!c) {
    if (std::optional<BudgetError> refused = take_refused_allocation()) return std::unexpected(prod_refused(*refused));
    return std::unexpected(prod_unsupported("polynomial expected in k: " + c.error().message()));
  }
  return prod_factor_dense(c->poly, c->scale);
}

// prod_convert's reading of the term, into factors.
std::expected<ProdFactored, ProductError> prod_factored(const ExprPool& pool, ExprId expr, ExprId k) {
  if (!checkpoint_or_park()) return std::unexpected(prod_unsupported("the computation was stopped"));
  const NodeKind leaf = pool.kind(expr);
  const bool is_leaf = leaf == NodeKind::Symbol || leaf == NodeKind::Integer || leaf == NodeKind::Rational;
  const ExprId s = is_leaf ? expr : prod_simplify(pool, expr);
  if (s == k) {
    ProdFactored out;
    FlintPoly x;
    fmpz_poly_set_coeff_si(x.get(), 1, 1);
    out.factors.push_back({std::move(x), 1});
    return out;
  }
  switch (pool.kind(s)) {
    case NodeKind::Integer:
    case NodeKind::Rational: {
      ProdFactored out;
      out.constant = *expr_as_rational(pool, s);
      return out;
    }
    case NodeKind::Add: return prod_factor_sum(pool, s, k);
    case NodeKind::Mul: {
      ProdFactored acc;
      for (ExprId c : pool.args(s)) {
        auto v = prod_factored(pool, c, k);
        if (!v) return v;
        if (auto ok = prod_multiply_in(acc, *v); !ok) return std::unexpected(ok.error());
      }
      return acc;
    }
    case NodeKind::Pow: {
      const auto n = prod_power_exponent(pool, s);
      if (!n) return std::unexpected(n.error());
      auto base = prod_factored(pool, pool.pow_base(s), k);
      if (!base) return base;
      std::int64_t e = *n;
      if (e < 0) {
        if (base->constant.sign() == 0) return std::unexpected(prod_unsupported("invert zero"));
        if (e == INT32_MIN) return std::unexpected(prod_unsupported("exp"));
      }
      if (e == 0) return ProdFactored{};
      ProdFactored out;
      // The constant's power: |e|·log2 of its parts bits, a value the product holds.
      const BigRat& c = base->constant;
      const std::uint64_t mag = static_cast<std::uint64_t>(e < 0 ? -e : e);
      if (c.sign() != 0) {
        const auto log2_of = [](mpz_srcptr v) {
          signed long exp2 = 0;
          const double mant = mpz_get_d_2exp(&exp2, v);
          return static_cast<double>(exp2) + std::log2(std::fabs(mant));
        };
        const double bits = static_cast<double>(mag) * (log2_of(mpq_numref(c.get())) + log2_of(mpq_denref(c.get())));
        if (bits > 64.0) {
          const std::uint64_t b = bits >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bits);
          if (auto room = check_bits_allocation(b, 1); !room) return std::unexpected(prod_refused(room.error()));
          // Formed by repeated squaring in one GMP call (2^(2^31 − 1) took half a second past a
          // 100 ms budget): about twice its last squaring, a product of that size at the rate
          // timed here (product_seconds).
          if (b >= (std::uint64_t{1} << 20)) {
            const double seconds = is_budget_active() ? 2.0 * product_seconds(b / 8) : 0.0;
            if (auto time = admit_measured_call(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    std::chrono::duration<double>(std::min(seconds, 1e9))),
                                                1.25);
                !time)
              return std::unexpected(prod_refused(BudgetError(time.error())));
          }
        }
      }
      out.constant = c.sign() == 0 ? BigRat() : rational_pow(c, e);
      for (ProdFactor& g : base->factors) {
        if (__builtin_mul_overflow(g.mult, e, &g.mult) || g.mult > (std::int64_t{1} << 62) ||
            g.mult < -(std::int64_t{1} << 62))
          return std::unexpected(prod_refused(BudgetError::ResultTooLarge{UINT64_MAX, UINT64_MAX}));
        out.factors.push_back(std::move(g));
      }
      for (ProdTail& t : base->tails) {
        if (__builtin_mul_overflow(t.mult, e, &t.mult) || t.mult > (std::int64_t{1} << 62) ||
            t.mult < -(std::int64_t{1} << 62))
          return std::unexpected(prod_refused(BudgetError::ResultTooLarge{UINT64_MAX, UINT64_MAX}));
        out.tails.push_back(t);
      }
      return out;
    }
    case NodeKind::Symbol:
      return std::unexpected(prod_unsupported("free symbol `" + std::string(pool.symbol_name(s)) +
                                              "` \u2014 term must be unary rational in k"));
    default:
      return std::unexpected(prod_unsupported("expression is not a rational function of k with integer poly factors"));
  }
}

// Σ c·k^e modulo the dense f and the word prime p (each power by repeated squaring modulo f).
// False after a stop (parked).
bool prod_sparse_mod(nmod_poly_t out, const std::map<std::uint32_t, BigInt>& terms, const nmod_poly_t f) {
  nmod_poly_t x, power;
  nmod_poly_init_mod(x, f->mod);
  nmod_poly_init_mod(power, f->mod);
  nmod_poly_zero(out);
  nmod_poly_set_coeff_ui(x, 1, 1);
  bool ok = true;
  for (const auto& [e, c] : terms) {
    if (!checkpoint_or_park()) {
      ok = false;
      break;
    }
    nmod_poly_powmod_ui_binexp(power, x, e, f);
    nmod_poly_scalar_mul_nmod(power, power, mpz_fdiv_ui(c.get(), f->mod.n));
    nmod_poly_add(out, out, power);
  }
  nmod_poly_clear(x);
  nmod_poly_clear(power);
  return ok;
}

// The first word prime after `after` (from 2^60 on) that does not divide `lead`.
ulong prod_prime_not_dividing(const fmpz* lead, ulong after = UWORD(1) << 60) {
  ulong p = n_nextprime(after, 1);
  while (fmpz_fdiv_ui(lead, p) == 0) p = n_nextprime(p, 1);
  return p;
}

// The degree of gcd(P, Q) for two tails, or a bound on it. With the smaller of degree at most
// 4096, the degree of the gcd modulo a word prime of the smaller and the larger reduced modulo
// it (no smaller than the degree over ℚ for a prime that divides neither leading coefficient);
// else the dense gcd up to degree 2^16 when its time estimate fits, else the smaller degree. None
// after a stop (parked).
std::optional<double> prod_common_degree(const std::map<std::uint32_t, BigInt>& p,
                                         const std::map<std::uint32_t, BigInt>& q) {
  const auto& small = p.rbegin()->first <= q.rbegin()->first ? p : q;
  const auto& large = &small == &p ? q : p;
  const std::uint32_t ds = small.rbegin()->first, dl = large.rbegin()->first;
  const double bound = static_cast<double>(ds);
  if (!checkpoint_or_park()) return std::nullopt;
  if (ds <= 4096) {
    auto fs = sparse_to_flint_poly_checked(small);
    if (!fs) return bound;
    ulong prime = prod_prime_not_dividing(fs->get()->coeffs + ds);
    while (mpz_fdiv_ui(large.rbegin()->second.get(), prime) == 0) prime = prod_prime_not_dividing(fs->get()->coeffs + ds, prime);
    nmod_poly_t f, r, g;
    nmod_poly_init(f, prime);
    nmod_poly_init(r, prime);
    nmod_poly_init(g, prime);
    fmpz_poly_get_nmod_poly(f, fs->get());
    const bool ok = prod_sparse_mod(r, large, f);
    if (ok) nmod_poly_gcd(g, f, r);
    const double degree = static_cast<double>(nmod_poly_degree(g));
    nmod_poly_clear(f);
    nmod_poly_clear(r);
    nmod_poly_clear(g);
    if (!ok) return std::nullopt;
    return std::min(bound, degree);
  }
  if (dl > (1u << 16)) return bound;
  auto fp = sparse_to_flint_poly_checked(p);
  auto fq = sparse_to_flint_poly_checked(q);
  if (!fp || !fq) return bound;
  // A modular gcd of coprime polynomials reads both once per prime: about 10 ns per coefficient
  // and 64 bits.
  double bits = 64;
  for (const auto* m : {&p, &q})
    for (const auto& [e, c] : *m) bits = std::max(bits, static_cast<double>(c.bit_length()) + 64);
  const double ns = 10.0 * (static_cast<double>(ds) + static_cast<double>(dl)) * bits / 64.0;
  if (auto fits = admit_reference_seconds(ns * 1e-9); !fits) return bound;
  return static_cast<double>(FlintPoly::gcd(*fp, *fq).degree());
}

// Whether the irreducible f may divide the sparse polynomial Σ c·k^e: false when that sum is
// not zero modulo f and a word prime that does not divide lc(f). None after a stop (parked).
std::optional<bool> prod_may_divide(const FlintPoly& f, const std::map<std::uint32_t, BigInt>& terms) {
  const slong d = f.degree();
  if (d > 4096) return true;
  nmod_poly_t fm, r;
  const ulong prime = prod_prime_not_dividing(f.get()->coeffs + d);
  nmod_poly_init(fm, prime);
  nmod_poly_init(r, prime);
  fmpz_poly_get_nmod_poly(fm, f.get());
  const bool ok = prod_sparse_mod(r, terms, fm);
  const bool zero = nmod_poly_is_zero(r) != 0;
  nmod_poly_clear(fm);
  nmod_poly_clear(r);
  if (!ok) return std::nullopt;
  return zero;
}

// The numerator's or the denominator's factorisation as the factoriser gives it, and whether
// the polynomial also holds a non-linear irreducible factor that is not listed.
struct ProdSide {
  UniPolyFactorization f;
  bool nonlinear_tail = false;
};

struct ProdSplit {
  ProdSide num, den;
  BigInt l1, l2;  // the lcms of the denominators of the numerator's and the denominator's coefficients
};

// The factorisations of the numerator and of the monic denominator of the reduced term, and
// their clearing lcms, from its factors: with the term C·∏ f^n, the denominator is D/Λ for
// D = ∏_{n<0} f^(−n) and Λ its leading coefficient, so L2 = Λ and P2 = D (primitive); the
// numerator is (C/Λ)·∏_{n>0} f^n, so L1 is the denominator of C/Λ and P1 has the content
// num(C/Λ). A side's tails prove a non-linear factor of its reduced polynomial when they hold
// more non-real roots than the other side's non-linear factors and tails could cancel. None
// when a side with tails is not proved so and its factors are needed (the numerator's always,
// the denominator's unless the numerator's proof ends the product first): the term is then
// expanded.
std::expected<std::optional<ProdSplit>, ProductError> prod_split(ProdFactored t, ExprId k) {
  std::erase_if(t.factors, [](const ProdFactor& g) { return g.mult == 0; });
  std::erase_if(t.tails, [](const ProdTail& g) { return g.mult == 0; });
  // Per side (0 the numerator, 1 the denominator): the non-real roots of its tails, and the
  // degree the other side could cancel them with (its non-linear factors and its tails).
  double nonreal[2] = {0, 0}, cancelling[2] = {0, 0};
  bool tails[2] = {false, false};
  for (const ProdTail& g : t.tails) {
    const int side = g.mult < 0;
    tails[side] = true;
    nonreal[side] += std::fabs(static_cast<double>(g.mult)) * g.nonreal;
    // What this tail can cancel on the other side: no more than its gcd with the other side's
    // tails (formed for moderate degrees, else bounded by its degree).
    double common = 0;
    for (const ProdTail& h : t.tails) {
      if ((h.mult < 0) == (g.mult < 0)) continue;
      auto shared = prod_common_degree(*g.terms, *h.terms);
      if (!shared) return std::unexpected(prod_unsupported("the computation was stopped"));
      common += *shared;
    }
    cancelling[side] += std::fabs(static_cast<double>(g.mult)) * std::min(g.degree, common);
  }
  // A non-linear irreducible factor f of one side cancels a root of a tail P of the other side
  // only when f divides P; that is ruled out when P is not zero modulo f and a prime.
  for (const ProdFactor& g : t.factors) {
    if (g.f.degree() < 2) continue;
    bool may_divide = false;
    for (const ProdTail& h : t.tails) {
      if ((h.mult < 0) == (g.mult < 0)) continue;
      auto divides = prod_may_divide(g.f, *h.terms);
      if (!divides) return std::unexpected(prod_unsupported("the computation was stopped"));
      may_divide = may_divide || *divides;
    }
    if (may_divide)
      cancelling[g.mult < 0] += std::fabs(static_cast<double>(g.mult)) * static_cast<double>(g.f.degree());
  }
  ProdSplit out;
  // The numerator's factors are used first: with a non-linear factor proved there, nothing of
  // the denominator beyond its listed linear factors is read.
  out.num.nonlinear_tail = tails[0] && nonreal[0] > cancelling[1];
  if (tails[0] && !out.num.nonlinear_tail) return std::nullopt;
  if (!out.num.nonlinear_tail && tails[1]) {
    out.den.nonlinear_tail = nonreal[1] > cancelling[0];
    if (!out.den.nonlinear_tail) return std::nullopt;
  }
  // With a non-linear factor proved on a side, the product is a refusal (or 0, or a refusal for
  // a linear factor at a bound): nothing of the contents and multiplicities is read, and they
  // are not formed.
  const bool refused = out.num.nonlinear_tail || out.den.nonlinear_tail;
  if (!refused) {
    // Λ, and the multiplicities as the factorisation holds them.
    BigInt lambda(1L), power;
    std::uint64_t lambda_bits = 0;
    for (const ProdFactor& g : t.factors) {
      const std::uint64_t m = static_cast<std::uint64_t>(g.mult < 0 ? -g.mult : g.mult);
      if (m > UINT32_MAX) {
        // The expanded polynomial holds at least m·deg f coefficients.
        const double bytes = 8.0 * static_cast<double>(m) * static_cast<double>(g.f.degree());
        return std::unexpected(prod_refused(BudgetError::ResultTooLarge{
            bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes), UINT64_C(1) << 35}));
      }
      if (g.mult > 0) continue;
      const BigInt lc = g.f.leading_coefficient();
      lambda_bits += m * mpz_sizeinbase(lc.get(), 2);
    }
    if (lambda_bits > 64)
      if (auto room = check_bits_allocation(lambda_bits, 1); !room) return std::unexpected(prod_refused(room.error()));
    for (const ProdFactor& g : t.factors) {
      if (g.mult > 0) continue;
      mpz_pow_ui(power.get(), g.f.leading_coefficient().get(), static_cast<unsigned long>(-g.mult));
      mpz_mul(lambda.get(), lambda.get(), power.get());
    }
    BigRat q = t.constant;
    mpq_div(q.get(), q.get(), BigRat(lambda).get());
    out.l1 = q.denominator();
    out.l2 = lambda;
    out.num.f.content = q.numerator();
  } else {
    out.l1 = out.l2 = out.num.f.content = BigInt(1L);
  }
  out.den.f.content = BigInt(1L);
  for (ProdFactor& g : t.factors) {
    ProdSide& side = g.mult > 0 ? out.num : out.den;
    const std::int64_t m = g.mult > 0 ? g.mult : -g.mult;
    side.f.factors.emplace_back(UniPoly{std::move(g.f), k},
                                static_cast<std::uint32_t>(std::min<std::int64_t>(m, UINT32_MAX)));
  }
  for (ProdSide* side : {&out.num, &out.den}) {
    std::stable_sort(side->f.factors.begin(), side->f.factors.end(), [](const auto& x, const auto& y) {
      const int c = compare_flint_poly(x.first.poly, y.first.poly);
      return c != 0 ? c < 0 : x.second < y.second;
    });
  }
  return out;
}

struct ProdCleared {
  UniPoly poly;
  BigInt scale;
};

std::expected<ProdCleared, ProductError> prod_clear_denominators(const RatUniPoly& p, ExprId k) {
  BigInt l(1L);
  for (const BigRat& c : p)
    if (c.sign() != 0) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  std::vector<BigInt> ints;
  const BigRat scale(l);
  for (const BigRat& c : p) {
    const BigRat v = c * scale;
    if (!v.is_integer()) return std::unexpected(prod_unsupported("could not clear denominators"));
    ints.push_back(v.numerator());
  }
  return ProdCleared{UniPoly{FlintPoly::from_integers(ints), k}, std::move(l)};
}

std::expected<UniPolyFactorization, ProductError> prod_factor(const UniPoly& u) {
  auto f = FlintPoly::factor_with_content(u);
  if (!f) return std::unexpected(ProductError::factorisation_failed());
  return std::move(*f);
}

// The factorised numerator and denominator of the term: from its factors, or, when those leave a
// cancellation open, from the expanded term (the conversion, clearing and factorisation of
// prod_convert's reading).
std::expected<ProdSplit, ProductError> prod_sides(const ExprPool& pool, ProdFactored t, ExprId term, ExprId k) {
  auto split = prod_split(std::move(t), k);
  if (!split) return std::unexpected(split.error());
  if (*split) return std::move(**split);
  // The expanded term is written densely, reduced by a gcd and factored: at least about a
  // microsecond per unit of its degree (numerator and denominator together), where the
  // factorisation of a polynomial of degree 10^5 alone takes far longer. A term of huge degree
  // whose factors left a cancellation open (k^12345678 − k^7 over k^12345678 − k) is refused
  // by the wall time left before any of it is formed, not after seconds in one FLINT call.
  if (const auto degree = prod_degree_bound(pool, term, k); degree && *degree >= kProdSparseFrom) {
    // Past 2^40 the estimate is that of 2^40: three hours, which no budget admits.
    const std::uint64_t units = std::min<std::uint64_t>(*degree, std::uint64_t{1} << 40);
    if (auto time = admit_reference_seconds(1e-6 * static_cast<double>(units)); !time)
      return std::unexpected(prod_refused(BudgetError(time.error())));
  }
  auto q = prod_convert(pool, term, k);
  if (!q) return std::unexpected(q.error());
  auto c1 = prod_clear_denominators(q->num, k);
  if (!c1) return std::unexpected(c1.error());
  auto c2 = prod_clear_denominators(q->den, k);
  if (!c2) return std::unexpected(c2.error());
  auto f1 = prod_factor(c1->poly);
  if (!f1) return std::unexpected(f1.error());
  auto f2 = prod_factor(c2->poly);
  if (!f2) return std::unexpected(f2.error());
  ProdSplit out;
  out.num.f = std::move(*f1);
  out.den.f = std::move(*f2);
  out.l1 = std::move(c1->scale);
  out.l2 = std::move(c2->scale);
  return out;
}

// The constant contribution v^(x·e) of a factor of degree 0 (none for v = 1 or an even power of −1).
std::optional<ExprId> prod_constant_power(const ExprPool& pool, const BigInt& v, std::uint32_t e, ExprId x) {
  if (mpz_cmp_si(v.get(), 1) == 0) return std::nullopt;
  if (mpz_cmp_si(v.get(), -1) == 0) {
    if (e % 2 == 0) return std::nullopt;
    return pow(pool, pool.intern_integer(std::int64_t{-1}), x);
  }
  return pow(pool, integer_to_expr(pool, v), prod_simplify(pool, mul(pool, {x, pool.intern_integer(e)})));
}

ExprId prod_combine(const ExprPool& pool, const IdList& parts) {
  if (parts.empty()) return pool.intern_integer(std::int64_t{1});
  if (parts.size() == 1) return prod_simplify(pool, parts[0]);
  return prod_simplify(pool, mul(pool, parts));
}

std::expected<ExprId, ProductError> prod_indefinite_factors(const ExprPool& pool, const UniPolyFactorization& f,
                                                            ExprId k, bool nonlinear_tail = false) {
  IdList parts;
  if (mpz_cmp_si(f.content.get(), 1) != 0) parts.push_back(pow(pool, integer_to_expr(pool, f.content), k));
  for (const auto& [factor, e] : f.factors) {
    const std::int64_t d = factor.degree();
    if (d <= 0) {
      const BigInt v = d < 0 ? BigInt(1L) : factor.poly.coefficient(0);
      if (auto c = prod_constant_power(pool, v, e, k)) parts.push_back(*c);
      continue;
    }
    if (d >= 2) return std::unexpected(ProductError::non_linear_irreducible());
    const BigInt a = factor.poly.coefficient(1), b = factor.poly.coefficient(0);
    if (a.is_zero()) return std::unexpected(prod_unsupported("degenerate linear"));
    const BigRat r(b, a);
    parts.push_back(pow(pool, integer_to_expr(pool, a), prod_simplify(pool, mul(pool, {k, pool.intern_integer(e)}))));
    const ExprId arg = prod_simplify(pool, add(pool, {k, rational_to_expr(pool, r)}));
    parts.push_back(pow(pool, pool.intern_func("gamma", {&arg, 1}), pool.intern_integer(e)));
  }
  // The unlisted factors come after every linear one.
  if (nonlinear_tail) return std::unexpected(ProductError::non_linear_irreducible());
  return prod_combine(pool, parts);
}

// Integer bounds lo <= hi of a definite product, when both are literals.
struct ProdRange {
  std::int64_t lo = 0, hi = 0;
};

std::optional<std::int64_t> prod_i64_literal(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(e);
  if (!v.fits_i64()) return std::nullopt;
  return v.to_i64();
}

ExprId prod_gamma(const ExprPool& pool, ExprId arg) { return pool.intern_func("gamma", {&arg, 1}); }

ExprId prod_gamma_of(const ExprPool& pool, const BigRat& v) { return prod_gamma(pool, rational_to_expr(pool, v)); }

std::string prod_factor_text(const ExprPool& pool, const UniPoly& f) { return fmt_expr(pool, unipoly::to_expr(f, pool)); }

std::expected<ExprId, ProductError> prod_definite_factors(const ExprPool& pool, const UniPolyFactorization& f,
                                                          ExprId lo, ExprId hi, ExprId count,
                                                          const std::optional<ProdRange>& range,
                                                          bool nonlinear_tail = false) {
  IdList parts;
  if (mpz_cmp_si(f.content.get(), 1) != 0) parts.push_back(pow(pool, integer_to_expr(pool, f.content), count));
  const auto lo_literal = prod_i64_literal(pool, lo), hi_literal = prod_i64_literal(pool, hi);
  for (const auto& [factor, e] : f.factors) {
    const std::int64_t d = factor.degree();
    if (d <= 0) {
      const BigInt v = d < 0 ? BigInt(1L) : factor.poly.coefficient(0);
      if (auto c = prod_constant_power(pool, v, e, count)) parts.push_back(*c);
      continue;
    }
    if (d >= 2) return std::unexpected(ProductError::non_linear_irreducible());
    const BigInt a = factor.poly.coefficient(1), b = factor.poly.coefficient(0);
    if (a.is_zero()) return std::unexpected(prod_unsupported("degenerate linear"));
    const BigRat r(b, a);
    const BigRat r1 = r + BigRat::from_i64(1);
    parts.push_back(
        pow(pool, integer_to_expr(pool, a), prod_simplify(pool, mul(pool, {count, pool.intern_integer(e)}))));
    if (e == 0) continue;
    ExprId ratio;
    // Only hi is a literal and every factor k + r up to it is negative (hi + r < 0): the
    // reflected quotient (−1)^count·Γ(1 − lo − r)/Γ(−hi − r) is the same function of lo as
    // Γ(hi + r + 1)/Γ(lo + r) (Γ(x)·Γ(1 − x) = π/sin(πx), and the sines differ by the sign
    // (−1)^count), without the pole of Γ(hi + r + 1) at an integer <= 0.
    if (r.is_integer() && !range && hi_literal && (BigRat::from_i64(*hi_literal) + r).sign() < 0) {
      const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
      const ExprId one_minus_r = rational_to_expr(pool, BigRat::from_i64(1) - r);
      const ExprId top = prod_gamma(pool, prod_simplify(pool, add(pool, {one_minus_r, mul(pool, {lo, minus_one})})));
      const ExprId bottom = prod_gamma_of(pool, BigRat() - (BigRat::from_i64(*hi_literal) + r));
      ratio = prod_simplify(pool, mul(pool, {pow(pool, minus_one, count), top, pow(pool, bottom, minus_one)}));
    } else if (r.is_integer() && range) {
      const BigRat lo_r = BigRat::from_i64(range->lo) + r;
      const BigRat hi_r = BigRat::from_i64(range->hi) + r;
      if (hi_r.sign() < 0) {
        // Every factor k + r is negative: ∏ (k + r) = (−1)^count·(−hi−r)···(−lo−r).
        const BigRat one = BigRat::from_i64(1);
        BigRat top = one - lo_r, bottom = BigRat() - hi_r;
        ratio = prod_simplify(pool, mul(pool, {pow(pool, pool.intern_integer(std::int64_t{-1}), count), prod_gamma_of(pool, top),
                                               pow(pool, prod_gamma_of(pool, bottom), pool.intern_integer(std::int64_t{-1}))}));
      } else {
        // The range lies above the root (a root inside it was refused or answered before).
        ratio = prod_simplify(pool, mul(pool, {prod_gamma_of(pool, hi_r + BigRat::from_i64(1)),
                                               pow(pool, prod_gamma_of(pool, lo_r), pool.intern_integer(std::int64_t{-1}))}));
      }
    } else {
      if (r.is_integer() && lo_literal && (BigRat::from_i64(*lo_literal) + r).sign() <= 0)
        return std::unexpected(ProductError::bound_substitution(
            "the factor " + prod_factor_text(pool, factor) + " vanishes at k = " + rational_text(BigRat() - r) +
            ", which is not below the lower bound " + fmt_expr(pool, lo) + ", and the range up to " +
            fmt_expr(pool, hi) + " may or may not reach it, so the product is not the gamma quotient: gamma(" +
            rational_text(BigRat::from_i64(*lo_literal) + r) + ") would sit at a pole"));
      const ExprId up = prod_gamma(pool, prod_simplify(pool, add(pool, {hi, rational_to_expr(pool, r1)})));
      const ExprId down = prod_gamma(pool, prod_simplify(pool, add(pool, {lo, rational_to_expr(pool, r)})));
      ratio = prod_simplify(pool, mul(pool, {up, pow(pool, down, pool.intern_integer(std::int64_t{-1}))}));
    }
    parts.push_back(pow(pool, ratio, pool.intern_integer(e)));
  }
  if (nonlinear_tail) return std::unexpected(ProductError::non_linear_irreducible());
  return prod_combine(pool, parts);
}

// The first linear factor with an integer root m, lo <= m <= hi.
std::optional<std::pair<std::string, std::int64_t>> prod_root_in_range(const ExprPool& pool,
                                                                        const UniPolyFactorization& f,
                                                                        const ProdRange& range) {
  for (const auto& [factor, e] : f.factors) {
    if (factor.degree() != 1) continue;
    const BigInt a = factor.poly.coefficient(1), b = factor.poly.coefficient(0);
    BigInt q, rem, nb;
    mpz_neg(nb.get(), b.get());
    mpz_tdiv_qr(q.get(), rem.get(), nb.get(), a.get());
    if (!rem.is_zero() || !q.fits_i64()) continue;
    const std::int64_t m = mpz_get_si(q.get());
    if (range.lo <= m && m <= range.hi) return std::make_pair(prod_factor_text(pool, factor), m);
  }
  return std::nullopt;
}

ProductResult prod_result(std::string_view rule, ExprId before, ExprId value) {
  ProductResult r;
  r.steps.push_back(RewriteStep{{}, rule, before, value});
  r.value = value;
  return r;
}

ExprId prod_assemble(const ExprPool& pool, const BigInt& l1, const BigInt& l2, ExprId exponent, ExprId n, ExprId d) {
  const BigRat c(l2, l1);
  IdList parts;
  if (!c.is_one()) parts.push_back(pow(pool, rational_to_expr(pool, c), exponent));
  parts.push_back(n);
  parts.push_back(pow(pool, d, pool.intern_integer(std::int64_t{-1})));
  return mul(pool, parts);
}

}  // namespace

std::expected<QxFrac, ProductError> product_term_to_qxfrac(const ExprPool& pool, ExprId term, ExprId k) {
  return prod_convert(pool, term, k);
}

ExprId strip_unit_factors(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Pow) {
    const ExprId b = pool.pow_base(id);
    if (pool.kind(b) == NodeKind::Integer && pool.integer(b).is_one()) return pool.intern_integer(std::int64_t{1});
    return id;
  }
  if (pool.kind(id) != NodeKind::Mul) return id;
  IdList kept;
  for (ExprId c : pool.args(id)) {
    const ExprId s = strip_unit_factors(pool, c);
    if (pool.kind(s) == NodeKind::Integer && pool.integer(s).is_one()) continue;
    kept.push_back(s);
  }
  if (kept.empty()) return pool.intern_integer(std::int64_t{1});
  if (kept.size() == 1) return kept[0];
  return mul(pool, kept);
}

std::expected<ProductResult, ProductError> product_indefinite(const ExprPool& pool, ExprId term, ExprId k) {
  pending_budget_error_slot().reset();
  RefusedAllocationScope refusals;
  auto t = prod_factored(pool, term, k);
  if (!t) return std::unexpected(t.error());
  if (t->constant.sign() == 0) return std::unexpected(prod_unsupported("indefinite product of zero unsupported"));
  auto split = prod_sides(pool, std::move(*t), term, k);
  if (!split) return std::unexpected(split.error());
  auto n = prod_indefinite_factors(pool, split->num.f, k, split->num.nonlinear_tail);
  if (!n) return std::unexpected(n.error());
  auto d = prod_indefinite_factors(pool, split->den.f, k, split->den.nonlinear_tail);
  if (!d) return std::unexpected(d.error());
  const ExprId value = prod_simplify(pool, prod_assemble(pool, split->l1, split->l2, k, *n, *d));
  return prod_result("product_indefinite", term, value);
}

std::expected<ProductResult, ProductError> product_definite(const ExprPool& pool, ExprId term, ExprId k, ExprId lo,
                                                            ExprId hi) {
  pending_budget_error_slot().reset();
  RefusedAllocationScope refusals;
  auto t = prod_factored(pool, term, k);
  if (!t) return std::unexpected(t.error());
  const auto lo_v = prod_i64_literal(pool, lo), hi_v = prod_i64_literal(pool, hi);
  if (lo_v && hi_v && *lo_v > *hi_v)
    return prod_result("product_definite_empty", term, prod_simplify(pool, pool.intern_integer(std::int64_t{1})));
  if (t->constant.sign() == 0)
    return prod_result("product_definite_zero", term, prod_simplify(pool, pool.intern_integer(std::int64_t{0})));
  auto split = prod_sides(pool, std::move(*t), term, k);
  if (!split) return std::unexpected(split.error());
  const UniPolyFactorization* f1 = &split->num.f;
  const UniPolyFactorization* f2 = &split->den.f;
  std::optional<ProdRange> range;
  if (lo_v && hi_v) {
    range = ProdRange{*lo_v, *hi_v};
    // A vanishing denominator makes a term undefined, whatever the numerator does.
    if (auto root = prod_root_in_range(pool, *f2, *range))
      return std::unexpected(ProductError::bound_substitution(
          "the denominator factor " + root->first + " vanishes at k = " + std::to_string(root->second) +
          ", inside the range " + std::to_string(*lo_v) + ".." + std::to_string(*hi_v) +
          ": that term of the product is a division by zero, so the product has no value"));
    if (prod_root_in_range(pool, *f1, *range))
      return prod_result("product_definite_zero", term, prod_simplify(pool, pool.intern_integer(std::int64_t{0})));
  }
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  const ExprId count = prod_simplify(pool, add(pool, {hi, mul(pool, {lo, minus_one}), pool.intern_integer(std::int64_t{1})}));
  auto n = prod_definite_factors(pool, *f1, lo, hi, count, range, split->num.nonlinear_tail);
  if (!n) return std::unexpected(n.error());
  auto d = prod_definite_factors(pool, *f2, lo, hi, count, range, split->den.nonlinear_tail);
  if (!d) return std::unexpected(d.error());
  const ExprId value =
      strip_unit_factors(pool, prod_simplify(pool, prod_assemble(pool, split->l1, split->l2, count, *n, *d)));
  // The value read at literal bounds holds no gamma at a pole and no division by zero.
  const UndefinedPart bad = sum_undefined_part(pool, value);
  if (bad.stopped) return std::unexpected(prod_unsupported("the computation was stopped"));
  if (bad.node && bad.undecided)
    return std::unexpected(ProductError::bound_substitution(
        "the gamma quotient " + fmt_expr(pool, value) + " holds " + fmt_expr(pool, prod_simplify(pool, *bad.node)) +
        ", which no enclosure separates from a pole or a division by zero: whether every term of the product is "
        "defined is not decided, so no value is stated"));
  if (bad.node)
    return std::unexpected(ProductError::bound_substitution(
        "the gamma quotient " + fmt_expr(pool, value) + " holds " + fmt_expr(pool, prod_simplify(pool, *bad.node)) +
        ", which is undefined: a term of the product is undefined for some integer between the bounds, or the "
        "quotient is not the product there"));
  return prod_result("product_definite", term, value);
}

}  // namespace talvoro
