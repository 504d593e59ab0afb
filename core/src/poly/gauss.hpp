// Exact arithmetic in Q(i), dense polynomials and truncated series over Q(i), and the residue of
// a rational function over Q at a pole in Q(i).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class ExprPool;

// re + im·i, both canonical rationals; a plain value.
struct GaussianRational {
  BigRat re;
  BigRat im;

  static GaussianRational from_rational(BigRat r) { return {std::move(r), BigRat()}; }
  bool is_zero() const noexcept { return re.sign() == 0 && im.sign() == 0; }
  GaussianRational mul(const GaussianRational& b) const;
  // Nothing when b is zero.
  std::optional<GaussianRational> div(const GaussianRational& b) const;
  // The value at z of a polynomial over Q, Σ c_k·z^k from the constant term upwards.
  static GaussianRational eval_poly(const RatUniPoly& p, const GaussianRational& z);
  friend bool operator==(const GaussianRational&, const GaussianRational&) = default;
};

GaussianRational gaussian_rational_add(const GaussianRational& a, const GaussianRational& b);

// A polynomial over Q(i), constant term first. Normal form: no zero at the top, but at least one
// coefficient (the zero polynomial is [0], of degree 0).
using GaussPoly = std::vector<GaussianRational>;

GaussPoly gauss_poly_from_rat(const RatUniPoly& p);
GaussPoly gauss_poly_normalize(GaussPoly p);
std::size_t gauss_poly_degree(const GaussPoly& p);
GaussPoly gauss_linear_factor(const GaussianRational& z);  // x − z
GaussPoly gauss_poly_mul(const GaussPoly& a, const GaussPoly& b);
GaussPoly gauss_poly_pow(const GaussPoly& p, std::uint32_t e);
GaussianRational gauss_poly_eval(const GaussPoly& p, const GaussianRational& z);
GaussPoly gauss_poly_derivative(const GaussPoly& p);
struct GaussDivRem {
  GaussPoly quo;
  GaussPoly rem;
};
// Division by a divisor of degree >= 1; a constant divisor c gives (a/c, [0]), and the zero
// divisor is the fatal assertion "gauss_poly_divrem: division by the zero polynomial".
GaussDivRem gauss_poly_divrem(const GaussPoly& a, const GaussPoly& b);
// The Taylor coefficients P^(k)(z)/k! for k = 0 .. m.
std::vector<GaussianRational> gauss_poly_taylor(const GaussPoly& p, const GaussianRational& z, std::uint32_t m);

// Truncated power series over Q(i), lowest order first: b with a·b ≡ 1 mod x^N, nothing when
// N = 0 or a_0 = 0; and the product truncated to the longer length.
std::optional<std::vector<GaussianRational>> gaussian_series_inverse(std::span<const GaussianRational> a);
std::vector<GaussianRational> gaussian_series_mul(std::span<const GaussianRational> a,
                                                  std::span<const GaussianRational> b);

// The multiplicity of z as a root of d (0 when d(z) != 0).
std::uint32_t pole_order_at(const RatUniPoly& d, const GaussianRational& z);
// The residue of n/d at z, a pole of order `order` >= 1, n and d without common factor; nothing
// when (x − z)^order does not divide d or the cofactor vanishes at z.
std::optional<GaussianRational> residue_at_gaussian_pole(const GaussPoly& n, const GaussPoly& d,
                                                         const GaussianRational& z, std::uint32_t order);

// The Integer or Rational of re, plus im·I (I alone for 1, −1·I for −1); 0 when both vanish.
ExprId gaussian_rational_to_expr(const ExprPool& pool, const GaussianRational& g);

// The errors of the residue at an exact point, E-RESIDUE-001 to E-RESIDUE-004.
class ResidueError {
 public:
  enum class Kind : std::uint8_t { NotRational = 0, ZeroDenominator = 1, PoleOrderTooHigh = 2, Extraction = 3 };
  explicit ResidueError(Kind k, std::uint32_t order = 0) : kind_(k), order_(order) {}
  Kind kind() const noexcept { return kind_; }
  std::uint32_t order() const noexcept { return order_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Kind kind_;
  std::uint32_t order_;
};

// Poles of order above this are refused (E-RESIDUE-003).
inline constexpr std::uint32_t kMaxResiduePoleOrder = 32;

// The residue of the rational function e of x at the point, as an expression of the pool.
std::expected<ExprId, ResidueError> residue_at_point(const ExprPool& pool, ExprId e, ExprId x,
                                                     const GaussianRational& point);

}  // namespace talvoro
