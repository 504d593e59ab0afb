// Series of the exact rational series route (series/tps.hpp) formed coefficient by coefficient:
// binomial powers, the recurrences of series with a linear differential equation (exp, powers
// and their products) and of log, and the closed forms of the elementary functions of c·x^s,
// with checkpoints between the coefficients.

#include "series/tps_types.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"

namespace talvoro::tps_detail {

// (1 + c·x^s)^e to n coefficients for an integer e, or none when u (constant term 1) is not such
// a binomial. Coefficient j·s is binomial(e, j)·c^j, formed term by term by
// binomial(e, j + 1) = binomial(e, j)·(e − j)/(j + 1), with a checkpoint at each term: the work is
// the coefficients' own size, and no single call here runs unchecked. A positive e stops after
// the term x^(e·s); a negative e gives the whole truncated series, with no inverse. With c = p/q
// the terms are kept over the common denominator q^J of the last index J. The memory of the
// result is admitted first (its refusal parked as in series_result_fits); a stop declines.
std::optional<TpsResult> binomial_power(const QPoly& u, const BigInt& e, std::int64_t n) {
  const slong len = u.length();
  slong s = 0;
  for (slong i = 1; i < len; ++i) {
    if (fmpz_is_zero(u.get()->coeffs + i)) continue;
    if (s != 0) return std::nullopt;
    s = i;
  }
  if (s == 0 || n <= 0) return std::nullopt;
  const std::int64_t by_n = (n - 1) / s;
  std::int64_t J = by_n;
  if (e.sign() >= 0 && mpz_cmp_si(e.get(), static_cast<long>(by_n)) < 0) J = static_cast<std::int64_t>(e.to_i64());
  fmpz_t p, q, ez;
  fmpz_init(p);
  fmpz_init(q);
  fmpz_init(ez);
  fmpz_set(p, u.get()->coeffs + s);
  fmpz_set(q, u.get()->den);
  fmpz_set_mpz(ez, e.get());
  // |binomial(e, j)| < 2^(|e| + j) and < (|e| + j)^j; the numerators also carry p^j·q^(J − j).
  const double ae = std::fabs(mpz_get_d(e.get()));
  const double jd = static_cast<double>(J);
  const double top = std::min(ae + jd, jd * std::log2(ae + jd + 2.0) + 1.0);
  const double per_term = top + jd * static_cast<double>(fmpz_bits(p) + fmpz_bits(q)) + 64.0;
  const double result_bits = (jd + 1.0) * per_term;
  const auto done = [&](std::optional<TpsResult> r) {
    fmpz_clear(p);
    fmpz_clear(q);
    fmpz_clear(ez);
    return r;
  };
  if (result_bits > 1048576.0) {
    if (auto room = check_allocation(static_cast<std::uint64_t>(std::min(result_bits / 2.0, 1.8e19))); !room) {
      pending_budget_error_slot() = room.error();
      return done(std::unexpected(TpsFailure::Unsupported));
    }
  }
  QPoly out;
  fmpq_poly_fit_length(out.get(), static_cast<slong>(J) * s + 1);
  fmpz* c = out.get()->coeffs;
  fmpz_t b, t;
  fmpz_init_set_ui(b, 1);
  fmpz_init(t);
  bool stopped = false;
  // Pass one: binomial(e, j)·p^j at index j·s.
  for (std::int64_t j = 0; j <= J; ++j) {
    if (stop_requested()) {
      stopped = true;
      break;
    }
    fmpz_set(c + j * s, b);
    // b ← b·p·(e − j)/(j + 1), exactly: binomial(e, j)·(e − j) is divisible by j + 1.
    fmpz_sub_si(t, ez, static_cast<slong>(j));
    fmpz_mul(b, b, t);
    fmpz_divexact_si(b, b, static_cast<slong>(j + 1));
    fmpz_mul(b, b, p);
  }
  // Pass two: times q^(J − j), the denominator q^J.
  if (!stopped && !fmpz_is_one(q)) {
    fmpz_one(t);
    for (std::int64_t j = J; j >= 0; --j) {
      if (stop_requested()) {
        stopped = true;
        break;
      }
      fmpz_mul(c + j * s, c + j * s, t);
      fmpz_mul(t, t, q);
    }
    if (!stopped) fmpz_pow_ui(out.get()->den, q, static_cast<ulong>(J));
  }
  fmpz_clear(b);
  fmpz_clear(t);
  if (stopped) {
    fmpq_poly_zero(out.get());
    return done(std::unexpected(TpsFailure::Unsupported));
  }
  _fmpq_poly_set_length(out.get(), static_cast<slong>(J) * s + 1);
  _fmpq_poly_normalise(out.get());
  fmpq_poly_canonicalise(out.get());
  return done(Tps{std::move(out), 0, n});
}

namespace {

// The series f with f(0) = 1 and Q·f' = P·f, to n ≥ 2 coefficients, for integer polynomials P
// and Q with Q(0) > 0 of few terms: exp(A/d) is P = A', Q = d; (U/D)^(p/q) with U_0 = D is
// P = p·U', Q = q·U; a product of such series is P₁·Q₂ + P₂·Q₁ over Q₁·Q₂. The coefficient of
// x^(k−1) of the equation gives
//   Q_0·k·f_k = Σ_(i ≥ 1) (P_(i−1) − (k − i)·Q_i)·f_(k−i),
// kept over the common denominator (n − 1)!·Q_0^(n − 1) of the first n coefficients (each f_k
// times k!·Q_0^k is an integer, by the recurrence), so that each numerator is an exact division
// of a sum of a few products of one large number by a small one, with a checkpoint every few
// hundred thousand limbs of work. FLINT's series calls run as one call (40 ms for
// exp(x·(−8 − 4x + … + 4x⁸)) to 2000 terms by the same recurrence, 450 ms for
// (1 − 2x − x²)^(1/3) by log and exp, where this takes a few). Nothing when P and Q have too many
// terms; a stop declines.
std::optional<TpsResult> hyperexp_by_recurrence(const fmpz_poly_struct* P, const fmpz_poly_struct* Q, std::int64_t n) {
  if (n < 2 || Q->length == 0 || fmpz_sgn(Q->coeffs) <= 0) return std::nullopt;
  const slong len = static_cast<slong>(n);
  // The indices i in [1, n) whose multiplier P_(i−1) − (k − i)·Q_i is not zero.
  std::vector<slong> terms;
  for (slong i = 1; i < len && (i - 1 < P->length || i < Q->length); ++i) {
    const bool p_term = i - 1 < P->length && !fmpz_is_zero(P->coeffs + i - 1);
    const bool q_term = i < Q->length && !fmpz_is_zero(Q->coeffs + i);
    if (!p_term && !q_term) continue;
    if (terms.size() == kRecurrenceTerms) return std::nullopt;
    terms.push_back(i);
  }
  const fmpz* q0 = Q->coeffs;
  const auto p_at = [&](slong i) -> const fmpz* { return i < P->length ? P->coeffs + i : nullptr; };
  const auto q_at = [&](slong i) -> const fmpz* { return i < Q->length ? Q->coeffs + i : nullptr; };
  QPoly out;
  fmpq_poly_fit_length(out.get(), len);
  fmpz* B = out.get()->coeffs;
  fmpz* den = out.get()->den;
  TpsInt t, m, divisor;
  fmpz_fac_ui(den, static_cast<ulong>(len - 1));
  fmpz_pow_ui(t.get(), q0, static_cast<ulong>(len - 1));
  fmpz_mul(den, den, t.get());
  fmpz_set(B, den);
  const auto declined = [&](slong set) {
    _fmpq_poly_set_length(out.get(), set);
    fmpq_poly_zero(out.get());
    return std::optional<TpsResult>(std::unexpected(TpsFailure::Unsupported));
  };
  if (stop_requested()) return declined(1);
  RecurrencePoll poll;
  for (slong k = 1; k < len; ++k) {
    fmpz_zero(t.get());
    double work = 0.0;
    for (std::size_t e = 0; e < terms.size() && terms[e] <= k; ++e) {
      const slong i = terms[e];
      if (const fmpz* pi = p_at(i - 1)) fmpz_set(m.get(), pi);
      else fmpz_zero(m.get());
      if (const fmpz* qi = q_at(i)) fmpz_submul_si(m.get(), qi, k - i);
      fmpz_addmul(t.get(), m.get(), B + (k - i));
      work += limbs_of(B + (k - i)) * limbs_of(m.get());
    }
    fmpz_mul_si(divisor.get(), q0, k);
    fmpz_divexact(B + k, t.get(), divisor.get());
    if (!poll.step(work + limbs_of(t.get()) * limbs_of(divisor.get()))) return declined(k + 1);
  }
  _fmpq_poly_set_length(out.get(), len);
  if (!canonicalise_polled(B, den, len)) return declined(len);
  _fmpq_poly_normalise(out.get());
  Tps result{std::move(out), 0, n};
  result.equation = std::make_shared<const TpsEquation>(P, Q);
  return result;
}

// An owned FLINT integer polynomial.
struct TpsIntPoly {
  TpsIntPoly() { fmpz_poly_init(p); }
  ~TpsIntPoly() { fmpz_poly_clear(p); }
  TpsIntPoly(const TpsIntPoly&) = delete;
  TpsIntPoly& operator=(const TpsIntPoly&) = delete;
  fmpz_poly_t p;
};

// The numerator of the first n coefficients of a rational polynomial.
void numerator_below(fmpz_poly_struct* out, const QPoly& a, slong n) {
  fmpz_poly_zero(out);
  const slong len = std::min<slong>(a.length(), n);
  for (slong i = len - 1; i >= 0; --i) fmpz_poly_set_coeff_fmpz(out, i, a.get()->coeffs + i);
}

}  // namespace

// exp(a) to n ≥ 2 coefficients for a = A/d (A_0 = 0) of few terms below x^n, by the recurrence
// of f' = (A'/d)·f. Nothing when a has too many terms; a stop declines.
std::optional<TpsResult> exp_by_recurrence(const QPoly& a, std::int64_t n) {
  TpsIntPoly A, P, Q;
  numerator_below(A.p, a, static_cast<slong>(n));
  fmpz_poly_derivative(P.p, A.p);
  fmpz_poly_set_fmpz(Q.p, a.get()->den);
  return hyperexp_by_recurrence(P.p, Q.p, n);
}

// u^r to n ≥ 2 coefficients for a rational r = p/q and u = U/D with u_0 = 1 (U_0 = D) of few
// terms below x^n, by the recurrence of u·f' = r·u'·f, that is q·U·f' = p·U'·f. Nothing when u
// has too many terms; a stop declines.
std::optional<TpsResult> power_by_recurrence(const QPoly& u, const BigRat& r, std::int64_t n) {
  TpsIntPoly U, P, Q;
  TpsInt p, q;
  fmpz_set_mpz(p.get(), r.numerator().get());
  fmpz_set_mpz(q.get(), r.denominator().get());
  numerator_below(U.p, u, static_cast<slong>(n));
  fmpz_poly_derivative(P.p, U.p);
  fmpz_poly_scalar_mul_fmpz(P.p, P.p, p.get());
  fmpz_poly_scalar_mul_fmpz(Q.p, U.p, q.get());
  return hyperexp_by_recurrence(P.p, Q.p, n);
}

// log(u) to n ≥ 2 coefficients for u = U/D with u_0 = 1 (U_0 = D) of few terms below x^n: its
// derivative g = u'/u is the quotient series of U' by U, whose coefficients
//   D·g_m = (m + 1)·U_(m+1) − Σ_(i ≥ 1) U_i·g_(m−i)
// are kept over D^(n − 1) (g_m times D^(m + 1) is an integer), each a sum of a few products of
// one large number by a small one; then f_k = g_(k−1)/k over lcm(1, …, n − 1)·D^(n − 1). With a
// checkpoint every few hundred thousand limbs of work, where FLINT's series call inverts u by
// Newton's iteration in one call (22 ms for log(1 + x + 3x² + 5x³) to 2000 terms). Nothing when
// u has too many terms; a stop declines.
std::optional<TpsResult> log_by_recurrence(const QPoly& u, std::int64_t n) {
  if (n < 2) return std::nullopt;
  const slong len = static_cast<slong>(n);
  const fmpz* U = u.get()->coeffs;
  const slong ulen = std::min<slong>(u.length(), len);
  if (ulen == 0 || !fmpz_equal(U, u.get()->den)) return std::nullopt;
  std::vector<slong> terms;
  for (slong i = 1; i < ulen; ++i) {
    if (fmpz_is_zero(U + i)) continue;
    if (terms.size() == kRecurrenceTerms) return std::nullopt;
    terms.push_back(i);
  }
  if (terms.empty()) return std::nullopt;
  const fmpz* D = U;
  const slong glen = len - 1;  // g_0 .. g_(n−2)
  fmpz* H = _fmpz_vec_init(glen);
  TpsInt scale, t;
  fmpz_pow_ui(scale.get(), D, static_cast<ulong>(len - 1));
  const auto release = [&] { _fmpz_vec_clear(H, glen); };
  RecurrencePoll poll;
  if (stop_requested()) {
    release();
    return std::unexpected(TpsFailure::Unsupported);
  }
  for (slong m = 0; m < glen; ++m) {
    double work = 0.0;
    if (m + 1 < ulen && !fmpz_is_zero(U + m + 1)) {
      fmpz_mul_si(t.get(), U + m + 1, m + 1);
      fmpz_mul(t.get(), t.get(), scale.get());
      work += limbs_of(scale.get()) * limbs_of(U + m + 1);
    } else {
      fmpz_zero(t.get());
    }
    for (std::size_t e = 0; e < terms.size() && terms[e] <= m; ++e) {
      const slong i = terms[e];
      fmpz_submul(t.get(), U + i, H + (m - i));
      work += limbs_of(H + (m - i)) * limbs_of(U + i);
    }
    fmpz_divexact(H + m, t.get(), D);
    if (!poll.step(work + limbs_of(t.get()) * limbs_of(D))) {
      release();
      return std::unexpected(TpsFailure::Unsupported);
    }
  }
  // f_k = g_(k−1)/k over lcm(1, …, n − 1)·D^(n − 1).
  QPoly out;
  fmpq_poly_fit_length(out.get(), len);
  fmpz* B = out.get()->coeffs;
  TpsInt lcm, k_z;
  fmpz_one(lcm.get());
  for (slong k = 1; k < len; ++k) {
    fmpz_set_si(k_z.get(), k);
    fmpz_lcm(lcm.get(), lcm.get(), k_z.get());
  }
  bool stopped = false;
  for (slong k = 1; k < len && !stopped; ++k) {
    fmpz_divexact_si(t.get(), lcm.get(), k);
    fmpz_mul(B + k, H + (k - 1), t.get());
    stopped = !poll.step(limbs_of(H + (k - 1)) * limbs_of(t.get()));
  }
  release();
  _fmpq_poly_set_length(out.get(), len);
  if (stopped) {
    fmpq_poly_zero(out.get());
    return std::unexpected(TpsFailure::Unsupported);
  }
  fmpz_mul(out.get()->den, lcm.get(), scale.get());
  if (!canonicalise_polled(B, out.get()->den, len)) {
    fmpq_poly_zero(out.get());
    return std::unexpected(TpsFailure::Unsupported);
  }
  _fmpq_poly_normalise(out.get());
  return Tps::make(0, std::move(out), n);
}

// a·b to n coefficients when both carry their equations Q·f' = P·f: the product f₁·f₂ satisfies
// Q₁Q₂·f' = (P₁Q₂ + P₂Q₁)·f, whose recurrence has few terms where FLINT's product of the two
// series multiplies all of their coefficients in one call (25 ms for exp(x·(8 + 4x + … + 3x⁸))
// times (1 + x + x² − 3x³ − 3x⁴)^(1/3) to 2000 terms, whose coefficients all have the width of
// their common denominator). Nothing when either has no equation or the product's has too many
// terms; a stop declines.
std::optional<TpsResult> product_by_equations(const Tps& a, const Tps& b, std::int64_t n) {
  if (!a.equation || !b.equation || a.start != 0 || b.start != 0 || n < 2) return std::nullopt;
  const TpsEquation& ea = *a.equation;
  const TpsEquation& eb = *b.equation;
  // The product's numerators take about the bits of the two operands' together; their memory
  // is admitted first (the refusal parked as in series_result_fits).
  const double bits = static_cast<double>(n) * (qpoly_bits(a.c) + qpoly_bits(b.c) + 64.0);
  if (bits > 1048576.0) {
    if (auto room = check_allocation(static_cast<std::uint64_t>(std::min(bits / 4.0, 1.8e19))); !room) {
      pending_budget_error_slot() = room.error();
      return std::optional<TpsResult>(std::unexpected(TpsFailure::Unsupported));
    }
  }
  // Only the coefficients below x^n of the equation's polynomials reach the first n of f.
  TpsIntPoly P, Q, t;
  const slong len = static_cast<slong>(n);
  fmpz_poly_mullow(P.p, ea.P, eb.Q, len);
  fmpz_poly_mullow(t.p, eb.P, ea.Q, len);
  fmpz_poly_add(P.p, P.p, t.p);
  fmpz_poly_mullow(Q.p, ea.Q, eb.Q, len);
  std::optional<TpsResult> f = hyperexp_by_recurrence(P.p, Q.p, n);
  if (!f || !*f) return f;
  // Times the product of the constant terms.
  fmpq_t a0, b0;
  fmpq_init(a0);
  fmpq_init(b0);
  fmpq_poly_get_coeff_fmpq(a0, a.c.get(), 0);
  fmpq_poly_get_coeff_fmpq(b0, b.c.get(), 0);
  fmpq_mul(a0, a0, b0);
  if (!fmpq_is_one(a0)) fmpq_poly_scalar_mul_fmpq((*f)->c.get(), (*f)->c.get(), a0);
  fmpq_clear(a0);
  fmpq_clear(b0);
  return f;
}

namespace {

// (s, c) = (sin x, cos x), or (sinh x, cosh x) when `hyperbolic`, to n ≥ 1 coefficients: ±1/k!
// over the common denominator (n − 1)!, formed from the top down, then in lowest terms. False
// after a stop.
bool sin_cos_of_x(QPoly& s, QPoly& c, slong n, bool hyperbolic) {
  QPoly parts[2];
  for (QPoly& part : parts) fmpq_poly_fit_length(part.get(), n);
  TpsInt t;
  fmpz_one(t.get());
  RecurrencePoll poll;
  for (slong k = n - 1; k >= 0; --k) {
    fmpz* slot = parts[k & 1].get()->coeffs + k;
    fmpz_set(slot, t.get());
    if (!hyperbolic && ((k / 2) & 1) == 1) fmpz_neg(slot, slot);
    if (k > 0) fmpz_mul_ui(t.get(), t.get(), static_cast<ulong>(k));
    if (!poll.step(2.0 * limbs_of(t.get()))) return false;
  }
  for (QPoly& part : parts) {
    fmpz_set(part.get()->den, t.get());
    _fmpq_poly_set_length(part.get(), n);
    _fmpq_poly_normalise(part.get());
    if (!canonicalise_polled(part.get()->coeffs, part.get()->den, part.length())) return false;
  }
  fmpq_poly_swap(s.get(), parts[1].get());
  fmpq_poly_swap(c.get(), parts[0].get());
  return true;
}

// The position s ≥ 1 of the one non-zero coefficient c·x^s of `arg` past its constant term, when
// c is an integer and the constant term is `constant` (0, or 1 for log); 0 otherwise.
slong integer_monomial_position(const QPoly& arg, int constant) {
  if (!fmpz_is_one(arg.get()->den)) return 0;
  const slong len = arg.length();
  const fmpz* c = arg.get()->coeffs;
  if (len == 0 || !fmpz_equal_si(c, constant)) return 0;
  slong s = 0;
  for (slong i = 1; i < len; ++i) {
    if (fmpz_is_zero(c + i)) continue;
    if (s != 0) return 0;
    s = i;
  }
  return s;
}

}  // namespace

// f(c·x^s) to m coefficients for an integer c: coefficient k·s is a_k·c^k, with a_k the Taylor
// coefficients of f at 0, which for exp, sin, cos, sinh, cosh are ±1/k!, for atan, atanh and
// log(1 + ·) ±1/k, for asin and asinh ±binomial(2j, j)/(4^j·(2j + 1)) at k = 2j + 1, and for tan
// and tanh those of FLINT's series of tan(x) and tanh(x) (Bernoulli numbers, whose sizes do not
// depend on c). They are set over one denominator L (J! for the first, the lcm of the indices
// for the second, 4^(J/2)·lcm for the third, the series' own for the last, J the last index),
// then multiplied by c^k in one pass up the powers and reduced by the content shared with L: each
// coefficient is a few products of one large number by a smaller one, with a checkpoint between
// coefficients, where FLINT's series functions (by Newton's iteration) run as one call for up to
// seconds. Nothing when f is not one of these; a stop declines.
std::optional<TpsResult> integer_monomial_series(std::string_view name, const QPoly& arg, std::int64_t m) {
  const bool is_log = name == "log";
  const slong s = integer_monomial_position(arg, is_log ? 1 : 0);
  if (s == 0) return std::nullopt;
  enum class Family { Factorial, Reciprocal, Central, Flint };
  Family family;
  int parity = -1;          // the parity of the indices with a non-zero a_k (−1: all)
  bool alternate = false;  // a_k carries the sign (−1)^(k div 2)
  if (name == "exp") family = Family::Factorial;
  else if (name == "sin" || name == "sinh") family = Family::Factorial, parity = 1, alternate = name == "sin";
  else if (name == "cos" || name == "cosh") family = Family::Factorial, parity = 0, alternate = name == "cos";
  else if (name == "atan" || name == "atanh") family = Family::Reciprocal, parity = 1, alternate = name == "atan";
  else if (is_log) family = Family::Reciprocal;
  else if (name == "asin" || name == "asinh") family = Family::Central, parity = 1, alternate = name == "asinh";
  else if (name == "tan" || name == "tanh") family = Family::Flint;
  else return std::nullopt;
  const auto stopped = [] { return std::optional<TpsResult>(std::unexpected(TpsFailure::Unsupported)); };
  const slong J = static_cast<slong>((m - 1) / s);
  const auto wanted = [&](slong k) { return parity < 0 || (k & 1) == parity; };
  // Only exp, cos and cosh have a constant term; the others are stored from x^s on, in the
  // normal form of a series (its first stored coefficient a_1·c is not zero), so that no shift
  // reduces the whole series again.
  const bool constant = family == Family::Factorial && parity != 1;
  if (!constant && J == 0) return Tps::zero(m);
  const slong offset = constant ? 0 : s;
  // The sign of a_k: (−1)^(k div 2) where it alternates (sin, cos, atan, asinh), (−1)^(k + 1)
  // for log; positive otherwise.
  const auto negative = [&](slong k) {
    if (is_log) return (k & 1) == 0;
    return alternate && ((k / 2) & 1) == 1;
  };
  QPoly out;
  fmpq_poly_fit_length(out.get(), J * s + 1 - offset);
  // Coefficient k·s of the series; k ≥ 1 unless there is a constant term.
  fmpz* const stored = out.get()->coeffs;
  const auto at = [&](slong k) { return stored + (k * s - offset); };
  TpsInt den, t;
  // Pass one: a_k·L at position k·s, and L.
  switch (family) {
    case Family::Factorial: {
      // J!/k! from k = J down, and J! at the end.
      fmpz_one(t.get());
      for (slong k = J; k >= 0; --k) {
        if ((k & 63) == 0 && stop_requested()) return stopped();
        if (wanted(k)) fmpz_set(at(k), t.get());
        if (k > 0) fmpz_mul_ui(t.get(), t.get(), static_cast<ulong>(k));
      }
      fmpz_swap(den.get(), t.get());
      break;
    }
    case Family::Reciprocal:
    case Family::Central: {
      // The lcm of the indices k ≥ 1 with a non-zero a_k (of the odd ones for the central
      // binomials, whose powers of 2 are set apart).
      fmpz_one(den.get());
      for (slong k = 1; k <= J; ++k) {
        if ((k & 255) == 0 && stop_requested()) return stopped();
        if (!wanted(k)) continue;
        fmpz_set_ui(t.get(), static_cast<ulong>(k));
        fmpz_lcm(den.get(), den.get(), t.get());
      }
      if (family == Family::Reciprocal) {
        for (slong k = 1; k <= J; ++k) {
          if ((k & 63) == 0 && stop_requested()) return stopped();
          if (wanted(k)) fmpz_divexact_ui(at(k), den.get(), static_cast<ulong>(k));
        }
        break;
      }
      // binomial(2j, j)·4^(top − j)·lcm/(2j + 1) at k = 2j + 1, over 4^top·lcm; binomial(2j + 2,
      // j + 1) = binomial(2j, j)·2·(2j + 1)/(j + 1).
      const slong top = J >= 1 ? (J - 1) / 2 : 0;
      fmpz_one(t.get());
      for (slong j = 0; 2 * j + 1 <= J; ++j) {
        if ((j & 63) == 0 && stop_requested()) return stopped();
        fmpz* slot = at(2 * j + 1);
        fmpz_divexact_ui(slot, den.get(), static_cast<ulong>(2 * j + 1));
        fmpz_mul(slot, slot, t.get());
        fmpz_mul_2exp(slot, slot, static_cast<ulong>(2 * (top - j)));
        fmpz_mul_ui(t.get(), t.get(), static_cast<ulong>(2 * (2 * j + 1)));
        fmpz_divexact_ui(t.get(), t.get(), static_cast<ulong>(j + 1));
      }
      fmpz_mul_2exp(den.get(), den.get(), static_cast<ulong>(2 * top));
      break;
    }
    case Family::Flint: {
      // tan(x) or tanh(x) to J + 1 terms: one call, admitted by its time as the route's others.
      if (!series_call_fits(J + 1, 2.0 + static_cast<double>(J + 1) * std::log2(static_cast<double>(J) + 2.0)))
        return stopped();
      QPoly x;
      fmpq_poly_set_coeff_si(x.get(), 1, 1);
      const auto f = name == "tan" ? fmpq_poly_tan_series : fmpq_poly_tanh_series;
      const auto compute = [&](QPoly& res, std::int64_t k) { f(res.get(), x.get(), k); };
      QPoly series;
      if (series_bits_are_long(J + 1, static_cast<double>(J + 1) * std::log2(static_cast<double>(J) + 2.0))) {
        // Under a wall limit, sin(x)/cos(x) or sinh(x)/cosh(x) in polled steps.
        QPoly sx, cx, inverse;
        if (!sin_cos_of_x(sx, cx, J + 1, name == "tanh") || !inverse_by_newton(inverse, cx, J + 1) ||
            !qpoly_mullow(series, sx, inverse, J + 1))
          return stopped();
      } else {
        if (!series_time_fits(J + 1, compute)) return stopped();
        compute(series, J + 1);
      }
      for (slong k = 1; k < series.length(); ++k) fmpz_swap(at(k), series.get()->coeffs + k);
      fmpz_swap(den.get(), series.get()->den);
      break;
    }
  }
  // Pass two: the signs (tan and tanh carry theirs) and the powers of c.
  const fmpz* cz = arg.get()->coeffs + s;
  fmpz_one(t.get());
  const slong first = constant ? 0 : 1;
  for (slong k = 0; k <= J; ++k) {
    if (stop_requested()) return stopped();
    if (k >= first && !fmpz_is_zero(at(k))) {
      fmpz* slot = at(k);
      fmpz_mul(slot, slot, t.get());
      if (family != Family::Flint && negative(k)) fmpz_neg(slot, slot);
    }
    if (k < J) fmpz_mul(t.get(), t.get(), cz);
  }
  // The content the numerators share with L: a gcd with L, smaller than the numerators, taken
  // from the top (the largest powers of c) until it is 1.
  fmpz_set(t.get(), den.get());
  for (slong k = J; k >= first && !fmpz_is_one(t.get()); --k) {
    if (stop_requested()) return stopped();
    if (!fmpz_is_zero(at(k))) fmpz_gcd(t.get(), t.get(), at(k));
  }
  if (!fmpz_is_one(t.get())) {
    for (slong k = first; k <= J; ++k) {
      if (stop_requested()) return stopped();
      if (!fmpz_is_zero(at(k))) fmpz_divexact(at(k), at(k), t.get());
    }
    fmpz_divexact(den.get(), den.get(), t.get());
  }
  fmpz_swap(out.get()->den, den.get());
  _fmpq_poly_set_length(out.get(), J * s + 1 - offset);
  _fmpq_poly_normalise(out.get());
  Tps result;
  result.c = std::move(out);
  result.start = offset;
  result.prec = m;
  return result;
}

}  // namespace talvoro::tps_detail
