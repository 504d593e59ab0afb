// Rigorous range enclosures on boxes, and the verified operations built on them: branch and
// bound (bound_on_box), verified signs, root exclusion, the support probe and verified
// integrals.
//
// Every answer is an enclosure that may be wide but is never wrong. Work limits (the
// subdivision allowance, the thread's budget, the process-wide cancellation flag) are not
// errors: they stop refinement and are reported as budget_exhausted on an enclosure, or as
// Undecided for a verdict. Undecided is never turned into True or False, and a False is always
// backed by a witness. A stop inside one box (validated/work.hpp) is different: no enclosure of
// that box exists, so the whole call ends with ValidatedError::stopped and the budget error is
// parked on the thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ball/ball.hpp"
#include "kernel/expr.hpp"
#include "validated/error.hpp"
#include "validated/evaluator.hpp"

namespace talvoro {

class ExprPool;

struct BoundsOpts {
  std::uint64_t order = 6;               // Taylor order, 1 to 24
  double tol = 1e-9;                     // requested absolute width
  std::uint64_t max_subdivisions = 2048;
  std::uint32_t prec = 128;              // MPFR precision of all working values
};

struct BoundsResult {
  Ball enclosure;
  std::uint64_t subdivisions;
  bool budget_exhausted;
};

// One side of a box as the Python layer passes it.
struct BoxTriple {
  ExprId var;
  double lo;
  double hi;
};

using Box = std::vector<AxisInterval>;

// The triples as sides whose ends hold the doubles exactly (at max(prec, 53) bits), so that a
// working precision below 53 bits does not describe another box.
Box box_from_triples(std::span<const BoxTriple> triples, std::uint32_t prec);
// The widest side hi - lo (at prec, to nearest) as an f64 rounded up; 0 for no side.
double widest_side(std::span<const AxisInterval> box, std::uint32_t prec);
// 2^-60 times the widest side: pieces not wider than this are not split.
double min_width_of(std::span<const AxisInterval> box, std::uint32_t prec);

// --- range enclosure and branch and bound ----------------------------------------------------

// One Taylor model of expr over the whole box: its polynomial range plus its remainder;
// EnclosureNotFinite "range enclosure" when that is not finite.
std::expected<Ball, ValidatedError> tm_range_enclosure(ExprId expr, const ExprPool& pool,
                                                       std::span<const AxisInterval> box, std::uint64_t order,
                                                       std::uint32_t prec);
// As tm_range_enclosure, but a domain violation or a non-finite enclosure on a box wider than
// min_width is the answer "no enclosure here" instead of an error.
std::expected<std::optional<Ball>, ValidatedError> box_enclosure(ExprId expr, const ExprPool& pool,
                                                                 std::span<const AxisInterval> box,
                                                                 std::uint64_t order, double min_width,
                                                                 std::uint32_t prec);
// The midpoint of every side, (lo + hi)/2 rounded to nearest at a precision that holds both
// ends and at least prec bits (a sample point, not an enclosure); prec = 0 is the fatal
// "precision out of range". midpoint_box gives the one-point box at the centre.
std::vector<BigFloat> box_midpoints(std::span<const AxisInterval> box, std::uint32_t prec);
Box midpoint_box(std::span<const AxisInterval> box, std::uint32_t prec);
// The box cut at the midpoint of its widest side (the first of equally wide sides).
std::pair<Box, Box> split_widest(std::span<const AxisInterval> box, std::uint32_t prec);

struct OneSidedBound {
  BigFloat bound;  // a lower bound of min f, or an upper bound of max f
  std::uint64_t subdivisions;
  bool exhausted;
};

// Moore-Skelboe branch and bound for min f (or max f): refines until the gap between the
// lower bound and the best upper end meets opts.tol, the allowance, cancellation or the budget
// stops it, or the pieces cannot be split. In sign mode the only stop is a lower bound above 0.
std::expected<OneSidedBound, ValidatedError> moore_skelboe_bound(ExprId expr, const ExprPool& pool,
                                                                 std::span<const AxisInterval> box,
                                                                 const BoundsOpts& opts, bool maximize,
                                                                 bool sign_mode);
// The ball from the lower bound of min f to the upper bound of max f.
std::expected<BoundsResult, ValidatedError> bound_on_intervals(ExprId expr, const ExprPool& pool,
                                                               std::span<const AxisInterval> box,
                                                               const BoundsOpts& opts);
std::expected<BoundsResult, ValidatedError> bound_on_box(ExprId expr, const ExprPool& pool,
                                                         std::span<const BoxTriple> triples, const BoundsOpts& opts);

// --- verified sign and root exclusion ----------------------------------------------------------

enum class SignPredicate : std::uint8_t { Positive = 0, Negative = 1, NonNegative = 2, NonPositive = 3 };
enum class BoundsVerdict : std::uint8_t { True = 0, False = 1, Undecided = 2 };

std::expected<BoundsVerdict, ValidatedError> verified_sign(ExprId expr, const ExprPool& pool,
                                                           std::span<const BoxTriple> triples,
                                                           SignPredicate predicate, const BoundsOpts& opts);
std::expected<BoundsVerdict, ValidatedError> verified_no_roots(ExprId expr, const ExprPool& pool,
                                                               std::span<const BoxTriple> triples,
                                                               const BoundsOpts& opts);

// --- verified integral ---------------------------------------------------------------------------

// An enclosure of the integral of expr over [a, b] in the variable var.
std::expected<BoundsResult, ValidatedError> verified_integral(ExprId expr, const ExprPool& pool, ExprId var,
                                                              const BoundsOpts& opts, double a, double b);

// --- support probe -------------------------------------------------------------------------------

// The evaluator's description of the first construct of expr without a Taylor-model rule (the
// detail of its E-VALIDATED-001), found by one enclosure on the probe box [0.25, 0.5] per
// symbol; nothing when there is none, and nothing when the probe was stopped (the stop is then
// parked on the thread).
std::optional<std::string> bounds_probe(ExprId expr, const ExprPool& pool);
// The names of the functions applied in expr that have no rule at their arity, sorted by bytes,
// without duplicates.
std::vector<std::string> unsupported_function_names(ExprId expr, const ExprPool& pool);
// Whether `name` applied to `arity` arguments has a rule; decided once per name and arity for
// the process (arities 1 to 3; any other arity is unsupported).
bool probe_taylor_model_support(std::string_view name, std::size_t arity);

// Registers the validated services with the modules below that call them through hooks (the
// primitive registry's support probe and its ball from a value and an error). Idempotent.
void install_validated_hooks() noexcept;

}  // namespace talvoro
