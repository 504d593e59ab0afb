/*
 * Rewrites a quadratic in y over Q(x) as a normalised curve Y² = a(x) and words the errors of the
 * function-field code. Both entry points, create and hyperelliptic, lead to normalise_model:
 * create first completes the square to get a discriminant, while hyperelliptic passes a(x) as it
 * is. normalise_model then strips square factors, strips square content, rejects constants and
 * computes the genus, in that order. Failures travel as FunctionFieldError values, whose text is
 * built only when message() is called.
 */
#include "ffield/function_field.hpp"

#include <numeric>

#include <fmt/format.h>

#include "ffield/funcfield_util.hpp"
#include "kernel/error.hpp"

namespace talvoro {

static_assert(StructuredError<FunctionFieldError>);
static_assert(StructuredError<FunctionFieldFailure>);

// A new alternative needs its own branch here: the final else is the one for Withheld, and any
// other type with a detail field would silently take its wording.
std::string FunctionFieldError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, UnsupportedModel>)
          return fmt::format(
              "not a supported curve model: {}. This module implements ℚ(x)[y]/(y² − a(x)) with a squarefree of "
              "degree ≥ 1",
              e.reason);
        else if constexpr (std::is_same_v<T, EvenDegreeModel>)
          return fmt::format(
              "`{}` is implemented only for the imaginary (odd-degree) hyperelliptic model; `deg a = {}` is even, so "
              "the curve has two places above x = ∞ and no single rational base point (the genus, {}, is still "
              "available)",
              e.operation, e.degree, e.genus);
        else if constexpr (std::is_same_v<T, NonRationalPlace>)
          return fmt::format(
              "a place of degree > 1 appears ({}); only ℚ-rational places (α, β) and the place at infinity can be "
              "represented here",
              e.detail);
        else if constexpr (std::is_same_v<T, NotOnCurve>)
          return fmt::format("({}, {}) is not on the curve: y² ≠ a(x)", e.x, e.y);
        else if constexpr (std::is_same_v<T, NonZeroDegree>)
          return fmt::format(
              "divisor has degree {}, but the class group modelled here is Pic⁰; subtract deg(D)·∞ to land in it",
              e.degree);
        else if constexpr (std::is_same_v<T, OrderUndecided>)
          return fmt::format(
              "could not determine the order of the class: {}. This is neither a torsion nor a non-torsion "
              "certificate",
              e.reason);
        else if constexpr (std::is_same_v<T, InfiniteOrder>)
          return "the divisor class is not torsion — it has infinite order, so no multiple of the divisor is "
                 "principal";
        else if constexpr (std::is_same_v<T, ZeroFunction>)
          return "the zero function has no divisor";
        else if constexpr (std::is_same_v<T, CurveMismatch>)
          return fmt::format(
              "these objects live on different curves ({} and {}); divisors and classes can only be combined within "
              "one function field",
              e.lhs, e.rhs);
        else if constexpr (std::is_same_v<T, TooLarge>)
          return fmt::format("too large for this implementation: {}", e.detail);
        else
          return fmt::format(
              "a result was computed and then withheld because it failed its own consistency check: {}", e.detail);
      },
      v_);
}

std::string_view FunctionFieldError::code() const noexcept {
  // The code is looked up by position in the variant, so this table must follow the order of the
  // alternatives: EvenDegreeModel has index 1 and gets E-FFLD-002. The assertion below checks the
  // count but not the order, and reordering the variant would change published codes.
  static constexpr std::string_view kCodes[] = {"E-FFLD-001", "E-FFLD-002", "E-FFLD-003", "E-FFLD-004",
                                                "E-FFLD-005", "E-FFLD-006", "E-FFLD-007", "E-FFLD-008",
                                                "E-FFLD-009", "E-FFLD-010", "E-FFLD-011"};
  static_assert(std::size(kCodes) == std::variant_size_v<Variant>);
  return kCodes[v_.index()];
}

std::optional<std::string_view> FunctionFieldError::remediation() const noexcept { return remediation_for_code(code()); }

// Text, code and remediation are forwarded from whichever error is held, so a budget stop keeps
// its own code instead of an E-FFLD one.
std::string FunctionFieldFailure::message() const {
  return std::visit([](const auto& e) { return e.message(); }, v_);
}
std::string_view FunctionFieldFailure::code() const noexcept {
  return std::visit([](const auto& e) { return e.code(); }, v_);
}
std::optional<std::string_view> FunctionFieldFailure::remediation() const noexcept {
  return std::visit([](const auto& e) { return e.remediation(); }, v_);
}

// ---------------------------------------------------------------- curve helpers

bool curve_has_point(const RatUniPoly& a, const BigRat& x, const BigRat& y) {
  BigRat y2;
  mpq_mul(y2.get(), y.get(), y.get());
  return qpoly_eval(a.coeffs(), x) == y2;
}

std::optional<std::uint64_t> curve_genus_superelliptic(std::uint64_t n, const RatUniPoly& p0) {
  const RatUniPoly p = qpoly_trim(p0);
  const std::int64_t m = qpoly_degree(p);
  // y¹ = P is no cover of the line at all.
  if (m < 1 || n < 2) return std::nullopt;
  // P is square-free exactly when it shares no factor with its derivative; the formula below does
  // not hold for repeated roots.
  if (qpoly_degree(qpoly_gcd(p, qpoly_derivative(p))) != 0) return std::nullopt;
  // Riemann–Hurwitz for y^n = P(x), P square-free of degree m: 2g − 2 = −2n + m(n − 1) +
  // n − gcd(n, m), that is g = ((n − 1)(m − 1) + 1 − gcd(n, m)) / 2. A numerator past 64 bits
  // gives no genus rather than a wrapped one.
  const auto um = static_cast<std::uint64_t>(m);
  // For n = 2, degrees 5 and 6 both give genus 2: (4 + 1 − 1) / 2 and (5 + 1 − 2) / 2. The gcd
  // counts the points above infinity.
  const std::uint64_t g = std::gcd(n, um);
  std::uint64_t num = 0;
  // n ≥ 2 and m ≥ 1 keep both differences from wrapping, and the last test protects the unsigned
  // subtraction of g.
  if (__builtin_mul_overflow(n - 1, um - 1, &num) || __builtin_add_overflow(num, std::uint64_t{1}, &num) || num < g)
    return std::nullopt;
  num -= g;
  if (num % 2 != 0) return std::nullopt;
  return num / 2;
}

std::expected<void, FunctionFieldError> check_same_function_field(const FunctionField& a, const FunctionField& b) {
  if (a.same_curve(b)) return {};
  return std::unexpected(FunctionFieldError::CurveMismatch{a.fmt(), b.fmt()});
}

// ---------------------------------------------------------------- the model

std::expected<FunctionField, FunctionFieldError> FunctionField::normalise_model(const RatUniPoly& d0, const BigRat& c2,
                                                                                const RatUniPoly& c1) {
  const RatUniPoly d = qpoly_trim(d0);
  if (d.empty())
    return std::unexpected(FunctionFieldError::UnsupportedModel{
        "the discriminant c₁² − 4c₂c₀ is identically zero, so f is a perfect square and defines a double line, not "
        "a curve"});
  // D = A·b² turns into A once y is divided by b, and the content step then scales by k, so the
  // factors combine as Y = k·(…)/b. For D = 12x³ the split gives 12x and b = x, the content step
  // gives a = 3x and k = 1/2, and (y/(2x))² = 3x holds whenever y² = 12x³.
  auto [big_a, b] = square_free_split(d);
  auto [a, k] = normalise_content(big_a);
  // Tested after the reduction because a non-constant D can still be a constant times a square: D
  // = 4x² passes the zero test above but reduces to a = 1.
  if (qpoly_degree(a) <= 0)
    return std::unexpected(FunctionFieldError::UnsupportedModel{fmt::format(
        "after removing square factors the discriminant is the constant {}, so y is algebraic over ℚ and f factors "
        "over a quadratic number field; this is not a function field of a curve",
        rat_text(a.empty() ? BigRat() : a[0]))});
  const auto genus = curve_genus_superelliptic(2, a);
  if (!genus)
    return std::unexpected(FunctionFieldError::UnsupportedModel{
        "the genus formula declined the normalised model (a is not squarefree of positive degree)"});
  // The rewriting data is stored next to the curve so that the change of variable can be reported
  // later; same_curve compares a_ alone.
  FunctionField f;
  f.a_ = std::move(a);
  f.c1_ = c1;
  f.b_ = std::move(b);
  f.c2_ = c2;
  f.k_ = std::move(k);
  f.genus_ = *genus;
  return f;
}

std::expected<FunctionField, FunctionFieldError> FunctionField::create(std::span<const RatUniPoly> ycoeffs) {
  // The highest non-zero coefficient decides, so trailing zeros in the list do no harm, and an
  // empty or all-zero list reports -1. A result of 2 also guarantees the three entries indexed
  // below.
  std::int64_t deg_y = -1;
  for (std::size_t j = 0; j < ycoeffs.size(); ++j)
    if (!qpoly_is_zero(ycoeffs[j])) deg_y = static_cast<std::int64_t>(j);
  if (deg_y != 2)
    return std::unexpected(FunctionFieldError::UnsupportedModel{
        fmt::format("deg_y f = {}, but only quadratic models (deg_y f = 2) are implemented", deg_y)});
  const RatUniPoly c0 = qpoly_trim(ycoeffs[0]);
  const RatUniPoly c1 = qpoly_trim(ycoeffs[1]);
  const RatUniPoly c2 = qpoly_trim(ycoeffs[2]);
  const std::int64_t e = qpoly_degree(c2);
  // Degree 0 after trimming means that c2 holds exactly one non-zero entry, which c2[0] relies on.
  if (e != 0)
    return std::unexpected(FunctionFieldError::UnsupportedModel{
        fmt::format("the y² coefficient has degree {} in x; only a non-zero rational constant is accepted", e)});
  // Completing the square: (2·c2·y + c1)² = 4·c2·f + D, which is D wherever f = 0. For f = y² + y
  // − x³ this gives D = 4x³ + 1 with 2y + 1 as the new variable.
  const BigRat four_c2 = BigRat::from_i64(4) * c2[0];
  const RatUniPoly d = qpoly_sub(qpoly_mul(c1, c1), qpoly_mul(c0, RatUniPoly::constant(four_c2)));
  auto f = normalise_model(d, c2[0], ycoeffs[1]);
  return f;
}

std::expected<FunctionField, FunctionFieldError> FunctionField::hyperelliptic(const RatUniPoly& a) {
  auto f = normalise_model(qpoly_trim(a), BigRat::from_i64(1), RatUniPoly());
  // Here D is a(x) itself, not the 4·a(x) that create would form from y² − a(x), so k applies to y
  // and not to 2y. The flag keeps that difference for normalisation_fmt.
  if (f) f->from_a_alone_ = true;
  return f;
}

std::expected<FunctionField, FunctionFieldError> hyperelliptic_model(std::span<const BigRat> a) {
  return FunctionField::hyperelliptic(RatUniPoly(std::vector<BigRat>(a.begin(), a.end())));
}

// b comes out of the square-free split monic, so degree 0 already means b = 1.
bool FunctionField::normalisation_is_identity() const {
  return c2_.is_one() && qpoly_is_zero(c1_) && qpoly_degree(b_) == 0 && k_.is_one();
}

std::expected<void, FunctionFieldError> FunctionField::require_odd_degree(std::string_view operation) const {
  if (is_imaginary()) return {};
  // The error keeps `operation` as a view, so the text behind it must outlive the error; a string
  // literal does.
  return std::unexpected(FunctionFieldError::EvenDegreeModel{degree(), genus_, operation});
}

// Where a(x) = 0 the two values ±y fall together at y = 0, so a single point lies above x.
bool FunctionField::is_branch_point(const BigRat& x) const { return qpoly_eval(a_.coeffs(), x).sign() == 0; }

std::string FunctionField::fmt() const {
  std::string out;
  // Counts down with an unsigned index, testing before the decrement so that the constant term is
  // reached and an empty polynomial is skipped.
  for (std::size_t i = a_.size(); i-- > 0;) {
    const BigRat& c = a_[i];
    if (c.sign() == 0) continue;
    if (!out.empty()) out += " + ";
    // A coefficient of 1 is dropped before a power of x but must be printed as the constant term.
    // Negative coefficients keep their sign after the plus, as in "x^3 + -1·x".
    if (i == 0) out += rat_text(c);
    else if (i == 1) out += c.is_one() ? std::string("x") : rat_text(c) + "·x";
    else out += c.is_one() ? fmt::format("x^{}", i) : fmt::format("{}·x^{}", rat_text(c), i);
  }
  return "y² = " + (out.empty() ? std::string("0") : out);
}

std::string FunctionField::normalisation_fmt() const {
  // The identity test comes first so that an unchanged model is not printed as a formula with
  // trivial factors. For hyperelliptic(12x³) the next branch gives "Y = 1/2·y / b(x), with deg b =
  // 1".
  if (normalisation_is_identity()) return "Y = y (identity)";
  // A model built from a(x) alone was rewritten as Y = k·y / b(x): the general formula below
  // would claim a factor 2·c₂ that was never applied.
  if (from_a_alone_) return fmt::format("Y = {}·y / b(x), with deg b = {}", rat_text(k_), qpoly_degree(b_));
  return fmt::format("Y = {}·(2·{}·y + c₁(x)) / b(x), with deg c₁ = {} and deg b = {}", rat_text(k_), rat_text(c2_),
                     qpoly_degree(c1_), qpoly_degree(b_));
}

}  // namespace talvoro
