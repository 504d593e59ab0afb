/*
 * Searches for an integer relation by turning real constants into an integer lattice, and gives
 * failures a code, text and hint. The constants are copied at one working precision and divided by
 * their largest magnitude, then become rows that go through lll_reduce_default. The reduced rows
 * serve only as candidates: each residual is recomputed in MPFR from the normalised constants, and
 * the smallest is tested against a tolerance. A search that finds nothing is a success holding an
 * empty optional, distinct from an error.
 */
#include "ntheory/pslq.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <mpfr.h>

#include "budget/budget.hpp"
#include "kernel/error.hpp"

namespace talvoro {

static_assert(StructuredError<PslqError>);

std::string PslqError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, LatticeError>) return e.message();
        else if constexpr (std::is_same_v<T, TooFewScalars>)
          return "guess_integer_relation needs at least two floating scalars";
        else if constexpr (std::is_same_v<T, MagnitudesVanished>)
          return "scaled magnitudes vanished (check precision or literals)";
        else return fmt::format("precision_bits ({}); require ≥64 MPFR bits", e.bits);
      },
      v_);
}

std::string_view PslqError::code() const noexcept {
  return std::visit(
      [](const auto& e) -> std::string_view {
        using T = std::decay_t<decltype(e)>;
        // The final else stands for PrecisionTooLow, so a new alternative without its own branch
        // would silently report E-PSLQ-003.
        if constexpr (std::is_same_v<T, LatticeError>) return e.code();
        else if constexpr (std::is_same_v<T, TooFewScalars>) return "E-PSLQ-001";
        else if constexpr (std::is_same_v<T, MagnitudesVanished>) return "E-PSLQ-002";
        else return "E-PSLQ-003";
      },
      v_);
}

std::optional<std::string_view> PslqError::remediation() const noexcept {
  return std::visit(
      [](const auto& e) -> std::optional<std::string_view> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, LatticeError>) return e.remediation();
        else if constexpr (std::is_same_v<T, TooFewScalars>) return "pass [x₀,…,x_{n−1}] with n ≥ 2";
        else if constexpr (std::is_same_v<T, MagnitudesVanished>)
          return "use higher-precision inputs (strings or MPFR literals)";
        else return "raise precision_bits — ≈664 bits ≈ 200 decimal digits";
      },
      v_);
}

namespace {

constexpr std::uint32_t kMaxWorkingBits = 16384;
// Reached at p = 2048, where 3p/4 = 1536. Beyond that the lattice entries stop growing, while the
// acceptance tolerance keeps tightening with p.
constexpr long kMaxScaleBits = 1536;

}  // namespace

std::expected<std::optional<std::vector<BigInt>>, PslqError> guess_integer_relation(
    std::span<const BigFloat> constants, std::uint32_t precision, const std::optional<BigInt>& max_abs_coeff) {
  const std::size_t n = constants.size();
  if (n <= 1) return std::unexpected(PslqError(PslqError::TooFewScalars{}));
  if (precision < 64) return std::unexpected(PslqError(PslqError::PrecisionTooLow{precision}));
  const std::uint32_t p = std::min(precision, kMaxWorkingBits);

  std::vector<BigFloat> x;
  x.reserve(n);
  for (const BigFloat& c : constants) {
    BigFloat v(p);
    mpfr_set(v.get(), c.get(), MPFR_RNDN);
    x.push_back(std::move(v));
  }
  BigFloat mu(p), a(p);
  mpfr_set_zero(mu.get(), 1);
  for (const BigFloat& v : x) {
    mpfr_abs(a.get(), v.get(), MPFR_RNDN);
    // A NaN compares false and so never becomes the maximum; it stays in x and is caught by the
    // mpfr_number_p test below.
    if (mpfr_greater_p(a.get(), mu.get())) mpfr_set(mu.get(), a.get(), MPFR_RNDN);
  }
  // Must precede the division, which would otherwise compute 0/0 when every constant is zero.
  if (mpfr_zero_p(mu.get())) return std::unexpected(PslqError(PslqError::MagnitudesVanished{}));
  for (BigFloat& v : x) mpfr_div(v.get(), v.get(), mu.get(), MPFR_RNDN);

  // Row i: the unit vector e_i followed by round(x̂_i · 2^e). The basis has n·(n + 1) entries:
  // its size is asked of the budget first (a refusal is parked, as the reduction parks its
  // stops).
  const long e = std::min(static_cast<long>(3 * static_cast<std::uint64_t>(p) / 4), kMaxScaleBits);
  // Computed in double so that a huge n cannot wrap the product; the clamp below keeps the cast to
  // uint64_t within range, as 1.8e19 is just under 2^64.
  const double basis_bytes = static_cast<double>(n) * static_cast<double>(n + 1) * sizeof(BigInt) +
                             static_cast<double>(n) * static_cast<double>(e / 8 + 16);
  if (auto room = check_allocation(basis_bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(basis_bytes));
      !room) {
    // PslqError has no alternative for a budget error, so the slot carries the real cause beside
    // the IterationLimit returned.
    pending_budget_error_slot() = room.error();
    return std::unexpected(PslqError(LatticeError(LatticeError::IterationLimit{0})));
  }
  IntegerRows rows(n, std::vector<BigInt>(n + 1));
  for (std::size_t i = 0; i < n; ++i) {
    // Row operations act on whole rows, so the identity part records the combination applied. With
    // p = 64 and x̂ = (1, 0.5), the rows (1, 0, 2^48) and (0, 1, 2^47) combine to (1, −2, 0), the
    // relation x₀ − 2x₁ = 0.
    mpz_set_ui(rows[i][i].get(), 1);
    mpfr_mul_2si(a.get(), x[i].get(), e, MPFR_RNDN);
    // Also catches infinite inputs: the maximum is then infinite, and infinity over infinity gives
    // NaN.
    if (!mpfr_number_p(a.get())) return std::unexpected(PslqError(PslqError::MagnitudesVanished{}));
    mpfr_get_z(rows[i][n].get(), a.get(), MPFR_RNDN);
  }
  auto reduced = lll_reduce_default(rows);
  if (!reduced) return std::unexpected(PslqError(reduced.error()));

  BigFloat tolerance(p);
  mpfr_set_ui(tolerance.get(), static_cast<unsigned long>(n), MPFR_RNDN);
  const long tolerance_exponent = std::min(-static_cast<long>(3 * static_cast<std::uint64_t>(p) / 4), -1L);
  mpfr_mul_2si(tolerance.get(), tolerance.get(), tolerance_exponent, MPFR_RNDN);

  std::optional<std::vector<BigInt>> best;
  BigFloat best_residual(p), rho(p), term(p), cj(p);
  for (const std::vector<BigInt>& row : *reduced) {
    const auto coefficients = std::span(row).first(n);
    // An all-zero row has residual zero and would beat every real candidate.
    if (std::all_of(coefficients.begin(), coefficients.end(), [](const BigInt& c) { return c.is_zero(); })) continue;
    if (max_abs_coeff && std::any_of(coefficients.begin(), coefficients.end(), [&](const BigInt& c) {
          // Compares absolute values, so the bound's sign is ignored and a coefficient equal to it
          // is kept.
          return mpz_cmpabs(c.get(), max_abs_coeff->get()) > 0;
        }))
      continue;
    mpfr_set_zero(rho.get(), 1);
    for (std::size_t j = 0; j < n; ++j) {
      mpfr_set_z(cj.get(), coefficients[j].get(), MPFR_RNDN);
      mpfr_mul(term.get(), cj.get(), x[j].get(), MPFR_RNDN);
      mpfr_add(rho.get(), rho.get(), term.get(), MPFR_RNDN);
    }
    mpfr_abs(rho.get(), rho.get(), MPFR_RNDN);
    // The strict comparison keeps the earlier row on a tie.
    if (!best || mpfr_less_p(rho.get(), best_residual.get())) {
      best.emplace(coefficients.begin(), coefficients.end());
      mpfr_set(best_residual.get(), rho.get(), MPFR_RNDN);
    }
  }
  // best is still empty when every row was skipped.
  if (best && mpfr_lessequal_p(best_residual.get(), tolerance.get())) return best;
  return std::optional<std::vector<BigInt>>();
}

}  // namespace talvoro
