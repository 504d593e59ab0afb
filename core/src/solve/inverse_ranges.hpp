// Where F(u) = v has a solution u, for the functions F that the transcendental solver undoes
// (solve/atoms.hpp), and whether the principal inverse F⁻¹(v) is one.
//
// Over the complex numbers sin, cos, sinh, cosh and u·e^u take every value, tan every value but
// ±i, tanh every value but ±1 and exp every value but 0; there F(F⁻¹(v)) = v. The logarithm and
// the inverse trigonometric functions are injective, so their equation has a solution exactly
// when v lies in the range of the principal branch, and then only F⁻¹(v):
//   log:  −π < Im v ≤ π          asin: −π/2 ≤ Re v ≤ π/2
//   acos: 0 ≤ Re v ≤ π           atan: −π/2 < Re v < π/2
// On the vertical edges of the last three the branch cuts decide which half of an edge belongs
// to the range, so a v there with a non-zero imaginary part is left undecided; of the real
// points of the edges, asin(±1) = ±π/2, acos(1) = 0 and acos(−1) = π are in the range, and atan
// reaches none.
//
// Over the reals F(ℝ) is [−1, 1] for sin and cos, ℝ for tan and sinh, [1, ∞) for cosh, (−1, 1)
// for tanh, (0, ∞) for exp, [−π/2, π/2] for asin, [0, π] for acos, (−π/2, π/2) for atan and
// [−1/e, ∞) for u·e^u; the logarithm of a real u is real, or log|u| + iπ for u < 0.
//
// A value is read exactly as c + d·π with Gaussian rationals c and d where it is one (numbers, i
// and π under sums, products linear in π and small integer powers); its parts then compare
// exactly with every end of the ranges: with k·π/2 by the rational parts, with an irrational end
// by enough precision, since they never meet it. Else, when it holds no symbol but π and i, it
// is enclosed in real balls (where it is real) or in 192-bit complex balls (square roots
// included), which decide only what they separate; else it is symbolic. The readings tick the
// budget through checkpoint_or_park: after a stop they answer Unknown, and the parked error is
// the caller's to report.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "assume/real_range.hpp"
#include "kernel/expr.hpp"
#include "kernel/fact.hpp"
#include "solve/atoms.hpp"

namespace talvoro {

class ExprPool;

enum class PreimageVerdict : std::uint8_t { Yes = 0, No = 1, Unknown = 2 };

struct ComplexPreimage {
  PreimageVerdict verdict = PreimageVerdict::Unknown;
  // With Yes for a symbolic v: what v must satisfy for F⁻¹(v) to solve F(u) = v (such as
  // "v ≠ 0" for exp, or π/2 − v ≥ 0 and π/2 + v ≥ 0 for a real v and asin). A condition that
  // holds for every admissible value of the symbols of v is left out; one that holds for none
  // makes the verdict No (real_range.hpp decides them).
  std::vector<SideCondition> conditions;
};

// Whether F(u) = v has a complex solution, F⁻¹(v) being one where it has (under `conditions`).
// Unknown for a symbolic v only where no condition on v says it (the logarithm and the inverse
// trigonometric functions of a v not known to be real).
ComplexPreimage complex_preimage(const ExprPool& pool, InvertibleHead head, ExprId v);

// Whether v lies in F(ℝ): for a symbolic v that is real, Yes under the conditions that state
// v ∈ F(ℝ) (1 − v ≥ 0 and 1 + v ≥ 0 for sin, v > 0 for exp); Unknown for a v not shown real.
// Under them F⁻¹(v) is real, and with a real argument a·x + b so is the principal solution.
ComplexPreimage real_preimage(const ExprPool& pool, InvertibleHead head, ExprId v);

// A v with one square root of a linear function of one real parameter a, v = p + q·√(κ·a + μ)
// with p and q real and q ≠ 0 at every admissible value: where w = κ·a + μ < 0 the root is
// i·√(−w) and v is not real, so v is real exactly where w ≥ 0. There the root and a are written
// through one symbol c ≥ 0 (`root_value` and `a_value`, as root_of_linear writes them in
// assume/real_range.hpp). `nowhere` when w < 0 at every admissible a.
struct RealPartOfRoot {
  ExprId root, a, root_value, a_value;
  bool nowhere = false;
};
std::optional<RealPartOfRoot> real_part_of_root(const ExprPool& pool, ExprId v);

// e on the part where v is real: the root and a replaced by their values there.
std::optional<ExprId> on_real_part(const ExprPool& pool, const RealPartOfRoot& part, ExprId e);

// F(ℝ) as a range: [−1, 1] for sin, (0, ∞) for exp, (−π/2, π/2) for atan, ℝ for tan, …
RealRange real_image_range(const ExprPool& pool, InvertibleHead head);

// F is one-to-one on the real line: every head but sin, cos, tan, cosh and u·e^u.
bool injective_on_reals(InvertibleHead head);

// The function's name ("u·e^u" for Lambert) and the name of its principal inverse ("log" for
// exp, "exp" for log, "sin" for asin, "lambert_w" for Lambert).
std::string_view invertible_head_name(InvertibleHead head);
std::string_view principal_inverse_name(InvertibleHead head);

// The values v for which F⁻¹(v) solves F(u) = v over the complex numbers, as a text: "v ≠ ±i"
// for tan, "−π < Im v ≤ π" for log; empty where every v qualifies.
std::string_view principal_range_text(InvertibleHead head);

}  // namespace talvoro
