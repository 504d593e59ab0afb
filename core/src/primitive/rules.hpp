// Building blocks of the built-in primitives (internal to primitive/).
//
// The node helpers intern exactly one node each, so a rule written as a sequence of calls
// interns its nodes in that order; a constant interned twice is one node.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/expr.hpp"
#include "primitive/primitive.hpp"

namespace talvoro::prim {

ExprId int_node(const ExprPool& pool, std::int64_t v);
ExprId rat_node(const ExprPool& pool, std::int64_t num, std::int64_t den);
// The Symbol "pi", commutative, of domain Real.
ExprId pi_node(const ExprPool& pool);
ExprId func1(const ExprPool& pool, std::string_view name, ExprId arg);
ExprId funcn(const ExprPool& pool, std::string_view name, std::initializer_list<ExprId> args);
ExprId pow_node(const ExprPool& pool, ExprId base, ExprId exp);
ExprId mul_of(const ExprPool& pool, std::initializer_list<ExprId> factors);
ExprId add_of(const ExprPool& pool, std::initializer_list<ExprId> terms);
// pow(b, -1), interning -1 first.
ExprId recip(const ExprPool& pool, ExprId b);

// "{prefix}{arg0}, {arg1}, ...{suffix}" over the first `shown` arguments.
std::string display_call(const ExprPool& pool, std::string_view prefix, std::span<const ExprId> args,
                         std::size_t shown, std::string_view suffix = ")");

// A one-argument primitive whose forward rule is mul[g(u), u'] and whose reverse rule is
// [mul[a, g(u)]]: the local derivative g(u) is built by `local`.
class UnaryChain : public Primitive {
 public:
  std::optional<ExprId> diff_fwd(std::span<const ExprId> args, ExprId var, const ExprPool& pool) const override;
  std::optional<std::vector<ExprId>> diff_rev(std::span<const ExprId> args, ExprId adjoint,
                                              const ExprPool& pool) const override;

 protected:
  // The local derivative at u, nodes interned in the rule's order.
  virtual ExprId local(ExprId u, const ExprPool& pool) const = 0;
  // Whether the product puts u' first: mul[u', g] instead of mul[g, u'] (only the order of
  // interning differs; mul orders commutative factors itself).
  virtual bool derivative_first() const noexcept { return false; }
  // Whether the rules answer only for exactly one argument.
  virtual bool exactly_one() const noexcept { return false; }
};

// The families; the registry puts their members into registration order.
using PrimitiveList = std::vector<std::shared_ptr<const Primitive>>;
void add_elementary(PrimitiveList& out);
void add_step(PrimitiveList& out);
void add_gamma_family(PrimitiveList& out);
void add_inverse_hyperbolic(PrimitiveList& out);
void add_elliptic(PrimitiveList& out);
void add_expint(PrimitiveList& out);
void add_fresnel_dilog(PrimitiveList& out);
// The real cube root "cbrt", which no registry holds (elementary.cpp).
const Primitive& cube_root_primitive();

}  // namespace talvoro::prim

namespace talvoro {

// 2k·(sqrt(pi))^-1, the factor of the error-function derivatives (k = 1 erf, k = -1 erfc).
ExprId erf_scale_expr(std::int64_t k, const ExprPool& pool);
// Δ = sqrt(1 + -1·m·sin(φ)^2).
ExprId elliptic_delta(ExprId phi, ExprId m, const ExprPool& pool);
struct EllipticPiPartials {
  ExprId by_phi, by_n, by_m;
};
EllipticPiPartials elliptic_pi_partials(ExprId n, ExprId phi, ExprId m, const ExprPool& pool);
// f(1/2·pi·u^2) for f = "sin" or "cos": the integrands of the Fresnel integrals.
ExprId fresnel_integrand_expr(std::string_view f, ExprId u, const ExprPool& pool);
// -1·log(1 + -1·u)·u^-1, the derivative of Li₂.
ExprId dilog_derivative_expr(ExprId u, const ExprPool& pool);

}  // namespace talvoro
