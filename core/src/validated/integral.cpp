// The verified integral: Taylor-model quadrature on an adaptive bisection, with removable
// singularities of quotients closed by the iterated Cauchy mean value theorem and panels at
// the end of a function's domain closed by width times range.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"
#include "validated/bounds.hpp"
#include "validated/interval.hpp"
#include "validated/points.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

namespace {

std::uint32_t prec_of(mpfr_srcptr x) { return static_cast<std::uint32_t>(mpfr_get_prec(x)); }

// a + b or a - b exactly: the precision holds every bit of the result.
BigFloat exact_sum(mpfr_srcptr a, mpfr_srcptr b, bool subtract) {
  std::uint64_t bits = std::max(prec_of(a), prec_of(b)) + 2;
  if (mpfr_regular_p(a) && mpfr_regular_p(b)) bits += static_cast<std::uint64_t>(std::labs(mpfr_get_exp(a) - mpfr_get_exp(b)));
  BigFloat s(static_cast<std::uint32_t>(std::min<std::uint64_t>(bits, 0xFFFFFFF0u)));
  if (subtract)
    mpfr_sub(s.get(), a, b, MPFR_RNDN);
  else
    mpfr_add(s.get(), a, b, MPFR_RNDN);
  return s;
}

// The exact midpoint and half-width of [lo, hi].
std::pair<BigFloat, BigFloat> exact_centre(mpfr_srcptr lo, mpfr_srcptr hi) {
  BigFloat c = exact_sum(lo, hi, false), r = exact_sum(hi, lo, true);
  mpfr_div_2ui(c.get(), c.get(), 1, MPFR_RNDN);
  mpfr_div_2ui(r.get(), r.get(), 1, MPFR_RNDN);
  return {std::move(c), std::move(r)};
}

// The midpoint rounded at a precision that holds both ends, so that it stays inside.
BigFloat bisection_point(mpfr_srcptr lo, mpfr_srcptr hi, std::uint32_t prec) {
  BigFloat m(std::max({prec, prec_of(lo), prec_of(hi)}));
  mpfr_add(m.get(), lo, hi, MPFR_RNDN);
  mpfr_div_2ui(m.get(), m.get(), 1, MPFR_RNDN);
  return m;
}

std::string plain_decimal(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

ValidatedError integrand_failure_error(const ValidatedError& model, mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr A,
                                       mpfr_srcptr B) {
  if (model.kind() != ValidatedError::Kind::DomainViolation) return model;
  const char* where = mpfr_lessequal_p(lo, A)    ? "the left endpoint"
                      : mpfr_greaterequal_p(hi, B) ? "the right endpoint"
                                                 : "an interior point";
  BigFloat m(prec_of(lo));
  mpfr_add(m.get(), lo, hi, MPFR_RNDN);
  mpfr_div_2ui(m.get(), m.get(), 1, MPFR_RNDN);
  const double mid = mpfr_get_d(m.get(), MPFR_RNDN);
  return ValidatedError::domain(fmt::format(
      "no rigorous enclosure of the integrand could be built near {} x \u2248 {}. The Taylor-model rule that stopped "
      "there was: {}; and the derivative-free fallback (width \u00d7 range over the sub-interval, by interval "
      "arithmetic) found no *bounded* range there either, which is what a genuine pole or an unbounded integrable "
      "singularity looks like. A bounded integrand whose Taylor model merely runs out of domain \u2014 asin or sqrt "
      "at the end of its domain \u2014 is closed by that fallback and never reaches this message. Quotients "
      "N(x)/D(x) whose two halves vanish exactly at the same point, to the same order, with some D\u207d\u1d48\u207e "
      "non-vanishing, are handled by an iterated Cauchy mean value theorem (their continuous extension is "
      "integrated); this one is not of that form. None of this says the integral fails to exist: an integrable "
      "singularity such as -log(x) on [0, 1] has a finite integral that this routine still cannot certify",
      where, plain_decimal(mid), model.detail()));
}

struct QuotientForm {
  enum class State { NotAnalysed, NoQuotient, Analysed } state = State::NotAnalysed;
  ExprId N = 0, D = 0;
  std::array<ExprId, 5> Nk{}, Dk{}, Qk{};  // levels 1..4
};

void analyse_quotient(QuotientForm& q, ExprId expr, const ExprPool& pool, ExprId var) {
  q.state = QuotientForm::State::NoQuotient;
  IdList factors;
  if (pool.kind(expr) == NodeKind::Mul) {
    const auto a = pool.args(expr);
    factors.assign(a.begin(), a.end());
  } else if (pool.kind(expr) == NodeKind::Pow) {
    factors.push_back(expr);
  } else {
    return;
  }
  IdList num, den;
  for (ExprId f : factors) {
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(f)).sign() < 0) {
      BigInt n = pool.integer(pool.pow_exp(f)).to_bigint();
      mpz_neg(n.get(), n.get());
      den.push_back(pow(pool, pool.pow_base(f), integer_to_expr(pool, std::move(n))));
    } else {
      num.push_back(f);
    }
  }
  if (den.empty()) return;
  q.N = num.empty() ? expr_from_i64(pool, 1) : num.size() == 1 ? num[0] : mul(pool, num);
  q.D = den.size() == 1 ? den[0] : mul(pool, den);
  ExprId n = q.N, d = q.D;
  const ExprId minus_one = expr_from_i64(pool, -1);
  for (int k = 1; k <= 4; ++k) {
    auto dn = diff(n, var, pool);
    if (!dn) return;
    auto dd = diff(d, var, pool);
    if (!dd) return;
    n = simplify(dn->value, pool).value;
    d = simplify(dd->value, pool).value;
    q.Nk[k] = n;
    q.Dk[k] = d;
    q.Qk[k] = mul(pool, {n, pow(pool, d, minus_one)});
  }
  q.state = QuotientForm::State::Analysed;
}

bool common_zero(ExprId a, ExprId b, const ExprPool& pool, ExprId var, mpfr_srcptr p, const BoundsOpts& o) {
  return exact_zero_at(b, pool, var, p) && enclosure_contains_zero_at(b, pool, var, p, o.order, o.prec) &&
         exact_zero_at(a, pool, var, p) && enclosure_contains_zero_at(a, pool, var, p, o.order, o.prec);
}

// The integral over [lo, hi] of the continuous extension of N/D, by the iterated Cauchy mean
// value theorem at a common zero p in the panel: N/D takes only values of N^(k)/D^(k) there,
// for the first k whose D^(k) has no zero on the panel.
std::optional<Ball> cauchy_step(const QuotientForm& q, const ExprPool& pool, ExprId var, mpfr_srcptr lo,
                                mpfr_srcptr hi, const BoundsOpts& o) {
  const std::uint32_t prec = o.prec;
  std::vector<BigFloat> cands;
  cands.emplace_back(BigFloat(prec_of(lo)));
  mpfr_set(cands.back().get(), lo, MPFR_RNDN);
  cands.emplace_back(BigFloat(prec_of(hi)));
  mpfr_set(cands.back().get(), hi, MPFR_RNDN);
  cands.push_back(bisection_point(lo, hi, prec));
  {
    BigFloat x = cands.back();
    for (int step = 0; step < 6; ++step) {
      auto d = point_value(q.D, pool, var, x.get(), o.order, prec);
      auto d1 = point_value(q.Dk[1], pool, var, x.get(), o.order, prec);
      if (!d || !d1 || mpfr_zero_p(d1->get()) || !mpfr_number_p(d1->get())) break;
      BigFloat t(prec), xn(prec);
      mpfr_div(t.get(), d->get(), d1->get(), MPFR_RNDN);
      mpfr_sub(xn.get(), x.get(), t.get(), MPFR_RNDN);
      if (!mpfr_number_p(xn.get()) || mpfr_less_p(xn.get(), lo) || mpfr_greater_p(xn.get(), hi) ||
          mpfr_equal_p(xn.get(), x.get()))
        break;
      cands.push_back(xn);
      x = std::move(xn);
    }
  }
  const BigFloat* p = nullptr;
  for (const BigFloat& c : cands)
    if (common_zero(q.N, q.D, pool, var, c.get(), o)) {
      p = &c;
      break;
    }
  if (!p) return std::nullopt;
  Box panel;
  panel.push_back(AxisInterval{BigFloat(prec_of(lo)), var, BigFloat(prec_of(hi))});
  mpfr_set(panel[0].lo.get(), lo, MPFR_RNDN);
  mpfr_set(panel[0].hi.get(), hi, MPFR_RNDN);
  if (!bound_on_intervals(q.N, pool, panel, o) || !bound_on_intervals(q.D, pool, panel, o)) return std::nullopt;
  for (int k = 1; k <= 4; ++k) {
    auto en = bound_on_intervals(q.Nk[k], pool, panel, o);
    if (!en) return std::nullopt;
    auto ed = bound_on_intervals(q.Dk[k], pool, panel, o);
    if (!ed) return std::nullopt;
    if (ball_contains_zero(ed->enclosure)) {
      if (!common_zero(q.Nk[k], q.Dk[k], pool, var, p->get(), o)) return std::nullopt;
      continue;
    }
    auto eq = bound_on_intervals(q.Qk[k], pool, panel, o);
    if (!eq) return std::nullopt;
    const BigFloat w = exact_sum(hi, lo, true);
    Ball out = ball_mul(ball_from_float(w.get(), prec), eq->enclosure);
    if (out.is_nonfinite()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::expected<BoundsResult, ValidatedError> verified_integral(ExprId expr, const ExprPool& pool, ExprId var,
                                                              const BoundsOpts& opts, double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b))
    return std::unexpected(ValidatedError::invalid(
        "integration bounds must be finite; infinite-limit improper integrals are not supported"));
  if (a > b) return std::unexpected(ValidatedError::invalid("verified_integral requires a <= b"));
  if (opts.order < 1 || opts.order > kMaxTaylorOrder)
    return std::unexpected(ValidatedError::invalid(fmt::format("Taylor order must be in 1..={}", kMaxTaylorOrder)));
  const std::uint32_t prec = opts.prec;
  if (a == b) return BoundsResult{Ball::exact_zero(prec), 0, false};

  // The limits enter exactly.
  const std::uint32_t ep = std::max<std::uint32_t>(prec, 53);
  const BigFloat A = BigFloat::from_f64(ep, a), B = BigFloat::from_f64(ep, b);
  BigFloat W(prec);
  mpfr_sub(W.get(), B.get(), A.get(), MPFR_RNDN);
  const double min_width = mpfr_get_d(W.get(), MPFR_RNDU) * 8.673617379884035e-19;
  BigFloat tol(prec);
  mpfr_set_d(tol.get(), opts.tol, MPFR_RNDN);

  std::vector<std::pair<BigFloat, BigFloat>> stack;
  stack.emplace_back(A, B);
  std::optional<Ball> acc;
  std::uint64_t subdivisions = 0;
  bool budget_exhausted = false, exhausted = false;
  QuotientForm quotient;

  while (!stack.empty()) {
    auto [lo, hi] = std::move(stack.back());
    stack.pop_back();
    if (!exhausted && (is_cancelled() || !budget_tick())) exhausted = true;
    BigFloat width(prec), local_tol(prec);
    mpfr_sub(width.get(), hi.get(), lo.get(), MPFR_RNDN);
    mpfr_div(local_tol.get(), width.get(), W.get(), MPFR_RNDN);
    mpfr_mul(local_tol.get(), tol.get(), local_tol.get(), MPFR_RNDN);
    const double w = mpfr_get_d(width.get(), MPFR_RNDU);

    auto bisect = [&] {
      BigFloat m = bisection_point(lo.get(), hi.get(), prec);
      stack.emplace_back(m, hi);
      stack.emplace_back(lo, std::move(m));
      ++subdivisions;
    };

    // The Taylor model over the panel, mapped exactly onto t in [-1, 1]: x = c + r t.
    std::expected<Ball, ValidatedError> I = [&]() -> std::expected<Ball, ValidatedError> {
      auto [c, r] = exact_centre(lo.get(), hi.get());
      Ball rb = ball_from_float(r.get(), prec);
      TmDomain d = tm_domain_exact(pool, var, std::move(c), std::move(r), opts.order, prec);
      auto m = tm_eval(d, expr);
      if (!m) return std::unexpected(std::move(m.error()));
      auto t = integrate_normalized_1d(*m);
      if (!t) return std::unexpected(std::move(t.error()));
      Ball piece = ball_mul(rb, *t);
      if (piece.is_nonfinite()) return std::unexpected(ValidatedError::not_finite("integral piece"));
      return piece;
    }();

    if (!I) {
      const auto k = I.error().kind();
      if (k != ValidatedError::Kind::DomainViolation && k != ValidatedError::Kind::EnclosureNotFinite)
        return std::unexpected(std::move(I.error()));
      const ValidatedError model = std::move(I.error());
      std::optional<Ball> closed;
      if (quotient.state == QuotientForm::State::NotAnalysed) analyse_quotient(quotient, expr, pool, var);
      if (quotient.state == QuotientForm::State::Analysed && mpfr_less_p(lo.get(), hi.get()))
        closed = cauchy_step(quotient, pool, var, lo.get(), hi.get(), opts);
      if (!closed) closed = interval_integral(expr, pool, var, lo.get(), hi.get(), prec);
      if (!closed) {
        if (subdivisions >= opts.max_subdivisions || w <= min_width || exhausted)
          return std::unexpected(integrand_failure_error(model, lo.get(), hi.get(), A.get(), B.get()));
        bisect();
        continue;
      }
      I = std::move(*closed);
    }

    Ball piece = std::move(*I);
    BigFloat r = ball_width(piece);
    if (mpfr_greater_p(r.get(), local_tol.get())) {
      if (auto J = interval_integral(expr, pool, var, lo.get(), hi.get(), prec)) {
        BigFloat rj = ball_width(*J);
        if (mpfr_less_p(rj.get(), r.get())) {
          piece = std::move(*J);
          r = std::move(rj);
        }
      }
    }
    const bool met = mpfr_lessequal_p(r.get(), local_tol.get());
    if (!met && subdivisions < opts.max_subdivisions && min_width < w && !exhausted) {
      bisect();
      continue;
    }
    if (!met) budget_exhausted = true;
    acc = acc ? ball_add_owned(std::move(*acc), std::move(piece)) : std::move(piece);
  }
  if (!acc) return std::unexpected(no_enclosure_error());
  if (acc->is_nonfinite()) return std::unexpected(ValidatedError::not_finite("integral enclosure"));
  return BoundsResult{std::move(*acc), subdivisions, budget_exhausted};
}

}  // namespace talvoro
