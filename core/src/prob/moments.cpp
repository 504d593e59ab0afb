// Moments: the closed-form tables of the mean, the variance and the raw moments, the central
// and standardized moments built from them, factorial moments of the integer laws and the
// cumulants by the moment–cumulant recursion. Every answer is checked against quadrature of its
// own defining integral; a cumulant against its expression in central moments, each of which is
// quadratured on its own.
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "prob/combinatorics.hpp"
#include "prob/prob.hpp"
#include "prob/verify.hpp"

namespace talvoro::prob {

namespace {

// Derives moments and cumulants as symbolic expressions and releases them after a numeric check
// against the law's density or mass function. The closed-form tables in the lower half supply the
// raw material: central moments are expanded from raw ones, standardized moments from central
// ones, and cumulants by recursion on raw ones. The *_answer functions simplify the result, choose
// a fresh variable, form the weight whose expectation should equal it and pass both to the
// verifier. Long loops poll prob_checkpoint and report an interruption as an empty optional, which
// callers turn into a stopped error. The public entries at the end open and close the operation
// around this work.
ExprId sq(const ExprPool& pool, ExprId e) { return pow(pool, e, int_expr(pool, 2)); }

// Σ_{j=1}^{n} S(n, j)·c_j·base^j with c_j from `coef` (zero terms left out; 0 when none is left).
template <class Coef>
std::optional<ExprId> stirling_sum(const ExprPool& pool, std::uint32_t n, ExprId base, Coef coef) {
  // With n = 3 the Stirling numbers are 1, 3 and 1, so unit coefficients give base + 3·base² +
  // base³. The sum starts at j = 1 and is therefore valid for n ≥ 1; raw_moment_closed_form
  // answers order 0 before coming here.
  IdList terms;
  for (std::uint32_t j = 1; j <= n; ++j) {
    if (!prob_checkpoint()) return std::nullopt;
    BigInt c = stirling2(n, j);
    // The product is formed in place. The temporary returned by coef lives until the end of this
    // statement, which is long enough for the raw mpz pointer taken from it.
    mpz_mul(c.get(), c.get(), coef(j).get());
    // For a Binomial law the coefficient is N(N−1)…(N−j+1), which is zero as soon as j exceeds N.
    // With N = 2 and n = 4 only j = 1 and j = 2 leave a term.
    if (c.is_zero()) continue;
    terms.push_back(mul(pool, {integer_to_expr(pool, std::move(c)), pow(pool, base, int_expr(pool, j))}));
  }
  if (terms.empty()) return int_expr(pool, 0);
  return add(pool, std::move(terms));
}

// The integrand Mul[weight, p(x)] in a fresh variable x that avoids the parameters, verified
// against `value`: nothing, or the check's refusal.
std::optional<ProbError> verify_weighted(const ExprPool& pool, const Distribution& d, ExprId value, ExprId x,
                                         ExprId weight) {
  return verify_closed_form(pool, value, mul(pool, {weight, distribution_pdf(pool, d, x)}), x, d);
}

ExprId fresh_over_params(const ExprPool& pool, const Distribution& d) {
  return fresh_prob_symbol(pool, d.params);
}

// The caller must pair value and weight so that E[weight] = value, with the weight written in x.
// The step list is built only after the check has passed.
ProbResult answer_with_check(const ExprPool& pool, const Distribution& d, ExprId value, ExprId x, ExprId weight,
                             std::string_view rule) {
  if (auto e = verify_weighted(pool, d, value, x, weight)) return std::unexpected(*e);
  return ProbAnswer{value, {RewriteStep{{}, rule, x, value}, quadrature_verified_step(pool, d, value)}};
}

ProbResult mean_answer(const ExprPool& pool, const Distribution& d) {
  const ExprId m = simplified(pool, mean_closed_form(pool, d));
  const ExprId x = fresh_over_params(pool, d);
  // The variable x is also the weight, since the mean is E[x].
  return answer_with_check(pool, d, m, x, x, "prob_mean");
}

ProbResult variance_answer(const ExprPool& pool, const Distribution& d) {
  const ExprId v = simplified(pool, variance_closed_form(pool, d));
  const ExprId mu = simplified(pool, mean_closed_form(pool, d));
  const ExprId x = fresh_over_params(pool, d);
  // The weight is centred with the closed-form mean, so this check depends on that mean as well: a
  // wrong μ would add its squared error to the integral.
  return answer_with_check(pool, d, v, x, sq(pool, expr_sub(pool, x, mu)), "prob_variance");
}

ProbResult moment_answer(const ExprPool& pool, const Distribution& d, std::uint32_t n) {
  // Order 0 is accepted. The closed form is then 1 and the weight is x^0, so the check amounts to
  // the density integrating to 1.
  if (n > MAX_MOMENT_ORDER)
    return std::unexpected(ProbError::unsupported(
        "moment order " + std::to_string(n) + " exceeds MAX_MOMENT_ORDER = " + std::to_string(MAX_MOMENT_ORDER) +
        "; past that the verifying quadrature can no longer distinguish the right value from a wrong one, and an "
        "unfailable check is not a check"));
  std::optional<ExprId> raw = raw_moment_closed_form(pool, d, n);
  if (!raw) return std::unexpected(ProbError::stopped());
  const ExprId v = simplified(pool, *raw);
  const ExprId x = fresh_over_params(pool, d);
  return answer_with_check(pool, d, v, x, pow(pool, x, int_expr(pool, n)), "prob_raw_moment");
}

// Computes μ_r / μ_2^{r/2} + shift. Skewness uses r = 3 with no shift and excess kurtosis r = 4
// with shift −3.
ProbResult standardized_answer(const ExprPool& pool, const Distribution& d, std::uint32_t r, std::int64_t shift,
                               std::string_view rule) {
  std::optional<ExprId> mu2 = central_moment(pool, d, 2), mur = central_moment(pool, d, r);
  if (!mu2 || !mur) return std::unexpected(ProbError::stopped());
  // The exponent r/2 is kept as an exact rational, 3/2 for skewness. For an Exponential law with λ
  // = 1, μ_2 = 1 and μ_4 = 9, so excess kurtosis comes out as 9 − 3 = 6.
  const ExprId value =
      simplified(pool, add(pool, {expr_div(pool, *mur, pow(pool, *mu2, rat_expr(pool, r, 2))), int_expr(pool, shift)}));
  const ExprId mu = simplified(pool, mean_closed_form(pool, d));
  const IdList around{value, mu};
  const ExprId x = fresh_prob_symbol(pool, around);
  const ExprId z = expr_div(pool, expr_sub(pool, x, mu), pow(pool, *mu2, rat_expr(pool, 1, 2)));
  // The integral of z^r yields the moment without the shift, so the shift is taken off again
  // before comparing. In the example above 6 becomes 9, which is what the quadrature should
  // return.
  const ExprId checked = simplified(pool, expr_sub(pool, value, int_expr(pool, shift)));
  if (auto e = verify_weighted(pool, d, checked, x, pow(pool, z, int_expr(pool, r)))) return std::unexpected(*e);
  return ProbAnswer{value, {RewriteStep{{}, rule, x, value}, quadrature_verified_step(pool, d, value)}};
}

ProbResult factorial_moment_answer(const ExprPool& pool, const Distribution& d, std::uint32_t n) {
  if (distribution_support(pool, d).is_continuous()) return std::unexpected(ProbError::unsupported(pgf_unsupported_text(d.kind)));
  if (n > MAX_MOMENT_ORDER)
    return std::unexpected(ProbError::unsupported("factorial moment order " + std::to_string(n) +
                                                  " exceeds MAX_MOMENT_ORDER = " + std::to_string(MAX_MOMENT_ORDER)));
  // Order 0 is an empty product, so its expectation is 1 for each law and the switch is skipped.
  ExprId closed = int_expr(pool, 1);
  if (n > 0) {
    switch (d.kind) {
      // X takes the values 0 and 1, so X(X−1) is always 0 and orders from 2 upwards vanish.
      case DistributionKind::Bernoulli: closed = n == 1 ? d.param(0) : int_expr(pool, 0); break;
      case DistributionKind::Binomial: {
        const std::uint32_t N = u32_literal(pool, d.param(0)).value_or(0);
        // E[X(X−1)…(X−n+1)] = N(N−1)…(N−n+1)·p^n. With N = 4, n = 2 and p = 1/2 it is 12·1/4 = 3,
        // and for n > N the leading product contains a zero.
        closed = mul(pool, {integer_to_expr(pool, falling_factorial(N, n)), pow(pool, d.param(1), int_expr(pool, n))});
        break;
      }
      // Poisson is the remaining discrete law, and its factorial moments are plain powers λ^n.
      // Another discrete law would need a case of its own.
      default: closed = pow(pool, d.param(0), int_expr(pool, n)); break;
    }
  }
  const ExprId v = simplified(pool, closed);
  const IdList around{v};
  const ExprId k = fresh_prob_symbol(pool, around);
  // The factors are k, k−1, …, k−n+1. Order 0 yields an empty list, which is replaced by 1 so that
  // the summand reduces to P(X = k).
  IdList factors = falling_factor_list(pool, k, 0, n);
  if (factors.empty()) factors.push_back(int_expr(pool, 1));
  const ExprId summand = mul(pool, {mul(pool, std::move(factors)), distribution_pdf(pool, d, k)});
  if (auto e = verify_closed_form(pool, v, summand, k, d)) return std::unexpected(*e);
  return ProbAnswer{v, {RewriteStep{{}, "prob_factorial_moment", k, v}, quadrature_verified_step(pool, d, v)}};
}

// κ_n in the central moments μ_r, orders 2 to 6.
std::vector<CumulantTerm> cumulant_terms(std::uint32_t n) {
  switch (n) {
    case 2: return {{1, {{2, 1}}}};
    case 3: return {{1, {{3, 1}}}};
    case 4: return {{1, {{4, 1}}}, {-3, {{2, 2}}}};
    case 5: return {{1, {{5, 1}}}, {-10, {{3, 1}, {2, 1}}}};
    case 6: return {{1, {{6, 1}}}, {-15, {{4, 1}, {2, 1}}}, {-10, {{3, 2}}}, {30, {{2, 3}}}};
    default: return {};
  }
}

// The guards come before any algebra because the recursion would run for a log-normal too, whose
// raw moments are all finite, and would produce a result with no meaning as a cumulant.
ProbResult cumulant_answer(const ExprPool& pool, const Distribution& d, std::uint32_t n) {
  if (n == 0)
    return std::unexpected(ProbError::unsupported(
        "there is no zeroth cumulant: K(0) = log M(0) = log 1 = 0 identically, for every law, and reporting it as κ₀ "
        "would be an answer about nothing"));
  if (n > MAX_CUMULANT_ORDER)
    return std::unexpected(ProbError::unsupported(
        "cumulant order " + std::to_string(n) + " exceeds MAX_CUMULANT_ORDER = " + std::to_string(MAX_CUMULANT_ORDER) +
        "; past that there is no second, independent expression for κ_n in this module to check the "
        "moment–cumulant recursion against, and an unchecked cumulant is not an answer"));
  if (d.kind == DistributionKind::LogNormal)
    return std::unexpected(ProbError::does_not_exist(
        "a log-normal has no cumulants: κ_n = K^{(n)}(0) with K = log E[e^{tX}], and E[e^{tX}] = +∞ for every t > 0, "
        "so K exists on no neighbourhood of the origin and there is nothing to differentiate. The moment–cumulant "
        "recursion does run — it computes the coefficients of a divergent series. Skewness and excess kurtosis are "
        "defined from central moments instead, and `skewness`/`excess_kurtosis` return them"));
  // The first cumulant is the mean. It cannot be checked through central moments, as the first of
  // those is 0 for every law, so it takes the mean's own check. Calling mean_answer avoids opening
  // a second operation.
  if (n == 1) return mean_answer(pool, d);
  // Slot 0 is filler that makes kappa[j] hold the cumulant of order j; the inner loop starts at 1
  // and does not read it.
  IdList kappa{int_expr(pool, 0)};
  for (std::uint32_t m = 1; m <= n; ++m) {
    if (!prob_checkpoint()) return std::unexpected(ProbError::stopped());
    std::optional<ExprId> rm = raw_moment_closed_form(pool, d, m);
    if (!rm) return std::unexpected(ProbError::stopped());
    // Applies κ_m = m_m − Σ_{j=1}^{m−1} C(m−1, j−1)·κ_j·m_{m−j}, where m_i is the raw moment of
    // order i. For Poisson at m = 2 this is (λ + λ²) − 1·λ·λ = λ.
    IdList terms{*rm};
    for (std::uint32_t j = 1; j < m; ++j) {
      std::optional<ExprId> r = raw_moment_closed_form(pool, d, m - j);
      if (!r) return std::unexpected(ProbError::stopped());
      BigInt c = binomial_exact(m - 1, j - 1);
      mpz_neg(c.get(), c.get());
      terms.push_back(mul(pool, {integer_to_expr(pool, std::move(c)), kappa[j], *r}));
    }
    // Simplified on each pass because later orders embed this expression several times, and
    // unsimplified sums would multiply in size. The push must also come in order, since the next
    // pass reads it by index.
    kappa.push_back(simplified(pool, add(pool, std::move(terms))));
  }
  const ExprId k = simplified(pool, kappa[n]);
  const ExprId mu = simplified(pool, mean_closed_form(pool, d));
  const IdList around{k, mu};
  const ExprId x = fresh_prob_symbol(pool, around);
  const std::vector<CumulantTerm> terms = cumulant_terms(n);
  // The mean is passed along to centre the moments, and x must not occur in it or in the cumulant,
  // which is why both went into the fresh-symbol search.
  CheckResult r = check_cumulant_at_points(pool, k, terms, mu, x, d);
  if (!r) return std::unexpected(r.error());
  return ProbAnswer{k,
                    {RewriteStep{{}, "prob_cumulant", mu, k},
                     RewriteStep{{}, "prob_cumulant_matches_its_central_moment_expression", k, k},
                     quadrature_verified_step(pool, d, k)}};
}

}  // namespace

// The formulas fix how parameters are read: Normal takes a mean and a standard deviation,
// Exponential a rate, Gamma a shape and a scale, Binomial a trial count and a probability. Results
// are not simplified here.
ExprId mean_closed_form(const ExprPool& pool, const Distribution& d) {
  const ExprId two = int_expr(pool, 2);
  switch (d.kind) {
    case DistributionKind::Normal: return d.param(0);
    case DistributionKind::LogNormal:
      return func1(pool, "exp", add(pool, {d.param(0), expr_div(pool, sq(pool, d.param(1)), two)}));
    case DistributionKind::Uniform: return expr_div(pool, add(pool, {d.param(0), d.param(1)}), two);
    case DistributionKind::Exponential: return pow(pool, d.param(0), int_expr(pool, -1));
    case DistributionKind::Gamma: return mul(pool, {d.param(0), d.param(1)});
    // α/(α + β), so α = 2 and β = 3 give 2/5.
    case DistributionKind::Beta: return expr_div(pool, d.param(0), add(pool, {d.param(0), d.param(1)}));
    case DistributionKind::Bernoulli: return d.param(0);
    case DistributionKind::Binomial: return mul(pool, {d.param(0), d.param(1)});
    case DistributionKind::Poisson: return d.param(0);
  }
  return d.param(0);
}

// Written independently of raw_moment_closed_form, not as the second raw moment minus the squared
// mean. Both tables must keep the same reading of the parameters.
ExprId variance_closed_form(const ExprPool& pool, const Distribution& d) {
  const ExprId one = int_expr(pool, 1), two = int_expr(pool, 2);
  switch (d.kind) {
    case DistributionKind::Normal: return sq(pool, d.param(1));
    case DistributionKind::LogNormal: {
      const ExprId s2 = sq(pool, d.param(1));
      // This is (e^{σ²} − 1)·e^{2μ+σ²}, the second factor being the square of the mean.
      return mul(pool, {expr_sub(pool, func1(pool, "exp", s2), one),
                        func1(pool, "exp", add(pool, {mul(pool, {two, d.param(0)}), s2}))});
    }
    case DistributionKind::Uniform: return expr_div(pool, sq(pool, expr_sub(pool, d.param(1), d.param(0))), int_expr(pool, 12));
    case DistributionKind::Exponential: return pow(pool, d.param(0), int_expr(pool, -2));
    case DistributionKind::Gamma: return mul(pool, {d.param(0), sq(pool, d.param(1))});
    case DistributionKind::Beta: {
      const ExprId s = add(pool, {d.param(0), d.param(1)});
      // With α = 2 and β = 3 the sum s is 5 and the variance is 6/(25·6) = 1/25.
      return expr_div(pool, mul(pool, {d.param(0), d.param(1)}), mul(pool, {sq(pool, s), add(pool, {s, one})}));
    }
    case DistributionKind::Bernoulli: return mul(pool, {d.param(0), expr_sub(pool, one, d.param(0))});
    case DistributionKind::Binomial: return mul(pool, {d.param(0), d.param(1), expr_sub(pool, one, d.param(1))});
    case DistributionKind::Poisson: return d.param(0);
  }
  return d.param(0);
}

// Returns E[X^n] unsimplified. The loops here and in stirling_sum give an empty result when a
// checkpoint says stop, so callers must test it before use.
std::optional<ExprId> raw_moment_closed_form(const ExprPool& pool, const Distribution& d, std::uint32_t n) {
  if (n == 0) return int_expr(pool, 1);
  const ExprId one = int_expr(pool, 1);
  switch (d.kind) {
    case DistributionKind::Normal: {
      const ExprId mu = d.param(0), s2 = sq(pool, d.param(1));
      // Uses m_{i+1} = μ·m_i + i·σ²·m_{i−1}, starting from m_0 = 1 and m_1 = μ. With μ = σ = 1 the
      // second moment is 1 + 1 = 2 and the third is 2 + 2·1 = 4. For n = 1 the loop does not run
      // and μ is returned.
      ExprId prev = one, cur = mu;
      for (std::uint32_t i = 1; i < n; ++i) {
        if (!prob_checkpoint()) return std::nullopt;
        const ExprId next = add(pool, {mul(pool, {mu, cur}), mul(pool, {int_expr(pool, i), s2, prev})});
        prev = cur;
        cur = next;
      }
      return cur;
    }
    case DistributionKind::LogNormal: {
      // The order is widened to 64 bits before squaring. With n = 3 the factor is 9/2, giving
      // E[X³] = e^{3μ + 9σ²/2}, which is finite for each order even though M is not.
      const ExprId half_n2 = rat_expr(pool, static_cast<std::int64_t>(n) * n, 2);
      return func1(pool, "exp", add(pool, {mul(pool, {int_expr(pool, n), d.param(0)}),
                                           mul(pool, {half_n2, sq(pool, d.param(1))})}));
    }
    case DistributionKind::Uniform: {
      const ExprId a = d.param(0), b = d.param(1), e = int_expr(pool, static_cast<std::int64_t>(n) + 1);
      // With a = 1, b = 3 and n = 2 this is (27 − 1)/(3·2) = 13/3.
      return expr_div(pool, expr_sub(pool, pow(pool, b, e), pow(pool, a, e)), mul(pool, {e, expr_sub(pool, b, a)}));
    }
    case DistributionKind::Exponential:
      return expr_div(pool, integer_to_expr(pool, factorial_exact(n)), pow(pool, d.param(0), int_expr(pool, n)));
    case DistributionKind::Gamma: {
      // The result is θ^n·α(α+1)…(α+n−1), which needs no Gamma function for an integer order. With
      // α = 2, θ = 3 and n = 2 it is 9·2·3 = 54.
      IdList factors{pow(pool, d.param(1), int_expr(pool, n))};
      for (std::uint32_t i = 0; i < n; ++i) {
        if (!prob_checkpoint()) return std::nullopt;
        factors.push_back(add(pool, {d.param(0), int_expr(pool, i)}));
      }
      return mul(pool, std::move(factors));
    }
    case DistributionKind::Beta: {
      const ExprId s = add(pool, {d.param(0), d.param(1)});
      // Rising products of α over those of α + β, with n factors in each. With α = 2, β = 3 and n
      // = 2 this is (2·3)/(5·6) = 1/5.
      IdList num, den;
      for (std::uint32_t i = 0; i < n; ++i) {
        if (!prob_checkpoint()) return std::nullopt;
        num.push_back(add(pool, {d.param(0), int_expr(pool, i)}));
        den.push_back(add(pool, {s, int_expr(pool, i)}));
      }
      return expr_div(pool, mul(pool, std::move(num)), mul(pool, std::move(den)));
    }
    // X^n = X when X is 0 or 1, so each positive order has the same moment p.
    case DistributionKind::Bernoulli: return d.param(0);
    case DistributionKind::Binomial: {
      const std::uint32_t N = u32_literal(pool, d.param(0)).value_or(0);
      // Powers are rewritten as falling factorials, whose Binomial expectations are known. With N
      // = 3, p = 1/2 and n = 2 the sum is 3·1/2 + 6·1/4 = 3.
      return stirling_sum(pool, n, d.param(1), [&](std::uint32_t j) { return falling_factorial(N, j); });
    }
    case DistributionKind::Poisson:
      return stirling_sum(pool, n, d.param(0), [](std::uint32_t) { return BigInt(1L); });
  }
  return std::nullopt;
}

// Expands E[(X − μ)^r] by the binomial theorem into raw moments times powers of μ. The sum is
// returned unsimplified, so terms that cancel are still present.
std::optional<ExprId> central_moment(const ExprPool& pool, const Distribution& d, std::uint32_t r) {
  const ExprId mu = mean_closed_form(pool, d);
  IdList terms;
  for (std::uint32_t j = 0; j <= r; ++j) {
    std::optional<ExprId> raw = raw_moment_closed_form(pool, d, j);
    if (!raw) return std::nullopt;
    BigInt c = binomial_exact(r, j);
    // The sign of (−μ)^{r−j} is moved into the coefficient. For r = 2 the terms are μ², −2μ·m_1
    // and m_2, which add up to m_2 − μ².
    if ((r - j) % 2 != 0) mpz_neg(c.get(), c.get());
    terms.push_back(mul(pool, {integer_to_expr(pool, std::move(c)), *raw, pow(pool, mu, int_expr(pool, r - j))}));
  }
  return add(pool, std::move(terms));
}

// The range is half open: first = 1 and end = 3 give k−1 and k−2. It is empty when first is not
// below end, and the caller has to handle that before building a product.
IdList falling_factor_list(const ExprPool& pool, ExprId k, std::uint32_t first, std::uint32_t end) {
  IdList out;
  for (std::uint32_t i = first; i < end; ++i) out.push_back(expr_sub(pool, k, int_expr(pool, i)));
  return out;
}

ProbResult distribution_mean(const ExprPool& pool, const Distribution& d) {
  begin_prob_operation();
  return finish_prob_operation(mean_answer(pool, d));
}

ProbResult distribution_variance(const ExprPool& pool, const Distribution& d) {
  begin_prob_operation();
  return finish_prob_operation(variance_answer(pool, d));
}

ProbResult distribution_moment(const ExprPool& pool, const Distribution& d, std::uint32_t n) {
  begin_prob_operation();
  return finish_prob_operation(moment_answer(pool, d, n));
}

ProbResult distribution_skewness(const ExprPool& pool, const Distribution& d) {
  begin_prob_operation();
  return finish_prob_operation(standardized_answer(pool, d, 3, 0, "prob_skewness"));
}

// The shift of −3 makes the value 0 for a Normal law, whose standardized fourth moment is 3.
ProbResult distribution_excess_kurtosis(const ExprPool& pool, const Distribution& d) {
  begin_prob_operation();
  return finish_prob_operation(standardized_answer(pool, d, 4, -3, "prob_excess_kurtosis"));
}

ProbResult distribution_factorial_moment(const ExprPool& pool, const Distribution& d, std::uint32_t n) {
  begin_prob_operation();
  return finish_prob_operation(factorial_moment_answer(pool, d, n));
}

ProbResult distribution_cumulant(const ExprPool& pool, const Distribution& d, std::uint32_t n) {
  begin_prob_operation();
  return finish_prob_operation(cumulant_answer(pool, d, n));
}

}  // namespace talvoro::prob
