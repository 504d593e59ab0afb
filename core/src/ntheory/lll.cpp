#include "ntheory/lll.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <flint/fmpz_lll.h>
#include <mpfr.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/mat.hpp"
#include "kernel/error.hpp"
#include "ntheory/primality_proof.hpp"

namespace talvoro {

static_assert(StructuredError<LatticeError>);

std::string LatticeError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EmptyBasis>) return "LLL expects at least one basis row";
        else if constexpr (std::is_same_v<T, RaggedBasis>)
          return fmt::format("row {} has length {}; expected ambient dimension {}", e.row, e.got_cols, e.expected_cols);
        else if constexpr (std::is_same_v<T, InvalidDelta>) return "LLL Lovász factor δ must lie strictly between ¼ and 1";
        else
          return fmt::format("LLL reduction aborted after {} swaps (degenerate span or oversized basis)", e.iterations);
      },
      v_);
}

std::string_view LatticeError::code() const noexcept {
  static constexpr std::string_view kCodes[] = {"E-LAT-001", "E-LAT-002", "E-LAT-003", "E-LAT-004"};
  return kCodes[v_.index()];
}

std::optional<std::string_view> LatticeError::remediation() const noexcept {
  static constexpr std::string_view kTexts[] = {
      "pass a non-empty list of equally long integer coefficient rows",
      "pad or trim rows so every basis vector lies in ℤ^m for fixed m",
      "use the default δ = ¾, or choose another rational strictly between ¼ and 1",
      "check for rank-deficient rows, reduce dimension, or report a bug with a minimal basis",
  };
  return kTexts[v_.index()];
}

namespace {

std::expected<void, LatticeError> validate(const IntegerRows& rows, const BigRat& delta) {
  if (rows.empty()) return std::unexpected(LatticeError(LatticeError::EmptyBasis{}));
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != rows[0].size())
      return std::unexpected(LatticeError(LatticeError::RaggedBasis{i, rows[0].size(), rows[i].size()}));
  return check_lll_delta(delta);
}

// The integer nearest to μ (halfway cases away from zero), through a 4096-bit float.
BigInt round_coefficient(const BigRat& mu) {
  BigInt r;
  BigFloat f(kLllRoundingBits);
  mpfr_set_q(f.get(), mu.get(), MPFR_RNDN);
  if (mpfr_regular_p(f.get())) {
    mpfr_rint_round(f.get(), f.get(), MPFR_RNDN);
    mpfr_get_z(r.get(), f.get(), MPFR_RNDN);
  }
  return r;
}

// |μ| > 1/2, exactly.
bool needs_reduction(const BigRat& mu) {
  BigRat twice;
  mpq_add(twice.get(), mu.get(), mu.get());
  return mpz_cmpabs(mpq_numref(twice.get()), mpq_denref(twice.get())) > 0;
}

// row k -= r · row j.
void subtract_row(IntegerRows& rows, std::size_t k, std::size_t j, const BigInt& r) {
  for (std::size_t c = 0; c < rows[k].size(); ++c) mpz_submul(rows[k][c].get(), r.get(), rows[j][c].get());
}

}  // namespace

std::expected<void, LatticeError> check_lll_delta(const BigRat& delta) {
  if (compare(delta, BigRat::from_i64(1, 4)) <= 0 || compare(delta, BigRat::from_i64(1)) >= 0)
    return std::unexpected(LatticeError(LatticeError::InvalidDelta{delta}));
  return {};
}

namespace {

// The Gram–Schmidt data, with a budget checkpoint per row when `ticked`.
std::expected<GramSchmidt, BudgetError> gram_schmidt_impl(const IntegerRows& rows, bool ticked) {
  const std::size_t n = rows.size();
  const std::size_t m = rows.empty() ? 0 : rows[0].size();
  GramSchmidt gs;
  gs.mu.assign(n, std::vector<BigRat>(n));
  gs.bstar.assign(n, std::vector<BigRat>(m));
  gs.b_norms.assign(n, BigRat());
  BigRat dot, t;
  for (std::size_t i = 0; i < n; ++i) {
    if (ticked)
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    std::vector<BigRat>& v = gs.bstar[i];
    for (std::size_t c = 0; c < m; ++c) mpq_set_z(v[c].get(), rows[i][c].get());
    for (std::size_t j = 0; j < i; ++j) {
      if (gs.b_norms[j].sign() == 0) continue;
      mpq_set_ui(dot.get(), 0, 1);
      for (std::size_t c = 0; c < m; ++c) {
        mpq_set_z(t.get(), rows[i][c].get());
        mpq_mul(t.get(), t.get(), gs.bstar[j][c].get());
        mpq_add(dot.get(), dot.get(), t.get());
      }
      mpq_div(gs.mu[i][j].get(), dot.get(), gs.b_norms[j].get());
      for (std::size_t c = 0; c < m; ++c) {
        mpq_mul(t.get(), gs.mu[i][j].get(), gs.bstar[j][c].get());
        mpq_sub(v[c].get(), v[c].get(), t.get());
      }
    }
    for (std::size_t c = 0; c < m; ++c) {
      mpq_mul(t.get(), v[c].get(), v[c].get());
      mpq_add(gs.b_norms[i].get(), gs.b_norms[i].get(), t.get());
    }
  }
  return gs;
}

// The stop of a reduction by the budget: the budget error is parked on the thread and the
// reduction reports IterationLimit with the iterations done.
LatticeError budget_stop(const BudgetError& e, std::uint64_t iterations) {
  pending_budget_error_slot() = e;
  return LatticeError(LatticeError::IterationLimit{iterations});
}

}  // namespace

GramSchmidt gram_schmidt(const IntegerRows& rows) { return *gram_schmidt_impl(rows, false); }

bool lovasz_condition(const std::vector<BigRat>& b_norms, const std::vector<std::vector<BigRat>>& mu,
                      const BigRat& delta, std::size_t k) {
  if (k == 0 || b_norms[k - 1].sign() == 0) return true;
  BigRat rhs;
  mpq_mul(rhs.get(), mu[k][k - 1].get(), mu[k][k - 1].get());
  mpq_sub(rhs.get(), delta.get(), rhs.get());
  mpq_mul(rhs.get(), rhs.get(), b_norms[k - 1].get());
  return compare(b_norms[k], rhs) >= 0;
}

bool is_lll_reduced(const IntegerRows& rows, const BigRat& delta) {
  if (!validate(rows, delta)) return false;
  const GramSchmidt gs = gram_schmidt(rows);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j)
      if (needs_reduction(gs.mu[i][j])) return false;
    if (!lovasz_condition(gs.b_norms, gs.mu, delta, i)) return false;
  }
  return true;
}

std::optional<IntegerRows> flint_try_lll(const IntegerRows& rows, double delta) {
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  const std::size_t n = rows.size();
  const std::size_t m = rows[0].size();
  FlintMat b(n, m);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) b.set(i, j, rows[i][j]);
  if (fmpz_mat_rank(b.get()) < static_cast<slong>(n)) return std::nullopt;
  fmpz_lll_t fl;
  fmpz_lll_context_init(fl, std::min(std::max(delta, 0.99), 0.9999), 0.51, Z_BASIS, APPROX);
  fmpz_lll(b.get(), nullptr, fl);
  IntegerRows out(n, std::vector<BigInt>(m));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j) out[i][j] = b.get(i, j);
  return out;
}

namespace {

// FLINT's certified floating-point test (doubles, then MPFR) that linearly independent rows
// are size-reduced with η = 1/2 and satisfy the Lovász condition for δ rounded up to a double,
// which implies both conditions for δ itself. False means "not certified", not "not reduced".
bool flint_certifies_lll(const IntegerRows& rows, const BigRat& delta) {
  const std::size_t n = rows.size();
  const std::size_t m = rows[0].size();
  double d = mpq_get_d(delta.get());
  BigRat as_rat;
  mpq_set_d(as_rat.get(), d);
  if (compare(as_rat, delta) < 0) d = std::nextafter(d, 2.0);
  if (d >= 1.0) return false;
  FlintMat b(n, m);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j) b.set(i, j, rows[i][j]);
  fmpz_lll_t fl;
  fmpz_lll_context_init(fl, d, 0.5, Z_BASIS, APPROX);
  if (fmpz_lll_is_reduced_d(b.get(), fl)) return true;
  return fmpz_lll_is_reduced_mpfr(b.get(), fl, 128) != 0;
}

// Fraction-free Gram–Schmidt data of linearly independent rows: d[i + 1] = det of the Gram
// matrix of rows 0..i (d[0] = 1) and lambda[i][j] = d[j + 1]·μ_ij for j < i, all integers.
struct IntegralGs {
  std::vector<BigInt> d;
  std::vector<std::vector<BigInt>> lambda;
};

std::expected<IntegralGs, BudgetError> integral_gram_schmidt(const IntegerRows& rows) {
  const std::size_t n = rows.size();
  const std::size_t m = rows[0].size();
  IntegralGs gs;
  gs.d.assign(n + 1, BigInt());
  mpz_set_ui(gs.d[0].get(), 1);
  gs.lambda.assign(n, std::vector<BigInt>(n));
  BigInt u, t;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    for (std::size_t j = 0; j <= i; ++j) {
      mpz_set_ui(u.get(), 0);
      for (std::size_t c = 0; c < m; ++c) mpz_addmul(u.get(), rows[i][c].get(), rows[j][c].get());
      for (std::size_t k = 0; k < j; ++k) {
        mpz_mul(u.get(), u.get(), gs.d[k + 1].get());
        mpz_submul(u.get(), gs.lambda[i][k].get(), gs.lambda[j][k].get());
        mpz_divexact(u.get(), u.get(), gs.d[k].get());
      }
      if (j < i) gs.lambda[i][j] = u;
      else gs.d[i + 1] = u;
    }
  }
  return gs;
}

// Size-reduces linearly independent rows in place (|μ_kj| <= 1/2, the nearest integer taken with
// halves away from zero) and answers whether they then satisfy the Lovász condition for δ.
std::expected<bool, BudgetError> polish_integral(IntegerRows& rows, const BigRat& delta) {
  const std::size_t n = rows.size();
  if (n < 2) return true;
  auto computed = integral_gram_schmidt(rows);
  if (!computed) return std::unexpected(computed.error());
  IntegralGs& gs = *computed;
  BigInt twice, r, t;
  for (std::size_t k = 1; k < n; ++k) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    for (std::size_t j = k; j-- > 0;) {
      const BigInt& dj = gs.d[j + 1];
      mpz_abs(twice.get(), gs.lambda[k][j].get());
      mpz_mul_2exp(twice.get(), twice.get(), 1);
      if (mpz_cmp(twice.get(), dj.get()) <= 0) continue;
      // r = sign(λ)·⌊(2|λ| + d) / (2d)⌋
      mpz_add(t.get(), twice.get(), dj.get());
      mpz_mul_2exp(r.get(), dj.get(), 1);
      mpz_fdiv_q(r.get(), t.get(), r.get());
      if (gs.lambda[k][j].sign() < 0) mpz_neg(r.get(), r.get());
      subtract_row(rows, k, j, r);
      mpz_submul(gs.lambda[k][j].get(), r.get(), dj.get());
      for (std::size_t i = 0; i < j; ++i) mpz_submul(gs.lambda[k][i].get(), r.get(), gs.lambda[j][i].get());
    }
  }
  // Lovász with δ = p/q: q·(d_{k+1}·d_{k-1} + λ_{k,k-1}²) >= p·d_k².
  BigInt lhs, rhs;
  for (std::size_t k = 1; k < n; ++k) {
    mpz_mul(lhs.get(), gs.d[k + 1].get(), gs.d[k - 1].get());
    mpz_addmul(lhs.get(), gs.lambda[k][k - 1].get(), gs.lambda[k][k - 1].get());
    mpz_mul(lhs.get(), lhs.get(), mpq_denref(delta.get()));
    mpz_mul(rhs.get(), gs.d[k].get(), gs.d[k].get());
    mpz_mul(rhs.get(), rhs.get(), mpq_numref(delta.get()));
    if (mpz_cmp(lhs.get(), rhs.get()) < 0) return false;
  }
  return true;
}

std::expected<IntegerRows, LatticeError> reduce_exact(const IntegerRows& input, const BigRat& delta) {
  if (auto ok = validate(input, delta); !ok) return std::unexpected(ok.error());
  IntegerRows rows = input;
  const std::size_t n = rows.size();
  if (n == 1) return rows;
  std::size_t k = 1;
  for (std::uint64_t iteration = 1;; ++iteration) {
    // Size-reduce row k against the rows before it, largest index first, recomputing the
    // Gram–Schmidt data after every step.
    for (std::uint64_t steps = 1;;) {
      auto computed = gram_schmidt_impl(rows, true);
      if (!computed) return std::unexpected(budget_stop(computed.error(), iteration));
      const GramSchmidt& gs = *computed;
      std::optional<std::pair<std::size_t, BigInt>> step;
      for (std::size_t j = k; j-- > 0;) {
        if (gs.b_norms[j].sign() == 0 || !needs_reduction(gs.mu[k][j])) continue;
        BigInt r = round_coefficient(gs.mu[k][j]);
        if (r.is_zero()) continue;
        step.emplace(j, std::move(r));
        break;
      }
      if (!step) break;
      subtract_row(rows, k, step->first, step->second);
      if (++steps == kLllMaxSizeReductions + 1)
        return std::unexpected(LatticeError(LatticeError::IterationLimit{kLllMaxSizeReductions + 1}));
    }
    auto computed = gram_schmidt_impl(rows, true);
    if (!computed) return std::unexpected(budget_stop(computed.error(), iteration));
    const GramSchmidt& gs = *computed;
    if (lovasz_condition(gs.b_norms, gs.mu, delta, k)) {
      ++k;
    } else {
      std::swap(rows[k], rows[k - 1]);
      k = std::max<std::size_t>(k - 1, 1);
    }
    if (k >= n) return rows;
    if (iteration == kLllMaxIterations)
      return std::unexpected(LatticeError(LatticeError::IterationLimit{kLllMaxIterations + 1}));
  }
}

}  // namespace

std::expected<IntegerRows, LatticeError> lll_reduce_exact(const IntegerRows& input, const BigRat& delta) {
  pending_budget_error_slot().reset();
  return reduce_exact(input, delta);
}

std::expected<IntegerRows, LatticeError> lll_reduce(const IntegerRows& input, const BigRat& delta) {
  pending_budget_error_slot().reset();
  if (auto ok = validate(input, delta); !ok) return std::unexpected(ok.error());
  std::optional<IntegerRows> reduced = flint_try_lll(input, mpq_get_d(delta.get()));
  if (!reduced) return reduce_exact(input, delta);
  IntegerRows& rows = *reduced;
  const std::size_t n = rows.size();
  if (flint_certifies_lll(rows, delta)) return std::move(rows);
  // Polish and check in integers: size-reduce against the fraction-free Gram–Schmidt data, then
  // test the Lovász condition exactly.
  auto polished = polish_integral(rows, delta);
  if (!polished) return std::unexpected(budget_stop(polished.error(), 0));
  if (*polished) return std::move(rows);
  return reduce_exact(rows, delta);
}

std::expected<IntegerRows, LatticeError> lll_reduce_default(const IntegerRows& rows) {
  return lll_reduce(rows, BigRat::from_i64(3, 4));
}

}  // namespace talvoro
