#include "numeric/services.hpp"

#include <cmath>

#include "ball/constant.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/pool.hpp"
#include "poly/unipoly.hpp"
#include "primitive/primitive.hpp"

namespace talvoro {

double integer_f64_nearest(mpz_srcptr z) { return integer_to_f64_nearest(z); }

bool integer_f64_exact(mpz_srcptr z) { return integer_fits_f64_exactly(z); }

// The rule of pow_f64_exact_exponent for an exponent held as its exact integer (the evaluation
// program and the snapshot evaluator keep copies of exponent nodes, not the pool).
double pow_with_exact_exponent(mpz_srcptr n, double b, double e) {
  if (n == nullptr) return std::pow(b, e);
  const double m = integer_to_f64_nearest(n);
  if (std::isfinite(b) && std::signbit(b)) {
    const double r = std::pow(-b, m);
    return mpz_odd_p(n) ? -r : r;
  }
  return std::pow(b, m);
}

Truth constant_predicate_truth(const ExprPool& pool, ExprId id) {
  switch (eval_const_predicate(id, pool)) {
    case Verdict::True: return Truth::True;
    case Verdict::False: return Truth::False;
    default: return Truth::Undecided;
  }
}

std::optional<double> PrimitiveF64::operator()(std::span<const double> args) const {
  return static_cast<const Primitive*>(primitive)->numeric_f64(args);
}

std::optional<PrimitiveF64> find_primitive_f64(std::string_view name) {
  // The registry is built once and never released, so a plain pointer into it stays valid.
  const std::shared_ptr<const Primitive> p = find_primitive(name);
  if (!p) return std::nullopt;
  return PrimitiveF64{p.get()};
}

std::optional<double> call_function_f64(std::string_view name, std::span<const double> args) {
  return call_registered_function(shared_probed_registry(), name, args);
}

std::optional<std::vector<BigInt>> cleared_integer_coefficients(const ExprPool& pool, ExprId poly, ExprId var) {
  auto p = unipoly::from_symbolic_cleared(pool, poly, var);
  if (!p) return std::nullopt;
  return unipoly::coefficients(*p);
}

std::expected<std::vector<BigInt>, ConversionError> integer_polynomial_coefficients(const ExprPool& pool, ExprId expr,
                                                                                   ExprId var) {
  auto p = unipoly::from_symbolic(pool, expr, var);
  if (!p) return std::unexpected(p.error());
  return unipoly::coefficients(*p);
}

std::expected<ExprId, ConversionError> horner_form(const ExprPool& pool, ExprId expr, ExprId var) {
  return talvoro::horner_expr(pool, expr, var);
}

}  // namespace talvoro
