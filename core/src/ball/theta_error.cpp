/*
 * Renders a stored theta error as a sentence, a code and an optional hint. The sentence comes from
 * visiting the variant, so it can use the fields of the case held; the code depends only on the
 * position of that case in the variant, and the hint is looked up from the code. Reordering the
 * variant's alternatives therefore changes codes and hints while the sentences stay right.
 */
#include "ball/theta_error.hpp"

#include <array>

#include <fmt/format.h>

#include "kernel/error.hpp"

namespace talvoro {

namespace {

// Inherits the call operators of several lambdas, so that overload resolution picks the one for
// the alternative held. An alternative that no lambda accepts makes the visit fail to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string ThetaError::message() const {
  return std::visit(
      Overload{
          [](const BackendUnavailable& e) {
            return fmt::format(
                "this build's FLINT does not provide the `{}` layer; theta and modular functions need FLINT >= 3.1 "
                "(>= 3.4 for acb_theta)",
                e.layer);
          },
          [](const BallAbiMismatch& e) { return "FLINT ball ABI mismatch: " + e.detail; },
          [](const PrecisionOutOfRange& e) {
            return fmt::format("working precision {} is outside 2..={} bits", e.bits, e.max);
          },
          [](const GenusOutOfRange& e) {
            return fmt::format(
                "genus {} is outside 1..={}; theta returns 4^g values, so the output alone is exponential in the "
                "genus",
                e.genus, e.max);
          },
          [](const DimensionMismatch& e) {
            return fmt::format("{} needs {} entries but {} were given", e.what, e.expected, e.got);
          },
          [](const NotSymmetric& e) {
            // The indices are swapped for the second entry: row 0, column 1 names (0, 1) and (1,
            // 0).
            return fmt::format("the period matrix is not symmetric: entry ({}, {}) and ({}, {}) are different balls",
                               e.row, e.col, e.col, e.row);
          },
          [](const NotInSiegelSpace& e) {
            return fmt::format(
                "the imaginary part of this genus-{} period matrix could not be proved positive definite at {} "
                "bits, so it is not certainly in the Siegel upper half-space",
                e.genus, e.bits);
          },
          [](const CharacteristicOutOfRange& e) {
            // The upper bound is excluded here, unlike the ..= ranges above: genus 2 prints
            // 0..4^2, that is indices 0 to 15.
            return fmt::format("theta characteristic {} is outside 0..4^{}", e.index, e.genus);
          },
          [](const NotInUpperHalfPlane& e) {
            return fmt::format("{} needs tau with a certainly positive imaginary part", e.function);
          },
          [](const AccuracyNotReached& e) {
            // Tests presence, not value: an accuracy of 0 bits is still reported as a number.
            if (e.achieved_bits)
              return fmt::format(
                  "{} reached {} bits of relative accuracy at a working precision of {} bits, short of the {} "
                  "asked for",
                  e.function, *e.achieved_bits, e.working, e.requested);
            return fmt::format(
                "{} came back with an infinite radius at a working precision of {} bits, short of the {} bits "
                "asked for",
                e.function, e.working, e.requested);
          },
          [](const Unbounded& e) {
            return fmt::format("{} could not be bounded at all: the result has an infinite radius", e.function);
          },
          [](const ExponentOutOfRange& e) {
            return fmt::format(
                "the {} has an exponent outside the range that can be moved between FLINT and MPFR without rounding",
                e.what);
          },
      },
      v_);
}

std::string_view ThetaError::code() const noexcept {
  // Sized by the variant, so a surplus code does not compile, but a missing one does and leaves an
  // empty code at the end.
  static constexpr std::array<std::string_view, std::variant_size_v<Variant>> kCodes = {
      "E-THETA-001", "E-THETA-002", "E-THETA-003", "E-THETA-004", "E-THETA-005", "E-THETA-006",
      "E-THETA-007", "E-THETA-008", "E-THETA-009", "E-THETA-010", "E-THETA-011", "E-THETA-012"};
  // The index counts from 0: PrecisionOutOfRange, at index 2, gives E-THETA-003.
  return kCodes[v_.index()];
}

std::optional<std::string_view> ThetaError::remediation() const noexcept { return remediation_for_code(code()); }

}  // namespace talvoro
