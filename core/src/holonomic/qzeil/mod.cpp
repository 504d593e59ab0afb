// The q-Zeilberger driver, its boundary verdict and the exact q-series sums (see mod.hpp).
#include "holonomic/qzeil/mod.hpp"

#include <fmt/format.h>

#include "budget/cancel.hpp"

namespace talvoro {

namespace {

using QKind = QHolonomicError::Kind;

std::uint64_t qm_abs(std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); }

// Cancellation, one budget step and the memory check: the error of the first that fails.
std::optional<BudgetError> qm_poll() {
  if (is_cancelled()) return BudgetError(BudgetError::Cancelled{});
  if (auto t = budget_tick(); !t) return BudgetError(t.error());
  if (auto m = check_memory(); !m) return m.error();
  return std::nullopt;
}

}  // namespace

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
  qzeil_field_trip() = std::monostate{};
  auto t = q_term_from_expr(term, ctx, 0);
  // A product refused by the allocation check left a placeholder behind: the term read is not
  // the summand, and the refusal is reported instead.
  if (const BudgetError* b = std::get_if<BudgetError>(&qzeil_field_trip())) {
    const BudgetError e = *b;
    qzeil_field_trip() = std::monostate{};
    return std::unexpected(qzeil_budget_stop(e));
  }
  if (!t) return std::unexpected(t.error());
  auto s = qzeil_search(*t, q, n, k, pool, opts);
  if (!s) return std::unexpected(s.error());
  QZeilbergerCertificate out;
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

std::string affine_bound_text(const BigRat& slope, const BigRat& intercept) {
  if (slope.sign() == 0) return rational_text(intercept);
  std::string out;
  if (slope.is_one()) out = "n";
  else if (slope == BigRat::from_i64(-1)) out = "-n";
  else out = rational_text(slope) + "*n";
  if (intercept.sign() > 0) out += " + " + rational_text(intercept);
  if (intercept.sign() < 0) {
    BigRat a;
    mpq_neg(a.get(), intercept.get());
    out += " - " + rational_text(a);
  }
  return out;
}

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
    if (i == 0 && s.lo && s.hi)
      window = std::make_pair(affine_bound_text(s.lo->slope, s.lo->intercept), affine_bound_text(s.hi->slope, s.hi->intercept));
  }
  return QBoundaryVanishes{std::move(window), n_min};
}

std::string q_boundary_reason(const QBoundaryVerdict& v, std::int64_t n_min) {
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
  if (b.is_zero() || e > kQWindowLimit || e < -kQWindowLimit) return std::nullopt;
  const QxFrac base = e < 0 ? QxFrac::new_coprime(b.den, b.num) : b;
  QxFrac out = base;
  for (std::uint64_t i = 1; i < qm_abs(e); ++i) out = QxFrac::mul(out, base);
  return out;
}

std::expected<QPochValue, BudgetError> qpochhammer_value(std::int64_t u, std::int64_t d, std::int64_t v) {
  QPochValue out;
  if (v == 0) {
    out.kind = QPochValue::Kind::Value;
    out.value = QxFrac::one();
    return out;
  }
  if (qm_abs(v) >= static_cast<std::uint64_t>(kQWindowLimit) + 1) return out;  // undefined
  QxFrac acc = QxFrac::one();
  const bool pos = v > 0;
  const std::int64_t count = pos ? v : -v;
  for (std::int64_t i = pos ? 0 : 1; pos ? i < count : i <= count; ++i) {
    std::int64_t id, ex;
    if (__builtin_mul_overflow(i, d, &id)) return out;
    if (pos ? __builtin_add_overflow(u, id, &ex) : __builtin_sub_overflow(u, id, &ex)) return out;
    if (ex == 0) {
      if (pos) {
        out.kind = QPochValue::Kind::Value;
        out.value = QxFrac::zero();
      } else {
        out.kind = QPochValue::Kind::Pole;
      }
      return out;
    }
    auto f = one_minus_q_pow(ex);
    if (!f) return std::unexpected(f.error());
    acc = QxFrac::mul(acc, *f);
  }
  out.kind = QPochValue::Kind::Value;
  out.value = pos ? std::move(acc) : QxFrac::new_coprime(acc.den, acc.num);
  return out;
}

std::expected<QxFrac, BudgetError> q_poly_at_q_power(const QxPoly& p, std::int64_t m) {
  QxFrac acc = QxFrac::zero();
  for (std::size_t j = 0; j < p.c.size(); ++j) {
    if (p.c[j].is_zero()) continue;
    if (j == 0) {
      acc = QxFrac::add(acc, p.c[j]);
      continue;
    }
    std::int64_t e;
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
    if (!*v) return std::optional<QxFrac>{};
    if (i == 0) {
      acc = QxFrac::add(acc, **v);
      continue;
    }
    std::int64_t e;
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
  if (!*d || (*d)->is_zero()) return std::optional<QxFrac>{};
  auto n = qm_eval_zpoly(term.prefactor.num, n0, k);
  if (!n) return n;
  if (!*n) return std::optional<QxFrac>{};
  return std::optional<QxFrac>(QxFrac::mul(**n, QxFrac::new_coprime((*d)->den, (*d)->num)));
}

std::expected<std::optional<QxFrac>, BudgetError> q_term_value(const QTerm& t, std::int64_t n0, std::int64_t k) {
  using Opt = std::optional<QxFrac>;
  auto r = q_prefactor_value(t, n0, k);
  if (!r || !*r) return r;
  QxFrac acc = std::move(**r);
  auto zk = q_value_pow(t.z, k);
  if (!zk) return Opt{};
  auto wn = q_value_pow(t.w, n0);
  if (!wn) return Opt{};
  acc = QxFrac::mul(QxFrac::mul(acc, *zk), *wn);
  // m(n0, k) = A·k² + B·n0·k + C·n0² + D·k + E·n0 + F₀, exactly.
  const BigRat kr = BigRat::from_i64(k), nr = BigRat::from_i64(n0);
  const QuadExponent& x = t.exponent;
  const BigRat m = x.kk * kr * kr + x.nk * nr * kr + x.nn * nr * nr + x.k * kr + x.n * nr + x.c;
  if (!m.is_integer() || !m.numerator().fits_i64()) return Opt{};
  auto qm = q_pow(m.numerator().to_i64());
  if (!qm) return std::unexpected(qm.error());
  acc = QxFrac::mul(acc, *qm);
  for (const QPochFactor& f : t.factors) {
    std::int64_t un, uk, vn, vk, u, v;
    if (__builtin_mul_overflow(f.u.n, n0, &un) || __builtin_mul_overflow(f.u.k, k, &uk) ||
        __builtin_add_overflow(un, uk, &u) || __builtin_add_overflow(u, f.u.c, &u) ||
        __builtin_mul_overflow(f.v.n, n0, &vn) || __builtin_mul_overflow(f.v.k, k, &vk) ||
        __builtin_add_overflow(vn, vk, &v) || __builtin_add_overflow(v, f.v.c, &v))
      return Opt{};
    auto p = qpochhammer_value(u, f.d, v);
    if (!p) return std::unexpected(p.error());
    switch (p->kind) {
      case QPochValue::Kind::Undefined: return Opt{};
      case QPochValue::Kind::Pole:
        if (f.e > 0) return Opt{};
        return Opt(QxFrac::zero());
      case QPochValue::Kind::Value: break;
    }
    if (p->value.is_zero()) {
      if (f.e < 1) return Opt{};
      return Opt(QxFrac::zero());
    }
    auto pe = q_value_pow(p->value, f.e);
    if (!pe) return Opt{};
    acc = QxFrac::mul(acc, *pe);
  }
  return Opt(std::move(acc));
}

std::optional<std::int64_t> affine_bound_floor(const BigRat& slope, const BigRat& intercept, std::int64_t n0) {
  const BigRat v = slope * BigRat::from_i64(n0) + intercept;
  BigInt f;
  mpz_fdiv_q(f.get(), mpq_numref(v.get()), mpq_denref(v.get()));
  if (!f.fits_i64()) return std::nullopt;
  return f.to_i64();
}

std::optional<std::int64_t> affine_bound_ceil(const BigRat& slope, const BigRat& intercept, std::int64_t n0) {
  const BigRat v = slope * BigRat::from_i64(n0) + intercept;
  BigInt c;
  mpz_cdiv_q(c.get(), mpq_numref(v.get()), mpq_denref(v.get()));
  if (!c.fits_i64()) return std::nullopt;
  return c.to_i64();
}

std::expected<std::pair<std::int64_t, std::int64_t>, QHolonomicError> q_support_window(const QTerm& term,
                                                                                      std::int64_t n0,
                                                                                      std::int64_t n_min) {
  const QSupport s = q_term_support(term, 0, n_min);
  if (!s.finite || !s.lower_established || !s.upper_established)
    return std::unexpected(QHolonomicError(
        QKind::Unsupported,
        "the summand's support in k was not established, so its sum is not a finite sum this module can evaluate: " +
            s.reason));
  if (!s.lo || !s.hi)
    return std::unexpected(QHolonomicError(QKind::Unsupported, "the support window is not a single affine bound on each side"));
  auto lo = affine_bound_ceil(s.lo->slope, s.lo->intercept, n0);
  auto hi = affine_bound_floor(s.hi->slope, s.hi->intercept, n0);
  if (!lo || !hi)
    return std::unexpected(QHolonomicError(
        QKind::Unsupported, fmt::format("the support window at n = {} lies outside the range of signed 64-bit integers", n0)));
  const __int128 width = static_cast<__int128>(*hi) - *lo;
  if (width > kQWindowLimit)
    return std::unexpected(QHolonomicError(
        QKind::Unsupported, fmt::format("the support window at n = {} spans {} terms (limit {})", n0,
                                        static_cast<long long>(width), kQWindowLimit)));
  return std::make_pair(*lo, *hi);
}

std::expected<QxFrac, QHolonomicError> q_sum_at(const QTerm& term, std::int64_t n0, std::int64_t n_min) {
  auto w = q_support_window(term, n0, n_min);
  if (!w) return std::unexpected(w.error());
  QxFrac s = QxFrac::zero();
  for (std::int64_t k = w->first; k <= w->second; ++k) {
    if (auto stop = qm_poll()) return std::unexpected(q_evaluation_stop(*stop));
    auto v = q_term_value(term, n0, k);
    if (!v) return std::unexpected(q_evaluation_stop(v.error()));
    if (!*v)
      return std::unexpected(
          QHolonomicError(QKind::Unsupported, fmt::format("the summand is not finite at (n, k) = ({}, {})", n0, k)));
    s = QxFrac::add(s, **v);
    if (k == INT64_MAX) break;
  }
  return s;
}

}  // namespace talvoro
