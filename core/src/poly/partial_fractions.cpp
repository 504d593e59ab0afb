#include "flint/flint_cost.hpp"
#include "poly/partial_fractions.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/release.hpp"
#include "flint/flint_poly.hpp"
#include "flint/flint_rat.hpp"
#include "flint/qmat_solve.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "poly/apart_binomial.hpp"
#include "poly/apart_param.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/closed_reading.hpp"
#include "poly/flint_qpoly.hpp"
#include "poly/ratfn.hpp"

namespace talvoro {

std::string ApartError::message() const {
  switch (kind_) {
    case Kind::NotRationalFunction: return "apart: input is not a rational function of the variable";
    case Kind::ZeroDenominator: return "apart: zero denominator";
    case Kind::FactorizationFailed: return "apart: denominator factorization failed";
    case Kind::Budget: return budget_->message();
    case Kind::TooLarge:
      if (expansion_bytes_ > 0)
        return fmt::format("apart: the rational function's expanded form, of about {} MiB, is too large: beyond the {} "
                           "MiB that the decompositions convert",
                           static_cast<std::uint64_t>(expansion_bytes_ / 1048576.0),
                           static_cast<std::uint64_t>(kApartMaxExpansionBytes / 1048576.0));
      return "apart: the rational function, of degree up to " + std::to_string(degree_) +
             " in the variable (numerator and denominator together), is too large: beyond the 8192 "
             "coefficients of a power over Q, or degree 16 over Q(parameters)";
  }
  return {};
}

namespace {

// The per-thread register, with the flag that catches a nested access.
struct Register {
  std::vector<ApartSideCondition> conditions;
  bool busy = false;
};
thread_local Register t_register;

class RegisterAccess {
 public:
  RegisterAccess() {
    if (t_register.busy) fatal("apart side-condition register accessed while in use");
    t_register.busy = true;
  }
  ~RegisterAccess() { t_register.busy = false; }
  RegisterAccess(const RegisterAccess&) = delete;
  RegisterAccess& operator=(const RegisterAccess&) = delete;
  std::vector<ApartSideCondition>& list() { return t_register.conditions; }
};

}  // namespace

ApartError apart_not_rational() {
  if (auto c = apart_checkpoint(); !c) return c.error();
  if (const std::optional<BudgetError>& refused = refused_allocation()) return ApartError(*refused);
  return ApartError(ApartError::Kind::NotRationalFunction);
}

ApartError apart_factor_failure() {
  if (std::optional<BudgetError> parked = take_pending_budget_error()) return ApartError(*parked);
  return ApartError(ApartError::Kind::FactorizationFailed);
}

std::expected<void, ApartError> apart_checkpoint(std::source_location where) {
  if (is_cancelled()) return std::unexpected(ApartError(BudgetError(BudgetError::Cancelled{})));
  if (auto t = budget_tick(where); !t) return std::unexpected(ApartError(t.error()));
  return {};
}

namespace {

// An owned FLINT rational matrix.
struct QMatOwned {
  fmpq_mat_t m;
  QMatOwned(slong rows, slong cols) { fmpq_mat_init(m, rows, cols); }
  QMatOwned(const QMatOwned&) = delete;
  QMatOwned& operator=(const QMatOwned&) = delete;
  ~QMatOwned() { fmpq_mat_clear(m); }
};

// Before `passes` passes over `coefficients` dense rational coefficients that no checkpoint
// reaches (a conversion to FLINT's form or back, a copy with each coefficient scaled): a
// checkpoint, then, from 65 536 coefficients on, the wall time left against about
// 60 ns per coefficient and pass (each coefficient is a GMP rational of its own; a polynomial
// of degree 10^6 with three terms takes 0.1 s to 0.2 s per pass).
std::expected<void, ApartError> apart_admit_passes(std::size_t coefficients, int passes) {
  if (auto c = apart_checkpoint(); !c) return c;
  if (coefficients < (std::size_t{1} << 16)) return {};
  // Of the reference machine, at this machine's speed.
  const double seconds = 6e-8 * static_cast<double>(coefficients) * passes;
  if (auto t = admit_reference_seconds(seconds); !t) return std::unexpected(ApartError(t.error()));
  return {};
}

// The stop of a polled pass (qpoly_pass_stopped): cancellation or the elapsed wall clock, which
// the checkpoint after it reports.
ApartError apart_pass_stop() {
  if (auto c = apart_checkpoint(); !c) return c.error();
  return ApartError(BudgetError(BudgetError::Cancelled{}));
}

// The inverse u of c modulo the monic irreducible f of degree n ≥ 4 (c prime to f) as the
// solution of the linear system u·c ≡ 1 (mod f) in u's n coefficients, column j holding x^j·c
// mod f: solved in steps (flint/qmat_solve.hpp), one checkpoint per column and per step of the
// solve. The remainders of Euclid's algorithm over Q swell with the degree (a factor of degree
// 60 took tens of milliseconds a division step); the system's solution is the inverse itself.
std::expected<RatUniPoly, ApartError> apart_inverse_by_system(const RatUniPoly& c, const RatUniPoly& f) {
  const slong n = static_cast<slong>(f.size()) - 1;
  const FlintQPoly ff = FlintQPoly::from(f);
  FlintQPoly col = FlintQPoly::from(qpoly_rem(c, f)), lead;
  QMatOwned m(n, n), rhs(n, 1), u(n, 1);
  FlintRat t;
  for (slong j = 0; j < n; ++j) {
    if (auto s = apart_checkpoint(); !s) return std::unexpected(s.error());
    for (slong i = 0; i < n; ++i) fmpq_poly_get_coeff_fmpq(fmpq_mat_entry(m.m, i, j), col.get(), i);
    // x·col mod f: the shift, less its top coefficient times f.
    fmpq_poly_shift_left(col.get(), col.get(), 1);
    fmpq_poly_get_coeff_fmpq(t.get(), col.get(), n);
    if (!fmpq_is_zero(t.get())) {
      fmpq_poly_scalar_mul_fmpq(lead.get(), ff.get(), t.get());
      fmpq_poly_sub(col.get(), col.get(), lead.get());
    }
  }
  fmpq_set_si(fmpq_mat_entry(rhs.m, 0, 0), 1, 1);
  switch (qmat_solve_stepped(u.m, m.m, rhs.m)) {
    case QMatSolve::Solved: break;
    case QMatSolve::Singular: return std::unexpected(ApartError(ApartError::Kind::FactorizationFailed));
    case QMatSolve::Stopped:
      return std::unexpected(ApartError(take_pending_budget_error().value_or(BudgetError(BudgetError::Cancelled{}))));
  }
  std::vector<BigRat> coeffs(static_cast<std::size_t>(n));
  for (slong i = 0; i < n; ++i) fmpq_get_mpq(coeffs[static_cast<std::size_t>(i)].get(), fmpq_mat_entry(u.m, i, 0));
  return qpoly_trim(RatUniPoly(std::move(coeffs)));
}

// The inverse of c modulo the irreducible f (c prime to f) by the extended Euclidean algorithm,
// one checkpoint per division: t·c ≡ gcd (mod f) along the remainder sequence of f and c mod f.
// From degree 4 on, by a linear system.
std::expected<RatUniPoly, ApartError> apart_inverse_mod(const RatUniPoly& c, const RatUniPoly& f) {
  if (f.size() >= 5) return apart_inverse_by_system(c, f);
  RatUniPoly a = f, b = qpoly_rem(c, f), t0, t1 = qpoly_one();
  while (!b.empty()) {
    if (auto s = apart_checkpoint(); !s) return std::unexpected(s.error());
    auto [qq, r] = qpoly_divrem(a, b);
    RatUniPoly t_new = qpoly_sub(t0, qpoly_mul(qq, t1));
    a = std::move(b);
    b = std::move(r);
    t0 = std::exchange(t1, std::move(t_new));
  }
  // a is the gcd, a non-zero constant as c is prime to f.
  if (a.size() != 1) return std::unexpected(ApartError(ApartError::Kind::FactorizationFailed));
  BigRat inv;
  mpq_inv(inv.get(), a.coeffs().back().get());
  return qpoly_rem(qpoly_scale(t0, inv), f);
}

}  // namespace

void record_apart_side_conditions(std::vector<ApartSideCondition> conditions) {
  RegisterAccess r;
  r.list() = std::move(conditions);
}

std::vector<ApartSideCondition> take_apart_side_conditions() {
  RegisterAccess r;
  return std::exchange(r.list(), {});
}

std::expected<ExprId, ApartError> apart(const ExprPool& pool, ExprId e, ExprId x) {
  using K = ApartError::Kind;
  // A sparse denominator x^k·Q(x) of huge degree (binomials, their products and powers): the
  // blocks are formed from the terms and the strided factors of Q, never densely (a
  // factorisation of x^(2^20 + 1) − 5x alone is refused by its size).
  if (auto sparse = apart_over_binomial(pool, e, x)) return std::move(*sparse);
  auto f = expr_to_ratfn(pool, e, x);
  if (!f) {
    // The conversion answers nothing also when the budget or cancellation stopped one of its
    // powers: that stop is reported as such, not as a refusal of the input.
    return std::unexpected(apart_not_rational());
  }
  RatUniPoly n0 = qpoly_trim(std::move(f->num));
  RatUniPoly d0 = qpoly_trim(std::move(f->den));
  // The dense polynomials that follow may hold millions of GMP rationals (a denominator of
  // degree 10^6 with three terms: two blocks per coefficient, 80 ms to free): where one is left
  // at the return, a stop's or the answer's, the release thread frees it. 64 bytes a coefficient.
  constexpr std::uint64_t kLargePoly = std::uint64_t{64} << 16;
  const auto poly_bytes = [](const RatUniPoly& p) { return std::uint64_t{64} * p.size(); };
  const auto opt_bytes = [](const std::optional<RatUniPoly>& p) { return p ? std::uint64_t{64} * p->size() : 0; };
  ReleaseWhenLarge n0_at_exit(n0, kLargePoly, poly_bytes), d0_at_exit(d0, kLargePoly, poly_bytes);
  if (d0.empty()) return std::unexpected(K::ZeroDenominator);
  const std::size_t len = n0.size() + d0.size();
  // The gcd, the quotients by it and the scaling are passes over both polynomials, polled
  // every few thousand coefficients; FLINT's gcd and its quotients run as single calls that no
  // checkpoint reaches, admitted by the wall time they take.
  if (auto c = apart_admit_passes(len, 2); !c) return std::unexpected(c.error());
  // The common power of x first, by dropping low zero coefficients: gcd(x^u·a, x^v·b) =
  // x^min(u, v)·gcd(a, b) when x divides neither a nor b. FLINT's gcd and quotient pass over the
  // dense operands (x^4/(2x^894408 + 7x^925215 + 12x^1000000) took 0.1 s in them with no
  // checkpoint), where the numerator x^4 is then the constant 1.
  {
    const auto low = [](const RatUniPoly& p) {
      std::size_t v = 0;
      while (v + 1 < p.size() && p[v].sign() == 0) ++v;
      return v;
    };
    const std::size_t v = std::min(low(n0), low(d0));
    if (v > 0) {
      const auto drop = [v](RatUniPoly& p) -> bool {
        std::vector<BigRat>& c = p.coeffs();
        for (std::size_t i = v; i < c.size(); ++i) {
          if (qpoly_pass_stopped(i)) return false;
          mpq_swap(c[i - v].get(), c[i].get());
        }
        c.resize(c.size() - v);
        return true;
      };
      if (!drop(n0) || !drop(d0)) return std::unexpected(apart_pass_stop());
    }
  }
  auto g = qpoly_gcd_polled(n0, d0);
  if (!g) return std::unexpected(apart_pass_stop());
  // A gcd of 1, the usual case, leaves both as they are.
  const bool coprime = g->size() == 1;
  if (!coprime) {
    if (auto c = apart_admit_passes(len, 2); !c) return std::unexpected(c.error());
  }
  std::optional<RatUniPoly> n1 = coprime ? std::move(n0) : qpoly_quo_polled(n0, *g);
  ReleaseWhenLarge n1_at_exit(n1, kLargePoly, opt_bytes);
  if (!n1) return std::unexpected(apart_pass_stop());
  std::optional<RatUniPoly> d1 = coprime ? std::move(d0) : qpoly_quo_polled(d0, *g);
  ReleaseWhenLarge d1_at_exit(d1, kLargePoly, opt_bytes);
  if (!d1) return std::unexpected(apart_pass_stop());
  if (auto c = apart_admit_passes(n1->size() + d1->size(), 1); !c) return std::unexpected(c.error());
  BigRat inv_c;
  mpq_inv(inv_c.get(), d1->coeffs().back().get());
  auto scaled = qpoly_scale_polled(*n1, inv_c);
  ReleaseWhenLarge scaled_at_exit(scaled, kLargePoly, opt_bytes);
  if (!scaled) return std::unexpected(apart_pass_stop());
  auto monic = qpoly_monic_polled(*d1);
  ReleaseWhenLarge monic_at_exit(monic, kLargePoly, opt_bytes);
  if (!monic) return std::unexpected(apart_pass_stop());
  RatUniPoly num = std::move(*scaled);
  RatUniPoly den = std::move(*monic);
  ReleaseWhenLarge num_at_exit(num, kLargePoly, poly_bytes), den_at_exit(den, kLargePoly, poly_bytes);
  if (den.size() == 1) return qpoly_to_expr(pool, num, x);

  if (auto c = apart_admit_passes(num.size() + den.size(), 2); !c) return std::unexpected(c.error());
  auto [quotient, rem] = qpoly_divrem(num, den);
  IdList terms;
  if (!quotient.empty()) terms.push_back(qpoly_to_expr(pool, quotient, x));
  if (!rem.empty()) {
    // Factor the denominator over Z after clearing its denominators.
    if (auto c = apart_admit_passes(den.size(), 2); !c) return std::unexpected(c.error());
    BigInt l(1);
    for (std::size_t i = 0; i < den.size(); ++i) {
      if (qpoly_pass_stopped(i)) return std::unexpected(apart_pass_stop());
      mpz_lcm(l.get(), l.get(), mpq_denref(den[i].get()));
    }
    // The integer denominator l·den written straight into FLINT's form, polled (a million
    // coefficients are tens of milliseconds of conversions).
    if (auto c = apart_admit_passes(den.size(), 1); !c) return std::unexpected(c.error());
    std::optional<FlintPolyFactorization> fac;
    {
      FlintPoly dz;
      fmpz_poly_fit_length(dz.get(), static_cast<slong>(den.size()));
      BigInt c;
      for (std::size_t i = 0; i < den.size(); ++i) {
        if (i % kQPolyPollStride == kQPolyPollStride - 1)
          if (auto stop = apart_checkpoint(); !stop) return std::unexpected(stop.error());
        mpz_divexact(c.get(), l.get(), mpq_denref(den[i].get()));
        mpz_mul(c.get(), c.get(), mpq_numref(den[i].get()));
        fmpz_set_mpz(dz.get()->coeffs + i, c.get());
      }
      _fmpz_poly_set_length(dz.get(), static_cast<slong>(den.size()));
      _fmpz_poly_normalise(dz.get());
      if (auto stop = apart_checkpoint(); !stop) return std::unexpected(stop.error());
      fac = dz.factor();
    }
    if (!fac) return std::unexpected(apart_factor_failure());
    struct Block {
      RatUniPoly f;
      std::uint32_t m;
    };
    std::vector<Block> blocks;
    for (const auto& [fz, m] : fac->factors) {
      if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
      std::vector<BigRat> coeffs;
      for (std::uint64_t i = 0; i < fz.length(); ++i) coeffs.emplace_back(fz.coefficient(i));
      RatUniPoly monic = qpoly_monic(RatUniPoly(std::move(coeffs)));
      if (monic.size() <= 1) continue;
      blocks.push_back({std::move(monic), m});
    }
    if (blocks.empty()) return std::unexpected(K::FactorizationFailed);

    std::vector<RatUniPoly> powers;
    for (const Block& b : blocks) {
      RatUniPoly p = qpoly_one();
      for (std::uint32_t i = 0; i < b.m; ++i) {
        if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
        p = qpoly_mul(p, b.f);
      }
      powers.push_back(std::move(p));
    }

    // Block numerators A_i with R/D = Σ A_i/Q_i, Q_i = f_i^(m_i) the blocks, D their product: by
    // the Chinese remainder theorem A_i = R·E_i⁻¹ mod Q_i, E_i = D/Q_i. E_i is formed modulo Q_i,
    // inverted modulo f_i by the extended Euclidean algorithm, and the inverse lifted f_i-adically
    // by Newton's iteration u ← u·(2 − E_i·u), which doubles the power of f_i it holds modulo,
    // each step a checkpoint: every polynomial stays of degree below twice that of Q_i, with
    // coefficients of about the answer's size. (Euclid's algorithm on Q_i and D/Q_i over Q swells
    // their remainders: 1/((x + 1)^300·(x² + 2)^200) ran for seconds, a step of it 0.25 s.)
    const std::size_t k = blocks.size();
    std::vector<RatUniPoly> numerators;
    if (k == 1) {
      numerators.push_back(qpoly_rem(rem, powers[0]));
    } else {
      // One block, that of the factor of largest degree (whose inverse Euclid's algorithm would
      // take longest to find), gets its numerator from the others by an exact division:
      // A_L = (R − Σ_(i≠L) A_i·D/Q_i)/(D/Q_L).
      std::size_t last = 0;
      for (std::size_t i = 1; i < k; ++i)
        if (blocks[i].f.size() > blocks[last].f.size() ||
            (blocks[i].f.size() == blocks[last].f.size() && blocks[i].m > blocks[last].m))
          last = i;
      numerators.resize(k);
      for (std::size_t i = 0; i < k; ++i) {
        if (i == last) continue;
        const RatUniPoly& q = powers[i];
        RatUniPoly e = qpoly_one();
        for (std::size_t j = 0; j < k; ++j) {
          if (j == i) continue;
          if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
          e = qpoly_rem(qpoly_mul(e, qpoly_rem(powers[j], q)), q);
        }
        auto u = apart_inverse_mod(e, blocks[i].f);
        if (!u) return std::unexpected(u.error());
        // Each step works modulo the power f_i^t it reaches (f_i^(2t), or Q_i itself at the
        // last), where u is the inverse itself: modulo Q_i throughout, the part of u that the
        // step does not yet fix would square its size at every step.
        const RatUniPoly two = RatUniPoly::from_i64s({2});
        RatUniPoly held_power = blocks[i].f;
        for (std::uint64_t held = 1; held < blocks[i].m;) {
          if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
          const std::uint64_t next = std::min<std::uint64_t>(2 * held, blocks[i].m);
          RatUniPoly modulus = next == blocks[i].m ? q : qpoly_mul(held_power, held_power);
          const RatUniPoly eu = qpoly_rem(qpoly_mul(qpoly_rem(e, modulus), *u), modulus);
          *u = qpoly_rem(qpoly_mul(*u, qpoly_sub(two, eu)), modulus);
          held_power = std::move(modulus);
          held = next;
        }
        if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
        numerators[i] = qpoly_rem(qpoly_mul(qpoly_rem(rem, q), *u), q);
      }
      RatUniPoly d = qpoly_one();
      for (const RatUniPoly& q : powers) {
        if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
        d = qpoly_mul(d, q);
      }
      RatUniPoly rest = rem;
      for (std::size_t i = 0; i < k; ++i) {
        if (i == last) continue;
        if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
        rest = qpoly_sub(rest, qpoly_mul(numerators[i], qpoly_quo(d, powers[i])));
      }
      if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
      numerators[last] = qpoly_quo(rest, qpoly_quo(d, powers[last]));
    }

    for (std::size_t i = 0; i < k; ++i) {
      const Block& b = blocks[i];
      std::vector<RatUniPoly> digits;
      RatUniPoly m = numerators[i];
      for (std::uint32_t j = 0; j < b.m; ++j) {
        if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
        auto [qq, r] = qpoly_divrem(m, b.f);
        digits.push_back(std::move(r));
        m = std::move(qq);
      }
      const ExprId fexpr = qpoly_to_expr(pool, b.f, x);
      for (std::uint32_t ex = 1; ex <= b.m; ++ex) {
        const RatUniPoly& d = digits[b.m - ex];
        if (d.empty()) continue;
        const ExprId dexpr = qpoly_to_expr(pool, d, x);
        const ExprId power = pow(pool, fexpr, expr_from_i64(pool, -static_cast<std::int64_t>(ex)));
        terms.push_back(mul(pool, {dexpr, power}));
      }
    }
  }
  if (terms.empty()) return expr_from_i64(pool, 0);
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

namespace {

// A bound on the degree in x of numerator and denominator together when e is made of x,
// numbers, symbols other than x, sums, products and powers with integer exponents (a rational
// function of x over Q(symbols)); none for any other shape, and for a negative power of 0. The
// bound saturates at 2^64 − 1. Above degree 16 a refusal of both decompositions is one of size.
std::optional<std::uint64_t> apart_rational_shape_degree(const ExprPool& pool, ExprId e, ExprId x) {
  constexpr std::uint64_t kTop = ~std::uint64_t{0};
  const auto sat_add = [](std::uint64_t a, std::uint64_t b) { return a > kTop - b ? kTop : a + b; };
  if (e == x) return 1;
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Symbol: return 0;
    case NodeKind::Add:
    case NodeKind::Mul: {
      std::uint64_t total = 0;
      for (ExprId t : pool.args(e)) {
        auto d = apart_rational_shape_degree(pool, t, x);
        if (!d) return std::nullopt;
        total = sat_add(total, *d);
      }
      return total;
    }
    case NodeKind::Pow: {
      const ExprId k = pool.pow_exp(e);
      if (pool.kind(k) != NodeKind::Integer) return std::nullopt;
      const ExprId base = pool.pow_base(e);
      const IntRef n = pool.integer(k);
      if (n.sign() < 0 && pool.kind(base) == NodeKind::Integer && pool.integer(base).sign() == 0) return std::nullopt;
      auto d = apart_rational_shape_degree(pool, base, x);
      if (!d) return std::nullopt;
      if (*d == 0) return 0;
      if (!n.fits_i64()) return kTop;
      const std::int64_t v = n.to_i64();
      const std::uint64_t m = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
      if (m != 0 && *d > kTop / m) return kTop;
      return *d * m;
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::expected<ExprId, ApartError> apart_expr(const ExprPool& pool, ExprId e, ExprId x) {
  record_apart_side_conditions({});
  // Coefficients written as closed forms are the numbers they are: 1/((x − e^(iπ) − 2)(x + 1))
  // is decomposed over Q as 1/((x − 1)(x + 1)) is, not over Q(e^(iπ)).
  pending_budget_error_slot().reset();
  e = read_closed_constants(pool, e);
  if (std::optional<BudgetError> parked = take_pending_budget_error()) return std::unexpected(ApartError(*parked));
  // A product the conversion refused by its size or time estimate is reported as that refusal,
  // not as an input that is no rational function.
  RefusedAllocationScope refusals;
  auto r = apart(pool, e, x);
  if (r) return r;
  if (r.error().kind() != ApartError::Kind::NotRationalFunction) return r;
  auto p = apart_parametric(pool, e, x);
  if (!p) {
    // Built of x, numbers, other symbols, sums, products and integer powers, e is a rational
    // function of x: what the two decompositions refused is its size, and the refusal names it.
    if (p.error().kind() == ApartError::Kind::NotRationalFunction)
      if (std::optional<std::uint64_t> d = apart_rational_shape_degree(pool, e, x)) {
        if (*d > 16) return std::unexpected(ApartError::too_large(*d));
        // Of low degree, it was refused by the size of its expanded coefficients.
        if (const double bytes = expansion_size_estimate(pool, e); bytes > kApartMaxExpansionBytes)
          return std::unexpected(ApartError::too_large_expansion(bytes));
      }
    return std::unexpected(p.error());
  }
  record_apart_side_conditions(std::move(p->side_conditions));
  return p->value;
}

}  // namespace talvoro
