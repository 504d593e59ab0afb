/*
 * Represents functions on a curve as a polynomial pair over a common denominator, multiplies them,
 * and computes their divisors. A divisor is found for the numerator and the denominator
 * separately, and the second is subtracted from the first. Each half factors the norm p² − q²·a
 * over Q, shares the multiplicity of each root among the places above it, and closes with the
 * place at infinity. That last order is derived from the finite total and then checked against the
 * degrees, so a mistake in the splitting is refused instead of returned.
 */
#include "ffield/ff_element.hpp"

#include <fmt/format.h>

#include "ffield/funcfield_util.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

std::expected<FunctionFieldElement, FunctionFieldError> FunctionFieldElement::create(const FunctionField& field,
                                                                                     RatUniPoly p, RatUniPoly q,
                                                                                     RatUniPoly d) {
  // Trimming comes before the empty test, so a denominator made only of zero coefficients is
  // refused as well.
  d = qpoly_trim(std::move(d));
  if (d.empty())
    return std::unexpected(FunctionFieldError::UnsupportedModel{"a function-field element cannot have a zero denominator"});
  return FunctionFieldElement(field, qpoly_trim(std::move(p)), qpoly_trim(std::move(q)), std::move(d));
}

FunctionFieldElement FunctionFieldElement::from_numerator(const FunctionField& field, RatUniPoly p, RatUniPoly q) {
  return FunctionFieldElement(field, qpoly_trim(std::move(p)), qpoly_trim(std::move(q)), qpoly_one());
}

FunctionFieldElement FunctionFieldElement::x(const FunctionField& field) {
  return FunctionFieldElement(field, RatUniPoly::x(), RatUniPoly(), qpoly_one());
}

FunctionFieldElement FunctionFieldElement::y(const FunctionField& field) {
  return FunctionFieldElement(field, RatUniPoly(), qpoly_one(), qpoly_one());
}

RatUniPoly FunctionFieldElement::numerator_norm() const {
  return qpoly_sub(qpoly_mul(p_, p_), qpoly_mul(qpoly_mul(q_, q_), field_.curve()));
}

std::expected<FunctionFieldElement, FunctionFieldError> FunctionFieldElement::mul(const FunctionFieldElement& a,
                                                                                  const FunctionFieldElement& b) {
  if (auto ok = check_same_function_field(a.field_, b.field_); !ok) return std::unexpected(ok.error());
  const RatUniPoly& curve = a.field_.curve();
  // Expands (p₁ + q₁Y)(p₂ + q₂Y) and replaces Y² by a(x), which moves the q₁q₂ term into the
  // Y-free part. For Y·Y this gives p = a and q = 0.
  RatUniPoly p = qpoly_add(qpoly_mul(a.p_, b.p_), qpoly_mul(qpoly_mul(a.q_, b.q_), curve));
  RatUniPoly q = qpoly_add(qpoly_mul(a.p_, b.q_), qpoly_mul(a.q_, b.p_));
  return FunctionFieldElement(a.field_, std::move(p), std::move(q), qpoly_mul(a.d_, b.d_));
}

bool FunctionFieldElement::eq(const FunctionFieldElement& o) const {
  return field_.same_curve(o.field_) && qpoly_eq(p_, o.p_) && qpoly_eq(q_, o.q_) && qpoly_eq(d_, o.d_);
}

std::expected<Divisor, FunctionFieldError> divisor_of_polynomial_function(const FunctionField& field,
                                                                          const RatUniPoly& p0, const RatUniPoly& q0,
                                                                          std::string_view label) {
  const RatUniPoly p = qpoly_trim(p0), q = qpoly_trim(q0);
  // A zero function is a caller error here, not a reported refusal. divisor() filters it out with
  // is_zero() for the numerator, and create() does so for the denominator.
  if (p.empty() && q.empty()) fatal("p and q are not both zero");
  const RatUniPoly& a = field.curve();
  const RatUniPoly norm = qpoly_sub(qpoly_mul(p, p), qpoly_mul(qpoly_mul(q, q), a));
  if (norm.empty())
    return std::unexpected(FunctionFieldError::Withheld{
        fmt::format("the norm of {} vanished, which cannot happen for a squarefree curve", label)});
  // The roots must account for the whole norm, because an irrational root would belong to a place
  // that the rational terms below cannot express.
  auto roots = rational_roots_with_multiplicities(norm);
  if (!roots)
    return std::unexpected(FunctionFieldError::NonRationalPlace{
        fmt::format("{} has a norm that does not split into rational linear factors", label)});
  std::vector<std::pair<Place, BigInt>> terms;
  BigInt total;
  for (const RationalRoot& r : *roots) {
    const BigRat alpha = qpoly_eval(a.coeffs(), r.root);
    const BigInt m = BigInt::from_u64(r.multiplicity);
    // Where a(x₀) = 0 there is one place, (x₀, 0), and it takes the full multiplicity. For the
    // function Y on a = x³ − x the norm is −(x³ − x), so the places over 0, 1 and −1 each get
    // order 1.
    if (alpha.sign() == 0) {
      terms.emplace_back(Place::finite(r.root, BigRat()), m);
    } else {
      auto beta = rational_sqrt(alpha);
      if (!beta)
        return std::unexpected(FunctionFieldError::NonRationalPlace{fmt::format(
            "{} vanishes over x = {}, where a(x) = {} is not a rational square, so the place there has degree 2",
            label, rat_text(r.root), rat_text(alpha))});
      // The valuation common to both places above x₀ comes from the factor (x − x₀)^V of p and
      // q; the rest of the norm's multiplicity sits at the place where p′ + q′·Y vanishes.
      const auto vp = root_multiplicity(p, r.root), vq = root_multiplicity(q, r.root);
      std::uint64_t v = 0;
      if (vp && vq) v = std::min(*vp, *vq);
      else if (vp) v = *vp;
      else if (vq) v = *vq;
      // Once the common factor is divided out, p′ and q′ are not both zero at x₀. As β ≠ 0, p′ +
      // q′·Y can then vanish at (x₀, β) or at (x₀, −β), but not at both, so testing the plus side
      // decides the split.
      const RatUniPoly pd = deflate_root(p, r.root, v), qd = deflate_root(q, r.root, v);
      const BigRat av = qpoly_eval(pd.coeffs(), r.root), bv = qpoly_eval(qd.coeffs(), r.root);
      const bool plus_nonzero = (av + bv * *beta).sign() != 0;
      const std::int64_t mm = static_cast<std::int64_t>(r.multiplicity), vv = static_cast<std::int64_t>(v);
      // The two orders add up to m, and the place where the reduced function vanishes gets m − v.
      // For Y − 1 on a = x³ + 1 the norm is −x³, so m = 3 and v = 0 at x = 0. With β = 1 the plus
      // side vanishes, giving orders 3 and 0.
      const std::int64_t o_plus = plus_nonzero ? vv : mm - vv, o_minus = plus_nonzero ? mm - vv : vv;
      if (o_plus < 0 || o_minus < 0)
        return std::unexpected(FunctionFieldError::Withheld{
            fmt::format("splitting the norm multiplicity {} at x = {} produced a negative valuation ({}, {})", mm,
                        rat_text(r.root), o_plus, o_minus)});
      BigRat neg_beta = *beta;
      mpq_neg(neg_beta.get(), neg_beta.get());
      terms.emplace_back(Place::finite(r.root, *beta), BigInt::from_i64(o_plus));
      terms.emplace_back(Place::finite(r.root, std::move(neg_beta)), BigInt::from_i64(o_minus));
    }
    // Adding m is right for both branches, since the split orders also sum to m.
    mpz_add(total.get(), total.get(), m.get());
  }
  // Degree balance: the order at infinity is minus the finite total, and must agree with the
  // pole orders of p (2·deg p) and q·Y (2·deg q + deg a).
  BigInt o_inf = total;
  mpz_neg(o_inf.get(), o_inf.get());
  std::optional<std::int64_t> v;
  if (!p.empty()) v = -2 * qpoly_degree(p);
  if (!q.empty()) {
    const std::int64_t vq = -2 * qpoly_degree(q) - qpoly_degree(a);
    // With deg a odd, one candidate is even and the other odd, so they cannot tie and the smaller
    // is the exact order at infinity. v holds a value by now because p and q are not both empty.
    v = v ? std::min(*v, vq) : vq;
  }
  if (!o_inf.fits_i64() || o_inf.to_i64() != *v)
    return std::unexpected(FunctionFieldError::Withheld{fmt::format(
        "v_∞ from degree balance is {}, but the degrees of {} give {}", o_inf.to_decimal(), label, *v)});
  terms.emplace_back(Place::infinity(), std::move(o_inf));
  return Divisor::from_terms(field, std::move(terms));
}

std::expected<Divisor, FunctionFieldError> FunctionFieldElement::divisor() const {
  // An odd degree gives the model a single place at infinity, which the degree balance in the
  // helper relies on without checking it.
  if (auto ok = field_.require_odd_degree("divisor_of_function"); !ok) return std::unexpected(ok.error());
  if (is_zero()) return std::unexpected(FunctionFieldError::ZeroFunction{});
  auto num = divisor_of_polynomial_function(field_, p_, q_, "the numerator");
  if (!num) return num;
  // With q = 0 the norm is d², so a root of d counts on both places above it. For d = x and a(0) =
  // 1, m = 2 and v = 1 give order 1 at each place and −2 at infinity. Common factors cancel only
  // in the subtraction, so a shared x² + 1 is still refused.
  auto den = divisor_of_polynomial_function(field_, d_, RatUniPoly(), "the denominator");
  if (!den) return den;
  return Divisor::sub(*num, *den);
}

}  // namespace talvoro
