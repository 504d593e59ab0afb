// The answer of an integrator: the antiderivative with the steps that found it.
#pragma once

#include <expected>

#include "integrate/integration_error.hpp"
#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

struct Antiderivative {
  ExprId value = 0;
  DerivationLog log;
};

using IntegrationOutcome = std::expected<Antiderivative, IntegrationError>;

}  // namespace talvoro
