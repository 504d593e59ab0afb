// The one decision of whether a closed constant (a number with no symbol but π and i in it) is 0,
// and the enclosures it rests on, for every question an expansion, a limit, a definite integral
// or a sum asks of such a constant: a coefficient that is divided by or read as a leading term,
// a factor of a divisor, an argument compared with a function's pole, the value of a candidate.
//
// A ball that holds 0 at one precision says nothing by itself: log e − 1 + 10⁻⁵⁰ and
// 1/Γ(−9 + 10⁻³⁰) need about 170 and 100 bits more than their other digits to be told from 0,
// and sin π + 10⁻²⁵·i has no real enclosure at all. The enclosures are therefore taken at rising
// precision (constant_precisions), real balls where the constant has them and complex balls
// otherwise, until one leaves 0 out (not 0) or is exactly 0 (0); a constant that every
// enclosure up to the bound holds at 0 is 0 only where an exact route proves it (the reduction
// of roots and of functions at rational multiples of π and iπ, products of sums with roots
// multiplied out, the angles of atan2, arg and the inverse functions, exp and log where they
// invert each other (log(e²) − 2, e^(log 3) − 3), products of Γ at rational points that the
// recurrence, reflection and multiplication formulas reduce (Γ(1/4)·Γ(3/4) − π√2), and for a
// constant with complex enclosures only its split into real and imaginary parts, each decided:
// log(−1) − iπ), and undecided otherwise: Γ(1/4)² − 4√π·K(1/2) and ψ(1/2) − ψ(1) + 2 log 2 are
// such numbers, which no precision separates from 0 and the callers refuse to divide by.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ball/cball.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The precisions in bits at which a closed constant is enclosed in turn: 64, 256, 1024, and on by
// factors of 4 up to a bound that grows with the size of the numbers written in it (a number
// 10^−k beside numbers of size 1 needs about 3.3·k bits to be seen), 1024 + 4·(the bits of its
// integers and rationals, with integer powers of them counted as their values' sizes), at most
// 2^17. The last precision is the bound itself.
std::vector<std::uint32_t> constant_precisions(const ExprPool& pool, ExprId c);

// The enclosure of a closed constant at prec bits: the real ball when the real evaluation gives a
// finite one, else the complex ball (constant_complex_value at that precision) when finite;
// `stopped` when a budget stop or a cancellation cut the evaluation short (the thread's parked
// budget error is left as it was: the caller's next checkpoint meets the stop again).
struct ConstantEnclosure {
  std::optional<CBall> value;
  bool real = false;
  bool stopped = false;
};
ConstantEnclosure enclose_constant(const ExprPool& pool, ExprId c, std::uint32_t prec);

enum class ConstantZero : std::uint8_t {
  Zero,       // proved 0: an exact enclosure 0 or an exact identity
  NonZero,    // an enclosure leaves 0 out
  Undecided,  // every enclosure up to the bound holds 0 and no exact route proves it 0
  Unknown,    // no finite enclosure at any precision (a pole, a function without balls), or a stop
};
struct ConstantZeroVerdict {
  ConstantZero kind = ConstantZero::Unknown;
  // The finest precision tried, for the texts of refusals.
  std::uint32_t bits = 0;
  // A budget stop or a cancellation cut the question short (kind Unknown).
  bool stopped = false;
};
ConstantZeroVerdict decide_constant_zero(const ExprPool& pool, ExprId c);

// The sign of a real closed constant from its real enclosures at rising precision (or complex
// ones whose imaginary part is exactly 0): +1 or −1 as soon as one leaves 0 out, 0 for an exact
// enclosure 0; nothing when none decides, when the constant has no such enclosure, or on a stop.
std::optional<int> real_constant_sign(const ExprPool& pool, ExprId c);

// Whether a closed constant is real, by its enclosures at rising precision: true for a finite
// real enclosure or a complex one whose imaginary part is exactly 0, false for a complex one
// whose imaginary part leaves 0 out (ψ(−7 + 10⁻⁷⁸·i)), nothing when none decides.
std::optional<bool> constant_is_real_by_enclosure(const ExprPool& pool, ExprId c);

// The numeric screen in front of the proofs that a coefficient is 0 in disguise: a number (no
// symbol but π and i) passes it unless decide_constant_zero shows it not 0 (its float values
// show log e − 1 + 10⁻⁵⁰ as 0), and where no enclosure exists at all, when its float value is 0
// within 1e-9; an expression with parameters passes when its float values at two generic points
// of them do (generic_point_values).
bool passes_zero_screen(const ExprPool& pool, ExprId e);

// Whether a closed constant has a finite value: some enclosure up to the bound is finite (a
// huge Γ(−9 + 10⁻³⁰), whose float value is NaN, has one at 256 bits), a real one when `real` is
// set. A pole has none at any precision; so does a stop.
bool constant_has_finite_enclosure(const ExprPool& pool, ExprId c, bool real = false);

// The value of a real closed constant as a double, from its enclosures at rising precision (a
// real one, or a complex one whose imaginary part is exactly 0) once they give it to a double's
// accuracy: Γ(1/2)², atan2(0, −1), which the float evaluators do not reach; for a number that no
// precision separates from 0 (Γ(1/2)² − π) while its balls narrow below 2⁻⁶⁰, the value 0.
// Nothing for an expression that is no closed constant, a constant not shown real, no finite
// enclosure, or a stop.
std::optional<double> real_constant_f64(const ExprPool& pool, ExprId c);

// e with every largest part that is a closed constant, and not a number already, written as a
// float of 64 bits (a + b·i for a complex one) that its enclosures at rising precision give to
// full accuracy: a float evaluation of e then sees log e − 1 + 10⁻⁵⁰ as 10⁻⁵⁰ and Γ(−9 + 10⁻³⁰)
// as a number, where the rounding of each piece gives 0 and NaN. For the floating-point scans
// only: the floats stand for their values approximately. A part with no such enclosure (a pole,
// a number no precision separates from 0) stays as it is.
ExprId constants_as_floats(const ExprPool& pool, ExprId e);

// e with every closed constant that is written with i but is real written as its real part: a
// constant whose split into real and imaginary parts (constant_real_imaginary) has an imaginary
// part that decide_constant_zero proves 0 becomes its real part, simplified. The closed terms of
// a sum, and the closed factors of a product, are taken together, since their imaginary parts
// cancel only together: x + log(−1) − iπ − 10⁻⁴ is x − 10⁻⁴, e^(iπ)·x is −x, and a pole of
// 1/(x + (1 + i)² − 2i − 1/3) lies at the rational point 1/3, where the exact checks of a real
// expression place it. A constant whose imaginary part is not proved 0 stays as it is.
ExprId constants_real_forms(const ExprPool& pool, ExprId e);

// e with every closed constant that is a rational number in disguise written as that number:
// the simplest rational q in an enclosure of the constant fine enough to hold only one rational
// of the size of the numbers written in it, where decide_constant_zero proves the constant − q
// to be 0. The closed terms of a sum (factors of a product) are taken together as above:
// k − 2 + sin π is k − 2, k + e^(iπ) + 1 is k, and the routes of a sum then place its poles at
// integers as they place those of k − 2. A closed part that is no rational as a whole is read
// through its operands (π − (3/2)·(1 + √2)(√2 − 1) is π − 3/2). Γ(1/2)² − π, which no decision
// proves 0, stays.
ExprId constants_rational_forms(const ExprPool& pool, ExprId e);

// e with every closed application of atan2 and arg written as the angle it is, and the inverse
// functions at the points where they are rational multiples of π written as those: atan2(0, −1)
// and arg(−1) are π, atan2(1, 0) and arg(i) are π/2, atan2(1, 1) and atan 1 are π/4, acos(−1)
// is π, and atan2(y, x) elsewhere is atan(y/x) moved by ±π into the left half-plane, arg z the
// same angle of (re z, im z). The signs of y and x are read from their enclosures, or 0 where
// the shared decision proves it; an application whose signs are not settled, or at the origin,
// stays as written. Γ at a half-integer is written as the rational multiple of √π it is
// (Γ(1/2) = √π, Γ(3/2) = √π/2, Γ(−1/2) = −2√π), so that Γ(1/2)² reads as π.
ExprId constants_angle_forms(const ExprPool& pool, ExprId e);

// e with the powers of π in its closed parts in one form: the factors π^a·π^b of a product (x
// beside them or not) as π^(a + b), (π^a)^w as π^(a·w), √(r·π^a) for a rational r > 0 as
// √r·π^(a/2) (√π is π^(1/2), the form Γ(1/2) takes above) and e^(w·log π) as π^w, for rational
// a, b and w. π > 0, so each is an identity.
ExprId constants_pi_power_forms(const ExprPool& pool, ExprId e);

// The one reading of closed constants for the exact checks and the methods that take a number
// for the number it is, however written: the angle forms, then the powers of π in one form, then
// the real forms, then the rational forms above. Γ(1/2)², which no decision proves to be π, stays as written; its enclosures
// place it.
ExprId constants_as_numbers(const ExprPool& pool, ExprId e);

// Registers constants_as_numbers as the reading of the polynomial module's entry points
// (poly/closed_reading.hpp). Idempotent; the module initialisation calls it once.
void install_constant_reading_hooks() noexcept;

}  // namespace talvoro
