// The q-Zeilberger driver, its boundary verdict and the exact q-series sums (see mod.hpp).
#include "holonomic/qzeil/mod.hpp"

#include <map>

#include <gmp.h>
#include <flint/ulong_extras.h>

#include <fmt/format.h>

#include "budget/cancel.hpp"
#include "holonomic/qflint.hpp"

namespace talvoro {

namespace {

using QKind = QHolonomicError::Kind;

std::uint64_t qm_abs(std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); }

// Cancellation, one budget step and the memory check: the error of the first that fails.
std::optional<BudgetError> qm_poll() {
  // Unlike qzeil_checkpoint, this poll does not consult the field trip slots and returns the bare
  // BudgetError without parking it; q_sum_at passes it to q_evaluation_stop, which does the
  // parking.
  if (is_cancelled()) return BudgetError(BudgetError::Cancelled{});
  if (auto t = budget_tick(); !t) return BudgetError(t.error());
  if (auto m = check_memory(); !m) return m.error();
  return std::nullopt;
}

}  // namespace

// The kind is SearchExhausted, as for a stopped search, so the two stops differ in their text and
// not in their kind. The BudgetError is parked first because the returned error keeps just its
// message and code as text.
QHolonomicError q_evaluation_stop(const BudgetError& e) {
  pending_budget_error_slot() = e;
  return QHolonomicError(QKind::SearchExhausted, "the exact evaluation of the q-series was stopped before it finished: " +
                                                     e.message() + " [" + std::string(e.code()) + "]");
}

// --- Driver ----------------------------------------------------------------------------------

std::expected<QZeilbergerCertificate, QHolonomicError> q_zeilberger(ExprId term, ExprId q, ExprId n, ExprId k,
                                                                    const ExprPool& pool, const QZeilbergerOpts& opts) {
  if (n == k || q == n || q == k)
    return std::unexpected(
        QHolonomicError(QKind::InvalidInput, "q, the outer index n and the summation index k must be three distinct symbols"));
  const QTermContext ctx{pool, q, n, k};
  // The slot belongs to the thread and may still hold a trip from earlier work. Clearing it makes
  // the test after the read respond to this term alone.
  qzeil_field_trip() = std::monostate{};
  auto t = q_term_from_expr(term, ctx, 0);
  // A product refused by the allocation check left a placeholder behind: the term read is not
  // the summand, and the refusal is reported instead.
  if (const BudgetError* b = std::get_if<BudgetError>(&qzeil_field_trip())) {
    // The error is copied before the slot is reset, because the assignment destroys the object b
    // points to.
    const BudgetError e = *b;
    qzeil_field_trip() = std::monostate{};
    return std::unexpected(qzeil_budget_stop(e));
  }
  if (!t) return std::unexpected(t.error());
  auto s = qzeil_search(*t, q, n, k, pool, opts);
  if (!s) return std::unexpected(s.error());
  QZeilbergerCertificate out;
  // The verdict needs both the term and the order found by the search, and it must be computed
  // before the term is moved into the certificate further down.
  out.boundary = q_boundary_verdict(*t, s->order, opts.n_min);
  out.coeffs = std::move(s->coeffs);
  out.coeff_polys = std::move(s->coeff_polys);
  out.certificate_frac = std::move(s->certificate_frac);
  out.order = s->order;
  out.certificate = s->certificate;
  out.probes = s->probes;
  out.order_is_minimal = s->order_is_minimal;
  out.term = std::move(*t);
  out.derivation.push_back(RewriteStep{{}, "q_zeilberger_certificate", term, s->certificate});
  out.n_min = opts.n_min;
  return out;
}

// Writes slope·n + intercept without redundant parts: slope 1 and intercept 0 give "n", slope −1
// and intercept 3 give "-n + 3", and slope 0 leaves the intercept alone, even when it is 0.
std::string affine_bound_text(const BigRat& slope, const BigRat& intercept) {
  if (slope.sign() == 0) return rational_text(intercept);
  std::string out;
  if (slope.is_one()) out = "n";
  else if (slope == BigRat::from_i64(-1)) out = "-n";
  else out = rational_text(slope) + "*n";
  if (intercept.sign() > 0) out += " + " + rational_text(intercept);
  if (intercept.sign() < 0) {
    BigRat a;
    // The intercept is negated for printing so that its sign appears once, as " - 2" and not as "
    // + -2".
    mpq_neg(a.get(), intercept.get());
    out += " - " + rational_text(a);
  }
  return out;
}

// A recurrence of order r combines F(n+i, k) for i = 0..r, and summing it over all k needs finite
// support for each of these. The loop is therefore inclusive, and the first shift that cannot be
// settled makes the whole verdict unknown, with the shift named in the reason.
QBoundaryVerdict q_boundary_verdict(const QTerm& term, std::uint64_t order, std::int64_t n_min) {
  std::optional<std::pair<std::string, std::string>> window;
  for (std::uint64_t i = 0; i <= order; ++i) {
    const QSupport s = q_term_support(term, static_cast<std::int64_t>(i), n_min);
    if (!s.finite)
      return QBoundaryUnknown{"at the n-shift " + std::to_string(i) + ", " +
                              (s.reason.empty() ? "the summand could not be proved finite at every integer k" : s.reason)};
    if (!s.upper_established || !s.lower_established)
      return QBoundaryUnknown{"at the n-shift " + std::to_string(i) + ", " +
                              (s.reason.empty() ? "the summand's support in k could not be bounded on both sides" : s.reason)};
    // The reported window describes the unshifted summand, so it is taken at i = 0. When one side
    // has no single affine bound it stays empty, and the verdict can still be that the boundary
    // vanishes.
    if (i == 0 && s.lo && s.hi)
      window = std::make_pair(affine_bound_text(s.lo->slope, s.lo->intercept), affine_bound_text(s.hi->slope, s.hi->intercept));
  }
  return QBoundaryVanishes{std::move(window), n_min};
}

std::string q_boundary_reason(const QBoundaryVerdict& v, std::int64_t n_min) {
  // An unknown verdict already carries its reason; the sentence below applies to the vanishing
  // verdict alone, and uses the n_min given to this call.
  if (const auto* u = std::get_if<QBoundaryUnknown>(&v)) return u->reason;
  return "the summand was proved to have finite support in k and to be finite at every integer k, so the sum over all "
         "integer k obeys the homogeneous recurrence for every n >= " +
         std::to_string(n_min);
}

// --- Exact values ------------------------------------------------------------------------------

std::expected<QxFrac, BudgetError> q_pow(std::int64_t e) {
  if (e == 0) return QxFrac::one();
  // A dense polynomial of |e| + 1 rationals: refused up front when it cannot be allocated.
  const std::uint64_t m = qm_abs(e);
  // |e| + 1 and the byte count are computed in 128 bits, so an exponent near the 64-bit limit is
  // refused by the allocation check and does not wrap to a small size.
  const unsigned __int128 bytes = (static_cast<unsigned __int128>(m) + 1) * sizeof(BigRat);
  if (auto a = check_allocation(bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes)); !a)
    return std::unexpected(a.error());
  return q_power(e);
}

std::expected<QxFrac, BudgetError> one_minus_q_pow(std::int64_t e) {
  auto p = q_pow(e);
  if (!p) return p;
  return QxFrac::sub(QxFrac::one(), *p);
}

std::optional<QxFrac> q_value_pow(const QxFrac& b, std::int64_t e) {
  if (e == 0) return QxFrac::one();
  // None covers a zero base with any nonzero exponent and an exponent beyond kQWindowLimit in
  // either direction; the limit also bounds the number of products in the loop. qm_term passes the
  // none on as its own result.
  if (b.is_zero() || e > kQWindowLimit || e < -kQWindowLimit) return std::nullopt;
  // Terms keep z = w = 1 by default, so this shortcut spares them up to |e| − 1 multiplications by
  // 1.
  if (b == QxFrac::one()) return b;
  // b is in lowest terms, so its inverse is the swapped pair and needs no gcd.
  const QxFrac base = e < 0 ? QxFrac::new_coprime(b.den, b.num) : b;
  QxFrac out = base;
  for (std::uint64_t i = 1; i < qm_abs(e); ++i) out = QxFrac::mul(out, base);
  return out;
}

namespace {

// A value sign·q^s·∏_d Φ_d^(c_d) of Q(q), with cyclotomic polynomials Φ_d and integer counts
// c_d. Every binomial 1 − q^e is −∏_{d | e} Φ_d (and 1 − q^(−e) = ∏_{d | e} Φ_d / q^e), so the
// products and quotients of q-Pochhammer symbols cancel exactly in the counts, and only what is
// left is ever multiplied out.
struct QmValue {
  // Keyed by d. Entries that reach 0 are erased, so a stored count is nonzero and its sign alone
  // tells whether Φ_d belongs to the numerator or the denominator.
  std::map<std::uint64_t, std::int64_t> cyc;
  int sign = 1;
  // A negative power of q ends up in the denominator when the value is multiplied out.
  std::int64_t s = 0;
};

// The allocation check before a polynomial of `len` coefficients is formed.
std::optional<BudgetError> qm_check_length(std::uint64_t len) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(len) * 16;
  // Requests below 1 MiB, which at 16 bytes each means fewer than 65536 coefficients, skip the
  // allocation check.
  if (bytes < (1u << 20)) return std::nullopt;
  if (auto a = check_allocation(bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes)); !a) return a.error();
  return std::nullopt;
}

// Adds `delta` to the count of every divisor of m.
void qm_add_divisors(QmValue& v, std::uint64_t m, std::int64_t delta) {
  // m must be nonzero. Its divisors are built from the factorisation one prime at a time: for m =
  // 12 the list grows from {1} through {1, 2, 4} to {1, 2, 4, 3, 6, 12}.
  n_factor_t f;
  n_factor_init(&f);
  n_factor(&f, m, 1);
  std::vector<std::uint64_t> divs{1};
  for (int i = 0; i < f.num; ++i) {
    // The length is fixed before this prime adds entries, so each power of it multiplies just the
    // divisors free of that prime. Reading the growing size instead would produce duplicates and
    // numbers that do not divide m.
    const std::size_t base = divs.size();
    std::uint64_t pk = 1;
    for (int e = 1; e <= f.exp[i]; ++e) {
      pk *= f.p[i];
      for (std::size_t j = 0; j < base; ++j) divs.push_back(divs[j] * pk);
    }
  }
  for (std::uint64_t d : divs) {
    // A divisor seen for the first time starts at 0. Erasing a count that returns to 0 is what
    // makes equal factors above and below the line disappear before anything is expanded.
    auto it = v.cyc.try_emplace(d, 0).first;
    it->second += delta;
    if (it->second == 0) v.cyc.erase(it);
  }
}

// Multiplies the numerator (or the denominator) by (1 − q^e)^reps, e ≠ 0.
std::optional<BudgetError> qm_mul_one_minus(QmValue& v, std::int64_t e, bool into_den, std::uint64_t reps) {
  const std::uint64_t m = qm_abs(e);
  const std::int64_t r = static_cast<std::int64_t>(reps);
  // 1 − q^m and 1 − q^(−m) contain the same cyclotomic factors; they differ in sign and in a power
  // of q, which the two branches below account for.
  qm_add_divisors(v, m, into_den ? -r : r);
  if (e > 0) {
    // Each binomial contributes −1, on either side of the fraction, so the sign flips for an odd
    // number of repetitions regardless of into_den.
    if (reps % 2 == 1) v.sign = -v.sign;
  } else {
    // 1 − q^(−m) = (q^m − 1)/q^m.
    std::int64_t shift;
    // No sign arises here, just the power of q: (1 − q^(−2))^3 in the numerator lowers s by 6, and
    // in the denominator raises it by 6. Both the product and the new total are checked for
    // overflow.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(m), r, &shift) ||
        __builtin_add_overflow(v.s, into_den ? shift : -shift, &v.s))
      return BudgetError(BudgetError::ResultTooLarge{UINT64_MAX, 0});
  }
  return std::nullopt;
}

// (q^u; q^d)_v multiplied into `v` (its numerator for v > 0, its denominator for v < 0), raised
// to the multiplicity `e` when |e| > 1 by repeated products. The kind of the symbol's value.
std::expected<QPochValue::Kind, BudgetError> qm_poch_into(QmValue& acc, std::int64_t u, std::int64_t d, std::int64_t v,
                                                          std::int64_t mult) {
  // An empty product is 1, so acc stays as it is whatever u, d and mult are.
  if (v == 0) return QPochValue::Kind::Value;
  // Lengths beyond kQWindowLimit are refused before the exponent list is reserved, which bounds
  // its memory and makes the negation of v below well defined.
  if (qm_abs(v) >= static_cast<std::uint64_t>(kQWindowLimit) + 1) return QPochValue::Kind::Undefined;
  const bool pos = v > 0;
  const std::int64_t count = pos ? v : -v;
  // The exponents first: a zero or an overflow decides the kind before anything is formed.
  std::vector<std::int64_t> exps;
  exps.reserve(static_cast<std::size_t>(count));
  // Positive lengths use u + i·d for i from 0, negative ones u − i·d for i from 1: v = 3 gives u,
  // u+d, u+2d, and v = −2 gives u−d, u−2d.
  for (std::int64_t i = pos ? 0 : 1; pos ? i < count : i <= count; ++i) {
    std::int64_t id, ex;
    if (__builtin_mul_overflow(i, d, &id)) return QPochValue::Kind::Undefined;
    if (pos ? __builtin_add_overflow(u, id, &ex) : __builtin_sub_overflow(u, id, &ex)) return QPochValue::Kind::Undefined;
    // A zero factor of a positive length is reported as Value with acc left untouched, so Value
    // alone does not mean nonzero. Callers that need the distinction scan the exponents again, as
    // qpochhammer_value and qm_term do.
    if (ex == 0) return pos ? QPochValue::Kind::Value : QPochValue::Kind::Pole;  // value 0, or a pole
    exps.push_back(ex);
  }
  // (..)^mult: the symbol's factors go to the numerator for v > 0 and a positive multiplicity.
  const bool into_den = pos != (mult > 0);
  const std::uint64_t reps = qm_abs(mult);
  // Multiplicity 0 is a pure probe. The kind has been decided by now and acc is not changed;
  // qm_term relies on this.
  if (reps == 0) return QPochValue::Kind::Value;
  for (std::int64_t ex : exps)
    if (auto stop = qm_mul_one_minus(acc, ex, into_den, reps)) return std::unexpected(*stop);
  return QPochValue::Kind::Value;
}

RatUniPoly qm_unload(const fmpz_poly_struct* p) {
  // Just the numerators are written, which relies on a freshly built BigRat having denominator 1.
  // Coefficients keep FLINT's order, constant term first.
  std::vector<BigRat> c(static_cast<std::size_t>(fmpz_poly_length(p)));
  for (std::size_t i = 0; i < c.size(); ++i) fmpz_get_mpz(mpq_numref(c[i].get()), p->coeffs + i);
  return RatUniPoly(std::move(c));
}

// The remaining Φ_d multiplied out on each side (numerator into `num`, denominator into `den`),
// after the allocation check of each side's degree. The two sides are coprime (distinct
// irreducibles and powers of q), and the denominator is monic.
std::optional<BudgetError> qm_finish_flint(const QmValue& v, holo_flint::ZPoly& num, holo_flint::ZPoly& den) {
  // Index 0 is the numerator and index 1 the denominator. The degrees are summed without forming a
  // polynomial, so an oversized result is refused before any memory goes into it.
  unsigned __int128 deg[2] = {v.s > 0 ? static_cast<unsigned __int128>(v.s) : 0,
                              v.s < 0 ? static_cast<unsigned __int128>(qm_abs(v.s)) : 0};
  // Φ_d has degree φ(d), and c < 0 selects the denominator.
  for (const auto& [d, c] : v.cyc) deg[c < 0] += static_cast<unsigned __int128>(n_euler_phi(d)) * qm_abs(c);
  for (const unsigned __int128 g : deg)
    if (auto stop = qm_check_length(g > UINT64_MAX - 1 ? UINT64_MAX : static_cast<std::uint64_t>(g) + 1)) return stop;
  fmpz_poly_struct* side[2] = {num.get(), den.get()};
  // Each side is a balanced product of its factors Φ_d^|c_d|: operands of similar size keep the
  // fast multiplication algorithms busy where a running product would not.
  for (int which = 0; which < 2; ++which) {
    std::vector<holo_flint::ZPoly> level;
    holo_flint::ZPoly phi;
    for (const auto& [d, c] : v.cyc) {
      // The first pass takes the positive counts and the second the negative ones.
      if ((c < 0) != (which == 1)) continue;
      fmpz_poly_cyclotomic(phi.get(), d);
      level.emplace_back();
      fmpz_poly_pow(level.back().get(), phi.get(), qm_abs(c));
    }
    while (level.size() > 1) {
      std::vector<holo_flint::ZPoly> next((level.size() + 1) / 2);
      // Neighbours are multiplied in pairs, and an odd one left over moves up unchanged, so five
      // factors become three, then two, then one.
      for (std::size_t i = 0; i + 1 < level.size(); i += 2) fmpz_poly_mul(next[i / 2].get(), level[i].get(), level[i + 1].get());
      if (level.size() % 2 == 1) fmpz_poly_swap(next.back().get(), level.back().get());
      level = std::move(next);
    }
    // With no factors the side must be set to 1 explicitly, since q_sum_at passes the same two
    // polynomials for each k and they still hold the previous term.
    if (level.empty()) fmpz_poly_one(side[which]);
    else fmpz_poly_swap(side[which], level[0].get());
  }
  if (v.s > 0) fmpz_poly_shift_left(side[0], side[0], static_cast<slong>(v.s));
  if (v.s < 0) fmpz_poly_shift_left(side[1], side[1], static_cast<slong>(qm_abs(v.s)));
  // The sign is applied to the numerator, which leaves the denominator monic.
  if (v.sign < 0) fmpz_poly_neg(side[0], side[0]);
  return std::nullopt;
}

// The same as an element of Q(q) in normal form.
std::expected<QxFrac, BudgetError> qm_finish(const QmValue& v) {
  holo_flint::ZPoly num, den;
  if (auto stop = qm_finish_flint(v, num, den)) return std::unexpected(*stop);
  // A denominator of 1 gives a plain polynomial. Otherwise the two sides are already coprime,
  // which is what new_coprime is told by being used here, so no gcd of large polynomials is run.
  if (fmpz_poly_is_one(den.get())) return QxFrac::from_poly(qm_unload(num.get()));
  return QxFrac::new_coprime(qm_unload(num.get()), qm_unload(den.get()));
}

}  // namespace

std::expected<QPochValue, BudgetError> qpochhammer_value(std::int64_t u, std::int64_t d, std::int64_t v) {
  QPochValue out;
  QmValue acc;
  // Multiplicity 1 evaluates the symbol itself. For a pole or an undefined symbol the kind is the
  // answer and value is left at its default.
  auto kind = qm_poch_into(acc, u, d, v, 1);
  if (!kind) return std::unexpected(kind.error());
  out.kind = *kind;
  if (out.kind == QPochValue::Kind::Value) {
    // A zero exponent among the factors of a positive length makes the value 0.
    if (v > 0) {
      // The kind does not tell a zero symbol from a nonzero one, so the exponents are scanned
      // again. For u = −2, d = 1, v = 4 they are −2, −1, 0, 1, and the third one makes the value 0
      // although acc still stands for 1.
      for (std::int64_t i = 0; i < v; ++i) {
        std::int64_t id, ex;
        if (!__builtin_mul_overflow(i, d, &id) && !__builtin_add_overflow(u, id, &ex) && ex == 0) {
          out.value = QxFrac::zero();
          return out;
        }
      }
    }
    auto f = qm_finish(acc);
    if (!f) return std::unexpected(f.error());
    out.value = std::move(*f);
  }
  return out;
}

// Substitutes q^m for the variable of p, whose coefficients lie in Q(q). Zero coefficients are
// skipped before their power is formed, so a sparse polynomial does not pay for, or fail on,
// powers it does not use.
std::expected<QxFrac, BudgetError> q_poly_at_q_power(const QxPoly& p, std::int64_t m) {
  QxFrac acc = QxFrac::zero();
  for (std::size_t j = 0; j < p.c.size(); ++j) {
    if (p.c[j].is_zero()) continue;
    if (j == 0) {
      acc = QxFrac::add(acc, p.c[j]);
      continue;
    }
    std::int64_t e;
    // The exponent j·m can leave 64 bits although j and m each fit; that is reported as a result
    // too large.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(j), m, &e))
      return std::unexpected(BudgetError(BudgetError::ResultTooLarge{UINT64_MAX, 0}));
    auto pw = q_pow(e);
    if (!pw) return std::unexpected(pw.error());
    acc = QxFrac::add(acc, QxFrac::mul(p.c[j], *pw));
  }
  return acc;
}

namespace {

std::expected<std::optional<QxFrac>, BudgetError> qm_eval_qxy(const QxyFrac& u, std::int64_t m) {
  // The denominator is evaluated first. If it vanishes at q^n = q^m the coefficient has a pole
  // there and the numerator is not computed; the outer error is kept for budget stops and the
  // inner none for poles.
  auto d = q_poly_at_q_power(u.den, m);
  if (!d) return std::unexpected(d.error());
  if (d->is_zero()) return std::optional<QxFrac>{};
  auto n = q_poly_at_q_power(u.num, m);
  if (!n) return std::unexpected(n.error());
  return std::optional<QxFrac>(QxFrac::mul(*n, QxFrac::new_coprime(d->den, d->num)));
}

std::expected<std::optional<QxFrac>, BudgetError> qm_eval_zpoly(const QxyPoly& p, std::int64_t n0, std::int64_t k) {
  QxFrac acc = QxFrac::zero();
  for (std::size_t i = 0; i < p.c.size(); ++i) {
    if (p.c[i].is_zero()) continue;
    auto v = qm_eval_qxy(p.c[i], n0);
    if (!v) return std::unexpected(v.error());
    // A pole in one coefficient makes the whole polynomial undefined at this n; poles of different
    // coefficients are not combined to see whether they cancel.
    if (!*v) return std::optional<QxFrac>{};
    if (i == 0) {
      acc = QxFrac::add(acc, **v);
      continue;
    }
    std::int64_t e;
    // The variable of the outer polynomial stands for q^k, so coefficient i is multiplied by
    // q^(i·k).
    if (__builtin_mul_overflow(static_cast<std::int64_t>(i), k, &e))
      return std::unexpected(BudgetError(BudgetError::ResultTooLarge{UINT64_MAX, 0}));
    auto pw = q_pow(e);
    if (!pw) return std::unexpected(pw.error());
    acc = QxFrac::add(acc, QxFrac::mul(**v, *pw));
  }
  return std::optional<QxFrac>(std::move(acc));
}

}  // namespace

std::expected<std::optional<QxFrac>, BudgetError> q_prefactor_value(const QTerm& term, std::int64_t n0,
                                                                     std::int64_t k) {
  auto d = qm_eval_zpoly(term.prefactor.den, n0, k);
  if (!d) return d;
  // A denominator that vanishes at this point gives none even when the numerator vanishes too; no
  // limit is taken.
  if (!*d || (*d)->is_zero()) return std::optional<QxFrac>{};
  auto n = qm_eval_zpoly(term.prefactor.num, n0, k);
  if (!n) return n;
  if (!*n) return std::optional<QxFrac>{};
  return std::optional<QxFrac>(QxFrac::mul(**n, QxFrac::new_coprime((*d)->den, (*d)->num)));
}

namespace {

// F(n0, k) as rational·(the product of q^m and the q-Pochhammer values), the product still in
// cyclotomic counts; none when the value is not finite; `zero` when a factor vanishes.
struct QmTerm {
  QxFrac rational;
  QmValue prod;
  // When this is set, rational and prod keep their defaults and say nothing about the value.
  // q_term_value and q_sum_at test it before reading them.
  bool zero = false;
};

std::expected<std::optional<QmTerm>, BudgetError> qm_term(const QTerm& t, std::int64_t n0, std::int64_t k) {
  using Opt = std::optional<QmTerm>;
  auto zero_term = [] {
    QmTerm z;
    z.zero = true;
    return Opt(std::move(z));
  };
  auto r = q_prefactor_value(t, n0, k);
  if (!r) return std::unexpected(r.error());
  // The prefactor is settled before any q-Pochhammer symbol is looked at, so its pole gives none
  // even where a later symbol would be 0.
  if (!*r) return Opt{};
  QxFrac acc = std::move(**r);
  auto zk = q_value_pow(t.z, k);
  if (!zk) return Opt{};
  auto wn = q_value_pow(t.w, n0);
  if (!wn) return Opt{};
  acc = QxFrac::mul(QxFrac::mul(acc, *zk), *wn);
  // m(n0, k) = A·k² + B·n0·k + C·n0² + D·k + E·n0 + F₀, exactly.
  const BigRat kr = BigRat::from_i64(k), nr = BigRat::from_i64(n0);
  const QuadExponent& x = t.exponent;
  // The arithmetic is rational because single coefficients may be fractions while the total is an
  // integer: k²/2 − k/2 at k = 4 is 8 − 2 = 6. Just the total has to be integral and fit 64 bits.
  const BigRat m = x.kk * kr * kr + x.nk * nr * kr + x.nn * nr * nr + x.k * kr + x.n * nr + x.c;
  if (!m.is_integer() || !m.numerator().fits_i64()) return Opt{};
  // q^m and the q-Pochhammer factors go into one product N/D·q^s over Z[q].
  QmValue prod;
  // The power of q seeds the product, and the negative-exponent binomials added below shift the
  // same counter.
  prod.s = m.numerator().to_i64();
  for (const QPochFactor& f : t.factors) {
    std::int64_t un, uk, vn, vk, u, v;
    // Evaluates u and v of the symbol at (n0, k). An overflow in any of the products or sums gives
    // none, so a wrapped exponent is never used.
    if (__builtin_mul_overflow(f.u.n, n0, &un) || __builtin_mul_overflow(f.u.k, k, &uk) ||
        __builtin_add_overflow(un, uk, &u) || __builtin_add_overflow(u, f.u.c, &u) ||
        __builtin_mul_overflow(f.v.n, n0, &vn) || __builtin_mul_overflow(f.v.k, k, &vk) ||
        __builtin_add_overflow(vn, vk, &v) || __builtin_add_overflow(v, f.v.c, &v))
      return Opt{};
    if (qm_abs(f.e) > static_cast<std::uint64_t>(kQWindowLimit)) return Opt{};
    // A zero factor (positive length) or a pole (negative length) decides at once.
    QmValue probe;
    // The probe has multiplicity 0, so it finds the kind of the bare symbol without touching prod;
    // the multiplicity is then taken into account by hand.
    auto kind = qm_poch_into(probe, u, f.d, v, 0);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == QPochValue::Kind::Undefined) return Opt{};
    // Value also covers a symbol that is 0, and the two are told apart by looking for a zero
    // exponent among its factors.
    const bool has_zero = v > 0 && *kind == QPochValue::Kind::Value && [&] {
      for (std::int64_t i = 0; i < v; ++i) {
        std::int64_t id, ex;
        if (!__builtin_mul_overflow(i, f.d, &id) && !__builtin_add_overflow(u, id, &ex) && ex == 0) return true;
      }
      return false;
    }();
    // A negative multiplicity turns a pole into a zero, which is how reciprocal symbols cut off a
    // sum: 1/(q; q)_(n−k) at k = n+1 has length −1 and exponent 1 − 1 = 0, so the term is 0.
    if (*kind == QPochValue::Kind::Pole) {
      if (f.e > 0) return Opt{};
      return zero_term();
    }
    // The mirror case: a zero symbol makes the term 0 for a positive multiplicity and not finite
    // for a negative one.
    if (has_zero) {
      if (f.e < 1) return Opt{};
      return zero_term();
    }
    // The symbol is now known to be finite and nonzero, so its factors can join the common product
    // and cancel against those of the other symbols.
    auto into = qm_poch_into(prod, u, f.d, v, f.e);
    if (!into) return std::unexpected(into.error());
  }
  return Opt(QmTerm{std::move(acc), std::move(prod), false});
}

}  // namespace

std::expected<std::optional<QxFrac>, BudgetError> q_term_value(const QTerm& t, std::int64_t n0, std::int64_t k) {
  using Opt = std::optional<QxFrac>;
  auto term = qm_term(t, n0, k);
  if (!term) return std::unexpected(term.error());
  if (!*term) return Opt{};
  if ((*term)->zero) return Opt(QxFrac::zero());
  // The product is expanded once, after all symbols have been merged into the counts, and then
  // multiplied by the rational part.
  auto value = qm_finish((*term)->prod);
  if (!value) return std::unexpected(value.error());
  return Opt(QxFrac::mul((*term)->rational, *value));
}

std::optional<std::int64_t> affine_bound_floor(const BigRat& slope, const BigRat& intercept, std::int64_t n0) {
  const BigRat v = slope * BigRat::from_i64(n0) + intercept;
  BigInt f;
  // fdiv rounds toward minus infinity, so −3/2 becomes −2; truncating division would give −1 and
  // let an integer above the upper bound into the window.
  mpz_fdiv_q(f.get(), mpq_numref(v.get()), mpq_denref(v.get()));
  if (!f.fits_i64()) return std::nullopt;
  return f.to_i64();
}

std::optional<std::int64_t> affine_bound_ceil(const BigRat& slope, const BigRat& intercept, std::int64_t n0) {
  const BigRat v = slope * BigRat::from_i64(n0) + intercept;
  BigInt c;
  // cdiv rounds toward plus infinity, so 5/2 becomes 3 and −3/2 becomes −1: the smallest integer
  // that still satisfies a lower bound.
  mpz_cdiv_q(c.get(), mpq_numref(v.get()), mpq_denref(v.get()));
  if (!c.fits_i64()) return std::nullopt;
  return c.to_i64();
}

std::expected<std::pair<std::int64_t, std::int64_t>, QHolonomicError> q_support_window(const QTerm& term,
                                                                                      std::int64_t n0,
                                                                                      std::int64_t n_min) {
  // The n-shift is 0 because the sum concerns F(n, k) itself, unlike the verdict, which also
  // examines the shifted summands.
  const QSupport s = q_term_support(term, 0, n_min);
  if (!s.finite || !s.lower_established || !s.upper_established)
    return std::unexpected(QHolonomicError(
        QKind::Unsupported,
        "the summand's support in k was not established, so its sum is not a finite sum this module can evaluate: " +
            s.reason));
  // Support can be established without being one affine bound per side, and then there is no pair
  // of endpoints to evaluate, so this is refused separately.
  if (!s.lo || !s.hi)
    return std::unexpected(QHolonomicError(QKind::Unsupported, "the support window is not a single affine bound on each side"));
  // Both ends are rounded inward to integers: bounds n/2 and n at n = 5 give 3 and 5, so k runs
  // over 3, 4, 5.
  auto lo = affine_bound_ceil(s.lo->slope, s.lo->intercept, n0);
  auto hi = affine_bound_floor(s.hi->slope, s.hi->intercept, n0);
  if (!lo || !hi)
    return std::unexpected(QHolonomicError(
        QKind::Unsupported, fmt::format("the support window at n = {} lies outside the range of signed 64-bit integers", n0)));
  // The difference is taken in 128 bits because the ends may lie near opposite limits of the
  // 64-bit range. It is negative for an empty window, which passes the limit and is returned as it
  // is.
  const __int128 width = static_cast<__int128>(*hi) - *lo;
  if (width > kQWindowLimit)
    return std::unexpected(QHolonomicError(
        QKind::Unsupported, fmt::format("the support window at n = {} spans {} terms (limit {})", n0,
                                        static_cast<long long>(width), kQWindowLimit)));
  return std::make_pair(*lo, *hi);
}

// Adds the exact terms over the window, keeping two accumulators so that polynomial terms avoid
// fraction arithmetic and its gcds. An empty window never enters the loop and gives 0.
std::expected<QxFrac, QHolonomicError> q_sum_at(const QTerm& term, std::int64_t n0, std::int64_t n_min) {
  auto w = q_support_window(term, n0, n_min);
  if (!w) return std::unexpected(w.error());
  // Terms that are polynomials are summed in FLINT; any other term in Q(q).
  holo_flint::QPoly poly_sum, lhs, rhs;
  QxFrac other = QxFrac::zero();
  holo_flint::ZPoly num, den;
  for (std::int64_t k = w->first; k <= w->second; ++k) {
    // One poll per k lets a long sum be cancelled between terms, and every budget stop in the loop
    // leaves through q_evaluation_stop.
    if (auto stop = qm_poll()) return std::unexpected(q_evaluation_stop(*stop));
    auto v = qm_term(term, n0, k);
    if (!v) return std::unexpected(q_evaluation_stop(v.error()));
    // One term that is not finite ends the whole evaluation; it is not skipped, since the
    // remaining terms would not add up to the sum.
    if (!*v)
      return std::unexpected(
          QHolonomicError(QKind::Unsupported, fmt::format("the summand is not finite at (n, k) = ({}, {})", n0, k)));
    if (!(*v)->zero) {
      if (auto stop = qm_finish_flint((*v)->prod, num, den)) return std::unexpected(q_evaluation_stop(*stop));
      const QxFrac& rat = (*v)->rational;
      // Both parts must have denominator 1 for the fast path: the cyclotomic product and the
      // rational part made of prefactor, z^k and w^n.
      if (fmpz_poly_is_one(den.get()) && rat.den.size() == 1 && rat.den[0].is_one()) {
        holo_flint::load(lhs, rat.num);
        // The integer numerator is converted to rational coefficients because the rational part
        // may carry fractions such as 1/2.
        fmpq_poly_set_fmpz_poly(rhs.get(), num.get());
        fmpq_poly_mul(rhs.get(), rhs.get(), lhs.get());
        fmpq_poly_add(poly_sum.get(), poly_sum.get(), rhs.get());
      } else {
        const QxFrac value = fmpz_poly_is_one(den.get()) ? QxFrac::from_poly(qm_unload(num.get()))
                                                         : QxFrac::new_coprime(qm_unload(num.get()), qm_unload(den.get()));
        other = QxFrac::add(other, QxFrac::mul(rat, value));
      }
    }
    // Without this break, a window ending at INT64_MAX would increment k past the largest value,
    // which is undefined for signed integers.
    if (k == INT64_MAX) break;
  }
  // The two partial sums are joined once at the end, so the polynomial total enters Q(q) a single
  // time.
  return QxFrac::add(other, QxFrac::from_poly(holo_flint::unload(poly_sum)));
}

}  // namespace talvoro
