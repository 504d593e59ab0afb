// The table of the Fourier transform (unitary convention, ordinary frequency), with a > 0:
//
//   δ(x − s)                 e^{−2πisξ}
//   e^{−a x²}                √(π/a)·e^{−π²ξ²/a}   (any exponent quadratic in x, square completed)
//   e^{−a|x|}                2a/(a² + 4π²ξ²)
//   2a/(a² + 4π²x²)          e^{−a|ξ|}
//   e^{2πiνx}                δ(ξ − ν)
//
// and the recognisers that read the forms off the operands as they stand.
#include <algorithm>
#include <string>
#include <utility>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "simplify/rule_support.hpp"
#include "transform/building_blocks.hpp"
#include "transform/fourier.hpp"
#include "transform/side_conditions.hpp"

namespace talvoro {

namespace {

using FourierRuleResult = std::expected<ExprId, FourierTransformError>;

FourierRuleResult fourier_rule_no_rule(std::string m) {
  return std::unexpected(FourierTransformError::no_rule(std::move(m)));
}

// The largest expansion `cancel` is given to try: the ceiling of the parametric partial
// fractions. An exponent whose expansion would be larger is no quadratic worth finding, and
// expanding it could run for minutes.
constexpr double kFourierCancelBytes = 64.0 * 1024 * 1024;

ExprId fourier_pi(const ExprPool& pool) { return simp::pi_symbol(pool); }

// 2·π·I
ExprId fourier_two_pi_i(const ExprPool& pool) {
  return mul(pool, {int_expr(pool, 2), fourier_pi(pool), imaginary_unit(pool)});
}

// The Gaussian step of the exp rule; nothing when the exponent is not a decaying quadratic.
std::optional<FourierRuleResult> fourier_gaussian(const ExprPool& pool, ExprId u, ExprId x, ExprId xi,
                                                  SideConditions& sc) {
  // The exponent is read as it stands first. Only when that fails, and the size estimate stays
  // under kFourierCancelBytes, is it put through cancel and read again; (x + 1)·(x − 1) needs this
  // route, since its factors form a single term that is no square.
  auto qp = quadratic_in_x(pool, u, x);
  if (!qp && expansion_size_estimate(pool, u) <= kFourierCancelBytes) {
    auto c = cancel(pool, u, IdList{x});
    if (c && *c != u) qp = quadratic_in_x(pool, *c, x);
  }
  if (!qp) return std::nullopt;
  const ExprId alpha = simplified(pool, neg_expr(pool, qp->a2));
  // A literal rate that is not positive returns nothing rather than an error, so the caller goes
  // on to the other exp rules. A symbolic rate gets past this test and is judged by
  // require_positive_rate below.
  if (auto v = rational_literal(pool, alpha); v && v->sign() <= 0) return std::nullopt;
  // Completing the square: a2·x² + a1·x + a0 = −α·(x − μ)² + κ with α = −a2, μ = a1/(2α) and κ =
  // a0 + a1²/(4α). For −x² + 2x + 3 this gives α = 1, μ = 1 and κ = 3 + 4/4 = 4.
  const ExprId mu = simplified(pool, mul(pool, {qp->a1, recip_expr(pool, mul(pool, {int_expr(pool, 2), alpha}))}));
  const ExprId kappa = simplified(
      pool, add(pool, {qp->a0, mul(pool, {pow(pool, qp->a1, int_expr(pool, 2)),
                                          recip_expr(pool, mul(pool, {int_expr(pool, 4), alpha}))})}));
  // The hypothesis is asked for only after the shape is accepted, so an exponent this step
  // declines leaves nothing in sc.
  if (auto ok = require_positive_rate(pool, alpha, "Gaussian e^{−a x²}", sc); !ok)
    return std::unexpected(std::move(ok.error()));
  const ExprId pi = fourier_pi(pool);
  IdList parts{pow(pool, mul(pool, {pi, recip_expr(pool, alpha)}), rational_to_expr(pool, BigRat::from_i64(1, 2))),
               func1(pool, "exp",
                     simplified(pool, neg_expr(pool, mul(pool, {pow(pool, pi, int_expr(pool, 2)),
                                                                pow(pool, xi, int_expr(pool, 2)),
                                                                recip_expr(pool, alpha)}))))};
  // The shift by μ becomes a phase factor and the constant κ a plain factor e^κ. Both were
  // simplified above, so a pure −α·x² compares equal to the literal 0 here and gets neither
  // factor.
  if (!is_int_literal(pool, mu, 0)) parts.push_back(fourier_phase(pool, mu, xi));
  if (!is_int_literal(pool, kappa, 0)) parts.push_back(func1(pool, "exp", kappa));
  return simplified(pool, mul(pool, std::move(parts)));
}

// |x| in one of the three spellings abs(x), (x²)^(1/2), sqrt(x²).
bool fourier_is_abs_x(const ExprPool& pool, ExprId e, ExprId x) {
  // Matching is by ExprId against x and x² themselves. Thus abs(x − 1) or abs(2·x) is not
  // accepted, and the caller need not handle a shift or scale inside the bars.
  const ExprId x2 = pow(pool, x, int_expr(pool, 2));
  if (auto a = func1_arg(pool, e, "abs")) return *a == x;
  if (auto a = func1_arg(pool, e, "sqrt")) return *a == x2;
  return pool.kind(e) == NodeKind::Pow && pool.pow_base(e) == x2 &&
         pool.pow_exp(e) == rational_to_expr(pool, BigRat::from_i64(1, 2));
}

// The two-sided exponential step; nothing when u is not −a·|x|.
std::optional<FourierRuleResult> fourier_two_sided(const ExprPool& pool, ExprId u, ExprId x, ExprId xi,
                                                   SideConditions& sc) {
  if (pool.kind(u) != NodeKind::Mul) return std::nullopt;
  const auto ops = pool.args(u);
  // The value ops.size() stands for "no |x| operand found".
  std::size_t at = ops.size();
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (fourier_is_abs_x(pool, ops[i], x)) {
      at = i;
      break;
    }
  if (at == ops.size()) return std::nullopt;
  // What is left beside |x| becomes the rate, so it must be free of x. Without this test x·|x|
  // would be read as a rate of −x; a second |x| factor is turned away by the same test.
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (i != at && occurs_in(pool, ops[i], x)) return std::nullopt;
  // The sign is flipped because u = −a·|x|: for −3·|x| the remaining product is −3 and a = 3,
  // which leads to 6/(9 + 4π²ξ²). For 3·|x| the rate is −3 and the call fails with an error, so no
  // later rule is tried.
  const ExprId a = simplified(pool, neg_expr(pool, product_without(pool, ops, at)));
  if (auto ok = require_positive_rate(pool, a, "two-sided exponential e^{−a|x|}", sc); !ok)
    return std::unexpected(std::move(ok.error()));
  const ExprId den = add(pool, {pow(pool, a, int_expr(pool, 2)),
                                mul(pool, {int_expr(pool, 4), pow(pool, fourier_pi(pool), int_expr(pool, 2)),
                                           pow(pool, xi, int_expr(pool, 2))})});
  return mul(pool, {mul(pool, {int_expr(pool, 2), a}), recip_expr(pool, den)});
}

}  // namespace

std::expected<void, FourierTransformError> require_positive_rate(const ExprPool& pool, ExprId a,
                                                                 std::string_view rule, SideConditions& sc) {
  // A rational literal is settled by its sign and leaves no hypothesis behind. Zero is refused
  // along with the negatives, since a rate of 0 gives no decay.
  if (auto v = rational_literal(pool, a)) {
    if (v->sign() > 0) return {};
    return std::unexpected(FourierTransformError::no_rule(std::string(kConvergenceRefutedPrefix) + std::string(rule) +
                                                          ": " + transform_text(pool, a) +
                                                          " is not positive, so this table entry does not apply"));
  }
  if (is_provably_negative(pool, a))
    return std::unexpected(FourierTransformError::no_rule(
        std::string(kConvergenceRefutedPrefix) + std::string(rule) + ": " + transform_text(pool, a) +
        " is known to be negative, so this table entry does not apply"));
  // The sign is open here, so the result holds under the hypothesis a > 0, which travels with it
  // in sc.
  push_positive(pool, sc, a);
  return {};
}

ExprId fourier_phase(const ExprPool& pool, ExprId s, ExprId xi) {
  return func1(pool, "exp", simplified(pool, neg_expr(pool, mul(pool, {fourier_two_pi_i(pool), s, xi}))));
}

// Each term is sorted into the x², x or constant list and the three lists are summed at the end. A
// squared affine term feeds all three: 3·(x + 2)² has j = 3, k = 1, c = 2 and adds 3, 12 and 12.
std::optional<QuadraticParts> quadratic_in_x(const ExprPool& pool, ExprId e, ExprId x) {
  const ExprId x2 = pow(pool, x, int_expr(pool, 2));
  const ExprId two = int_expr(pool, 2);
  IdList quad, lin, cons;
  for (ExprId t : term_list(pool, e)) {
    if (!occurs_in(pool, t, x)) {
      cons.push_back(t);
      continue;
    }
    if (auto c = monomial_coefficient(pool, t, x2, x)) {
      quad.push_back(*c);
      continue;
    }
    if (auto c = monomial_coefficient(pool, t, x, x)) {
      lin.push_back(*c);
      continue;
    }
    // J·G² with G affine in x and J free of x.
    const IdList ops = factor_list(pool, t);
    std::size_t at = ops.size();
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const ExprId f = ops[i];
      if (pool.kind(f) == NodeKind::Pow && pool.pow_exp(f) == two && occurs_in(pool, pool.pow_base(f), x)) {
        // Two squared factors that both contain x make a quartic term, not a quadratic one.
        if (at != ops.size()) return std::nullopt;
        at = i;
      }
    }
    if (at == ops.size()) return std::nullopt;
    // The base has to be affine in x; (x² + 1)² stops here.
    const auto bg = affine_in(pool, pool.pow_base(ops[at]), x);
    if (!bg) return std::nullopt;
    const ExprId j = product_without(pool, ops, at);
    // A cofactor containing x would raise the degree: x·(x + 1)² is cubic.
    if (occurs_in(pool, j, x)) return std::nullopt;
    quad.push_back(mul(pool, {j, pow(pool, bg->k, two)}));
    lin.push_back(mul(pool, {j, two, bg->k, bg->c}));
    cons.push_back(mul(pool, {j, pow(pool, bg->c, two)}));
  }
  // Square terms can cancel, as in (x + 1)² − x², which leaves 2x + 1. The sum is therefore
  // simplified before the zero test, and callers may divide by a2. The other two coefficients are
  // returned without simplification.
  const ExprId a2 = simplified(pool, sum_of(pool, std::move(quad)));
  if (is_int_literal(pool, a2, 0)) return std::nullopt;
  return QuadraticParts{a2, sum_of(pool, std::move(lin)), sum_of(pool, std::move(cons))};
}

std::optional<ExprId> modulation_frequency(const ExprPool& pool, ExprId e, ExprId x) {
  const auto u = func1_arg(pool, e, "exp");
  if (!u) return std::nullopt;
  const auto kc = affine_in(pool, *u, x);
  // The exponent must be k·x exactly. A constant part would contribute a factor e^c that the
  // returned frequency cannot carry, and k = 0 is no modulation.
  if (!kc || !is_int_literal(pool, kc->c, 0) || is_int_literal(pool, kc->k, 0)) return std::nullopt;
  IdList ops = factor_list(pool, kc->k);
  const ExprId i_unit = imaginary_unit(pool);
  for (ExprId want : {i_unit, fourier_pi(pool), int_expr(pool, 2)}) {
    const auto it = std::find(ops.begin(), ops.end(), want);
    if (it == ops.end()) return std::nullopt;
    ops.erase(it);
  }
  const ExprId v = product_of(pool, std::move(ops));
  if (occurs_in(pool, v, i_unit)) return std::nullopt;
  return simplified(pool, v);
}

// The candidate a is taken from the numerator, and the denominator is then checked against it. For
// 6/(9 + 4π²x²), a = 6/2 = 3, and both 9 − 3² and 4π² − 4π² vanish, giving e^{−3|ξ|}.
std::optional<std::expected<ExprId, FourierTransformError>> fourier_lorentzian(const ExprPool& pool, ExprId f,
                                                                               ExprId x, ExprId xi,
                                                                               SideConditions& sc) {
  const IdList factors = factor_list(pool, f);
  const ExprId minus_one = int_expr(pool, -1);
  std::size_t at = factors.size();
  for (std::size_t i = 0; i < factors.size(); ++i) {
    const ExprId g = factors[i];
    if (pool.kind(g) == NodeKind::Pow && pool.pow_exp(g) == minus_one && occurs_in(pool, pool.pow_base(g), x)) {
      // Exactly one reciprocal may contain x; a product of two such denominators is not a
      // Lorentzian.
      if (at != factors.size()) return std::nullopt;
      at = i;
    }
  }
  if (at == factors.size()) return std::nullopt;
  const ExprId n = product_without(pool, factors, at);
  if (occurs_in(pool, n, x)) return std::nullopt;

  // l = A + B·x²
  const ExprId x2 = pow(pool, x, int_expr(pool, 2));
  IdList a_terms;
  std::optional<ExprId> b;
  for (ExprId t : term_list(pool, pool.pow_base(factors[at]))) {
    if (!occurs_in(pool, t, x)) {
      a_terms.push_back(t);
      continue;
    }
    const auto c = monomial_coefficient(pool, t, x2, x);
    // A term in x that is not a multiple of x², or a second x² term, ends the match. Split x²
    // coefficients are not added up here.
    if (!c || b) return std::nullopt;
    b = *c;
  }
  if (!b) return std::nullopt;
  const ExprId a = simplified(pool, mul(pool, {n, rational_to_expr(pool, BigRat::from_i64(1, 2))}));
  const ExprId pi = fourier_pi(pool);
  const ExprId a_gap =
      simplified(pool, add(pool, {sum_of(pool, std::move(a_terms)), neg_expr(pool, pow(pool, a, int_expr(pool, 2)))}));
  const ExprId b_gap = simplified(
      pool, add(pool, {*b, neg_expr(pool, mul(pool, {int_expr(pool, 4), pow(pool, pi, int_expr(pool, 2))}))}));
  // Both gaps must simplify to the literal 0. There is no rescaling, so 1/(1 + x²) does not match,
  // its x² coefficient being 1 rather than 4π².
  if (!is_int_literal(pool, a_gap, 0) || !is_int_literal(pool, b_gap, 0)) return std::nullopt;
  // The gap test sees only a², so −6/(9 + 4π²x²) passes it with a = −3. The sign has to be refused
  // here, or the result would be the growing e^{3|ξ|}.
  if (auto ok = require_positive_rate(pool, a, "Lorentzian 2a/(a² + 4π²x²)", sc); !ok)
    return std::unexpected(std::move(ok.error()));
  return func1(pool, "exp", simplified(pool, neg_expr(pool, mul(pool, {a, func1(pool, "abs", xi)}))));
}

std::expected<ExprId, FourierTransformError> fourier_function(const ExprPool& pool, std::string_view name, ExprId u,
                                                              ExprId x, ExprId xi, SideConditions& sc) {
  if (name == "diracdelta") {
    const auto kc = affine_in(pool, u, x);
    if (!kc) return fourier_rule_no_rule("diracdelta of non-affine argument: " + transform_text(pool, u));
    // For a coefficient c other than 1 the delta would carry a factor 1/|c|, which this rule does
    // not produce.
    if (!is_int_literal(pool, kc->k, 1)) return fourier_rule_no_rule("diracdelta(c·x − a): coefficient of x must be 1");
    // The argument is x + c, so the shift is s = −c: δ(x − 3) has c = −3 and gives the phase for s
    // = 3.
    return fourier_phase(pool, simplified(pool, neg_expr(pool, kc->c)), xi);
  }
  if (name == "exp") {
    // An empty optional means "not this shape" and lets the next rule try. One that holds an error
    // is returned at once, so a recognised form with a refused rate never reaches the later rules.
    if (auto g = fourier_gaussian(pool, u, x, xi, sc)) return std::move(*g);
    if (auto g = fourier_two_sided(pool, u, x, xi, sc)) return std::move(*g);
    // modulation_frequency expects the whole exponential, so exp(u) is built again around the
    // argument.
    if (auto nu = modulation_frequency(pool, func1(pool, "exp", u), x))
      return func1(pool, "diracdelta", simplified(pool, add(pool, {xi, neg_expr(pool, *nu)})));
    return fourier_rule_no_rule("exp(" + transform_text(pool, u) +
                                "): not a recognised Gaussian / two-sided-exponential / modulation form");
  }
  return fourier_rule_no_rule(std::string(name) + "(...)");
}

}  // namespace talvoro
