#include "group/dirichlet_chi.hpp"

#include <string>

namespace talvoro {

std::expected<DirichletChi, ArithmeticError> dirichlet_chi_new(std::string_view conductor_text) {
  auto q = parse_decimal_integer(conductor_text);
  if (!q) return std::unexpected(q.error());
  if (q->sign() < 0) return std::unexpected(NumberTheoryError::out_of_range("expected a non-negative integer"));
  if (q->sign() == 0) return std::unexpected(NumberTheoryError::out_of_range("expected a positive integer"));
  if (mpz_cmp_ui(q->get(), 3) < 0 || !is_odd(*q))
    return std::unexpected(NumberTheoryError::out_of_range("quadratic Dirichlet conductor must be odd and ≥ 3"));
  auto factors = factor_integer_stepwise(*q);
  if (!factors) return std::unexpected(factors.error());
  for (const auto& [prime, exponent] : *factors)
    if (exponent != 1) return std::unexpected(NumberTheoryError::out_of_range("conductor must be square-free"));
  return DirichletChi{std::move(*q)};
}

std::expected<std::int32_t, NumberTheoryError> dirichlet_chi_eval(const DirichletChi& chi, std::string_view n_text) {
  // q is odd and at least 3, so the Jacobi symbol's own checks on its denominator cannot fail;
  // only n's text can.
  return jacobi_symbol(n_text, chi.conductor.to_decimal());
}

}  // namespace talvoro
