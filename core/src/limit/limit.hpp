// The limit computation: the entry `limit`, its recursive evaluator `limit_rec` and the
// strategies. The series-fed steps (the Gruntz step at +∞, radicals at ±∞ by series in 1/x, the
// series at a finite point) live beside it in this module.
//
// A limit computation is one outermost `limit` call with every call nested inside it; it shares
// one growth cap (100000 distinct nodes interned), one parked budget error and one blocker
// note. Signs are never guessed: an undecidable sign notes its parameter and ends as
// NotComputable.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "kernel/fact.hpp"
#include "limit/limit_error.hpp"
#include "limit/sign.hpp"

namespace talvoro {

class ExprPool;

// The entry: the limit of e as x tends to a (a finite expression, +∞ or −∞) from the given
// side, normalised and cross-checked numerically near finite points.
std::expected<ExprId, LimitError> limit(ExprId e, ExprId x, ExprId a, LimitDirection direction, const ExprPool& pool);

// The numeric cross-check of a value v found for the limit of e as x tends to a from the side
// d. The values of e are enclosed in complex balls at points ever closer to a: 2^-32, 2^-64,
// 2^-128, 2^-256 and on to 2^-(2^48) away (±2^32 … ±2^(2^48) at ±∞; at a point that is not
// 0 or a Gaussian rational, down to 2^-4096), from each side asked at a real point and along
// six directions at a complex one (one direction for a one-sided limit there). Symbols other
// than x, I and π are parameters: they take a few sample values from their domains, kept where
// the ambient assumptions hold and away from the zeros of `nonzero` (the side conditions D ≠ 0
// of v), and e, a and v are probed at the same sample. v is Contradicted when the last probes
// that could be enclosed show clearly another behaviour (they settle near another number, keep
// their distance, grow without bound, fall to 0, stay off the real axis or on the wrong side of
// 0 where ±∞ is claimed) and are not still moving towards v; or, where fewer than three probes
// could be enclosed (values past the exponent range), when the values from 2^-4 on move away
// from v at every probe. The reason names the side or direction and the sample. With
// want_confirmation, v is Confirmed when on every side or direction the probes approach v and
// end close to it (or grow, real and of v's sign, for ±∞).
// Where the probes that contradict v end short of the scale that a constant of e sets (a
// constant of about 2^m moves the turn of x·log(1 + C/x) out to x ≈ C), they are read again at
// the distances 2^-(|m| + 2^k) (the moduli 2^(|m| + 2^k) at ±∞): approaching v there, the
// contradiction is dropped; contradicting v, it stands; showing neither, v is Unconfirmed, with
// the reason.
// Everything else is Undecided: values that cannot be enclosed, markers or ∞ in e, a budget
// stop (left for the caller's checkpoint).
struct NetFinding {
  enum class Kind : std::uint8_t { Undecided, Confirmed, Contradicted, Unconfirmed };
  Kind kind = Kind::Undecided;
  std::string reason;  // what the numbers show, for Contradicted and Unconfirmed
};
NetFinding probe_limit_value(ExprId e, ExprId x, ExprId a, LimitDirection d, ExprId v, std::span<const ExprId> nonzero,
                             const ExprPool& pool, bool want_confirmation = false);
// The number of logarithms of x nested in e, at most, as the probes count them to decide from
// which probe on they see the slowest part of e (log log(x + e^x) counts two; a power with a
// constant exponent, a rational function and an exponential count none).
int nested_log_depth(ExprId e, ExprId x, const ExprPool& pool);
// The reason of a Contradicted finding of probe_limit_value; nothing otherwise.
std::optional<std::string> probes_contradict_limit(ExprId e, ExprId x, ExprId a, LimitDirection d, ExprId v,
                                                   const ExprPool& pool, std::span<const ExprId> nonzero = {});

// `limit` for a caller that reports its refusals (the Python function): a refusal whose reason
// is empty, or names a working symbol of the methods, is explained by explained_refusal before
// it is returned, which may take further limit computations within the same run.
std::expected<ExprId, LimitError> limit_explained(ExprId e, ExprId x, ExprId a, LimitDirection direction,
                                                  const ExprPool& pool);

// The recursive core; never declines (NotComputable when nothing applies). Within a running
// computation it remembers the questions it answered (limit.cpp).
std::expected<ExprId, LimitError> limit_rec(ExprId e, ExprId x, ExprId a, LimitDirection direction,
                                            const ExprPool& pool, std::uint32_t depth);

// The limit read off the first non-zero term c·x^l of an expansion with coefficients
// c0, c1, … and valuation v: 0 for l >= 1, c for l = 0, ±∞ for a pole by the sign of c (a pole
// of odd order two-sided is TwoSidedPole; an undecidable sign notes the blocker and is
// NotComputable). For an expression whose values may be complex (`may_be_complex`), ±∞ needs
// every coefficient up to the constant term to be real: where the expansion stops short of the
// constant term the answer is Declined and `short_of_constant`, when given, is set, so that the
// caller may expand further. With `complex_pole_order` (the caller's point may lie off the real
// axis, where a pole has no sign) a pole is not read: its order is stored there and the answer
// is Declined.
LimitOutcome limit_from_leading_term(const std::vector<ExprId>& coefficients, std::int32_t valuation, ExprId x,
                                     LimitDirection direction, const ExprPool& pool, bool may_be_complex = false,
                                     bool* short_of_constant = nullptr, std::int64_t* complex_pole_order = nullptr);

// The strategies without series, each (e, x, a, direction, depth) → outcome.
LimitOutcome limit_of_power(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth);
// Sums, products and powers whose parts' limits decide the whole without an indeterminate form
// (finite limits combined, ±∞ beside real parts of known sign, continuous powers).
// At +∞ (plus_side) or −∞, for e built of x, rational numbers, sums, products and integer
// powers: the limit read off the leading term of its expansion at ∞, formed in exact
// arithmetic from a few leading terms of every part (limit/rational_infinity.cpp). Declined
// for any other e, or when the leading terms cancel past 256 terms.
LimitOutcome limit_of_rational_function_at_infinity(ExprId e, ExprId x, bool plus_side, const ExprPool& pool);
LimitOutcome limit_of_determinate_parts(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                        std::uint32_t depth);
std::optional<ExprId> limit_direct_substitution(ExprId e, ExprId x, ExprId a, const ExprPool& pool);
LimitOutcome limit_x_log_x(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth);
LimitOutcome limit_lhopital(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth);
LimitOutcome limit_by_puiseux_substitution(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                           std::uint32_t depth);
// At a finite point, for an expression holding the imaginary unit or a function with a branch
// cut: when an argument reaches its function's cut from the side the principal branch is not
// continuous from, the limit of the expression with that function written as the branch seen
// from that side (two-sided: both one-sided limits, equal, or NotComputable naming them);
// NotComputable naming the function and its cut when the side cannot be decided; the value at
// the point when every function of the variable tends to its principal value there and the
// expression is defined; declined otherwise.
LimitOutcome limit_across_branch_cuts(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                      std::uint32_t depth);
// At a point proved off the real axis, two-sided, where x comes from every direction: when the
// argument u of a function with a cut (or the base of a power whose exponent is no integer)
// tends to a point inside a ray of the cut and is analytic and not constant there, u takes
// values on both sides of the cut. The limit is then the common limit of the expressions with
// each such function written as the branch seen from either side (all combinations for up to
// three arguments); a proof that those limits differ, or that the function jumps while the
// rest of the expression tends to finite parts around it, refuses naming the function and its
// cut, and so does every other case of such a crossing. Declined when no argument is seen to
// cross a cut (off the cut, at a branch point, or not decided).
LimitOutcome limit_beside_cuts_off_real_axis(ExprId e, ExprId x, ExprId a, const ExprPool& pool, std::uint32_t depth);
// Whether e is real for every complex x and, near a point off the real axis, a function of the
// distance to it alone to leading order (moduli, their roots and logarithms, exponentials of
// such expressions, products, integer powers, sums with one term that holds x): its limit does
// not depend on the direction, and an argument of this kind stays on the real line.
bool real_and_radial_for_complex_variable(ExprId e, ExprId x, const ExprPool& pool);

// Limits at points off the real axis (limit/complex_point.cpp).
// The refusal of a two-sided limit at a point off the real axis where a part F(u) (exp, the
// circular and hyperbolic functions, c^u for a constant c ≠ 0, 1) has an argument with a pole
// there: an essential singularity, whose values depend on the direction. Nothing otherwise.
std::optional<LimitError> essential_part_at_complex_point(ExprId e, ExprId x, ExprId a, const ExprPool& pool,
                                                          std::uint32_t depth);
// The limit of a product holding atanh(u) where u tends to ±1, by atanh u = (log(1 + u) − log(1 − u))/2.
LimitOutcome limit_of_atanh_at_its_poles(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                         std::uint32_t depth);
// A product with its exponential factors merged into one exponential; nothing for no product.
std::optional<ExprId> exponentials_merged(ExprId e, ExprId x, const ExprPool& pool);
// The limit at a point off the real axis read off bounds of log|e| in the distance to the point.
std::optional<ExprId> limit_by_radial_bounds(ExprId e, ExprId x, ExprId a, const ExprPool& pool, std::uint32_t depth);
// The limit at a branch point of the algebraic parts of e.
LimitOutcome limit_at_algebraic_branch_points(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                              std::uint32_t depth);
// Whether e holds an algebraic part with a branch point at a.
bool has_algebraic_branch_point_part(ExprId e, ExprId x, ExprId a, const ExprPool& pool, std::uint32_t depth);
// Whether e is real for every complex x (moduli, real constants, and sums, products, powers and
// exponentials of them).
bool limit_real_for_complex_variable(ExprId e, ExprId x, const ExprPool& pool);
// Whether e holds the imaginary unit or a function of x with a branch cut, whose values may then
// leave the reals near a point.
bool may_take_complex_values(ExprId e, ExprId x, const ExprPool& pool);
// Whether e is real near the point a (finite or ±∞) on the side(s) of d, proved from its
// structure: a logarithm or root of an argument whose limit is positive, an inverse function
// whose argument's limit lies inside its real domain, a power of a base that ends positive.
// False means "not proved": asin(1 + x) is not real for x > 0, and x²·asin(1 + x) grows in
// modulus without tending to +∞. The limits it takes of arguments count as one level below
// `depth`, the recursion depth of the limit computation asking.
bool values_real_near(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth = 0);
// Whether every function application in v has a finite value: a real one, or a complex one of
// an entire function, of conjugate, re, im or abs, or of a function with cuts whose argument is
// no end of a cut (log(−1) = iπ, atan(2i)). Poles and branch points (atan(i), log(0)) and other
// functions at non-real arguments are not.
bool complex_constant_defined(ExprId v, const ExprPool& pool);
// At +∞ (plus_side) or −∞, for an expression with complex values (the imaginary unit, or a
// power of a negative or complex constant): 0 when its modulus tends to 0; NotComputable when
// the modulus grows without bound, or tends to a non-zero number while the phase turns without
// end (no limit exists); declined otherwise. A sum is taken term by term.
LimitOutcome limit_by_modulus_at_infinity(ExprId e, ExprId x, bool plus_side, const ExprPool& pool,
                                          std::uint32_t depth);
// The same at a finite point, for an expression that may take complex values there (the
// imaginary unit, or a root, power or function with a cut of x): x = a ± s with s → 0+ on each
// side asked for. 0, or the common finite limit of the terms, when every side has it;
// NotComputable proving that no limit exists when a side has none (an unbounded modulus with
// values off the real axis, or a winding phase); declined otherwise.
LimitOutcome limit_by_modulus_near_point(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                         std::uint32_t depth);
// At a finite point: when a function of the variable has its argument tend to one of the
// function's poles (gamma, digamma, trigamma at 0, −1, −2, …; tan at π/2 + kπ; tanh at iπ/2 + ikπ), the limit of
// the expression with that function written through its functional equation (gamma(u) =
// gamma(u + n + 1)/(u···(u + n)), and alike) or as sin/cos, brought to one fraction: the pole
// then enters as an explicit rational part. Declined when there is none, or that limit is not
// computed.
LimitOutcome limit_at_function_poles(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                     std::uint32_t depth);
LimitOutcome limit_constant_factor(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                   std::uint32_t depth);
// Step functions (floor, ceil, round, sign, heaviside; min, max and abs where their branch is
// decided) and piecewise expressions of x, each replaced by the constant or branch it equals on
// the side of approach (limit/jumps.cpp), then the limit of the result; two-sided at a finite
// point both sides, TwoSidedPole where their limits differ. Declined when e holds none.
LimitOutcome limit_at_jumps(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth);
// What limit_at_jumps settles e to: the expressions e equals just above and just below a finite
// point (the same one for a one-sided limit or at ±∞); nothing when e holds no step part of x or
// none settles.
struct SettledSides {
  ExprId above;
  ExprId below;
};
std::expected<std::optional<SettledSides>, LimitError> settle_step_parts(ExprId e, ExprId x, ExprId a,
                                                                         LimitDirection d, const ExprPool& pool,
                                                                         std::uint32_t depth);
// settle_step_parts for both sides of the finite point p, for a caller outside a limit
// computation (a series about p): it opens the computation's state when none is running. A
// stop is RefinementDepth with the budget error parked as a limit's is.
std::expected<std::optional<SettledSides>, LimitError> settle_step_parts_around(ExprId e, ExprId x, ExprId p,
                                                                                const ExprPool& pool);
// Forgets the remembered answers of limit_rec; every place that opens or closes a computation
// calls it, since the ambient assumptions may differ from one computation to the next.
void clear_limit_memo();
// Lends series the settling of step functions and the test for divisors that are 0 in
// disguise (called once at start-up).
void install_limit_hooks() noexcept;
// Whether two limit values are equal: the same node, or finite with a difference proved 0.
bool same_limit_value(ExprId p, ExprId q, const ExprPool& pool);
// The input cleared of zeros in disguise (limit/hidden_zero.cpp): every sum that is the zero
// function of its symbols (sin 2a − 2 sin a cos a, log(ab) − log a − log b), and every group of
// terms with the same factors in x whose coefficients add up to one, becomes 0, bottom-up.
std::expected<ExprId, LimitError> drop_hidden_zeros(ExprId e, ExprId x, const ExprPool& pool);
// Whether e is an Integer, a Rational or a Float (limit/hidden_zero.cpp).
bool is_numeric_literal(const ExprPool& pool, ExprId e);
// Why e is defined at no point just above (side > 0) or just below (side < 0) the finite real
// point a, where its principal powers combine over bases whose signs are known on that side
// (limit/side_powers.cpp): x·Γ(−2 + √x·√(1/x) − 1) is x·Γ(−2) for every x > 0. Nothing when
// there is no such part, when a is not such a point, or on a stop.
std::optional<std::string> undefined_on_side_by_powers(ExprId e, ExprId x, ExprId a, int side, const ExprPool& pool,
                                                       std::uint32_t depth);
// Whether e holds arg(u) or atan2(y, v) whose argument tends to 0, or a power u^q with u → 0
// and q free of x but not known to have a positive real part, as x → a: parts whose value at
// the point is no limit.
bool reaches_a_discontinuity(ExprId e, ExprId x, ExprId a, const ExprPool& pool);
// Whether a value with parameters divides by (or takes the logarithm of) something that is, or
// may be, 0 in disguise: proved 0, or 0 at generic points without a proof.
// In a value holding the imaginary unit, a divisor that complex evaluation shows to be 0 at
// generic real points is doubtful in the same way.
bool has_doubtful_denominator(ExprId v, const ExprPool& pool);
// e read as A·f + B with A and B free of f (unsimplified, 0 when empty): every term of e either
// holds no f or is a product with f as one of its factors (to the first power) and no other f.
// Nothing otherwise, or on a stop (parked for the computation to report).
std::optional<std::pair<ExprId, ExprId>> linear_in_factor(const ExprPool& pool, ExprId e, ExprId f);
// Whether two limit values (constants) are equal: true or false where proved (their parts
// compared, the parity of odd and even functions folded, disjoint complex enclosures), nothing
// otherwise.
std::optional<bool> limit_values_equal(ExprId p, ExprId q, const ExprPool& pool);
// d = re + i·im with re and im free of the imaginary unit: the expanded d read as a polynomial
// of degree one in i, the parts unsimplified. Nothing when i occurs otherwise (inside a function
// or a power), or on a stop (parked for the computation to report).
std::optional<std::pair<ExprId, ExprId>> split_at_imaginary_unit(ExprId d, const ExprPool& pool);
// Whether d, which holds the imaginary unit, is 0 at generic real points of its symbols without
// a proof either way: its real and imaginary parts each 0 in disguise or vanishing there (when
// it splits at the imaginary unit), else its complex double value within 1e-9 of 0 at two such
// points. Asked only where the zero tests found no proof.
bool complex_vanishing_without_proof(ExprId d, const ExprPool& pool);
// The moduli of the complex double values of d at the two generic real points of its symbols
// that complex_vanishing_without_proof uses; nothing when d has no finite value there.
std::optional<std::array<double, 2>> complex_generic_moduli(ExprId d, const ExprPool& pool);
// Whether a constant is real: true when its imaginary part is proved 0, false when that part is
// proved non-zero for every value of the parameters, nothing when neither is proved.
std::optional<bool> constant_is_real(ExprId c, const ExprPool& pool);
// The sign of a constant: sign_hint, else, for a constant proved real whose enclosures are not
// real ones (i^i, 2^i·2^(−i)), the sign of its real part. Unknown otherwise, and for a constant
// that is not proved real.
SignVerdict real_constant_sign(ExprId c, const ExprPool& pool);
// The first such divisor (or the argument of such a logarithm), or nothing.
std::optional<ExprId> doubtful_denominator(ExprId v, const ExprPool& pool);
// The sign of an exponent that is an Integer or Rational literal; 0 for any other exponent.
int literal_exponent_sign(const ExprPool& pool, ExprId q);
// The first application in v (which holds parameters) of a function at one of its singular
// points in disguise: Γ, ψ or ψ' of an argument that is, or vanishes numerically at generic
// points like, a non-positive integer (Γ(log 2a − log a − log 2)); tan at π/2 + kπ; Ei, Ci or
// Chi at 0; li at 1; a function of several arguments on a component of its singular set for
// every value of the parameters (on_singular_component). Such a value is a pole, however
// finite it prints. Nothing otherwise.
std::optional<ExprId> doubtful_pole(ExprId v, const ExprPool& pool);
// Whether the application f, which holds parameters, has arguments on a component of its
// singular set (kernel/singular_points.hpp) whatever the parameters are: every quantity of the
// component is proved 0 (zero_evidence).
// EllipticPi(1 + a²; atan(1/a) | m), where (1 + a²)·sin²(atan(1/a)) = 1, and
// EllipticPi(1/sin²a; a | m) are such applications. A stop answers false (the caller's next
// checkpoint reports it).
bool on_singular_component(ExprId f, const ExprPool& pool);
// ---------------------------------------------------------------- principal branches of exp

// Log(exp(u)) near the point a as an expression equal to it there: u itself where u is real, or
// where Im u stays in (−π, π]; u − 2πik where Im u is a real constant, or tends to one that is
// no odd multiple of π, with k = ⌈(Im u − π)/(2π)⌉. Nothing when that is not proved (Im u
// turning without bound, a parameter in it, no split into real and imaginary parts).
std::optional<ExprId> principal_log_of_exp(ExprId u, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                           std::uint32_t depth);
// e with every log(exp(u)), exp(u)^w (w no integer) and √exp(u) whose u is not real written
// through principal_log_of_exp where it applies: u − 2πik, exp(w·(u − 2πik)). Parts it does not
// decide stay as they are. A stop is returned as the computation's error.
std::expected<ExprId, LimitError> principal_exp_forms(ExprId e, ExprId x, ExprId a, LimitDirection d,
                                                      const ExprPool& pool);
// exp(u)^w or √exp(u) with w a constant that is no integer, Im u turning without bound and
// Re u tending to a finite limit: exp(w·(Re u + i·arg exp(u))) has no limit, its modulus (for
// Im w ≠ 0) or its argument (for a real w) sweeping a range again and again. Declined otherwise.
LimitOutcome limit_of_turning_exp_power(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                        std::uint32_t depth);
// ---------------------------------------------------------------- divisors assumed non-zero

// Notes, in the running computation, the quantities free of x that v divides by (bases of
// negative powers, each factor of a product apart, and the cosine or sine that tan, sec, cot
// and csc divide by) which hold parameters, are not 0 at generic
// values of them, and are not proved non-zero by the domains and the ambient assumptions: a
// value read through them holds only where they are not 0. Outside a computation, nothing.
void note_parameter_divisors(ExprId v, ExprId x, const ExprPool& pool);
// The leading coefficient of a divisor that an expansion divided by, noted as above when it
// holds parameters alone.
void note_expansion_divisor(ExprId d, const ExprPool& pool);
// The value v at the point of a derivative that an expansion simplified into one of its first
// coefficients: the quantities v divides by that hold parameters alone, noted as above.
void note_expansion_value_divisors(ExprId v, const ExprPool& pool);
// Notes, in the running computation, the conditions D ≠ 0 under which a value holds, for
// quantities D in the parameters alone that are not proved non-zero (those need no note). False,
// noting nothing, when one of them is no such condition: free of parameters, 0 or numerically 0
// at generic values of them (0 in disguise, which no value of the parameters keeps off), holding
// a variable, or outside a computation.
bool note_parameter_conditions(std::span<const ExprId> conditions, const ExprPool& pool);
// Whether d is 0 for no value of its parameters that their domains and the ambient assumptions
// allow: of one sign, stated non-zero, a sum with a positive real part by its structure
// (√r + 1), a complex value with a part of one sign, or a product or power of such factors.
bool nonzero_for_every_parameter_value(ExprId d, const ExprPool& pool);
// The side conditions D ≠ 0 under which a value v is defined, for a caller outside a limit
// computation (a definite integral or sum whose value holds parameters): the quantities free of
// x (every quantity when x is nothing) that v divides by or at whose zeros a function in v is
// singular (the table of singular points: 1/Γ(a) for Γ(a), a − 1 for K(a), cos a for tan a),
// each factor apart, holding parameters, not proved non-zero, and not 0 in disguise (those are
// refusals of their own), and not kept off 0 by the ranges of the parameters; distinct, in the
// order found. With poles_of_gamma_only, only those of Γ, ψ and ψ′ (1/Γ(u) ≠ 0). The branch points
// where a function's two sides differ (li at 0) are none of these: a part that stands as it is
// takes the function's value there.
IdList parameter_conditions_of(ExprId v, std::optional<ExprId> x, const ExprPool& pool,
                               bool poles_of_gamma_only = false);
// For a quantity R + |R| of a region of a singular set (positive_part_room): 1 when R > 0 for
// every value of the parameters (the region is kept off without a condition), −1 when R > 0 for
// none of them (the arguments lie in the region whatever the parameters are), 0 when neither is
// shown, and for a quantity of another shape.
int region_room_truth(ExprId d, const ExprPool& pool);
// The side condition that a noted divisor D stands for: D ≠ 0, or R > 0 for a quantity R + |R|
// of a region of a singular set, which is 0 exactly where R ≤ 0.
std::pair<FactKind, ExprId> side_condition_of_divisor(ExprId d, const ExprPool& pool);
// The number noted so far, and the notes cut back to the first `count` (what a strategy that
// declined had noted). The outermost `limit` empties them when it starts.
std::size_t noted_divisor_count() noexcept;
void drop_noted_divisors_after(std::size_t count) noexcept;
void clear_noted_divisors() noexcept;
// The distinct divisors noted after the first `count`, and the same noted again: a sub-limit
// whose value is remembered and reused must bring its conditions along each time.
IdList noted_divisors_since(std::size_t count);
void renote_divisors(const IdList& divisors, const ExprPool& pool);
// The divisors noted by the last computation on this thread in `pool`, in the order noted: the
// side conditions D ≠ 0 of its value.
IdList noted_divisors(const ExprPool& pool);

// At a finite point: every root or fractional power u^q of a radicand u that vanishes there
// like c·(x − a)^m written, on each side asked for, as d^(mq)·(u/d^m)^q with d = ±(x − a) > 0
// on that side, then the limit of the result (two-sided: both sides, equal). Declined when e
// holds no such root or a side finds no limit.
LimitOutcome limit_by_root_factoring(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                     std::uint32_t depth);
// Folds the indices of the roots of x in e into n (lcm); false when it would exceed 12.
bool radical_index_lcm(ExprId e, ExprId x, const ExprPool& pool, std::uint32_t& n);

// The sums over the roots of a polynomial in e, as x → +∞ (plus) or −∞, replaced by what they
// differ from by a quantity that tends to 0: each Σ c(ρ)·log(g(x, ρ)) that stands as a term of
// e, alone or times factors free of x, by S·(log(λ') + deg_x g·log(±x)) with S = Σ c(ρ) and λ'
// the positive leading coefficient of g at that end (limit/root_sum_infinity.cpp). e itself when
// it holds no such sum; a refusal for a root sum of any other shape or place.
std::expected<ExprId, LimitError> root_sums_at_infinity(ExprId e, ExprId x, bool plus, const ExprPool& pool);

// ---------------------------------------------------------------- refusals (limit/refusal.cpp)

// The question of the running computation: the expression its outermost call passes to
// limit_rec (cleared of zeros in disguise, its step parts settled), the variable, the point and
// the direction. Set and emptied by the outermost `limit`.
struct LimitQuestion {
  ExprId e;
  ExprId x;
  ExprId a;
  LimitDirection d;
};
std::optional<LimitQuestion>& limit_question() noexcept;
// The plain display of e for a refusal, cut after 160 characters ("..." marks the cut).
std::string limit_text(const ExprPool& pool, ExprId e);
// "x -> 0+", "x -> 0", "x -> ∞", "x -> -∞".
std::string approach_text(const ExprPool& pool, ExprId x, ExprId a, LimitDirection d);
// Whether a refusal text names a working symbol of the methods (their names begin with "__").
bool mentions_marker(std::string_view text);
// The refusal of a limit of e proved not to exist, `why` saying why. When e, x, a and d ask the
// question of the computation (or its side, for a two-sided question), the text is "the limit
// does not exist: why" and no_limit is set; otherwise it names e: "e has no limit as x -> a:
// why" (a part or a derived expression, whose limit says nothing of the question's).
LimitError no_limit_error(const ExprPool& pool, ExprId e, ExprId x, ExprId a, LimitDirection d, std::string_view why);
// Whether a finite point may lie off the real axis: it is not proved real (i√2, √−2, asin 2, a
// parameter of the complex domain). A variable that tends to such a point runs through
// complex values, so that a pole there has no sign: (x − i)⁻² is +1/h² along x = i + h and −1/h²
// along x = i + ih.
bool point_may_be_complex(ExprId a, const ExprPool& pool);
// The refusal of a limit of e at a point that may lie off the real axis (point_may_be_complex)
// where e has a pole (of the given order; 0 when the order is not known): the limit does not
// exist when the point is proved not real, and is not decided when that is not proved.
LimitError complex_pole_error(const ExprPool& pool, ExprId e, ExprId x, ExprId a, LimitDirection d,
                              std::int64_t order);
// The refusal of a two-sided limit whose one-sided limits are `above` and `below`: TwoSidedPole
// naming both when they are proved different, NotComputable naming both when that is not proved.
LimitError differing_sides_error(const ExprPool& pool, ExprId above, ExprId below);
// e = A·f + B with f = sin(u) or cos(u), u → ±∞ continuously, lim A ≠ 0 (or ±∞) and lim B
// finite: no limit (e tends to lim B and to lim B ± lim A along points where f is 0 and ±1); and
// e = A·floor(u) + B (or ceil) with A a real constant ≠ 0 and B + A·u of finite limit: no limit
// (the fractional part of u is 0 and 1/2 without end). Declined otherwise; a two-sided limit at
// a finite point is refused when one side is.
LimitOutcome limit_by_oscillation(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                  std::uint32_t depth);
// Whether the running thread's outermost limit call explains its refusals (limit_explained).
bool& limit_explains_refusals() noexcept;
// What the outermost call of limit_explained reports for a refusal `err` of the limit of e (the question) whose
// reason is empty or names a working symbol: for a two-sided limit at a finite point the
// one-sided limits (their common value, their difference, or the reason of the one not found);
// else a function with a logarithmic term at the point (Ei at 0), the part whose limit was not
// found or the indeterminate form the parts make, and failing all of these the expression and
// the point that no method decided. Any other error is returned as it is. Blocker notes made
// while explaining are dropped; a budget stop met is reported as RefinementDepth.
std::expected<ExprId, LimitError> explained_refusal(const LimitError& err, ExprId e, ExprId x, ExprId a,
                                                    LimitDirection d, const ExprPool& pool);

// Whether e holds neither the imaginary unit nor a symbol of the complex domain: its values
// are real wherever they are defined, for real values of its real symbols.
bool free_of_complex_parts(const ExprPool& pool, ExprId e);

// (e with integer powers of integer powers merged), bottom-up, unsimplified.
ExprId merge_integer_powers(ExprId e, const ExprPool& pool);
// e with the powers of t (a variable known to be positive) merged: A·t^a·t^b = A·t^(a + b) and
// (A·t^a)^q = A^q·t^(aq) for rational exponents (√ as the power 1/2), then simplified.
ExprId merge_positive_powers(ExprId e, ExprId t, const ExprPool& pool);
// e as a reduced quotient of polynomials in t after multiplying through by some t^k, k <= 40;
// e itself when none works.
std::expected<ExprId, LimitError> cancel_after_inversion(ExprId e, ExprId t, const ExprPool& pool);

// The series-fed strategies (limit/series_strategies.cpp): radicals at +∞ (plus_side) or −∞ by
// the series in 1/x, and the series at a finite point.
LimitOutcome limit_radical_at_infinity(ExprId e, ExprId x, bool plus_side, const ExprPool& pool, std::uint32_t depth);
LimitOutcome limit_by_series(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth);

// Whether e, read at a point, holds a part that is not defined there: a singular form of the
// series coefficient test (has_singular_form: a negative power or a logarithm of a constant
// whose every enclosure contains 0, such as sin(pi)^-1, or a function at its pole such as
// tan(pi/2) or gamma(0), which a float evaluation may still show as a large finite number), or
// a function of constants (no symbol but pi) with no finite enclosure at all. Such a value is
// not a number a limit may be read from, and a zero factor does not cancel it.
bool has_constant_pole(ExprId e, const ExprPool& pool);

// Whether e holds log of a constant that is 0 or a negative power of a constant base that is 0
// (log(0), 0^−1 in disguise): a float value 0, which decide_constant_zero does not show to be a
// number other than 0.
bool has_constant_singularity(ExprId e, ExprId x, const ExprPool& pool);
// The first part of e free of x that holds parameters and divides by a zero in disguise or
// applies a function at a pole in disguise (doubtful_denominator, doubtful_pole): the divisor
// or the application. Nothing otherwise, or on a stop (the caller's checkpoint reports it).
std::optional<ExprId> doubtful_parameter_part(ExprId e, ExprId x, const ExprPool& pool);

}  // namespace talvoro
