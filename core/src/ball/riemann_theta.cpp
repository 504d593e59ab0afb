/*
 * Validates theta arguments and drives the FLINT-backed evaluations of ball/acb.hpp, either once
 * at a fixed precision or repeatedly until a relative accuracy is met. Symmetric period matrices
 * are built first; their entries then pass through one shared frame that checks precision and
 * dimension and, before each evaluation, proves Im tau positive definite. Results come back as
 * vectors of balls, wrapped with genus and a squared flag for lookup by characteristic. Failures
 * travel as ThetaError values, and the first failing check decides which one the caller sees.
 * Index helpers translate between bit lists and characteristic numbers, and the last functions
 * handle reduction of tau.
 */
#include "ball/riemann_theta.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "ball/acb.hpp"
#include "budget/budget.hpp"

namespace talvoro {

namespace {

// Tests the caller's request and, through in_siegel_upper_half_space, each working precision too.
// The accuracy loop cannot trip it: its start is at most 1048544 + 32 and its ceiling at most
// 1048320 + 256, both exactly kThetaMaxPrecision.
std::expected<void, ThetaError> check_theta_precision(std::uint32_t bits) {
  if (bits < kThetaMinPrecision || bits > kThetaMaxPrecision)
    return std::unexpected(ThetaError::PrecisionOutOfRange{bits, kThetaMaxPrecision});
  return {};
}

std::expected<void, ThetaError> check_genus(std::size_t g) {
  if (g < 1 || g > kThetaMaxGenus) return std::unexpected(ThetaError::GenusOutOfRange{g, kThetaMaxGenus});
  return {};
}

// Compares numbers, not representations, so +0 equals -0. mpfr_equal_p is false for NaN, hence a
// ball with a NaN midpoint is not even equal to itself, and create reports such an off-diagonal
// pair as NotSymmetric.
bool same_ball(const Ball& a, const Ball& b) {
  return mpfr_equal_p(a.mid.get(), b.mid.get()) && mpfr_equal_p(a.rad.get(), b.rad.get());
}

// The shared frame of both evaluations: argument checks, then one evaluation at the requested
// precision or the accuracy loop, each preceded by the positivity test of Im tau.
std::expected<std::vector<CBall>, ThetaError> run(std::string_view function, Precision precision,
                                                  std::span<const CBall> z, const SiegelMatrix& tau,
                                                  const ThetaEvaluation& values) {
  if (auto c = check_theta_precision(precision.bits); !c) return std::unexpected(c.error());
  const std::size_t g = tau.genus();
  if (z.size() != g) return std::unexpected(ThetaError::DimensionMismatch{"theta argument z", g, z.size()});
  // One rung of the evaluation. It captures by reference, which holds because it is called only
  // before run returns. A matrix not proved positive is an error rather than a poor value, so the
  // accuracy loop stops there instead of trying a higher precision.
  auto at = [&](std::uint32_t w) -> std::expected<std::vector<CBall>, ThetaError> {
    auto proved = tau.in_siegel_upper_half_space(w);
    if (!proved) return std::unexpected(proved.error());
    if (!*proved) return std::unexpected(ThetaError::NotInSiegelSpace{g, w});
    return values(w);
  };
  if (precision.kind == Precision::Kind::Bits) return at(precision.bits);
  return evaluate_to_accuracy(function, precision.bits, at);
}

}  // namespace

std::expected<SiegelMatrix, ThetaError> SiegelMatrix::create(std::size_t genus, std::vector<CBall> entries) {
  // The genus bound comes first, so the product genus * genus below is at most 36 and cannot wrap
  // round to a matching size.
  if (auto c = check_genus(genus); !c) return std::unexpected(c.error());
  if (entries.size() != genus * genus)
    return std::unexpected(ThetaError::DimensionMismatch{"period matrix", genus * genus, entries.size()});
  // Only pairs above the diagonal are compared with their mirror images; diagonal entries are
  // accepted as they are.
  for (std::size_t i = 0; i < genus; ++i)
    for (std::size_t j = i + 1; j < genus; ++j) {
      const CBall& u = entries[i * genus + j];
      const CBall& l = entries[j * genus + i];
      if (!same_ball(u.re, l.re) || !same_ball(u.im, l.im)) return std::unexpected(ThetaError::NotSymmetric{i, j});
    }
  return SiegelMatrix(genus, std::move(entries));
}

std::expected<SiegelMatrix, ThetaError> SiegelMatrix::from_upper_triangle(std::size_t genus,
                                                                          std::span<const CBall> entries) {
  if (auto c = check_genus(genus); !c) return std::unexpected(c.error());
  const std::size_t n = genus * (genus + 1) / 2;
  if (entries.size() != n)
    return std::unexpected(ThetaError::DimensionMismatch{"period matrix upper triangle", n, entries.size()});
  // The initial balls are placeholders: the loop below overwrites every cell, since each (i, j)
  // with i <= j also fills (j, i).
  std::vector<CBall> full(genus * genus, CBall::from_f64(2, 0.0, 0.0));
  std::size_t k = 0;
  // k runs through the packed triangle in step with (i, j). For genus 2 the three entries go to
  // (0,0), then (0,1) and (1,0), then (1,1).
  for (std::size_t i = 0; i < genus; ++i)
    for (std::size_t j = i; j < genus; ++j, ++k) {
      full[i * genus + j] = entries[k];
      full[j * genus + i] = entries[k];
    }
  // No symmetry test is needed, as mirrored cells are copies of one entry.
  return SiegelMatrix(genus, std::move(full));
}

std::expected<bool, ThetaError> SiegelMatrix::in_siegel_upper_half_space(std::uint32_t bits) const {
  if (auto c = check_theta_precision(bits); !c) return std::unexpected(c.error());
  return check_siegel_upper_half_space(entries_, genus_, bits);
}

std::expected<std::vector<CBall>, ThetaError> evaluate_to_accuracy(std::string_view function, std::uint32_t b,
                                                                   const ThetaEvaluation& evaluation) {
  // For b = 100 the start is 132 and the ceiling max(1600, 768) + 256 = 1856, so the rungs are
  // 132, 264, 528, 1056 and 1856. The 32 extra bits give the first rung a chance to succeed
  // despite rounding losses.
  std::uint32_t w = std::min<std::uint32_t>(std::max<std::uint32_t>(b, 32), 1048544) + 32;
  // The product is formed in 64 bits because 16 b can exceed 32 bits for a large b; the cap then
  // brings it back into range.
  const std::uint32_t ceiling =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(16 * std::uint64_t{b}, 768), 1048320) + 256);
  for (;;) {
    // Each rung polls cancellation and ticks the budget; a stop is parked on the thread and
    // reported as AccuracyNotReached, which the bindings replace by the parked error.
    if (!checkpoint_or_park()) return std::unexpected(ThetaError::AccuracyNotReached{function, std::nullopt, b, w});
    auto values = evaluation(w);
    if (!values) return values;
    bool finite = true;
    // The maximum is the neutral start for a minimum. An empty list therefore counts as accurate
    // and is returned at once.
    std::int64_t worst = std::numeric_limits<std::int64_t>::max();
    for (const CBall& v : *values) {
      if (v.is_indeterminate()) finite = false;
      worst = std::min(worst, v.rel_accuracy_bits());
    }
    if (finite && worst >= static_cast<std::int64_t>(b)) return values;
    // Tested after the evaluation, so the ceiling itself is tried before giving up. The achieved
    // accuracy stays empty if some value was indeterminate, since the minimum would then say
    // nothing useful.
    if (w >= ceiling) {
      std::optional<std::int64_t> achieved;
      if (finite) achieved = worst;
      return std::unexpected(ThetaError::AccuracyNotReached{function, achieved, b, w});
    }
    // Since w is below the ceiling here, doubling cannot overflow, and the last step may be
    // shorter than a doubling.
    w = std::min<std::uint32_t>(2 * w, ceiling);
  }
}

std::expected<std::vector<CBall>, ThetaError> riemann_theta_acb(std::string_view function, Precision precision,
                                                                std::span<const CBall> z, const SiegelMatrix& tau,
                                                                bool squared) {
  return run(function, precision, z, tau, [&](std::uint32_t w) {
    return theta_all_acb(z, tau.entries(), tau.genus(), squared, w);
  });
}

std::expected<CBall, ThetaError> riemann_theta_one_acb(std::string_view function, Precision precision,
                                                       std::span<const CBall> z, const SiegelMatrix& tau,
                                                       std::uint64_t ab) {
  // The single value travels in a one-element vector because run and the accuracy loop work on
  // lists. Accuracy is thus judged on this characteristic alone, and front() below has an element
  // whenever run succeeds.
  auto one = run(function, precision, z, tau, [&](std::uint32_t w) -> std::expected<std::vector<CBall>, ThetaError> {
    auto v = theta_one_acb(z, tau.entries(), tau.genus(), ab, w);
    if (!v) return std::unexpected(v.error());
    std::vector<CBall> out;
    out.push_back(std::move(*v));
    return out;
  });
  if (!one) return std::unexpected(one.error());
  return std::move(one->front());
}

SiegelMatrix SiegelMatrix::genus_one(CBall tau) {
  std::vector<CBall> e;
  e.push_back(std::move(tau));
  return SiegelMatrix(1, std::move(e));
}

namespace {

// (A << g) | B of two bit lists of length g (g <= 6, so the index fits easily).
std::uint64_t theta_bits_index(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Both lists must have the same length: the loop reads b up to a.size(), and that length is also
  // the shift. With a = (1,0) and b = (1,1), A = 2 and B = 3, giving the index 2 * 4 + 3 = 11.
  std::uint64_t big_a = 0, big_b = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    big_a = (big_a << 1) | (a[k] != 0 ? 1u : 0u);
    big_b = (big_b << 1) | (b[k] != 0 ? 1u : 0u);
  }
  return (big_a << a.size()) | big_b;
}

// Must succeed before theta_bits_index is called, which indexes b by the length of a.
std::expected<void, ThetaError> theta_check_halves(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (b.size() != a.size())
    return std::unexpected(ThetaError::DimensionMismatch{"theta characteristic halves", a.size(), b.size()});
  return check_genus(a.size());
}

// Genus, then ab < 4^g.
std::expected<void, ThetaError> theta_check_characteristic(std::uint64_t ab, std::size_t g) {
  // Bounding g first keeps the shift below at 12 or less; a shift of 64 or more would be
  // undefined.
  if (auto c = check_genus(g); !c) return c;
  if (ab >= (std::uint64_t{1} << (2 * g))) return std::unexpected(ThetaError::CharacteristicOutOfRange{ab, g});
  return {};
}

std::expected<ThetaValues, ThetaError> theta_values_of(std::string_view function, std::span<const CBall> z,
                                                       const SiegelMatrix& tau, Precision precision, bool squared) {
  if (auto c = check_genus(tau.genus()); !c) return std::unexpected(c.error());
  auto v = riemann_theta_acb(function, precision, z, tau, squared);
  if (!v) return std::unexpected(v.error());
  return ThetaValues{std::move(*v), tau.genus(), squared};
}

}  // namespace

std::expected<CBall, ThetaError> ThetaValues::get(std::span<const std::uint8_t> a,
                                                  std::span<const std::uint8_t> b) const {
  if (a.size() != genus) return std::unexpected(ThetaError::DimensionMismatch{"theta characteristic", genus, a.size()});
  if (auto c = theta_check_halves(a, b); !c) return std::unexpected(c.error());
  const std::uint64_t index = theta_bits_index(a, b);
  // The members are public, so the list may hold fewer than 4^g values; this keeps the access
  // within what is really there.
  if (index >= values.size()) return std::unexpected(ThetaError::CharacteristicOutOfRange{index, genus});
  return values[index];
}

std::int64_t ThetaValues::worst_accuracy_bits() const {
  std::int64_t worst = std::numeric_limits<std::int64_t>::max();
  for (const CBall& v : values) worst = std::min(worst, v.rel_accuracy_bits());
  return worst;
}

std::expected<ThetaValues, ThetaError> riemann_theta_values(std::span<const CBall> z, const SiegelMatrix& tau,
                                                            Precision precision) {
  return theta_values_of("riemann_theta", z, tau, precision, false);
}

std::expected<ThetaValues, ThetaError> riemann_theta_squared_values(std::span<const CBall> z,
                                                                    const SiegelMatrix& tau, Precision precision) {
  return theta_values_of("riemann_theta_squared", z, tau, precision, true);
}

std::expected<CBall, ThetaError> riemann_theta_single(std::span<const CBall> z, const SiegelMatrix& tau,
                                                      std::uint64_t ab, Precision precision) {
  // The evaluation below does not check ab itself. Testing here also means a bad index is reported
  // ahead of a bad precision or a wrong length of z.
  if (auto c = theta_check_characteristic(ab, tau.genus()); !c) return std::unexpected(c.error());
  return riemann_theta_one_acb("riemann_theta_characteristic", precision, z, tau, ab);
}

std::expected<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, ThetaError> characteristic_to_bits(
    std::uint64_t ab, std::size_t genus) {
  if (auto c = theta_check_characteristic(ab, genus); !c) return std::unexpected(c.error());
  std::vector<std::uint8_t> a(genus), b(genus);
  // Inverse of theta_bits_index: a takes the upper g bits and b the lower g, highest bit first.
  // For ab = 11 and g = 2, binary 1011 gives a = (1,0) and b = (1,1).
  for (std::size_t k = 0; k < genus; ++k) {
    a[k] = static_cast<std::uint8_t>((ab >> (2 * genus - 1 - k)) & 1u);
    b[k] = static_cast<std::uint8_t>((ab >> (genus - 1 - k)) & 1u);
  }
  return std::pair{std::move(a), std::move(b)};
}

std::expected<std::uint64_t, ThetaError> theta_characteristic_index(std::span<const std::uint8_t> a,
                                                                    std::span<const std::uint8_t> b) {
  if (auto c = theta_check_halves(a, b); !c) return std::unexpected(c.error());
  return theta_bits_index(a, b);
}

std::expected<bool, ThetaError> theta_characteristic_is_even(std::uint64_t ab, std::size_t genus) {
  if (auto c = theta_check_characteristic(ab, genus); !c) return std::unexpected(c.error());
  // Splits the index into its halves. For ab = 11 and g = 2, A = 2 and B = 3 share one set bit, so
  // the characteristic is odd.
  const std::uint64_t big_a = ab >> genus, big_b = ab & ((std::uint64_t{1} << genus) - 1);
  return std::popcount(big_a & big_b) % 2 == 0;
}

std::expected<SiegelReduction, ThetaError> reduce_period_matrix(const SiegelMatrix& tau, std::uint32_t prec) {
  if (auto c = check_theta_precision(prec); !c) return std::unexpected(c.error());
  const std::size_t g = tau.genus();
  if (auto c = check_genus(g); !c) return std::unexpected(c.error());
  auto r = siegel_reduce_acb(tau.entries(), g, prec);
  if (!r) return std::unexpected(r.error());
  // M.tau is symmetric as a number, but its two computed enclosures of an off-diagonal entry
  // need not be the same ball; the upper triangle encloses the whole point.
  std::vector<CBall> upper;
  // Collects entries in the row order that from_upper_triangle expects. They are moved out, so
  // r->transformed must not be read afterwards.
  for (std::size_t i = 0; i < g; ++i)
    for (std::size_t j = i; j < g; ++j) upper.push_back(std::move(r->transformed[i * g + j]));
  auto reduced = SiegelMatrix::from_upper_triangle(g, upper);
  if (!reduced) return std::unexpected(reduced.error());
  return SiegelReduction{g, std::move(r->matrix), std::move(*reduced)};
}

std::expected<bool, ThetaError> period_matrix_is_reduced(const SiegelMatrix& tau, std::int64_t tol_exp,
                                                         std::uint32_t prec) {
  if (auto c = check_theta_precision(prec); !c) return std::unexpected(c.error());
  if (auto c = check_genus(tau.genus()); !c) return std::unexpected(c.error());
  return siegel_is_reduced_acb(tau.entries(), tau.genus(), tol_exp, prec);
}

}  // namespace talvoro
