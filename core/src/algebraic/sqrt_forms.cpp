// Closed forms for ∫ B(x)·sqrt(P(x)) dx with P of degree 0, 1 or 2 (see genus1.hpp).
//
// Linear P = a·x + b: for B = Σ βn·xⁿ, writing x = (P − b)/a,
//   ∫ xⁿ·sqrt(P) dx = Σ_k C(n,k)·(−b)^(n−k)/a^(n+1) · ∫ P^(k+1/2) dP
//                   = Σ_k 2·C(n,k)·(−b)^(n−k)/((2k+3)·a^(n+1)) · P^(k+1)·sqrt(P),
// and ∫ P^k·sqrt(P) dx = 2/(a·(2k+3))·P^(k+1)·sqrt(P).
// Quadratic P = c2·x² + c1·x + c0: with L = ∫ dx/sqrt(P) and S = ∫ sqrt(P) dx the usual
// reduction formulas. L is the logarithm log(2·sqrt(c2)·y + 2·c2·x + c1)/sqrt(c2), except when
// c2 < 0 < c1² − 4·c2·c0: then P is positive only between its real roots, where that logarithm
// has a complex argument, and L = asin((−2·c2·x − c1)/sqrt(c1² − 4·c2·c0))/sqrt(−c2) is the real
// antiderivative there.
#include <gmp.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "algebraic/genus1.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"
#include "risch/tower_convert.hpp"
#include "risch/tower_shape.hpp"

namespace talvoro {

namespace {

using integ::int_node;

ExprId sqrtform_rat(const ExprPool& pool, const BigRat& q) { return rational_to_expr(pool, q); }

ExprId sqrtform_sqrt(const ExprPool& pool, ExprId e) { return pool.intern_func("sqrt", std::array{e}); }

// GMP traps on a zero divisor, so b must be nonzero. The divisors in this file are nonzero
// constants times powers of the leading coefficient a or c2, which the linear and quadratic entry
// points check before they divide.
BigRat sqrtform_div(const BigRat& a, const BigRat& b) {
  BigRat r;
  mpq_div(r.get(), a.get(), b.get());
  return r;
}

SqrtFormResult sqrtform_refuse(std::string text) { return std::unexpected(IntegrationError::not_implemented(std::move(text))); }

void sqrtform_step(DerivationLog& steps, std::string_view rule, ExprId before, ExprId after) {
  steps.push_back(RewriteStep{{}, rule, before, after});
}

// Integer coefficients of e in x (ascending), the list as given by the converter.
std::optional<std::vector<BigRat>> sqrtform_int_coeffs(const ExprPool& pool, ExprId e, ExprId x) {
  auto c = expr_to_int_coeffs(pool, e, x);
  if (!c) return std::nullopt;
  // The coefficients are widened to rationals so that the divisions by a and c2 further on stay
  // exact.
  std::vector<BigRat> out;
  out.reserve(c->size());
  for (const BigInt& v : *c) out.emplace_back(v);
  return out;
}

// The exponent k when e is P^k with k an exact small integer.
std::optional<std::int64_t> sqrtform_power_of(const ExprPool& pool, ExprId e, ExprId P) {
  if (pool.kind(e) != NodeKind::Pow) return std::nullopt;
  // Expressions are compared by id, so the base must be the very node P. An expanded or rescaled
  // form of the same polynomial is not recognised here.
  if (pool.pow_base(e) != P) return std::nullopt;
  return eval_small_int(pool, pool.pow_exp(e), 8);
}

// B = c·P^k with c free of x: the constant c and k.
std::optional<std::pair<ExprId, std::int64_t>> sqrtform_scaled_power(const ExprPool& pool, ExprId B, ExprId P,
                                                                     ExprId x) {
  if (pool.kind(B) != NodeKind::Mul) return std::nullopt;
  IdList consts;
  std::optional<ExprId> dep;
  for (ExprId c : pool.args(B)) {
    if (expr_free_of(pool, c, x)) {
      consts.push_back(c);
    } else {
      // A second factor that depends on x, as in x·P^2, means that B is not a constant times one
      // power of P.
      if (dep) return std::nullopt;
      dep = c;
    }
  }
  if (!dep) return std::nullopt;
  auto k = sqrtform_power_of(pool, *dep, P);
  if (!k) return std::nullopt;
  return std::pair{integ::product_or_single(pool, consts), *k};
}

}  // namespace

// Exponent 0 yields the constant 1 and exponent 1 yields u itself, without a Pow node. The case k
// = −1 of the linear radicand relies on this, since its factor P^(k+1) is then 1.
ExprId pow_int_expr(ExprId u, std::int64_t n, const ExprPool& pool) {
  if (n == 0) return int_node(pool, 1);
  if (n == 1) return u;
  return integ::pow_int(pool, u, n);
}

// With P free of x, y = sqrt(P) is a constant factor, so the answer is y times the rules'
// antiderivative of B. The steps of the rules enter the log before the closing step, and an error
// from the rules is passed on unchanged.
SqrtFormResult integrate_sqrt_const_radicand(ExprId B, ExprId y, ExprId x, const ExprPool& pool,
                                             DerivationLog& steps) {
  auto IB = integrate_by_rules(pool, B, x, steps);
  if (!IB) return std::unexpected(std::move(IB.error()));
  const ExprId F = integ::mul_of(pool, {y, *IB});
  sqrtform_step(steps, "alg_sqrt_const", B, F);
  return F;
}

// B is tried first as a polynomial with integer coefficients, then as P^k, then as c·P^k with c
// free of x. A shape that fails one test falls through to the next, and the refusal comes only
// after the last. The caller must pass y = sqrt(P), because y is used as given and not checked
// against P.
SqrtFormResult integrate_sqrt_linear_radicand(ExprId B, ExprId P, ExprId y, ExprId x, const ExprPool& pool,
                                              DerivationLog& steps) {
  auto pc = sqrtform_int_coeffs(pool, P, x);
  if (!pc || pc->size() != 2 || (*pc)[1].sign() == 0)
    return sqrtform_refuse("linear radicand extraction failed");
  const BigRat& a = (*pc)[1];
  const BigRat& b = (*pc)[0];
  if (poly_degree_in(pool, B, x)) {
    if (auto beta = sqrtform_int_coeffs(pool, B, x)) {
      // xⁿ = ((P − b)/a)ⁿ expanded by the binomial theorem: the powers of a and of −b are kept
      // from one n to the next (a degree of a few hundred took seconds when each was formed
      // again inside the double loop), and the budget is checked once per n.
      IdList terms;
      BigRat neg_b;
      mpq_neg(neg_b.get(), b.get());
      std::vector<BigRat> nb_pow{BigRat::from_i64(1)};
      // At the top of the inner loop a_pow holds a^(n+1) and nb_pow[i] holds (−b)^i for i ≤ n. The
      // extra factor 1/a comes from dx = dP/a.
      BigRat a_pow = a;
      for (std::size_t n = 0; n < beta->size(); ++n) {
        if (n > 0) {
          a_pow = a_pow * a;
          nb_pow.push_back(nb_pow.back() * neg_b);
        }
        if (auto chk = integration_budget_check(); !chk) return std::unexpected(integration_budget_decline(chk.error()));
        // This skip must stay below the power updates. A zero coefficient adds no term, but the
        // next n still needs a_pow and nb_pow advanced by one factor.
        if ((*beta)[n].sign() == 0) continue;
        for (std::size_t k = 0; k <= n; ++k) {
          // For b = 0 only the term k = n survives, since (−b)^0 = 1 and the higher powers vanish.
          if (nb_pow[n - k].sign() == 0) continue;
          BigInt binom;
          mpz_bin_uiui(binom.get(), n, k);
          // For P = 2x + 3 and B = x, n = 1 gives a_pow = 4. Then k = 0 contributes 2·(−3)/(3·4) =
          // −1/2 times P·y, and k = 1 contributes 2/(5·4) = 1/10 times P²·y.
          const BigRat num = BigRat::from_i64(2) * (*beta)[n] * BigRat(binom) * nb_pow[n - k];
          const BigRat r = sqrtform_div(num, BigRat::from_i64(static_cast<std::int64_t>(2 * k + 3)) * a_pow);
          if (r.sign() == 0) continue;
          terms.push_back(integ::mul_of(pool, {sqrtform_rat(pool, r), pow_int_expr(P, static_cast<std::int64_t>(k) + 1, pool)}));
        }
      }
      const ExprId F = integ::mul_of(pool, {integ::sum_or_single(pool, terms), y});
      sqrtform_step(steps, "alg_poly_linear", B, F);
      return F;
    }
  }
  const ExprId a_e = sqrtform_rat(pool, a);
  // The factor 1/(a·(2k+3)) exists for negative k too, because 2k + 3 is odd and so never zero; no
  // logarithm can arise. For a = 2 and k = −1 the result is 2·1/(2·1)·1·y = y.
  auto power_form = [&](std::int64_t k) {
    return integ::recip(pool, integ::mul_of(pool, {a_e, int_node(pool, 2 * k + 3)}));
  };
  if (auto k = sqrtform_power_of(pool, B, P)) {
    const ExprId F = integ::mul_of(pool, {int_node(pool, 2), power_form(*k), pow_int_expr(P, *k + 1, pool), y});
    sqrtform_step(steps, "alg_p_power_linear", B, F);
    return F;
  }
  // The constant c may be symbolic, as it is only carried along as a factor. With a = 2 and B =
  // 5·P^(−2) the result is 2·5·(1/(2·(−1)))·P^(−1)·y = −5·y/P.
  if (auto ck = sqrtform_scaled_power(pool, B, P, x)) {
    const auto [c, k] = *ck;
    const ExprId F =
        integ::mul_of(pool, {int_node(pool, 2), c, power_form(k), pow_int_expr(P, k + 1, pool), y});
    sqrtform_step(steps, "alg_rational_linear", B, F);
    return F;
  }
  return sqrtform_refuse("∫ B(x)·sqrt(P(x)) with P linear: B = " + fmt_expr(pool, B) + " not handled");
}

// Builds L = ∫ dx/sqrt(P), the piece to which the other quadratic cases reduce. The caller
// supplies y = sqrt(P) and the coefficients of the same P, with c2 nonzero, since both branches
// divide by a root of ±c2.
ExprId build_sqrt_term(ExprId y, ExprId x, const BigRat& c2, const BigRat& c1, const BigRat& c0,
                       const ExprPool& pool) {
  const BigRat disc = c1 * c1 - BigRat::from_i64(4) * c2 * c0;
  const ExprId c1e = sqrtform_rat(pool, c1);
  // Both signs are needed for the arcsine: −c2 and the discriminant each stand under a root. For P
  // = 1 − x² the discriminant is 4 and u = 2x/sqrt(4), so the result is asin(x) up to unsimplified
  // roots.
  if (c2.sign() < 0 && disc.sign() > 0) {
    BigRat neg_c2;
    mpq_neg(neg_c2.get(), c2.get());
    const ExprId u = integ::mul_of(
        pool, {integ::add_of(pool, {integ::mul_of(pool, {sqrtform_rat(pool, BigRat::from_i64(2) * neg_c2), x}),
                                    integ::neg(pool, c1e)}),
               integ::recip(pool, sqrtform_sqrt(pool, sqrtform_rat(pool, disc)))});
    return integ::mul_of(pool, {integ::recip(pool, sqrtform_sqrt(pool, sqrtform_rat(pool, neg_c2))),
                                integ::fn1(pool, "asin", u)});
  }
  const ExprId r = sqrtform_sqrt(pool, sqrtform_rat(pool, c2));
  const ExprId arg = integ::add_of(pool, {integ::mul_of(pool, {int_node(pool, 2), r, y}),
                                          integ::mul_of(pool, {sqrtform_rat(pool, BigRat::from_i64(2) * c2), x}), c1e});
  return integ::mul_of(pool, {integ::recip(pool, r), integ::fn1(pool, "log", arg)});
}

// Computes S = ∫ sqrt(P) dx as (2·c2·x + c1)·y/(4·c2) plus (4·c2·c0 − c1²)/(8·c2) times L, so c2
// must be nonzero. For P = x² + 1 the factors are 1/4 and 1/2, giving x·y/2 + L/2.
ExprId sqrt_quad_integral(ExprId y, ExprId x, const BigRat& c2, const BigRat& c1, const BigRat& c0,
                          const ExprPool& pool) {
  const ExprId lin = integ::add_of(pool, {integ::mul_of(pool, {sqrtform_rat(pool, BigRat::from_i64(2) * c2), x}),
                                          sqrtform_rat(pool, c1)});
  const BigRat k1 = sqrtform_div(BigRat::from_i64(1), BigRat::from_i64(4) * c2);
  const BigRat k2 = sqrtform_div(BigRat::from_i64(4) * c2 * c0 - c1 * c1, BigRat::from_i64(8) * c2);
  return integ::add_of(pool, {integ::mul_of(pool, {sqrtform_rat(pool, k1), lin, y}),
                              integ::mul_of(pool, {sqrtform_rat(pool, k2), build_sqrt_term(y, x, c2, c1, c0, pool)})});
}

SqrtFormResult integrate_sqrt_quad_power(std::int64_t k, ExprId P, ExprId y, ExprId x, const BigRat& c2,
                                         const BigRat& c1, const BigRat& c0, const ExprPool& pool,
                                         DerivationLog& steps) {
  // The zero is only a placeholder: each branch below either assigns F and rule together or
  // returns.
  ExprId F = 0;
  std::string_view rule;
  // P^(−1)·sqrt(P) is 1/sqrt(P), so this case is L itself.
  if (k == -1) {
    F = build_sqrt_term(y, x, c2, c1, c0, pool);
    rule = "alg_j0_quad";
  } else if (k == 0) {
    F = sqrt_quad_integral(y, x, c2, c1, c0, pool);
    rule = "alg_sqrt_quad_base";
  } else if (k == 1) {
    // One reduction step lowers the power 3/2 to 1/2 and leaves the rest to S, which in turn uses
    // L. For P = x² + 1 the factors are k1 = 1/8 and k2 = 12/16, giving x·P·y/4 + 3·S/4.
    const ExprId lin = integ::add_of(
        pool, {integ::mul_of(pool, {sqrtform_rat(pool, BigRat::from_i64(2) * c2), x}), sqrtform_rat(pool, c1)});
    const BigRat k1 = sqrtform_div(BigRat::from_i64(1), BigRat::from_i64(8) * c2);
    const BigRat k2 =
        sqrtform_div(BigRat::from_i64(3) * (BigRat::from_i64(4) * c2 * c0 - c1 * c1), BigRat::from_i64(16) * c2);
    F = integ::add_of(pool, {integ::mul_of(pool, {sqrtform_rat(pool, k1), lin, P, y}),
                             integ::mul_of(pool, {sqrtform_rat(pool, k2), sqrt_quad_integral(y, x, c2, c1, c0, pool)})});
    rule = "alg_p_3_2_quad";
  } else {
    return sqrtform_refuse("∫ P^k·sqrt(P) with P quadratic: k outside −1 … 1");
  }
  sqrtform_step(steps, rule, P, F);
  return F;
}

// The shapes of B are tried in order: constant, linear with integer coefficients, P^k, and c·P^k.
// Only k from −1 to 1 has a formula here, and other exponents end in the refusal that names B.
SqrtFormResult integrate_sqrt_quadratic_radicand(ExprId B, ExprId P, ExprId y, ExprId x, const ExprPool& pool,
                                                 DerivationLog& steps) {
  auto pc = sqrtform_int_coeffs(pool, P, x);
  if (!pc || pc->size() != 3 || (*pc)[2].sign() == 0)
    return sqrtform_refuse("quadratic radicand extraction failed");
  const BigRat &c0 = (*pc)[0], &c1 = (*pc)[1], &c2 = (*pc)[2];
  auto not_handled = [&] {
    return sqrtform_refuse("∫ B(x)·sqrt(quadratic): B = " + fmt_expr(pool, B) + " not handled");
  };
  const auto degB = poly_degree_in(pool, B, x);
  // A constant B is only multiplied in, so it need not have integer coefficients, unlike the
  // linear case below.
  if (degB && *degB == 0) {
    const ExprId F = integ::mul_of(pool, {B, sqrt_quad_integral(y, x, c2, c1, c0, pool)});
    sqrtform_step(steps, "alg_const_sqrt_quad", B, F);
    return F;
  }
  if (degB && *degB == 1) {
    if (auto beta = sqrtform_int_coeffs(pool, B, x)) {
      // The coefficient list may be shorter than the degree suggests, so entries that are absent
      // count as zero.
      const BigRat b0 = beta->empty() ? BigRat() : (*beta)[0];
      const BigRat b1 = beta->size() < 2 ? BigRat() : (*beta)[1];
      const ExprId S = sqrt_quad_integral(y, x, c2, c1, c0, pool);
      // This is ∫ x·sqrt(P) dx. It follows from (P·y)' = (3/2)·(2·c2·x + c1)·y, solved for x·y.
      // For P = x² + 2x and B = 3x + 1, part is P·y/3 − S, and F = 3·part + S = P·y − 2·S.
      const ExprId part =
          integ::add_of(pool, {integ::mul_of(pool, {sqrtform_rat(pool, sqrtform_div(BigRat::from_i64(1), BigRat::from_i64(3) * c2)), P, y}),
                               integ::mul_of(pool, {sqrtform_rat(pool, sqrtform_div(c1, BigRat::from_i64(-2) * c2)), S})});
      const ExprId F = integ::add_of(pool, {integ::mul_of(pool, {sqrtform_rat(pool, b1), part}),
                                            integ::mul_of(pool, {sqrtform_rat(pool, b0), S})});
      sqrtform_step(steps, "alg_linear_sqrt_quad", B, F);
      return F;
    }
  }
  if (auto k = sqrtform_power_of(pool, B, P)) {
    auto r = integrate_sqrt_quad_power(*k, P, y, x, c2, c1, c0, pool, steps);
    if (r) return r;
    // The helper's message speaks only of the exponent, so it is replaced by one that shows B.
    return not_handled();
  }
  if (auto ck = sqrtform_scaled_power(pool, B, P, x)) {
    // The helper logs into a separate list, which is appended only once it has succeeded. Its step
    // records the integral without the constant, which is multiplied in at the return.
    DerivationLog inner;
    auto r = integrate_sqrt_quad_power(ck->second, P, y, x, c2, c1, c0, pool, inner);
    if (!r) return not_handled();
    steps.insert(steps.end(), inner.begin(), inner.end());
    return integ::mul_of(pool, {ck->first, *r});
  }
  return not_handled();
}

}  // namespace talvoro
