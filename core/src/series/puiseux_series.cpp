// The Puiseux series type, its arithmetic, the expression builders of the engine, its work
// check and its error type.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/error.hpp"
#include "kernel/pool.hpp"
#include "series/puiseux.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

// Implements truncated series in fractional powers of h: an ordered map from rational exponents to
// coefficients, plus trunc, the exponent from which nothing is known. Sums and products fix the
// result's trunc first and then form only terms below it. add_term merges equal exponents and
// removes literal zeros, so the first map entry is the leading term that valuation, series_mul and
// series_pow rely on. The binomial loop in series_pow polls work_check, which turns cancellation,
// a spent budget or a passed node ceiling into a PuiseuxError. Small builders at the end convert
// between rationals and power expressions.
static_assert(StructuredError<PuiseuxError>);

namespace {

std::string_view no_expansion_text(NoExpansionReason r) {
  switch (r) {
    case NoExpansionReason::LogTerm:
      return "the expansion contains a logarithm of a quantity vanishing at the point (log x, sqrt(x)*log x). That "
             "is a Puiseux-log / transseries term, not a Puiseux series, and this engine has no representation for "
             "one";
    case NoExpansionReason::PoleUnderHead:
      return "a function head is applied to something with a pole at the point (exp(1/x), sin(1/x)); no truncation "
             "exponent bounds the remainder";
    case NoExpansionReason::RamificationTooLarge:
      return "the ramification index exceeds the largest this engine can verify an expansion at";
    case NoExpansionReason::UnsupportedShape:
      return "the expression contains a shape the expander does not implement (a variable exponent, a piecewise, "
             "an unexpandable head)";
    case NoExpansionReason::IndeterminateCoefficient:
      return "a coefficient is an indeterminate form (0/0, 0^-1, log 0) rather than a number";
  }
  return {};
}

std::string_view withheld_text(WithheldReason r) {
  switch (r) {
    case WithheldReason::ResidualDoesNotDecay: return "the truncation residual does not decay at the claimed rate";
    case WithheldReason::NothingMeasured:
      return "neither the function nor the series could be evaluated near the expansion point, so nothing was "
             "measured";
    case WithheldReason::PowerCheckDisagreed:
      return "raising the series to the ramification index disagreed with the independently computed expansion of "
             "the same power";
  }
  return {};
}

}  // namespace

// The case numbers are positions in the variant v_, used by code and remediation too, so
// reordering its alternatives means changing all three. The default branch reads Withheld, and
// std::get would throw if a further alternative reached it.
std::string PuiseuxError::message() const {
  switch (v_.index()) {
    case 0: return "puiseux order must be >= 1 (exclusive truncation exponent in h)";
    case 1: return std::get<SeriesFailure>(v_).text;
    case 2: return "no Puiseux expansion at this point: " + std::string(no_expansion_text(std::get<NoExpansion>(v_).reason));
    case 3:
      return "the Puiseux expansion did not reach the requested order within the work ceiling; refusing to return a "
             "shorter series under the requested O(.) label";
    default:
      return "a Puiseux expansion was computed and withheld because it could not be verified: " +
             std::string(withheld_text(std::get<Withheld>(v_).reason));
  }
}

std::string_view PuiseuxError::code() const noexcept {
  switch (v_.index()) {
    case 0: return "E-SERIES-002";
    case 1: return "E-SERIES-001";
    case 2: return "E-SERIES-005";
    case 3: return "E-SERIES-003";
    default: return "E-SERIES-006";
  }
}

std::optional<std::string_view> PuiseuxError::remediation() const noexcept {
  switch (v_.index()) {
    case 0: return "pass order >= 1 (exclusive truncation exponent in h)";
    case 1: return "ensure all functions are registered primitives with differentiation rules";
    case 2:
      return "a logarithm of a vanishing quantity (`sqrt(x)*log x`) needs a Puiseux-log/transseries type this engine "
             "does not have, and an essential singularity has no truncation exponent at all: factor the log term out "
             "by hand, or expand about a nearby regular point. A ramification index past the verifiable range is the "
             "third reading \u2014 a Python `Fraction` exponent reaches the kernel through `f64` and is not the "
             "fraction you wrote; build it with `pow_expr(pool.rational(p, q))`";
    case 3: return "ask for a lower order, raise the budget, or rewrite the expression so its expansion closes";
    default:
      return "ask for a lower order, or expand about a point where the function is real and its heads have numeric "
             "kernels; an unverified expansion is withheld rather than returned";
  }
}

// Where the error holds no differentiation failure, the cause is read afresh: the cancel flag,
// then one more budget tick, and if neither objects the node ceiling is reported.
PuiseuxError diff_error_fmt(const SeriesError& e) {
  if (const DiffError* d = e.diff_error()) return PuiseuxError(PuiseuxError::SeriesFailure{diff_error_display(*d)});
  if (is_cancelled()) return PuiseuxError(PuiseuxError::Stopped{BudgetTimeError::Cancelled{}});
  if (auto t = budget_tick(); !t) return PuiseuxError(PuiseuxError::Stopped{t.error()});
  return PuiseuxError::node_ceiling();
}

std::expected<ExprId, PuiseuxError> diff_error_fmt(const std::expected<ExprId, DiffError>& derivative) {
  if (!derivative) return std::unexpected(PuiseuxError(PuiseuxError::SeriesFailure{diff_error_display(derivative.error())}));
  if (is_cancelled()) return std::unexpected(PuiseuxError(PuiseuxError::Stopped{BudgetTimeError::Cancelled{}}));
  if (auto t = budget_tick(); !t) return std::unexpected(PuiseuxError(PuiseuxError::Stopped{t.error()}));
  return *derivative;
}

namespace puiseux {

namespace {

// One ceiling per thread, starting at the largest value, which no node count can exceed, so the
// check is off until set_node_ceiling lowers it.
std::uint64_t& ceiling_cell() noexcept {
  thread_local std::uint64_t c = std::numeric_limits<std::uint64_t>::max();
  return c;
}

ExprId simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

bool is_literal_zero(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Integer && pool.integer(e).is_zero();
}

BigRat rat_div(const BigRat& a, const BigRat& b) {
  BigRat r;
  mpq_div(r.get(), a.get(), b.get());
  return r;
}
// Returns a reference to one of its arguments: a caller passing temporaries must copy the result
// in the same statement, as series_mul and series_pow do.
const BigRat& rat_min(const BigRat& a, const BigRat& b) { return compare(a, b) <= 0 ? a : b; }

ExprId number(const ExprPool& pool, const BigRat& r) { return rational_to_expr(pool, r); }

}  // namespace

std::uint64_t node_ceiling() noexcept { return ceiling_cell(); }
void set_node_ceiling(std::uint64_t c) noexcept { ceiling_cell() = c; }

// Expects near-equal values side by side, as in sorted input. Each value is compared with the last
// one kept, not with a dropped neighbour, so a run of tiny steps does not collapse into one value.
// The tolerance is 2^-52 times the magnitude, and 2^-52 outright below 1: after 1.0, 1 + 2^-52 is
// dropped and 1 + 2^-51 is kept.
void dedup_near_equal(std::vector<double>& values) {
  if (values.size() < 2) return;
  constexpr double kEps = 0x1.0p-52;
  std::size_t kept = 1;
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double x = values[i];
    const double k = values[kept - 1];
    if (kEps * std::max(std::fabs(x), 1.0) >= std::fabs(x - k)) continue;
    values[kept++] = x;
  }
  values.resize(kept);
}

std::optional<PuiseuxError> work_check(const ExprPool& pool) {
  if (is_cancelled()) return PuiseuxError(PuiseuxError::Stopped{BudgetTimeError::Cancelled{}});
  if (auto t = budget_tick(); !t) return PuiseuxError(PuiseuxError::Stopped{t.error()});
  if (work_nodes(pool) > ceiling_cell()) return PuiseuxError::node_ceiling();
  return std::nullopt;
}

PuiseuxSeries constant_series(const ExprPool& pool, ExprId c, BigRat trunc) {
  PuiseuxSeries s;
  s.trunc = std::move(trunc);
  if (!is_literal_zero(pool, c)) s.terms.emplace(BigRat(), c);
  return s;
}

// Only lowers trunc, never raises it. The bound is exclusive: cutting 1 + h^(1/2) + h at 1 drops h
// as well and leaves 1 + h^(1/2) + O(h).
void truncate(PuiseuxSeries& s, const BigRat& q) {
  if (compare(q, s.trunc) < 0) s.trunc = q;
  s.terms.erase(s.terms.lower_bound(s.trunc), s.terms.end());
}

// With no terms the only known fact is O(h^trunc), so trunc serves as a lower bound of the
// valuation; the precision formula in series_mul depends on this.
BigRat valuation(const PuiseuxSeries& s) { return s.terms.empty() ? s.trunc : s.terms.begin()->first; }

// A sum that simplifies to 0 is erased, or the leading entry could be a zero that series_pow would
// then invert. trunc is not consulted here; callers must keep exponents below it.
void add_term(const ExprPool& pool, PuiseuxSeries& s, const BigRat& e, ExprId c) {
  if (is_literal_zero(pool, c)) return;
  auto it = s.terms.find(e);
  if (it == s.terms.end()) {
    s.terms.emplace(e, c);
    return;
  }
  const ExprId sum = simplified(pool, add(pool, {it->second, c}));
  if (is_literal_zero(pool, sum)) s.terms.erase(it);
  else it->second = sum;
}

PuiseuxSeries series_add(const ExprPool& pool, const PuiseuxSeries& a, const PuiseuxSeries& b) {
  PuiseuxSeries out;
  out.trunc = rat_min(a.trunc, b.trunc);
  for (const PuiseuxSeries* s : {&a, &b})
    for (const auto& [e, c] : s->terms) {
      if (compare(e, out.trunc) >= 0) break;
      add_term(pool, out, e, c);
    }
  return out;
}

// Each unknown tail is multiplied by the other factor's leading power, which gives two candidates
// for trunc: h^(1/2) + O(h^2) times h + O(h^3) is known to min(2 + 1, 3 + 1/2) = 3. Exponents
// ascend in the map, so the inner loop can stop at the first sum that reaches trunc.
PuiseuxSeries series_mul(const ExprPool& pool, const PuiseuxSeries& a, const PuiseuxSeries& b) {
  PuiseuxSeries out;
  out.trunc = rat_min(a.trunc + valuation(b), b.trunc + valuation(a));
  for (const auto& [ea, ca] : a.terms)
    for (const auto& [eb, cb] : b.terms) {
      BigRat e = ea + eb;
      if (compare(e, out.trunc) >= 0) break;
      add_term(pool, out, e, simplified(pool, mul(pool, {ca, cb})));
    }
  return out;
}

BigInt ceil_rational(const BigRat& q) {
  BigInt out;
  mpz_cdiv_q(out.get(), mpq_numref(q.get()), mpq_denref(q.get()));
  return out;
}

// Writes s as c0·h^v·(1 + U), expands (1 + U)^r by the binomial series and multiplies c0^r·h^(r·v)
// back in, so fractional exponents arise without any differentiation.
std::expected<PuiseuxSeries, PuiseuxError> series_pow(const ExprPool& pool, const PuiseuxSeries& s, const BigRat& r,
                                                      const BigRat& q) {
  // With no leading term there is nothing to factor out. A positive integer power n of O(h^t)
  // becomes O(h^(n·t)); for other exponents no bound is formed and the ceiling error is returned.
  if (s.terms.empty()) {
    if (r.is_integer() && r.sign() > 0) {
      const BigInt n = r.numerator();
      PuiseuxSeries out;
      const bool small = mpz_cmp_ui(n.get(), 0xFFFFFFFFul) < 0;
      out.trunc = s.trunc * BigRat(small ? n : BigInt::from_i64(1));
      return out;
    }
    return std::unexpected(PuiseuxError::node_ceiling());
  }
  const BigRat v = s.terms.begin()->first;
  const ExprId c0 = s.terms.begin()->second;
  const BigRat rv = r * v;
  // The leading power already sits at or past q, so O(h^(r·v)) meets the request without computing
  // a coefficient.
  if ((q - rv).sign() <= 0) {
    PuiseuxSeries out;
    out.trunc = rv;
    return out;
  }
  const ExprId c0inv = simplified(pool, pow(pool, c0, expr_from_i64(pool, -1)));
  PuiseuxSeries u;
  u.trunc = s.trunc - v;
  for (auto it = std::next(s.terms.begin()); it != s.terms.end(); ++it)
    add_term(pool, u, it->first - v, simplified(pool, mul(pool, {it->second, c0inv})));
  // p is the precision of (1 + U)^r: what q still asks for once h^(r·v) is taken out, or what s
  // supports once h^v is, whichever is less.
  const BigRat p = rat_min(q - rv, s.trunc - v);
  if (p.sign() <= 0) {
    PuiseuxSeries out;
    out.trunc = rv;
    return out;
  }
  const BigRat vu = valuation(u);
  if (vu.sign() <= 0) return std::unexpected(PuiseuxError::no_expansion(NoExpansionReason::UnsupportedShape));
  // U^k starts at h^(k·vu), so powers from ceil(p/vu) on fall at or past p. For U = h^(1/2), r =
  // 1/2 and p = 3/2 that is 3, and k = 1, 2 give 1 + h^(1/2)/2 − h/8. When U has no terms the
  // count is 1 and the loop is skipped.
  const BigInt nterms = ceil_rational(rat_div(p, vu));
  if (mpz_cmp_ui(nterms.get(), 96) > 0) return std::unexpected(PuiseuxError::node_ceiling());
  const long count = mpz_get_si(nterms.get());
  PuiseuxSeries total = constant_series(pool, expr_from_i64(pool, 1), p);
  PuiseuxSeries pk = constant_series(pool, expr_from_i64(pool, 1), p);
  BigRat binom = BigRat::from_i64(1);
  for (long k = 1; k <= count - 1; ++k) {
    if (auto stop = work_check(pool)) return std::unexpected(*stop);
    pk = series_mul(pool, pk, u);
    truncate(pk, p);
    if (pk.terms.empty()) break;
    // binom = r(r − 1)…(r − k + 1)/k!
    binom = binom * rat_div(r - BigRat::from_i64(k - 1), BigRat::from_i64(k));
    // For a whole number r ≥ 0 the binomial stays 0 from k = r + 1 on: r = 2 gives 2, 1, 0.
    if (binom.sign() == 0) continue;
    PuiseuxSeries scaled;
    scaled.trunc = pk.trunc;
    const ExprId b = number(pool, binom);
    for (const auto& [e, c] : pk.terms) add_term(pool, scaled, e, simplified(pool, mul(pool, {b, c})));
    total = series_add(pool, total, scaled);
  }
  truncate(total, p);
  const ExprId c0r = simplified(pool, pow(pool, c0, number(pool, r)));
  PuiseuxSeries out;
  out.trunc = rv + p;
  for (const auto& [e, c] : total.terms) add_term(pool, out, e + rv, simplified(pool, mul(pool, {c, c0r})));
  return out;
}

ExprId h_power(const ExprPool& pool, ExprId h, const BigRat& r) {
  if (r.sign() == 0) return expr_from_i64(pool, 1);
  if (r.is_one()) return h;
  return pow(pool, h, number(pool, r));
}

ExprId rational_power(const ExprPool& pool, ExprId a, const BigRat& r) {
  if (r.is_one()) return a;
  return pow(pool, a, number(pool, r));
}

std::optional<BigRat> exact_rational(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Integer: return BigRat(pool.integer(id).to_bigint());
    case NodeKind::Rational: return pool.rational(id);
    case NodeKind::Float: {
      const BigFloat& f = pool.float_value(id);
      if (!float_is_writable_exactly(f.get())) return std::nullopt;
      BigRat out;
      if (f.is_zero()) return out;
      mpz_t m;
      mpz_init(m);
      // The float equals m·2^e with an integer m, so scaling by a power of two loses nothing: 0.75
      // at 53 bits is m = 3·2^51 with e = −53, which reduces to 3/4.
      const mpfr_exp_t e = mpfr_get_z_2exp(m, f.get());
      mpq_set_z(out.get(), m);
      mpz_clear(m);
      if (e >= 0) mpq_mul_2exp(out.get(), out.get(), static_cast<mp_bitcnt_t>(e));
      else mpq_div_2exp(out.get(), out.get(), static_cast<mp_bitcnt_t>(-e));
      return out;
    }
    default: return std::nullopt;
  }
}

// Pushes r through products, powers with exact exponents and sqrt, so exponents multiply instead
// of nesting: h^2·sqrt(c) with r = 1/2 becomes h·c^(1/4). The rule is that of non-negative bases,
// which a caller has to account for: (x^2)^(1/2) becomes x, not |x|.
ExprId distribute_power(const ExprPool& pool, ExprId a, const BigRat& r) {
  switch (pool.kind(a)) {
    case NodeKind::Mul: {
      IdList f;
      for (ExprId c : pool.args(a)) f.push_back(distribute_power(pool, c, r));
      return mul(pool, std::move(f));
    }
    case NodeKind::Pow:
      if (auto e = exact_rational(pool, pool.pow_exp(a))) return rational_power(pool, pool.pow_base(a), *e * r);
      break;
    case NodeKind::Func:
      if (pool.func_name(a) == "sqrt" && pool.arity(a) == 1)
        return rational_power(pool, pool.args(a)[0], rat_div(r, BigRat::from_i64(2)));
      break;
    default: break;
  }
  return rational_power(pool, a, r);
}

}  // namespace puiseux

}  // namespace talvoro
