// Definite integrals: the fundamental theorem with its checks (definite_ftc.cpp), the numeric
// scans that look for evidence against it (definite_scans.cpp), and the residue route for
// rational integrands over the whole real line (residue_theorem.cpp).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integrate/antiderivative.hpp"
#include "kernel/expr.hpp"
#include "numeric/eval_common.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {
class ExprPool;
}  // namespace talvoro

namespace talvoro::integ {

// --- fundamental theorem ---
IntegrationOutcome definite_integral_ftc(const ExprPool& pool, ExprId f, ExprId x, ExprId a, ExprId b);
bool is_infinite_bound(const ExprPool& pool, ExprId e);
bool contains_infinity_or_pole(const ExprPool& pool, ExprId e);
std::optional<double> bound_value_f64(const ExprPool& pool, ExprId e);
std::optional<std::string> nonreal_reason(const ExprPool& pool, ExprId e);
// f64 text: shortest digits that read back, positional; "inf" and "-inf".
std::string plain_f64(double v);
// Lower-case exponent notation with the fewest digits that read back ("3.2e14").
std::string exp_f64(double v);

// --- numeric scans ---
std::optional<double> finite_value_f64(const ExprPool& pool, ExprId e);
void collect_parameters(const ExprPool& pool, ExprId e, ExprId x, ExprId excluded, IdList& out);
std::optional<std::string> integrand_blowup_scan(const ExprPool& pool, ExprId e, ExprId x, double lo, double hi,
                                                 const F64Bindings& bindings);
// The assignments of the parameter probe, in order.
std::vector<F64Bindings> parameter_probe_assignments(const IdList& params, double lo, double hi);
std::optional<std::string> parameter_probe(const ExprPool& pool, ExprId r, ExprId x, double lo, double hi);
std::optional<std::string> antiderivative_undefined_scan(const ExprPool& pool, ExprId F, ExprId f, ExprId x, double lo,
                                                         double hi, const F64Bindings& bindings);
std::optional<std::string> antiderivative_jump_scan(const ExprPool& pool, ExprId F, ExprId f, ExprId x, double lo,
                                                    double hi, const F64Bindings& bindings);

// --- residues ---
using ResidueValue = std::expected<ExprId, std::string>;
ResidueValue residue_closed_form(const ExprPool& pool, const RatUniPoly& N, const RatUniPoly& D);
ResidueValue residue_quadratic(const ExprPool& pool, const RatUniPoly& F, const RatUniPoly& E);
ResidueValue residue_quartic(const ExprPool& pool, const RatUniPoly& F, const RatUniPoly& E);
ResidueValue residue_spectral(const ExprPool& pool, const RatUniPoly& F, const RatUniPoly& E, std::size_t n);
std::optional<std::pair<double, double>> real_line_enclosure(const ExprPool& pool, const RatUniPoly& N,
                                                             const RatUniPoly& D);
bool is_hurwitz(const RatUniPoly& p);
std::optional<ExprId> sqrt_rational_expr(const ExprPool& pool, const BigRat& r);

}  // namespace talvoro::integ
