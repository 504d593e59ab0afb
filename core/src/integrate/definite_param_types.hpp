// What the analysis of the poles that parameters move into an interval of integration shares
// between its files: the FLINT wrappers over one multivariate context (ParpoleCtx, ParpolePoly,
// ParpoleQPoly, ParpoleFmpq), the ends of an interval, the values a parameter may take, the
// sources of the poles, an expression compiled for f64 runs and the outcome of the search of a
// parameter's values, and the functions that more than one of the files calls.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
//
// The files: definite_param_indicators.cpp (the indicators of the poles as polynomials over x
// and the parameters, the domain of a parameter, and where the real zeros of a univariate
// polynomial lie against an interval), definite_param_search.cpp (the search of a parameter's
// values for zeros that no polynomial gives, and the checks of a value found on the integrand
// itself), definite_param_poles.cpp (a fixed interval), definite_param_moving.cpp (ends that move
// with the one parameter), definite_param_window.cpp (both ends moving with the parameters) and
// definite_param_value_gaps.cpp (the values of a parameter at which the value of an integral is
// not defined).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>
#include <flint/fmpq_poly.h>

#include "assume/real_range.hpp"
#include "flint/flint_poly.hpp"
#include "flint/mpoly_mend.hpp"
#include "integrate/definite.hpp"
#include "integrate/integration_error.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "numeric/program.hpp"
#include "poly/real_roots.hpp"

namespace talvoro::integ {

// Sizes beyond which the exact analysis is not attempted (the sampled probe still runs).
constexpr slong kParpoleMaxDegree = 16;
constexpr std::size_t kParpoleMaxTerms = 256;

struct ParpoleCtx {
  fmpq_mpoly_ctx_t ctx;
  explicit ParpoleCtx(slong n) { fmpq_mpoly_ctx_init(ctx, n, ORD_LEX); }
  ~ParpoleCtx() { fmpq_mpoly_ctx_clear(ctx); }
  ParpoleCtx(const ParpoleCtx&) = delete;
  ParpoleCtx& operator=(const ParpoleCtx&) = delete;
};

class ParpolePoly {
 public:
  explicit ParpolePoly(const ParpoleCtx& c) : ctx_(c.ctx) { fmpq_mpoly_init(p_, ctx_); }
  ParpolePoly(const ParpolePoly& o) : ctx_(o.ctx_) {
    fmpq_mpoly_init(p_, ctx_);
    fmpq_mpoly_set(p_, o.p_, ctx_);
  }
  ParpolePoly& operator=(const ParpolePoly&) = delete;
  ~ParpolePoly() {
    mend_after_unwind(p_);
    fmpq_mpoly_clear(p_, ctx_);
  }
  fmpq_mpoly_struct* get() { return p_; }
  const fmpq_mpoly_struct* get() const { return p_; }
  const fmpq_mpoly_ctx_struct* ctx() const { return ctx_; }
  slong degree(slong var) const { return fmpq_mpoly_degree_si(p_, var, ctx_); }
  bool is_zero() const { return fmpq_mpoly_is_zero(p_, ctx_) != 0; }

 private:
  const fmpq_mpoly_ctx_struct* ctx_;
  fmpq_mpoly_t p_;
};

struct ParpoleQPoly {
  fmpq_poly_t p;
  ParpoleQPoly() { fmpq_poly_init(p); }
  ~ParpoleQPoly() { fmpq_poly_clear(p); }
  ParpoleQPoly(const ParpoleQPoly&) = delete;
  ParpoleQPoly& operator=(const ParpoleQPoly&) = delete;
};

struct ParpoleFmpq {
  fmpq_t v;
  ParpoleFmpq() { fmpq_init(v); }
  explicit ParpoleFmpq(const BigRat& q) {
    fmpq_init(v);
    fmpq_set_mpq(v, q.get());
  }
  ~ParpoleFmpq() { fmpq_clear(v); }
  ParpoleFmpq(const ParpoleFmpq&) = delete;
  ParpoleFmpq& operator=(const ParpoleFmpq&) = delete;
};

// An end of the interval of integration: absent for an infinite one.
using ParpoleEnd = std::optional<BigRat>;

// Where the zeros of a univariate polynomial lie relative to [lo, hi]: strictly inside, only at an
// end, or nowhere on it. Unknown when the isolation fails.
enum class ParpoleWhere : std::uint8_t { Inside, AtEnd, None, Unknown };

// The values a parameter may take: an interval of the line (ends open or closed, absent when
// infinite), the integers of it, or the line itself standing in for the complex plane (which
// holds the real values, so a real value with a pole inside counts, but no range shows there is
// none).
struct ParpoleDomain {
  std::optional<BigRat> lo, hi;
  bool lo_open = true, hi_open = true;
  bool integer = false;
  bool complex = false;
  bool exclude_zero = false;

  bool admits(const BigRat& v) const {
    if (lo && (compare(v, *lo) < 0 || (lo_open && compare(v, *lo) == 0))) return false;
    if (hi && (compare(v, *hi) > 0 || (hi_open && compare(v, *hi) == 0))) return false;
    if (exclude_zero && v.sign() == 0) return false;
    if (integer && !v.is_integer()) return false;
    return true;
  }
};

// The poles of r that its parameters may move: the zeros of the base B of a negative integer
// power in which x occurs, and those of cos u, sin u or sinh u for tan u, sec u, cot u, csc u,
// coth u and csch u. Each indicator once; `power` marks a base, which may be a polynomial.
struct ParpoleSource {
  ExprId node = 0;
  ExprId indicator = 0;
  bool power = false;
};

// An expression compiled once for f64 evaluation over the inputs x and the parameters, whose
// values are set one by one between runs.
class ParpoleProgram {
 public:
  ParpoleProgram(const ExprPool& pool, ExprId e, const IdList& inputs) : values_(inputs.size(), 0.0) {
    auto p = build_program(e, inputs, pool);
    if (p && *p && !(*p)->unsupported) program_ = std::move(**p);
  }
  bool ok() const { return program_.has_value(); }
  void set(std::size_t i, double v) { values_[i] = v; }
  std::optional<double> run() {
    slots_ = program_->initial_slots;
    std::copy(values_.begin(), values_.end(), slots_.begin());
    auto v = program_run(*program_, slots_);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return *v;
  }

 private:
  std::optional<EvalProgram> program_;
  std::vector<double> values_;
  std::vector<double> slots_;
};

// What parpole_search found: values of the parameter with a zero strictly inside, values with
// one at an end, and whether the budget stopped it.
struct ParpoleFound {
  std::vector<BigRat> inside, at_end;
  bool stopped = false;
};

using ParpoleInterval = std::function<std::optional<std::pair<double, double>>(double)>;

// definite_param_indicators.cpp: the indicators and the location of their zeros.
double parpole_f64(const BigRat& q);
std::optional<ParpolePoly> parpole_polynomial(const ExprPool& pool, ExprId B, const IdList& vars,
                                              const ParpoleCtx& ctx, slong max_x_degree = kParpoleMaxDegree);
bool parpole_normalise(ParpolePoly& B);
std::optional<FlintPoly> parpole_univariate(const ParpolePoly& P, slong var);
int parpole_sign_at(const FlintPoly& p, const BigRat& q);
RationalInterval parpole_refine(const FlintPoly& p, RationalInterval iv, const ParpoleEnd& lo, const ParpoleEnd& hi);
void parpole_halve(const FlintPoly& p, RationalInterval& iv);
std::expected<std::vector<RationalInterval>, std::string> parpole_separated_roots(FlintPoly& p);
ParpoleWhere parpole_zeros_on(const FlintPoly& p, const ParpoleEnd& lo, const ParpoleEnd& hi);
ParpoleDomain parpole_domain(const ExprPool& pool, ExprId p);
BigRat parpole_decimal_between(const std::optional<BigRat>& u, const std::optional<BigRat>& v);
std::optional<FlintPoly> parpole_at(const ParpolePoly& B, slong var, const BigRat& a);
RealRange parpole_interval(const ParpoleEnd& lo, const ParpoleEnd& hi);
bool parpole_range_excludes_zero(const ExprPool& pool, ExprId B, ExprId x, const ParpoleEnd& lo, const ParpoleEnd& hi);
std::vector<ParpoleSource> parpole_sources(const ExprPool& pool, ExprId r, ExprId x);
std::optional<ExprId> parpole_linearized(const ExprPool& pool, ExprId B, ExprId x);

// definite_param_search.cpp: the search of a parameter's values and the checks of a value found.
ParpoleFound parpole_search(ParpoleProgram& prog, std::size_t slot, const ParpoleDomain& dom,
                            const ParpoleInterval& interval, const std::function<bool(const BigRat&)>& confirm);
std::optional<std::string> parpole_pole_inside(const ExprPool& pool, ExprId r, ExprId x, double lo, double hi,
                                               const F64Bindings& bindings, const std::string& shown);
std::expected<std::optional<std::string>, IntegrationError> parpole_exact_pole_inside(
    const ExprPool& pool, ExprId r, ExprId x, const std::vector<std::pair<ExprId, BigRat>>& values,
    const ParpoleEnd& lo, const ParpoleEnd& hi, double flo, double fhi, ExprId lo_exact = 0, ExprId hi_exact = 0);
std::expected<bool, IntegrationError> pole_at_end(const ExprPool& pool, ExprId r_at, ExprId x, ExprId c,
                                                  bool lower_end);

// definite_param_moving.cpp: σ·f(p) of an integer polynomial f as an expression.
ExprId parpole_poly_expr(const ExprPool& pool, const FlintPoly& f, ExprId p, int sigma);

}  // namespace talvoro::integ
