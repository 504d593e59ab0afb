/*
 * Answers every definite integral with a not_implemented error, reading neither integrand nor
 * bounds.
 */
#include "integrate/engine.hpp"

namespace talvoro {

IntegrationOutcome core_integrate_definite(const ExprPool&, ExprId, ExprId, ExprId, ExprId) {
  return std::unexpected(IntegrationError::not_implemented("definite integration is not available"));
}

}  // namespace talvoro
