// The logarithmic part of rational-function integration: the Rothstein–Trager resultant, the
// rational-residue shortcut and the factor-by-factor logarithmic part with root sums.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>
#include <utility>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "flint/factor_checked.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/flint_rat.hpp"
#include "flint/poly_mul_steps.hpp"
#include "flint/qmat_solve.hpp"
#include "integrate/strategy_slots.hpp"
#include "integrate/thread_state.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/flint_qpoly.hpp"
#include "poly/resultant.hpp"
#include "risch/field_poly.hpp"
#include "risch/number_field.hpp"
#include "risch/rational_integrate.hpp"
#include "risch/root_sum_real.hpp"

namespace talvoro {

namespace {

// The integer polynomial L·p, L the lcm of the denominators of p's coefficients.
void logpart_integer_multiple(fmpz_poly_t out, const RatUniPoly& p) {
  const FlintQPoly q = FlintQPoly::from(p);
  fmpq_poly_get_numerator(out, q.get());
}

// Â and D̂' share one scale factor, the lcm of the denominators of both.
void logpart_common_scale(fmpz_poly_t ah, fmpz_poly_t dph, const RatUniPoly& a, const RatUniPoly& dp) {
  BigInt l(1);
  for (const RatUniPoly* p : {&a, &dp})
    for (const BigRat& c : p->coeffs())
      if (c.sign() != 0) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  const BigRat scale{l};
  logpart_integer_multiple(ah, qpoly_scale(a, scale));
  logpart_integer_multiple(dph, qpoly_scale(dp, scale));
}

std::vector<BigInt> logpart_fmpz_poly_to_vec(const fmpz_poly_t p) {
  std::vector<BigInt> out(static_cast<std::size_t>(fmpz_poly_length(p)));
  for (slong i = 0; i < fmpz_poly_length(p); ++i) fmpz_get_mpz(out[static_cast<std::size_t>(i)].get(), p->coeffs + i);
  return out;
}

RatUniPoly logpart_ints_to_qpoly(const std::vector<BigInt>& c) {
  std::vector<BigRat> r;
  r.reserve(c.size());
  for (const BigInt& v : c) r.emplace_back(v);
  return qpoly_trim(RatUniPoly(std::move(r)));
}

// The monic irreducible factors of a non-zero integer polynomial, by the factoriser with
// checkpoints between its steps even at small degree once the polynomial holds 16 384 bits (the
// resultants of the logarithmic part, of degree 60 with 1 000-bit coefficients, took 20–30 ms in
// FLINT's one call, and 0.84× that in steps); smaller ones, under a millisecond in FLINT's call
// and up to 1.6× that in steps, stay whole. Nothing on a stop, whose error is parked in the
// Risch slot.
std::optional<std::vector<RatUniPoly>> logpart_factor_monic(const fmpz_poly_t z) {
  fmpz_poly_factor_t fac;
  fmpz_poly_factor_init(fac);
  const slong bits = FLINT_ABS(fmpz_poly_max_bits(z));
  const bool small = fmpz_poly_length(z) * bits < 16384;
  if (auto done = factor_fmpz_poly_checked(fac, z, small); !done) {
    fmpz_poly_factor_clear(fac);
    risch_budget_error_slot() = done.error();
    return std::nullopt;
  }
  std::vector<RatUniPoly> out;
  FlintQPoly f;
  for (slong i = 0; i < fac->num; ++i) {
    fmpq_poly_set_fmpz_poly(f.get(), fac->p + i);
    fmpq_poly_make_monic(f.get(), f.get());
    RatUniPoly r = f.to_rat_uni_poly();
    for (slong m = 0; m < fac->exp[i]; ++m) out.push_back(r);
  }
  fmpz_poly_factor_clear(fac);
  return out;
}

ExprId logpart_log(const ExprPool& pool, ExprId arg) { return pool.intern_func("log", std::array<ExprId, 1>{arg}); }

ExprId logpart_pow(const ExprPool& pool, ExprId base, std::int64_t e) {
  return pool.intern(NodeKind::Pow, std::array<ExprId, 2>{base, expr_from_i64(pool, e)});
}

// The symbol a RootSum binds: "$root$", or another name when the integration variable is it.
ExprId logpart_root_symbol(const ExprPool& pool, ExprId x) {
  if (pool.kind(x) == NodeKind::Symbol && pool.symbol_name(x) == "$root$")
    return pool.intern_symbol("$root$1", Domain::Complex, true);
  return pool.intern_symbol("$root$", Domain::Complex, true);
}

// The term c·log(g) for g = monic gcd(a − c·D', D), or nothing when g is constant; adds deg g
// to *total.
std::optional<ExprId> logpart_residue_term(const BigRat& c, const RatUniPoly& a, const RatUniPoly& dp,
                                           const RatUniPoly& d, ExprId x, const ExprPool& pool,
                                           std::int64_t* total) {
  const RatUniPoly g = qpoly_monic(qpoly_gcd(qpoly_sub(a, qpoly_scale(dp, c)), d));
  if (qpoly_degree(g) < 1) return std::nullopt;
  if (total) *total += qpoly_degree(g);
  return scale_by_rational(pool, c, logpart_log(pool, qpoly_to_expr(pool, g, x)));
}

// The terms of a quadratic factor x² + p·x + q with numerator a1·x + a0.
void logpart_quadratic(const RatUniPoly& di, const RatUniPoly& a, ExprId x, const ExprPool& pool,
                       std::vector<ExprId>& terms) {
  const BigRat p = qpoly_coeff(di, 1), q = qpoly_coeff(di, 0);
  const BigRat a1 = qpoly_coeff(a, 1), a0 = qpoly_coeff(a, 0);
  const BigRat two = BigRat::from_i64(2);
  if (a1.sign() != 0) {
    BigRat half;
    mpq_div(half.get(), a1.get(), two.get());
    terms.push_back(scale_by_rational(pool, half, logpart_log(pool, qpoly_to_expr(pool, di, x))));
  }
  const BigRat k = two * a0 - a1 * p;
  const BigRat disc = p * p - BigRat::from_i64(4) * q;
  if (k.sign() == 0) return;
  const ExprId u = add(pool, {mul(pool, {expr_from_i64(pool, 2), x}), rational_to_expr(pool, p)});
  const ExprId minus_one = expr_from_i64(pool, -1);
  if (disc.sign() < 0) {
    BigRat neg;
    mpq_neg(neg.get(), disc.get());
    const ExprId s = pool.intern_func("sqrt", std::array<ExprId, 1>{rational_to_expr(pool, neg)});
    const ExprId sinv = logpart_pow(pool, s, -1);
    const ExprId at = pool.intern_func("atan", std::array<ExprId, 1>{mul(pool, {u, sinv})});
    terms.push_back(mul(pool, {mul(pool, {rational_to_expr(pool, k), sinv}), at}));
  } else {
    // disc > 0: an irreducible quadratic never has disc = 0.
    const ExprId s = pool.intern_func("sqrt", std::array<ExprId, 1>{rational_to_expr(pool, disc)});
    const ExprId sinv = logpart_pow(pool, s, -1);
    const ExprId l1 = logpart_log(pool, add(pool, {u, mul(pool, {minus_one, s})}));
    const ExprId l2 = logpart_log(pool, add(pool, {u, s}));
    BigRat khalf;
    mpq_div(khalf.get(), k.get(), two.get());
    terms.push_back(mul(pool, {mul(pool, {rational_to_expr(pool, khalf), sinv}), add(pool, {l1, mul(pool, {minus_one, l2})})}));
  }
}

// Bits of the largest numerator coefficient plus those of the common denominator.
std::uint64_t logpart_height(const FlintQPoly& p) {
  const slong b = _fmpz_vec_max_bits(p.get()->coeffs, p.length());
  return static_cast<std::uint64_t>(b < 0 ? -b : b) + fmpz_bits(fmpq_poly_denref(p.get()));
}

// An owned FLINT rational matrix.
class LogpartQMat {
 public:
  LogpartQMat(slong rows, slong cols) {
    flint_thread_guard();
    fmpq_mat_init(m_, rows, cols);
  }
  LogpartQMat(const LogpartQMat&) = delete;
  LogpartQMat& operator=(const LogpartQMat&) = delete;
  ~LogpartQMat() { fmpq_mat_clear(m_); }
  fmpq_mat_struct* get() noexcept { return m_; }
  fmpq* at(slong i, slong j) noexcept { return fmpq_mat_entry(m_, i, j); }

 private:
  fmpq_mat_t m_;
};

// Products modulo D (degree n >= 1) of polynomials of degree below n with large coefficients, as
// the powers of a residue modulo D_i are: FLINT's remainder of a product of degree 2n − 2 by D
// takes 28 ms, and the product 12 ms, at n = 60 with 67 000-bit coefficients, each one call.
// Here x^j ≡ M_j/Δ (mod D) for j = n .. 2n − 2 are integer rows over one denominator, formed
// once (their coefficients are small); a product of numerators is then FLINT's in steps
// (fmpz_poly_mul_steps) and its reduction Δ·low + Σ_j c_j·M_j one row at a time on the work meter.
class LogpartMulMod {
 public:
  explicit LogpartMulMod(const FlintQPoly& mod) : n_(mod.degree()) {
    FlintQPoly cur, t;
    fmpq_poly_set_coeff_si(cur.get(), n_ - 1, 1);
    std::vector<FlintQPoly> xs;
    for (slong j = n_; j <= 2 * n_ - 2; ++j) {
      fmpq_poly_shift_left(t.get(), cur.get(), 1);
      fmpq_poly_rem(cur.get(), t.get(), mod.get());
      xs.push_back(cur);
    }
    fmpz_one(delta_.get());
    for (const FlintQPoly& q : xs) fmpz_lcm(delta_.get(), delta_.get(), fmpq_poly_denref(q.get()));
    FlintInt f;
    for (const FlintQPoly& q : xs) {
      FlintPoly row;
      fmpz_divexact(f.get(), delta_.get(), fmpq_poly_denref(q.get()));
      fmpz_poly_fit_length(row.get(), q.length());
      _fmpz_vec_scalar_mul_fmpz(row.get()->coeffs, q.get()->coeffs, q.length(), f.get());
      _fmpz_poly_set_length(row.get(), q.length());
      rows_.push_back(std::move(row));
    }
  }

  // out ← a·b mod D (out distinct from a and b); false after a stop of the product's steps,
  // whose parked error is dropped (the caller reports the stop as its own).
  bool mul(FlintQPoly& out, const FlintQPoly& a, const FlintQPoly& b) const {
    const fmpz_poly_struct va{a.get()->coeffs, a.get()->alloc, a.get()->length};
    const fmpz_poly_struct vb{b.get()->coeffs, b.get()->alloc, b.get()->length};
    FlintPoly prod;
    if (fmpz_poly_mul_wants_steps(&va, &vb)) {
      std::optional<BudgetError> earlier = take_pending_budget_error();
      const bool done = fmpz_poly_mul_steps(prod.get(), &va, &vb);
      pending_budget_error_slot() = std::move(earlier);
      if (!done) return false;
    } else {
      fmpz_poly_mul(prod.get(), &va, &vb);
    }
    const slong len = prod.get()->length;
    fmpq_poly_zero(out.get());
    if (len == 0) return true;
    fmpq_poly_fit_length(out.get(), n_);
    fmpz* acc = out.get()->coeffs;
    _fmpz_vec_scalar_mul_fmpz(acc, prod.get()->coeffs, std::min(len, n_), delta_.get());
    WorkMeter meter;
    const std::uint64_t high = static_cast<std::uint64_t>(FLINT_ABS(_fmpz_vec_max_bits(prod.get()->coeffs, len))) / 64 + 1;
    for (slong j = n_; j < len; ++j) {
      const FlintPoly& row = rows_[static_cast<std::size_t>(j - n_)];
      const std::uint64_t low = static_cast<std::uint64_t>(FLINT_ABS(_fmpz_vec_max_bits(row.get()->coeffs, row.get()->length))) / 64 + 1;
      // A unit is some tens of limb products.
      meter.step(static_cast<std::uint32_t>(std::min<std::uint64_t>(1 + static_cast<std::uint64_t>(n_) * high * low / 32, kPollUnits)));
      _fmpz_vec_scalar_addmul_fmpz(acc, row.get()->coeffs, row.get()->length, prod.get()->coeffs + j);
    }
    fmpz_mul(out.get()->den, fmpq_poly_denref(a.get()), fmpq_poly_denref(b.get()));
    fmpz_mul(out.get()->den, out.get()->den, delta_.get());
    _fmpq_poly_set_length(out.get(), n_);
    _fmpq_poly_normalise(out.get());
    fmpq_poly_canonicalise(out.get());
    return true;
  }

 private:
  slong n_;
  FlintInt delta_;
  std::vector<FlintPoly> rows_;  // M_n .. M_(2n−2)
};

// The gcd over Q(α) of D_i and a − α·D_i' for D_i irreducible over Q of degree n, r the minimal
// polynomial of α (degree m), by linear algebra over Q instead of Euclid's algorithm over Q(α),
// whose remainders swell.
//
// In L = Q[y]/(D_i), with β = y a root of D_i, the residue at β is φ(β) with φ = a·D_i'⁻¹ mod D_i.
// The Rothstein–Trager resultant is c·Π (t − φ(β_j)) over the conjugates β_j, so it is c·r^(n/m)
// and Q(α) is the subfield Q(φ(β)) of L, α = φ(y). The roots of the gcd are the β_j with
// φ(β_j) = α, which are the n/m conjugates of β over Q(α): the gcd is the minimal polynomial of
// β over Q(α), x^e + Σ_{k<e} c_k(α) x^k with e = n/m. Since the α^l β^k (l < m, k < e) are a
// basis of L over Q, its coordinates c_{k,l} (c_k = Σ c_{k,l} α^l) are the unique solution of
// the n × n system Σ c_{k,l} φ^l y^k ≡ −y^e (mod D_i). Nothing when m does not divide n, when
// r(φ) ≢ 0 (r is then not the minimal polynomial of the residues) and when the system is
// singular; nothing with `stopped` set when the budget or cancellation stops it or the memory of
// the powers or of the matrix is refused.
struct LogpartGcd {
  std::optional<NfPoly> gcd;
  bool stopped = false;
};

LogpartGcd logpart_gcd_in_subfield(const RatUniPoly& r, const RatUniPoly& a, const RatUniPoly& dip,
                                   const RatUniPoly& di) {
  const slong n = static_cast<slong>(qpoly_degree(di)), m = static_cast<slong>(qpoly_degree(r));
  const LogpartGcd none, stop{std::nullopt, true};
  if (m < 2 || n < m || n % m != 0) return none;
  const slong e = n / m;
  const FlintQPoly mod = FlintQPoly::from(di);
  if (is_cancelled() || !budget_tick()) return stop;
  std::optional<RatUniPoly> dinv = qpoly_invmod(dip, di);
  if (!dinv) return none;
  if (is_cancelled() || !budget_tick()) return stop;
  FlintQPoly phi;
  fmpq_poly_mul(phi.get(), FlintQPoly::from(a).get(), FlintQPoly::from(*dinv).get());
  if (is_cancelled() || !budget_tick()) return stop;
  fmpq_poly_rem(phi.get(), phi.get(), mod.get());
  // The powers φ^0 .. φ^m modulo D_i, one checkpoint each; r(φ) from them as the check, one
  // checkpoint per term (its coefficients are as long as the powers').
  std::vector<FlintQPoly> pw(static_cast<std::size_t>(m + 1));
  fmpq_poly_one(pw[0].get());
  const LogpartMulMod mulmod(mod);
  for (slong l = 1; l <= m; ++l) {
    if (is_cancelled() || !budget_tick()) return stop;
    const std::uint64_t bits = logpart_height(pw[l - 1]) + logpart_height(phi) + 64;
    if (!check_bits_allocation(bits, 2 * static_cast<std::uint64_t>(n))) return stop;
    if (!mulmod.mul(pw[l], pw[l - 1], phi)) return stop;
  }
  {
    FlintQPoly check, term;
    FlintRat rl;
    for (slong l = 0; l <= m; ++l) {
      if (is_cancelled() || !budget_tick()) return stop;
      fmpq_set_mpq(rl.get(), qpoly_coeff(r, l).get());
      fmpq_poly_scalar_mul_fmpq(term.get(), pw[l].get(), rl.get());
      fmpq_poly_add(check.get(), check.get(), term.get());
    }
    if (!check.is_zero()) return none;
  }
  // Column k·m + l holds the coordinates of φ^l·y^k modulo D_i.
  std::uint64_t height = 0;
  for (const FlintQPoly& q : pw) height = std::max(height, logpart_height(q));
  if (!check_bits_allocation(2 * height + 64, static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n + 1)))
    return stop;
  LogpartQMat mat(n, n), rhs(n, 1), sol(n, 1);
  FlintQPoly col, shift;
  FlintRat c;
  // Each entry is brought to lowest terms by a gcd with the common denominator, hundreds of
  // microseconds for the powers' 67 000-bit coefficients at n = 60: metered by the limbs.
  WorkMeter meter;
  for (slong k = 0; k < e; ++k) {
    if (is_cancelled() || !budget_tick()) return stop;
    for (slong l = 0; l < m; ++l) {
      if (is_cancelled() || !budget_tick()) return stop;
      fmpq_poly_shift_left(shift.get(), pw[l].get(), k);
      fmpq_poly_rem(col.get(), shift.get(), mod.get());
      for (slong i = 0; i < n; ++i) {
        const std::uint64_t limbs = i < col.length() ? fmpz_size(col.get()->coeffs + i) + fmpz_size(col.get()->den) : 0;
        meter.step(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(1 + limbs * FLINT_BIT_COUNT(limbs) / 4, kPollUnits)));
        fmpq_poly_get_coeff_fmpq(c.get(), col.get(), i);
        fmpq_set(mat.at(i, k * m + l), c.get());
      }
    }
  }
  fmpq_set_si(rhs.at(e, 0), -1, 1);  // −y^e, e < n
  // Dixon's p-adic lifting in steps, each a checkpoint: a stop is parked for the integrator,
  // which reports it as the budget's stop.
  switch (qmat_solve_stepped(sol.get(), mat.get(), rhs.get())) {
    case QMatSolve::Solved: break;
    case QMatSolve::Singular: return none;
    case QMatSolve::Stopped:
      risch_budget_error_slot() = take_pending_budget_error().value_or(BudgetError(BudgetError::Cancelled{}));
      return stop;
  }
  NfPoly g(static_cast<std::size_t>(e + 1));
  for (slong k = 0; k < e; ++k) {
    std::vector<BigRat> coords(static_cast<std::size_t>(m));
    for (slong l = 0; l < m; ++l) fmpq_get_mpq(coords[static_cast<std::size_t>(l)].get(), sol.at(k * m + l, 0));
    g[static_cast<std::size_t>(k)] = qpoly_trim(RatUniPoly(std::move(coords)));
  }
  g[static_cast<std::size_t>(e)] = RatUniPoly::constant(BigRat::from_i64(1));
  return LogpartGcd{std::move(g), false};
}

// The same gcd by Euclid's algorithm over K = Q(α).
std::optional<NfPoly> logpart_gcd_by_euclid(const NfCtx& k, const RatUniPoly& a, const RatUniPoly& dip,
                                           const RatUniPoly& di) {
  const std::size_t n = static_cast<std::size_t>(std::max(qpoly_degree(a), qpoly_degree(dip)) + 1);
  NfPoly lhs(n);
  for (std::size_t i = 0; i < n; ++i) {
    BigRat neg;
    mpq_neg(neg.get(), qpoly_coeff(dip, static_cast<std::int64_t>(i)).get());
    lhs[i] = nf_reduce(k, RatUniPoly(std::vector<BigRat>{qpoly_coeff(a, static_cast<std::int64_t>(i)), neg}));
  }
  NfPoly rhs;
  rhs.reserve(di.size());
  for (const BigRat& c : di.coeffs()) rhs.push_back(nf_reduce(k, RatUniPoly::constant(c)));
  return nfpoly_gcd(k, lhs, rhs);
}

// root_sum_log_argument for an r known to be irreducible (a factor of a factorisation over Q):
// the field Q(α) is made, and r's irreducibility tested again by a factorisation, only where the
// linear system of the subfield does not give the gcd and Euclid's algorithm over Q(α) is needed.
// That test is as long as the factorisation that found r (60 ms for degree 60 with 1000-bit
// coefficients) and has no checkpoint.
std::optional<NfPoly> logpart_argument_of_factor(const RatUniPoly& r, const RatUniPoly& a, const RatUniPoly& di) {
  const RatUniPoly dip = qpoly_derivative(di);
  LogpartGcd sub = logpart_gcd_in_subfield(r, a, dip, di);
  if (sub.stopped) return std::nullopt;
  if (sub.gcd) return std::move(sub.gcd);
  if (is_cancelled() || !budget_tick()) return std::nullopt;
  std::optional<NfCtx> k = nf_ctx_new(r);
  if (!k) return std::nullopt;
  return logpart_gcd_by_euclid(*k, a, dip, di);
}

// The RootSum over the roots α of the irreducible r (degree >= 2) of α·log(gcd over Q(α) of
// a − α·D_i' and D_i); nothing when the gcd fails or is constant.
std::optional<ExprId> logpart_root_sum(const RatUniPoly& r, const RatUniPoly& a, const RatUniPoly& di, ExprId x,
                                       ExprId t, const ExprPool& pool) {
  std::optional<NfPoly> g = logpart_argument_of_factor(r, a, di);
  if (!g || nfpoly_degree(*g) <= 0) return std::nullopt;
  IdList gterms;
  for (std::size_t i = 0; i < g->size(); ++i) {
    if (qpoly_is_zero((*g)[i])) continue;
    const ExprId c = qpoly_to_expr(pool, (*g)[i], t);
    if (i == 0) gterms.push_back(c);
    else if (i == 1) gterms.push_back(mul(pool, {c, x}));
    else gterms.push_back(mul(pool, {c, logpart_pow(pool, x, static_cast<std::int64_t>(i))}));
  }
  const ExprId gexpr = gterms.size() == 1 ? gterms[0] : add(pool, std::move(gterms));
  const ExprId body = mul(pool, {t, logpart_log(pool, gexpr)});
  return pool.intern(NodeKind::RootSum, std::array<ExprId, 3>{qpoly_to_expr(pool, r, t), t, body});
}

// The part of Σ over the roots β of D_i of φ(β)·log(x − β) (or of log(β − x) when `reflected`)
// whose residues φ(β) are the roots of the irreducible r: φ = a·D_i'⁻¹ mod D_i is the residue at
// β, and those β are the roots of gcd(D_i, r(φ)). Nothing when a stop cuts it short.
std::optional<ExprId> logpart_linear_root_sum(const RatUniPoly& r, const RatUniPoly& a, const RatUniPoly& di, ExprId x,
                                              ExprId u, bool reflected, const ExprPool& pool) {
  std::optional<RatUniPoly> dinv = qpoly_invmod(qpoly_derivative(di), di);
  if (!dinv) return std::nullopt;
  const RatUniPoly phi = RatUniPoly::mul_mod(di, a, *dinv);
  RatUniPoly rphi;
  for (std::int64_t k = qpoly_degree(r); k >= 0; --k) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    rphi = RatUniPoly::add_mod(di, RatUniPoly::mul_mod(di, rphi, phi), RatUniPoly::constant(qpoly_coeff(r, k)));
  }
  const RatUniPoly part = qpoly_monic(qpoly_gcd(di, rphi));
  if (qpoly_degree(part) < 1) return std::nullopt;
  const RatUniPoly residue = qpoly_rem(phi, part);
  const ExprId minus_one = expr_from_i64(pool, -1);
  const ExprId arg = reflected ? add(pool, {u, mul(pool, {minus_one, x})}) : add(pool, {x, mul(pool, {minus_one, u})});
  const ExprId body = mul(pool, {qpoly_to_expr(pool, residue, u), logpart_log(pool, arg)});
  return pool.intern(NodeKind::RootSum, std::array<ExprId, 3>{qpoly_to_expr(pool, part, u), u, body});
}

}  // namespace

std::optional<NfPoly> root_sum_log_argument(const RatUniPoly& r, const RatUniPoly& a, const RatUniPoly& di) {
  if (!nf_ctx_new(r)) return std::nullopt;
  return logpart_argument_of_factor(r, a, di);
}

std::vector<BigInt> rothstein_trager_resultant(const RatUniPoly& a, const RatUniPoly& dp, const RatUniPoly& d) {
  fmpz_poly_t ah, dph, dh, e, tmp, rt;
  fmpz_poly_init(ah);
  fmpz_poly_init(dph);
  fmpz_poly_init(dh);
  fmpz_poly_init(e);
  fmpz_poly_init(tmp);
  fmpz_poly_init(rt);
  logpart_common_scale(ah, dph, a, dp);
  logpart_integer_multiple(dh, d);
  // Res_x(Â − t·D̂', D̂) has degree at most n = deg D̂ in t. It is interpolated from its values
  // at n + 1 integers t, each a resultant of integer polynomials; the values are taken only
  // where Â − t·D̂' keeps its formal degree in x, which excludes at most one t.
  const slong n = fmpz_poly_degree(dh);
  const slong m = std::max(fmpz_poly_degree(ah), fmpz_poly_degree(dph));
  std::vector<BigInt> out;
  if (n >= 1 && m >= 0) {
    // The resultants are taken by primes with a checkpoint per prime: a single one of two
    // polynomials of degree 200 with 1000-bit coefficients takes about a second. A stop parks
    // its error, which is dropped here (the rational integrator declines on a stop, and its
    // caller's next budget check reports it), so the thread's slot is left as it was found.
    std::optional<BudgetError> parked = std::exchange(pending_budget_error_slot(), std::nullopt);
    const IntCoeffs dvec = logpart_fmpz_poly_to_vec(dh);
    fmpz* xs = _fmpz_vec_init(n + 1);
    fmpz* ys = _fmpz_vec_init(n + 1);
    fmpz_t top, tv;
    fmpz_init(top);
    fmpz_init(tv);
    slong got = 0;
    bool stopped = false;
    for (slong tval = 0; got <= n; ++tval) {
      // One resultant per point: the cancellation flag and the budget are consulted between them.
      if (is_cancelled() || !budget_tick()) {
        stopped = true;
        break;
      }
      fmpz_set_si(tv, tval);
      fmpz_poly_scalar_mul_fmpz(tmp, dph, tv);
      fmpz_poly_sub(e, ah, tmp);
      if (fmpz_poly_degree(e) != m) continue;
      std::optional<BigInt> res = int_resultant_by_primes(logpart_fmpz_poly_to_vec(e), dvec);
      if (!res) {
        stopped = true;
        break;
      }
      fmpz_set(xs + got, tv);
      fmpz_set_mpz(ys + got, res->get());
      ++got;
    }
    pending_budget_error_slot() = std::move(parked);
    if (!stopped && (is_cancelled() || !budget_tick())) stopped = true;
    if (!stopped) {
      fmpz_poly_interpolate_fmpz_vec(rt, xs, ys, n + 1);
      out = logpart_fmpz_poly_to_vec(rt);
    }
    fmpz_clear(top);
    fmpz_clear(tv);
    _fmpz_vec_clear(xs, n + 1);
    _fmpz_vec_clear(ys, n + 1);
  }
  fmpz_poly_clear(ah);
  fmpz_poly_clear(dph);
  fmpz_poly_clear(dh);
  fmpz_poly_clear(e);
  fmpz_poly_clear(tmp);
  fmpz_poly_clear(rt);
  return out;
}

std::optional<std::vector<RatUniPoly>> qpoly_irreducible_factors(const RatUniPoly& p) {
  if (qpoly_is_zero(p)) return std::nullopt;
  fmpz_poly_t z;
  fmpz_poly_init(z);
  logpart_integer_multiple(z, p);
  std::optional<std::vector<RatUniPoly>> out = logpart_factor_monic(z);
  fmpz_poly_clear(z);
  return out;
}

std::optional<std::vector<ExprId>> log_part_rational_residues(const RatUniPoly& a, const RatUniPoly& d,
                                                              const RatUniPoly& dp, ExprId x, const ExprPool& pool) {
  const RatUniPoly rt = logpart_ints_to_qpoly(rothstein_trager_resultant(a, dp, d));
  if (qpoly_degree(rt) < 1) return std::nullopt;
  if (is_cancelled() || !budget_tick()) return std::nullopt;
  std::optional<std::vector<RatUniPoly>> factors = qpoly_irreducible_factors(rt);
  if (!factors) return std::nullopt;
  std::vector<BigRat> residues;
  for (const RatUniPoly& f : *factors) {
    if (qpoly_degree(f) != 1) return std::nullopt;
    BigRat c;
    mpq_neg(c.get(), f[0].get());  // f is monic: x − c
    if (std::find(residues.begin(), residues.end(), c) == residues.end()) residues.push_back(std::move(c));
  }
  std::vector<ExprId> terms;
  std::int64_t total = 0;
  for (const BigRat& c : residues)
    if (auto term = logpart_residue_term(c, a, dp, d, x, pool, &total)) terms.push_back(*term);
  if (total != qpoly_degree(d)) return std::nullopt;
  return terms;
}

std::optional<std::vector<ExprId>> rational_log_part(const RatUniPoly& a, const RatUniPoly& d, ExprId x,
                                                     const ExprPool& pool) {
  std::optional<std::vector<RatUniPoly>> factors = qpoly_irreducible_factors(d);
  if (!factors || factors->empty()) return std::nullopt;
  std::optional<std::vector<RatUniPoly>> parts = qpoly_partial_fractions(a, *factors);
  if (!parts) return std::nullopt;
  std::vector<ExprId> terms;
  for (std::size_t i = 0; i < factors->size() && i < parts->size(); ++i) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    const RatUniPoly& di = (*factors)[i];
    const RatUniPoly ai = qpoly_trim((*parts)[i]);
    if (ai.empty()) continue;
    const std::int64_t deg = qpoly_degree(di);
    if (deg == 1) {
      terms.push_back(scale_by_rational(pool, qpoly_coeff(ai, 0), logpart_log(pool, qpoly_to_expr(pool, di, x))));
      continue;
    }
    if (deg == 2) {
      logpart_quadratic(di, ai, x, pool, terms);
      continue;
    }
    const RatUniPoly dip = qpoly_derivative(di);
    const RatUniPoly r = logpart_ints_to_qpoly(rothstein_trager_resultant(ai, dip, di));
    if (qpoly_degree(r) < 1) return std::nullopt;
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    const RatUniPoly s = qpoly_monic(qpoly_quo(r, qpoly_gcd(r, qpoly_derivative(r))));
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    std::optional<std::vector<RatUniPoly>> rfactors = qpoly_irreducible_factors(s);
    if (!rfactors) return std::nullopt;
    std::optional<ExprId> t;
    for (const RatUniPoly& rf : *rfactors) {
      const std::int64_t rdeg = qpoly_degree(rf);
      if (rdeg < 1) continue;
      if (rdeg == 1) {
        BigRat c;
        mpq_neg(c.get(), rf[0].get());
        if (auto term = logpart_residue_term(c, ai, dip, di, x, pool, nullptr)) terms.push_back(*term);
        continue;
      }
      const std::uint8_t mode = log_part_mode();
      if (mode == 1) {
        if (!find_explicit_poly_roots(rf, pool)) return std::nullopt;
      } else if (mode != 0) {
        return std::nullopt;
      }
      if (!t) t = logpart_root_symbol(pool, x);
      const std::uint8_t form = root_sum_form();
      std::optional<ExprId> rs;
      // Under a root-sum form other than 0 the sum over the residues is built only where its real
      // form can be written (r of degree 2 or 4); otherwise, and where that fails, the sum over the
      // poles is.
      if (form == 0 || rdeg == 2 || rdeg == 4) rs = logpart_root_sum(rf, ai, di, x, *t, pool);
      if (form != 0) {
        if (rs) rs = root_sum_real_form(pool, *rs, x);
        if (!rs) rs = logpart_linear_root_sum(rf, ai, di, x, *t, form == 2, pool);
      }
      if (!rs) return std::nullopt;
      terms.push_back(*rs);
    }
  }
  return terms;
}

}  // namespace talvoro
