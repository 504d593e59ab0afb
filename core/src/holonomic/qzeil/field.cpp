// The q-hypergeometric term record, its shift quotients, the errors and the checkpoint of the
// q-Zeilberger code (see field.hpp).
#include "holonomic/qzeil/field.hpp"

#include <fmt/format.h>

#include "budget/cancel.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

// --- Errors ------------------------------------------------------------------------------------

std::string QHolonomicError::message() const {
  switch (kind_) {
    case Kind::NotQHypergeometric: return "q-holonomic: not a q-hypergeometric term: " + message_;
    case Kind::SearchExhausted: return "q-holonomic: search exhausted: " + message_;
    case Kind::VerificationFailed: return "q-holonomic: certificate failed exact verification: " + message_;
    case Kind::InvalidInput: return "q-holonomic: invalid input: " + message_;
    case Kind::Unsupported: return "q-holonomic: unsupported: " + message_;
  }
  // The switch lists every enumerator and has no default, so this return is reached only if kind_
  // holds a value outside the enumeration.
  return message_;
}

std::string_view QHolonomicError::code() const noexcept {
  switch (kind_) {
    case Kind::NotQHypergeometric: return "E-HOLO-020";
    case Kind::SearchExhausted: return "E-HOLO-021";
    case Kind::VerificationFailed: return "E-HOLO-022";
    case Kind::InvalidInput: return "E-HOLO-023";
    case Kind::Unsupported: return "E-HOLO-024";
  }
  return "E-HOLO-020";
}

std::optional<std::string_view> QHolonomicError::remediation() const noexcept {
  switch (kind_) {
    case Kind::NotQHypergeometric:
      return "write the summand with qbinomial(N, K), qpochhammer(u, d, v), powers of q with a degree-2 exponent in n "
             "and k, and rational functions of q, q**n and q**k; a bare n or k outside an exponent is not "
             "q-hypergeometric";
    case Kind::SearchExhausted:
      return "raise max_order and/or max_degree; if the sum genuinely satisfies no such q-recurrence, q-Zeilberger "
             "does not apply";
    case Kind::VerificationFailed: return "internal: report the term as a minimal failing example";
    case Kind::InvalidInput:
      return "q, n and k must be three distinct symbols; max_order and max_degree must be at least 1; a "
             "q-Pochhammer base step must be at least 1";
    case Kind::Unsupported:
      return "the term is q-hypergeometric in shape but its shift quotient is not a rational function of q**n and "
             "q**k \u2014 e.g. (q; q**2)_k shifted in k. No algorithm in this family applies; close the branch";
  }
  return std::nullopt;
}

QHolonomicError qzeil_shift_overflow_error() {
  return QHolonomicError(QHolonomicError::Kind::Unsupported, "shift overflow");
}

QHolonomicError qpochhammer_zero_error() {
  return QHolonomicError(QHolonomicError::Kind::NotQHypergeometric, "q-Pochhammer factor is identically zero");
}

// --- Checkpoint ----------------------------------------------------------------------------------

std::string qzeil_stop_message(const BudgetError& e) {
  return "the q-Zeilberger search was stopped before it finished, and no certificate was found up to that point "
         "\u2014 this is NOT a statement that none exists: " +
         e.message() + " [" + std::string(e.code()) + "]";
}

QHolonomicError qzeil_budget_stop(const BudgetError& e) {
  // QHolonomicError carries just a kind and a text, so the structured BudgetError is parked in the
  // slot for a caller that needs more than the message.
  pending_budget_error_slot() = e;
  return QHolonomicError(QHolonomicError::Kind::SearchExhausted, qzeil_stop_message(e));
}

// Cancellation, tick and memory are polled before the recorded trips, so a fresh stop is reported
// ahead of an older one. The trip slots are read but not cleared here: a BudgetError left in one
// of them stops the next checkpoint on the thread as well, until someone resets the slot.
std::optional<QHolonomicError> qzeil_checkpoint() {
  if (is_cancelled()) return qzeil_budget_stop(BudgetError(BudgetError::Cancelled{}));
  if (auto t = budget_tick(); !t) return qzeil_budget_stop(BudgetError(t.error()));
  if (auto m = check_memory(); !m) return qzeil_budget_stop(m.error());
  // get_if matches just the BudgetError alternative. A QzeilCeilingTrip in the same slot does not
  // stop the search at this point.
  if (const BudgetError* b = std::get_if<BudgetError>(&qzeil_field_trip())) return qzeil_budget_stop(*b);
  if (const BudgetError* b = std::get_if<BudgetError>(&qfield_trip())) return qzeil_budget_stop(*b);
  return std::nullopt;
}

ExprId simplify_id(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// --- Powers in Q(q) ----------------------------------------------------------------------------

std::optional<QxFrac> QxFrac::pow(const QxFrac& b, std::int64_t s) {
  // The zero exponent is answered before the base is looked at, so 0^0 gives 1.
  if (s == 0) return one();
  // A zero base yields none for every nonzero s, positive ones included. The range test also keeps
  // the later negation of s from overflowing, since INT64_MIN never gets past it.
  if (b.is_zero() || s > 1024 || s < -1024) return std::nullopt;
  QxFrac base = b;
  if (s < 0) {
    // b is already reduced, so exchanging numerator and denominator keeps the pair coprime and no
    // gcd has to be computed.
    base = new_coprime(b.den, b.num);
    s = -s;
  }
  QxFrac out = base;
  // out starts as one copy of base, so s − 1 products follow: s = 3 multiplies twice, and s = 1
  // skips the loop.
  for (std::int64_t i = 1; i < s; ++i) out = mul(out, base);
  return out;
}

// --- Terms -------------------------------------------------------------------------------------

QTerm qzeil_default_record() { return QTerm{}; }

// The product of two terms stays in record form: prefactors and the bases of z^k and w^n multiply,
// while the six exponent coefficients add because q^P·q^Q = q^(P+Q).
QTerm q_term_mul(const QTerm& a, const QTerm& b) {
  QTerm out;
  out.prefactor = QxyzFrac::mul(a.prefactor, b.prefactor);
  out.z = QxFrac::mul(a.z, b.z);
  out.w = QxFrac::mul(a.w, b.w);
  // The symbol lists are joined without merging equal symbols, so the same (u, d, v) may occur
  // more than once. Code that walks the list must treat it as a product with repeats.
  out.factors = a.factors;
  out.factors.insert(out.factors.end(), b.factors.begin(), b.factors.end());
  out.exponent.kk = a.exponent.kk + b.exponent.kk;
  out.exponent.nk = a.exponent.nk + b.exponent.nk;
  out.exponent.nn = a.exponent.nn + b.exponent.nn;
  out.exponent.k = a.exponent.k + b.exponent.k;
  out.exponent.n = a.exponent.n + b.exponent.n;
  out.exponent.c = a.exponent.c + b.exponent.c;
  return out;
}

namespace {

using QKind = QHolonomicError::Kind;

QHolonomicError qf_error(QKind k, std::string m) { return QHolonomicError(k, std::move(m)); }
QHolonomicError qf_linear_overflow() { return qf_error(QKind::Unsupported, "linear form overflow"); }

bool qf_within(std::int64_t v) { return v >= -kQAffineLimit && v <= kQAffineLimit; }

// The negation is done in unsigned arithmetic, so INT64_MIN maps to 2^63 instead of overflowing.
std::uint64_t qf_abs(std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); }

// f^e for a shift quotient; a large multiplicity is refused before it is formed when the
// estimated size cannot be allocated, and ticks the budget at every multiplication.
std::expected<QxyzFrac, QHolonomicError> qf_quotient_power(const QxyzFrac& f, std::int32_t e) {
  // This test must come first: a zero quotient has no negative power, and both branches below
  // dereference their optional results without checking them.
  if (f.is_zero() && e < 0) return std::unexpected(qpochhammer_zero_error());
  const std::uint64_t m = qf_abs(e);
  if (m > 1) {
    const std::uint64_t deg = static_cast<std::uint64_t>(std::max(QxyPoly::degree(f.num), QxyPoly::degree(f.den)) + 1);
    const std::uint64_t per = std::max<std::uint64_t>({qxy_poly_size(f.num), qxy_poly_size(f.den), 1});
    // At least (deg·|e|) coefficients of `per` rationals of 32 bytes each.
    unsigned __int128 bytes = static_cast<unsigned __int128>(deg) * m * per * 32;
    // The product is formed in 128 bits and clamped, so an estimate beyond 64 bits reads as the
    // largest request and cannot wrap round to a small one that would be granted.
    const std::uint64_t est = bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
    if (auto a = check_allocation(est); !a) return std::unexpected(qzeil_budget_stop(a.error()));
  }
  if (m <= 32) return *QxyzFrac::pow(f, e);
  QxyzFrac base = f;
  // The zero base with e < 0 was refused at the top, which is why the inverse can be dereferenced
  // here.
  if (e < 0) base = *QxyzFrac::inv(f);
  QxyzFrac out = QxyzFrac::one();
  for (std::uint64_t i = 0; i < m; ++i) {
    // Each product can grow the fraction, so the checkpoint runs once per multiplication and a
    // long power can be cancelled midway.
    if (auto stop = qzeil_checkpoint()) return std::unexpected(*stop);
    out = QxyzFrac::mul(out, base);
  }
  return out;
}

bool qf_rat_is_zero(const BigRat& r) { return r.sign() == 0; }

}  // namespace

// 1 − q^(a·n + b·k + c) is the zero function exactly when a, b and c are all 0. It may still
// vanish at single points, as 1 − q^(n−3) does at n = 3; that is not an error here, since the
// result is a rational function.
std::expected<QxyzFrac, QHolonomicError> qpoch_one_minus(const QAffine& u) {
  if (u.n == 0 && u.k == 0 && u.c == 0)
    return std::unexpected(qf_error(QKind::NotQHypergeometric,
                                    "a q-Pochhammer factor 1 - q^0 is identically zero, so the term is not a "
                                    "well-defined q-hypergeometric term"));
  return QxyzFrac::sub(QxyzFrac::one(), QxyzFrac::monomial(u.n, u.k, u.c));
}

// With p = q^d, a = q^u and su = d·m, the quotient equals (a·p^v; p)_h / (a; p)_m where h = sv +
// m, so it needs |h| + |m| explicit factors although v is symbolic. For (q^n; q)_k and n → n+1, su
// = 1 and sv = 0 give m = h = 1 and the result (1 − q^(n+k))/(1 − q^n).
std::expected<QxyzFrac, QHolonomicError> qpoch_shift_quotient(const QPochFactor& f, std::int64_t su, std::int64_t sv) {
  const std::int64_t d = f.d;
  if (d < 1) return std::unexpected(qf_error(QKind::InvalidInput, "the q-Pochhammer base step must be a positive integer"));
  // When su is not a multiple of d the two products share no factors that cancel in pairs: (q^n;
  // q^2)_k under n → n+1 has su = 1 and d = 2. The remainder test also works for negative su,
  // where C++ gives a nonzero negative remainder.
  if (su % d != 0)
    return std::unexpected(qf_error(
        QKind::Unsupported,
        fmt::format("(q^u; q^{})_v shifts its first argument by {}, which q^{} does not divide: the quotient is an "
                    "infinite product and is outside the class this module supports",
                    d, su, d)));
  const std::int64_t m = su / d;
  std::int64_t h;
  if (__builtin_add_overflow(sv, m, &h)) return std::unexpected(qzeil_shift_overflow_error());
  // h can be large although sv and m were each representable, so the factor count is limited
  // before the first one is built.
  if (qf_abs(h) > 64)
    return std::unexpected(qf_error(
        QKind::Unsupported, fmt::format("a shift quotient would expand to {} explicit factors (limit 64)", qf_abs(h))));
  // The top form t = u + d·v.
  QAffine t;
  const std::int64_t uc[3] = {f.u.n, f.u.k, f.u.c}, vc[3] = {f.v.n, f.v.k, f.v.c};
  std::int64_t tc[3];
  for (int i = 0; i < 3; ++i) {
    std::int64_t dv;
    // Both the product d·v and the sum must stay within kQAffineLimit, which keeps the exponents
    // of the monomials built from t bounded.
    if (__builtin_mul_overflow(d, vc[i], &dv) || !qf_within(dv) || __builtin_add_overflow(uc[i], dv, &tc[i]) ||
        !qf_within(tc[i]))
      return std::unexpected(qf_linear_overflow());
  }
  t = QAffine{tc[0], tc[1], tc[2]};
  // Computes base + sign·d·i, with none on overflow or when the result leaves the affine limit.
  // Both loops over the explicit factors go through it, so no exponent is formed unchecked.
  auto shifted_constant = [&](std::int64_t base, std::int64_t i, std::int64_t sign) -> std::optional<std::int64_t> {
    std::int64_t di, ci;
    if (__builtin_mul_overflow(d, i, &di)) return std::nullopt;
    if (sign < 0 && __builtin_mul_overflow(di, -1, &di)) return std::nullopt;
    if (__builtin_add_overflow(base, di, &ci) || !qf_within(ci)) return std::nullopt;
    return ci;
  };
  QxyzFrac top = QxyzFrac::one();
  // For h ≥ 0 the factors use i = 0..h−1. For h < 0 they use i = h..−1 and the product is inverted
  // below: h = −2 gives 1/((1 − q^(t−2d))(1 − q^(t−d))), which is the negative-length convention
  // of the header.
  const std::int64_t lo = h >= 0 ? 0 : h, hi = h >= 0 ? h : 0;
  for (std::int64_t i = lo; i < hi; ++i) {
    auto ci = shifted_constant(t.c, i, 1);
    if (!ci) return std::unexpected(qf_linear_overflow());
    auto fac = qpoch_one_minus(QAffine{t.n, t.k, *ci});
    if (!fac) return std::unexpected(fac.error());
    top = QxyzFrac::mul(top, *fac);
  }
  if (h < 0) {
    auto inv = QxyzFrac::inv(top);
    if (!inv) return std::unexpected(qpochhammer_zero_error());
    top = std::move(*inv);
  }
  QxyzFrac bottom = QxyzFrac::one();
  if (m != 0) {
    // m needs its own limit because sv can cancel it in h: m = 100 with sv = −100 gives h = 0 and
    // an empty top, yet a bottom of 100 factors.
    if (qf_abs(m) > 64)
      return std::unexpected(qf_error(
          QKind::Unsupported, fmt::format("a q-Pochhammer of constant length {} exceeds the limit of 64 factors", m)));
    // The checks on t bound u + d·v and d·v, which still lets a coefficient of u reach twice the
    // limit, so u is tested itself before it is used in the bottom factors.
    if (!qf_within(f.u.n) || !qf_within(f.u.k)) return std::unexpected(qf_linear_overflow());
    if (m > 0) {
      for (std::int64_t i = 0; i < m; ++i) {
        auto ci = shifted_constant(f.u.c, i, 1);
        if (!ci) return std::unexpected(qf_linear_overflow());
        auto fac = qpoch_one_minus(QAffine{f.u.n, f.u.k, *ci});
        if (!fac) return std::unexpected(fac.error());
        bottom = QxyzFrac::mul(bottom, *fac);
      }
    } else {
      // A symbol of negative length m is 1/∏(1 − q^(u − d·i)) for i = 1..−m; the index starts at 1
      // and the product is inverted after the loop.
      for (std::int64_t i = 1; i <= -m; ++i) {
        auto ci = shifted_constant(f.u.c, i, -1);
        if (!ci) return std::unexpected(qf_linear_overflow());
        auto fac = qpoch_one_minus(QAffine{f.u.n, f.u.k, *ci});
        if (!fac) return std::unexpected(fac.error());
        bottom = QxyzFrac::mul(bottom, *fac);
      }
      auto inv = QxyzFrac::inv(bottom);
      if (!inv) return std::unexpected(qpochhammer_zero_error());
      bottom = std::move(*inv);
    }
  }
  auto q = QxyzFrac::div(top, bottom);
  if (!q) return std::unexpected(qpochhammer_zero_error());
  return std::move(*q);
}

// The arguments come in the order k, n, constant, whereas QAffine stores n first. Integrality is
// required of the exponent difference, not of the quadratic form: for k(k−1)/2, with A = 1/2 and D
// = −1/2, the k-shift passes 2A = 1, B = 0 and A + D = 0, and yields q^k.
std::expected<QAffine, QHolonomicError> q_exponent_shift_monomial(const BigRat& kq, const BigRat& nq, const BigRat& cq,
                                                                  std::string_view shift) {
  const BigRat* parts[3] = {&kq, &nq, &cq};
  for (const BigRat* p : parts)
    if (!p->is_integer() || !p->numerator().fits_i64())
      return std::unexpected(qf_error(
          QKind::Unsupported,
          fmt::format("the quadratic exponent of q leaves Q(q)(q^n)(q^k) under the {}-shift: its quotient exponent "
                      "{}\u00b7k + {}\u00b7n + {} is not integral",
                      shift, rational_text(kq), rational_text(nq), rational_text(cq))));
  // Each part was shown to be an integer, so its numerator is the whole value.
  const std::int64_t k = kq.numerator().to_i64(), n = nq.numerator().to_i64(), c = cq.numerator().to_i64();
  if (!qf_within(k) || !qf_within(n) || !qf_within(c)) return std::unexpected(qf_linear_overflow());
  return QAffine{n, k, c};
}

namespace {

// The constant c is left out on purpose: it contributes the same power of q to both terms of a
// shift quotient and cancels.
bool qf_has_quadratic(const QuadExponent& x) {
  return !qf_rat_is_zero(x.kk) || !qf_rat_is_zero(x.nk) || !qf_rat_is_zero(x.nn) || !qf_rat_is_zero(x.k) ||
         !qf_rat_is_zero(x.n);
}

QHolonomicError qf_vanishes() { return qf_error(QKind::NotQHypergeometric, "term vanishes identically"); }

}  // namespace

// The ratio is assembled piece by piece from the record, so F itself is never formed. w^n and the
// constant of the exponent do not depend on k and therefore drop out.
std::expected<QxyzFrac, QHolonomicError> q_term_k_ratio(const QTerm& t) {
  // A zero prefactor makes the whole term zero and its quotient undefined; this refusal is also
  // what permits the unchecked dereference of the division below.
  if (t.prefactor.is_zero()) return std::unexpected(qf_vanishes());
  QxyzFrac ratio = *QxyzFrac::div(QxyzFrac::shift_k(t.prefactor, 1), t.prefactor);
  if (auto stop = qzeil_checkpoint()) return std::unexpected(*stop);
  ratio = QxyzFrac::mul(ratio, QxyzFrac::from_qx(t.z));
  if (qf_has_quadratic(t.exponent)) {
    // Q(n, k+1) − Q(n, k) = 2A·k + B·n + (A + D).
    const BigRat two = BigRat::from_i64(2);
    auto mono = q_exponent_shift_monomial(two * t.exponent.kk, t.exponent.nk, t.exponent.kk + t.exponent.k, "k");
    if (!mono) return std::unexpected(mono.error());
    ratio = QxyzFrac::mul(ratio, QxyzFrac::monomial(mono->n, mono->k, mono->c));
  }
  for (const QPochFactor& f : t.factors) {
    if (auto stop = qzeil_checkpoint()) return std::unexpected(*stop);
    // Raising k by 1 moves u by its k-coefficient and v by its own. For (q; q)_k that is su = 0
    // and sv = 1, giving the factor 1 − q^(k+1).
    auto q = qpoch_shift_quotient(f, f.u.k, f.v.k);
    if (!q) return std::unexpected(q.error());
    auto qe = qf_quotient_power(*q, f.e);
    if (!qe) return std::unexpected(qe.error());
    ratio = QxyzFrac::mul(ratio, *qe);
  }
  return ratio;
}

std::expected<QxyzFrac, QHolonomicError> q_term_n_ratio(const QTerm& t, std::int64_t s) {
  // A zero shift returns 1 before the prefactor is examined, so s = 0 succeeds even for a
  // vanishing term.
  if (s == 0) return QxyzFrac::one();
  if (t.prefactor.is_zero()) return std::unexpected(qf_vanishes());
  QxyzFrac ratio = *QxyzFrac::div(QxyzFrac::shift_n(t.prefactor, s), t.prefactor);
  auto w = QxFrac::pow(t.w, s);
  if (!w) return std::unexpected(qf_error(QKind::NotQHypergeometric, "w^n has a zero base"));
  if (auto stop = qzeil_checkpoint()) return std::unexpected(*stop);
  ratio = QxyzFrac::mul(ratio, QxyzFrac::from_qx(*w));
  if (qf_has_quadratic(t.exponent)) {
    // Q(n+s, k) − Q(n, k) = (B·s)·k + (2·C·s)·n + (C·s² + E·s).
    const BigRat sr = BigRat::from_i64(s), two = BigRat::from_i64(2);
    // For the exponent n² and s = 2 this passes 0 for k, 4 for n and 4 for the constant, matching
    // (n+2)² − n² = 4n + 4.
    auto mono = q_exponent_shift_monomial(t.exponent.nk * sr, two * t.exponent.nn * sr,
                                          t.exponent.nn * sr * sr + t.exponent.n * sr, "n");
    if (!mono) return std::unexpected(mono.error());
    ratio = QxyzFrac::mul(ratio, QxyzFrac::monomial(mono->n, mono->k, mono->c));
  }
  for (const QPochFactor& f : t.factors) {
    std::int64_t su, sv;
    // A shift of n by s moves u and v by s times their n-coefficients. The products are checked
    // because s comes from the caller and is not limited here.
    if (__builtin_mul_overflow(f.u.n, s, &su) || __builtin_mul_overflow(f.v.n, s, &sv))
      return std::unexpected(qzeil_shift_overflow_error());
    if (auto stop = qzeil_checkpoint()) return std::unexpected(*stop);
    auto q = qpoch_shift_quotient(f, su, sv);
    if (!q) return std::unexpected(q.error());
    auto qe = qf_quotient_power(*q, f.e);
    if (!qe) return std::unexpected(qe.error());
    ratio = QxyzFrac::mul(ratio, *qe);
  }
  return ratio;
}

}  // namespace talvoro
