// The side from which the argument of a function reaches the function's branch cut, and the
// branch seen from that side.
//
// A principal branch is continuous onto each of its cuts from one side only (log onto the
// negative reals from above, asin onto (1, ∞) from below, atan onto i·(1, ∞) from the right,
// ...). As a real variable x tends to a point p from one side, the argument u(x) of such a
// function may reach a point c of the cut along it, from the side of continuity, or from the
// other side. In the first two cases the function tends to its principal value at c and its
// expansions there are those of the principal branch; in the last it tends to the value of
// another branch, and every method that reads values or derivatives at the point would answer
// for the wrong side. The analysis below decides which case holds and, in the last one, writes
// the function as an expression that equals it on that side near p and is analytic at c (the
// analytic continuation from that side): log(u) = log(−u) − iπ below the negative reals,
// asin(u) = π/2 + i·acosh(u) above (1, ∞), atan(u) = −π/2 − atan(1/u) left of i·(1, ∞), ...
//
// The side is decided exactly: with x = p + σ·t (t > 0, σ = ±1 the side asked for), the
// argument is split into real and imaginary parts and the part across the cut (the imaginary
// part for a cut on the real axis, the real part for one on the imaginary axis) is expanded in
// t; the sign of its first non-vanishing term is the side. Where a sign, the place of c on the
// cut or the split cannot be decided, the analysis refuses and names the function and its cut.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/expr.hpp"

namespace talvoro {

struct CBall;

class ExprPool;

// Where a function's cuts lie: rays along the real axis (or the imaginary axis, measured by the
// imaginary part), below `lo` and above `hi`. `below` and `above` give the side from which the
// principal branch is continuous onto each ray: +1 is Im > 0 for a cut on the real axis and
// Re > 0 for one on the imaginary axis; 0 a ray that no side is continuous onto, on which the
// value is the real function's (Ei on the negative reals and li on (0, 1), where it is the mean
// of the two sides' values, and the real cube root); kNoRay where the function has no such
// ray. The ends lo and hi are branch points. A ray below lo may hold one more branch point,
// `knot`, below which the side is `below_knot` rather than `below` (li: 0 inside (−∞, 1), the
// negative reals taking the values from above, (0, 1) those of the real function); kNoRay in
// `below_knot` where there is none. The value on every ray is the one FLINT's complex-ball
// functions give at an exact point of it, the real cube root apart (FLINT's is the principal
// cube root).
struct BranchCut {
  static constexpr int kNoRay = 2;
  enum class Axis : std::uint8_t { Real, Imaginary } axis = Axis::Real;
  double lo = 0.0, hi = 0.0;
  int below = kNoRay, above = kNoRay;
  std::string_view text;  // the cut as the messages name it
  double knot = 0.0;
  int below_knot = kNoRay;
};

// Whether the closed interval [l, u] of positions along the cut's axis meets a part of a ray
// that no side is continuous onto (the knot and the ends count as meeting it).
bool meets_sideless_ray(const BranchCut& cut, double l, double u);

// The cut of a function of one argument, by name; nothing for a function without one (entire
// and meromorphic functions, and the real functions with jumps). The power u^q with q not an
// integer is cut like "log"; atan2(y, x) like "arg" of x + i·y.
std::optional<BranchCut> branch_cut_of(std::string_view name);

// What approaching the point from one side makes of an expression.
struct CutSideRewrite {
  // The expression with every function whose argument reaches its cut from the side of
  // discontinuity replaced by the branch seen from that side: equal to the input on that side
  // near the point. The input itself when nothing was replaced.
  ExprId expr = 0;
  bool changed = false;
  // False when a replacement is continuous but not analytic (conjugate(W(conjugate(u))) for
  // Lambert W, whose other branch has no name here): values may be read from it, no
  // derivatives.
  bool analytic = true;
  // Some argument lies on a cut at the point (reached along it or from either side).
  bool on_cut = false;
  // Every function with a cut was placed: no argument at an end of a cut or at a pole.
  bool settled = true;
  // Functions (nodes of expr) that tend from this side to a value other than their value at
  // the point, with that value: li where its argument tends to 0 off the positive reals
  // (iπ along the negative reals or from above, −iπ from below; li(0) = 0).
  std::vector<std::pair<ExprId, ExprId>> tends_to;
  // The first function replaced by the branch of the side its principal branch is not
  // continuous from, as the messages name it ("the argument −1 + I·x of log ... reaches the
  // branch cut (−∞, 0) of log at −1 from below"); empty when there is none.
  std::string note;
  // With conditions allowed: quantities holding parameters, each of which must not be 0 for
  // the analysis to hold (the part across a cut, at the point, of an argument that lies on the
  // line of the cut, and may lie on the cut, for the values of the parameters where it is 0),
  // and the reason the analysis gives for the first where it cannot hold without it.
  IdList conditions;
  std::string condition_note;
};
// A question the analysis could not decide. `decider`, when set, is a real quantity holding a
// parameter whose sign would decide it.
struct CutSideRefusal {
  std::string reason;
  std::optional<ExprId> decider;
};
// The checkpoint asked the analysis to stop (a budget or cancellation stop).
struct CutSideStopped {};
using CutSideOutcome = std::variant<CutSideRewrite, CutSideRefusal, CutSideStopped>;

// The analysis of e as x tends to the finite point p from the side σ (+1 from above, −1 from
// below). `stop` is the caller's checkpoint (true: stop now); it is called at least once per
// node visited and per expansion. With `principal_forms`, a function whose argument reaches its
// cut along it or from its side of continuity is written out too, as its principal branch in
// functions analytic at their arguments' values (log(u) = log(−u) + iπ beside the negative
// reals): an expansion's coefficients are then numbers a real evaluation gives. With
// `conditions_allowed`, an argument that may reach the line of its cut for some values of the
// parameters is taken as off it under the condition, in `conditions`, that keeps it off.
CutSideOutcome cut_side_rewrite(const ExprPool& pool, ExprId e, ExprId x, ExprId p, int sigma,
                                const std::function<bool()>& stop, bool principal_forms = false,
                                bool conditions_allowed = false);

// e as x tends to p from the side σ only, written for an expansion that is read on that side:
// every function whose argument reaches its cut from the side its principal branch is not
// continuous from is taken on the branch seen from there (cut_side_rewrite). e itself when no
// such function is met; nothing when the side cannot be decided, the analysis was stopped, or
// the branch seen has no analytic form here (its derivatives would not be those of the function).
std::optional<ExprId> branch_seen_from_side(const ExprPool& pool, ExprId e, ExprId x, ExprId p, int sigma,
                                            const std::function<bool()>& stop);

// The function of the node n (a function with a cut, or a power whose exponent is no integer)
// seen from the side `side` of the ray of its cut on which b lies, b being a position along the
// cut's axis (a real number; the imaginary part for a cut on the imaginary axis): an expression
// equal to it on that side near b and analytic at b (log(u) = log(−u) + iπ above the negative
// reals). Nothing when b lies on no ray, or no analytic expression of that branch is known here
// (Lambert W below its cut, li at 0).
std::optional<ExprId> branch_beside_cut(const ExprPool& pool, ExprId n, ExprId x, ExprId b, int side);

// The value the function of the node n takes on the ray of its cut on which b lies, as an
// expression analytic at b: the branch of the side its principal branch is continuous from
// (branch_beside_cut), or, on a ray no side is continuous onto (Ei on the negative reals, li on
// (0, 1)), the mean of the two sides' branches, which is the value of the real function there.
// Nothing where branch_beside_cut gives nothing, and at li's branch point 0.
std::optional<ExprId> branch_on_cut(const ExprPool& pool, ExprId n, ExprId x, ExprId b);

// The value of a closed constant as a finite complex ball at prec bits: numbers, π and i, sums,
// products and powers by FLINT's principal branches, and every function FLINT evaluates in
// complex balls, which reaches the functions the real evaluators leave out (the complete
// elliptic integrals of a parameter below 1, functions of complex constants), on every cut the
// principal value of the table above (the real cube root on the negative reals). Nothing for an
// argument that may lie on a ray of a cut onto which no side is continuous without being real
// (a ball across such a ray holds no one side's values), where a part has no finite enclosure,
// on a stop, or past a depth of 64.
std::optional<CBall> constant_complex_value(const ExprPool& pool, ExprId e, std::uint32_t prec = 128);

// Whether two complex constants are equal (true), differ (false), or neither is proved: their
// difference is split into real and imaginary parts and each part's sign decided.
std::optional<bool> complex_constants_equal(const ExprPool& pool, ExprId a, ExprId b);

// The real and imaginary parts of a constant (functions at numbers on their cuts read as their
// principal values, conjugate, re, im and abs split), each real; nothing where the split fails.
std::optional<std::pair<ExprId, ExprId>> constant_real_imaginary(const ExprPool& pool, ExprId c);

// The sign of a real constant (+1, −1, 0) where it is proved for every value of its parameters
// (their domains and the ambient assumptions); nothing otherwise.
std::optional<int> proved_constant_sign(const ExprPool& pool, ExprId c);

// v with every conjugate, re, im and abs of a constant that splits into real and imaginary parts
// written out from those parts (conjugate(−i·√a) = i·√a), and every function with a cut at a
// number on its cut or off the reals written as its principal value (log(−1) = iπ,
// atan(2i) = π/2 + i·atanh(1/2)), simplified.
ExprId fold_complex_parts(const ExprPool& pool, ExprId v);

// Whether e holds a function with a cut (or a power with an exponent that is not an integer)
// whose argument holds x: the expressions whose values may leave the reals near a point.
bool has_branch_cut_function(const ExprPool& pool, ExprId e, ExprId x);

}  // namespace talvoro
