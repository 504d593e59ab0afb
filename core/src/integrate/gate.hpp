// The numeric gate that the algebraic-function integrators use to screen candidate
// antiderivatives, and the numeric ansatz fitting built on it.
//
// The gate differentiates a candidate F, tries to show F′ − f = 0 symbolically, compares F′
// with f at sample points, and, when asked, bounds the residual rigorously on boxes. The fit
// solves for the constants of F = Σ c_j·b_j by least squares on sampled derivatives, snaps them
// to simple rationals, recognises them exactly through a caller's callback, and gates the result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// e with x = t in f64 (registered functions by name, RootSums numerically); nothing where a node
// has no value. Infinite and NaN results are returned as values.
std::optional<double> gate_eval_f64(const ExprPool& pool, ExprId e, ExprId x, double t);

// Several expressions in x prepared for evaluation at many points: every distinct node once,
// children first, so subexpressions the expressions share (the chain rule repeats them) are
// computed once per point. values(t) gives exactly gate_eval_f64 of each root at t.
class GateTape {
 public:
  GateTape(const ExprPool& pool, const std::vector<ExprId>& roots, ExprId x);
  std::vector<std::optional<double>> values(double t) const;

 private:
  struct Node {
    ExprId id;
    std::uint32_t first, count;  // children in `children_`
    std::optional<double> constant;
  };
  std::optional<double> node_value(const Node& n, const std::vector<double>& vals, const std::vector<char>& ok,
                                   double t) const;
  bool add_node(ExprId e, std::uint32_t depth);

  const ExprPool& pool_;
  ExprId x_;
  std::vector<ExprId> roots_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> children_, heights_;
  std::vector<std::int64_t> root_slot_;  // -1: evaluated by gate_eval_f64 itself
  std::vector<std::pair<ExprId, std::uint32_t>> index_;  // sorted by id once built
  bool usable_ = true;
};

struct GateIntegrand {
  std::function<std::optional<double>(double)> callable;  // empty: evaluate `expr`
  ExprId expr = 0;
};

struct GateSamples {
  std::vector<double> points;
  std::vector<std::pair<double, double>> boxes;
  std::function<bool(double)> in_domain;  // empty: every point
};

enum class BoxCheckMode : std::uint64_t { Off = 0, Attempt = 1, Required = 2 };

struct GateOptions {
  BoxCheckMode box_check = BoxCheckMode::Off;
  std::uint64_t taylor_order = 8;
  double residual_tolerance = 1e-8;
  std::uint64_t max_subdivisions = 256;
  std::uint64_t max_boxes = 4;
  std::uint32_t precision = 128;
  double rtol = 1e-8;
  std::uint64_t min_samples = 3;
  bool simplify = true;
  bool egraph = false;
  std::uint8_t required_level = 0;
};

struct GateRejection {
  struct DerivativeFailed {};
  struct TooFewSamples {
    std::uint64_t agreeing, required;
  };
  struct BoxCheckFailed {
    std::string reason;
  };
  struct InsufficientLevel {
    std::uint8_t achieved, required;
  };
  std::variant<DerivativeFailed, TooFewSamples, BoxCheckFailed, InsufficientLevel> v;
};

struct GateVerdict {
  struct SymbolicZero {};
  struct Bounded {
    std::vector<std::tuple<double, double, double>> boxes;
    double max_bound;
    std::uint64_t samples;
    double rtol;
  };
  struct Sampled {
    std::uint64_t samples;
    double rtol;
  };
  struct Mismatch {
    double at, error, rtol;
  };
  std::variant<SymbolicZero, Bounded, Sampled, Mismatch, GateRejection> v;
  bool accepted() const noexcept { return v.index() <= 2; }
};

GateVerdict gate_verify_antiderivative(const ExprPool& pool, ExprId F, const GateIntegrand& f, ExprId x,
                                       const GateSamples& samples, const GateOptions& opts);
// accepted() of gate_verify_antiderivative, without the interval work that cannot change it.
bool gate_accepts_antiderivative(const ExprPool& pool, ExprId F, const GateIntegrand& f, ExprId x,
                                 const GateSamples& samples, const GateOptions& opts);
std::optional<std::pair<GateVerdict, ExprId>> first_passing_candidate(const ExprPool& pool, std::vector<ExprId> candidates,
                                                                      const GateIntegrand& f, ExprId x,
                                                                      const GateSamples& samples,
                                                                      const GateOptions& opts);
ExprId negate_distributed(const ExprPool& pool, ExprId e);
bool is_exact_zero(const ExprPool& pool, ExprId e);

// The sample-set predicates.
bool gate_finite_at(const ExprPool& pool, ExprId e, ExprId x, double t);
bool gate_positive_at(const ExprPool& pool, ExprId e, ExprId x, double t, bool finite_suffices);
bool gate_bounded_positive_at(const ExprPool& pool, ExprId e1, ExprId e2, ExprId x, double t);
bool gate_admissible_point(double t, double lo, double hi, const std::vector<double>& excluded,
                           const std::vector<double>& poly_coeffs);

// --- ansatz fitting ---
struct AnsatzFitOptions {
  double max_relative_residual = 1e-8;
  double snap_tolerance = 1e-8;
  double drop_threshold = 1e-12;
  std::int64_t max_snap_denominator = 64;
};
using GateRecognise = std::function<ExprId(const ExprPool&, double)>;

std::optional<std::vector<double>> fit_ansatz_coefficients(const ExprPool& pool, const IdList& basis, ExprId x,
                                                           const std::vector<double>& points,
                                                           const std::function<std::optional<double>(double)>& integrand,
                                                           const AnsatzFitOptions& opts);
std::optional<std::vector<double>> solve_normal_equations(const std::vector<std::vector<double>>& rows,
                                                          const std::vector<double>& rhs, std::size_t n);
std::optional<ExprId> build_ansatz_candidate(const ExprPool& pool, const IdList& basis, const std::vector<double>& coeffs,
                                             const AnsatzFitOptions& opts, const GateRecognise& recognise);
std::optional<std::pair<GateVerdict, ExprId>> fit_and_gate_ansatz(
    const ExprPool& pool, const std::vector<IdList>& bases, const std::vector<double>& points,
    const std::function<std::optional<double>(double)>& integrand, const GateRecognise& recognise,
    const GateIntegrand& f, ExprId x, const GateSamples& samples, const AnsatzFitOptions& fit,
    const GateOptions& opts);

}  // namespace talvoro
