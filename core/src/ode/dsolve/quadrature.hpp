// Antiderivatives for the ODE methods: every method ends in one or two integrals, computed by
// the integration engine and retried on rewritten forms of the integrand when the first form
// does not close; and the integrating factors e^(∫p) with logarithms folded into powers.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kernel/expr.hpp"
#include "ode/ode_error.hpp"

namespace talvoro {

class ExprPool;

// An antiderivative of one of the integrands (alternative forms of one integrand, tried in
// order, then their integrand_forms), simplified with expansion. When none closes:
// Unsupported "required integral did not close: " + the first integration failure's text (or
// "no candidate form"). A budget stop inside the engine is Stopped, never such a text.
std::expected<ExprId, DsolveError> quadrature(const ExprPool& pool, std::span<const ExprId> integrands, ExprId var);

// The distinct forms of a (a first): its integer powers distributed, the log/exp rule set, and
// the trigonometric normal form of those that hold sin or cos; one to six entries.
IdList integrand_forms(const ExprPool& pool, ExprId a);

// e^p simplified, where every term log(u) or c·log(u) of p (c a product of integers and
// rationals) becomes the factor u^c and the other terms stay under the exponential.
ExprId exp_folding_logs(const ExprPool& pool, ExprId p);

// Unsupported "required quadrature did not close: " + text.
DsolveError quadrature_unsupported(std::string_view text);

// The class failure text of a quadrature: "<class> needs <label> = ∫ `<integrand>`: " + the
// Display of the quadrature's error, wrapped by quadrature_unsupported. A stop passes through.
DsolveError class_quadrature_failure(const ExprPool& pool, std::string_view class_name, std::string_view label,
                                     ExprId integrand, const DsolveError& error);

}  // namespace talvoro
