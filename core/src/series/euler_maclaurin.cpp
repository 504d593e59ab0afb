// Euler–Maclaurin summation: S(n) = Σ_{k=a}^{n} f(k) ~ F(n) + f(n)/2 + Σ_j B_2j/(2j)!·f^(2j−1)(n) + C,
// with F an antiderivative of f. The n-side terms come from the formula; the constant C does
// not, so it is fitted from the directly computed sums, refit at a second point, and reported
// as an assumed hypothesis.
#include <algorithm>
#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "numeric/eval_f64.hpp"
#include "series/asymptotic.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using Err = AsymptoticError;

// Null until set_core_integrate_hook stores an integrator. euler_maclaurin loads it once per call
// and answers UnsupportedScale while it is null.
std::atomic<CoreIntegrateHook> g_integrate{nullptr};

// Ascending whole numbers, since exact_partial_sums matches them against an integer index and
// records its sums in this order. The first four carry the fit and the verification; the fifth
// serves to fit the additive constant.
constexpr double kPoints[] = {64, 128, 256, 512, 1024};

ExprId em_simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

ExprId substituted(const ExprPool& pool, ExprId e, ExprId from, ExprId to) {
  auto r = subs(pool, e, SubsMap{{from, to}});
  return r ? *r : e;
}

// B_0 .. B_m by Σ_{i=0}^{m} C(m + 1, i)·B_i = 0, with B_1 = −1/2.
std::vector<BigRat> bernoulli_numbers(std::size_t m) {
  // Traced: k = 1 gives s = 1 and B_1 = −1/2; k = 2 gives s = 1 + 3·(−1/2) = −1/2 and, divided by
  // 3 and negated, B_2 = 1/6.
  std::vector<BigRat> b{BigRat::from_i64(1)};
  for (std::size_t k = 1; k <= m; ++k) {
    BigRat s;
    BigInt binom = BigInt::from_i64(1);  // C(k + 1, i), built as Π (k + 2 − w) / w
    for (std::size_t i = 0; i < k; ++i) {
      if (i > 0) {
        // Multiplying before dividing keeps the division exact, which mpz_divexact_ui requires:
        // the product is i·C(k + 1, i).
        mpz_mul_ui(binom.get(), binom.get(), k + 2 - i);
        mpz_divexact_ui(binom.get(), binom.get(), i);
      }
      BigRat t = BigRat(binom) * b[i];
      mpq_add(s.get(), s.get(), t.get());
    }
    BigRat bk;
    mpq_div(bk.get(), s.get(), BigRat(BigInt::from_u64(k + 1)).get());
    mpq_neg(bk.get(), bk.get());
    b.push_back(std::move(bk));
  }
  return b;
}

// The direct sums S(N) at the sample points in one running sum from a; nothing when a value is
// missing or not finite, the range passes kEulerMaclaurinMaxTerms (refused), or a stop (parked
// on the thread's pending slot) ends it.
std::optional<std::vector<double>> exact_partial_sums(const ExprPool& pool, ExprId f, ExprId k, std::int64_t a) {
  const std::int64_t last = static_cast<std::int64_t>(kPoints[4]);
  if (a <= last && static_cast<std::uint64_t>(last - a) + 1 > kEulerMaclaurinMaxTerms) return std::nullopt;
  std::vector<double> out;
  double total = 0.0;
  std::size_t next = 0;
  // A sample point before a has the empty sum 0: a = 100 records 0 for n = 64, and the loop below
  // starts with 128 as its next point.
  for (; next < 5 && static_cast<std::int64_t>(kPoints[next]) < a; ++next) out.push_back(0.0);
  F64Bindings b;
  for (std::int64_t i = a; i <= last && next < 5; ++i) {
    if (!checkpoint_or_park()) return std::nullopt;
    b[k] = static_cast<double>(i);
    auto v = eval_f64_opt(f, b, pool);
    if (!v || !*v || !std::isfinite(**v)) return std::nullopt;
    total += **v;
    if (i == static_cast<std::int64_t>(kPoints[next])) {
      if (!std::isfinite(total)) return std::nullopt;
      out.push_back(total);
      ++next;
    }
  }
  return out;
}

// The constant that sample point i implies: the direct sum there minus the values of all symbolic
// terms. Starting from −0.0 leaves the first value added unchanged, even when it is itself −0.0.
double fitted_constant_at(const std::vector<double>& exact, const std::vector<std::vector<double>>& rows,
                          std::size_t i) {
  double sum = -0.0;
  for (const auto& r : rows) sum += r[i];
  return exact[i] - sum;
}

}  // namespace

void set_core_integrate_hook(CoreIntegrateHook hook) noexcept { g_integrate.store(hook); }

// Builds the n-side terms symbolically, samples them beside the direct sums, fits the constant
// from the difference, then sorts by size and keeps the leading terms that the fit supports. For f
// = 1/k, a = 1 and c = 1 the terms are log n, 1/(2n) and −1/(12n²), and the fitted constant is
// about 0.5772. Here c counts the Bernoulli corrections and may be 0.
std::expected<AsymptoticReport, AsymptoticError> euler_maclaurin(const ExprPool& pool, ExprId f, ExprId k,
                                                                 std::int64_t a, ExprId n, std::uint64_t c) {
  // The summation index and the endpoint have to be different symbols, because the terms are
  // formed by putting n in place of k.
  if (c > 8 || k == n) return std::unexpected(Err(Err::NTerms{}));
  const CoreIntegrateHook integrate = g_integrate.load();
  if (integrate == nullptr) return std::unexpected(Err(Err::UnsupportedScale{}));
  auto big_f = integrate(pool, f, k);
  if (!big_f) return std::unexpected(Err(Err::UnsupportedScale{}));

  AsymptoticReport report;
  std::vector<ExprId> terms;
  // F(a) is not subtracted here: whatever the lower end contributes is independent of n and ends
  // up in the fitted constant.
  terms.push_back(em_simplified(pool, substituted(pool, *big_f, k, n)));
  report.derivation.push_back(fmt::format("\u222bf dk = {}, evaluated at n", fmt_expr(pool, *big_f)));
  terms.push_back(em_simplified(pool, mul(pool, {rational_to_expr(pool, BigRat::from_i64(1, 2)), substituted(pool, f, k, n)})));
  report.derivation.push_back("boundary term f(n)/2");

  const std::vector<BigRat> bern = bernoulli_numbers(2 * c + 1);
  ExprId d = f;
  std::uint64_t taken = 0;
  BigInt factorial = BigInt::from_i64(1);
  for (std::uint64_t j = 1; j <= c; ++j) {
    // d is the derivative of f of order taken and is carried from one j to the next, so j = 1
    // differentiates once and each later j twice more, reaching the odd order 2j − 1.
    while (taken < 2 * j - 1) {
      auto dd = diff_raw(d, k, pool);
      if (!dd) return std::unexpected(Err(Err::Diff{dd.error()}));
      d = em_simplified(pool, dd->value);
      ++taken;
    }
    // Steps (2j − 2)! up to (2j)! and has to run for each j, as the next round builds on it. For j
    // = 2 it turns 2 into 24, and B_4 = −1/30 then gives κ = −1/720.
    mpz_mul_ui(factorial.get(), factorial.get(), 2 * j - 1);
    mpz_mul_ui(factorial.get(), factorial.get(), 2 * j);
    const BigRat& b2j = bern[2 * j];
    if (b2j.sign() == 0) continue;
    BigRat kappa;
    mpq_div(kappa.get(), b2j.get(), BigRat(factorial).get());
    terms.push_back(em_simplified(pool, mul(pool, {rational_to_expr(pool, kappa), substituted(pool, d, k, n)})));
    report.derivation.push_back(fmt::format("Bernoulli correction j = {} (B_{} term)", j, 2 * j));
  }

  auto sums = exact_partial_sums(pool, f, k, a);
  if (!sums) return std::unexpected(Err(Err::NumericGate{}));
  std::vector<std::vector<double>> rows;
  for (ExprId t : terms) {
    std::vector<double> row;
    for (double p : kPoints) {
      // A fresh memo for each point, because values computed for one n do not hold at another.
      F64Memo memo;
      auto v = eval_f64_memo(t, F64Bindings{{n, p}}, pool, memo);
      // One term without a finite value at one point refuses the whole expansion, so every row
      // below has a finite entry for each sample point.
      if (!v || !*v || !std::isfinite(**v)) return std::unexpected(Err(Err::NumericGate{}));
      row.push_back(**v);
    }
    rows.push_back(std::move(row));
  }

  // The same constant fitted at n = 1024 and at n = 512. A true constant hardly moves between
  // them, while a missing term that still grows or decays shows up as drift.
  const double c5 = fitted_constant_at(*sums, rows, 4);
  const double c4 = fitted_constant_at(*sums, rows, 3);
  const double drift = std::fabs(c5 - c4);
  // The allowance is 1% of the larger fit: around 0.5772 the two may differ by about 0.0058. Two
  // fits of exactly 0 also pass, since 0 ≥ 0.
  const double tolerance = 0.01 * std::max(std::fabs(c5), std::fabs(c4));
  // The fifth column has done its work. Cutting it here gives these rows the same four entries as
  // the constant's row and exact4.
  for (auto& r : rows) r.resize(4);
  std::optional<std::size_t> constant_index;
  if (tolerance >= drift) {
    report.derivation.push_back(fmt::format(
        "additive constant fitted numerically at n = {}: {} (it moved by {:.3e} from the fit at n = {}, so it is a "
        "constant)",
        shortest_f64(kPoints[4]), shortest_f64(c5), drift, shortest_f64(kPoints[3])));
    // Taken before the push, so it is the index the constant is about to occupy.
    constant_index = terms.size();
    terms.push_back(rational_from_f64(pool, c5));
    rows.push_back({c5, c5, c5, c5});
  } else {
    report.derivation.push_back(fmt::format(
        "no additive constant is claimed: the fit moved from {} at n = {} to {} at n = {}, so it is not a constant "
        "\u2014 most likely a term of the expansion that `corrections` was too small to produce",
        shortest_f64(c4), shortest_f64(kPoints[3]), shortest_f64(c5), shortest_f64(kPoints[4])));
  }

  // Sorting a list of indices lets terms and rows be rearranged by the same permutation, so each
  // term keeps its own row. The sort reads column 3, the values at n = 512.
  std::vector<std::size_t> order(terms.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  sort_terms_by_magnitude(order, rows, 3);
  std::vector<ExprId> sorted_terms;
  std::vector<std::vector<double>> sorted_rows;
  std::optional<std::size_t> constant_position;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The sort may move the constant, so its new place is noted for the hypothesis below.
    if (constant_index && order[i] == *constant_index) constant_position = i;
    sorted_terms.push_back(terms[order[i]]);
    sorted_rows.push_back(rows[order[i]]);
  }
  const std::vector<double> exact4(sums->begin(), sums->begin() + 4);
  // Counts how many leading terms survive, which is why the sort has to come first. Terms past
  // that count are dropped together with their rows.
  const std::size_t kept = fit_scale_terms(exact4, sorted_rows);
  if (kept == 0) return std::unexpected(Err(Err::NumericGate{}));
  sorted_terms.resize(kept);
  sorted_rows.resize(kept);
  report.verification = eval_scale_model(std::span<const double>(kPoints, 4), exact4, sorted_rows, kept);
  report.terms = std::move(sorted_terms);
  report.hypotheses.push_back(hypothesis_checked("the summand has a symbolic antiderivative and is finite at every check point"));
  report.hypotheses.push_back(hypothesis_assumed(
      "the summand is smooth on [a, \u221e) and its high derivatives decay, so the Euler\u2013Maclaurin remainder is "
      "asymptotically negligible"));
  // A constant that was fitted but then cut off by kept is no part of the result, so it is not
  // reported as an assumption.
  if (constant_position && *constant_position < kept)
    report.hypotheses.push_back(hypothesis_assumed(
        "the additive constant was fitted numerically from the exact sum, not derived; it was refit at a second, "
        "larger point and agreed"));
  else
    report.hypotheses.push_back(hypothesis_checked("no numerically fitted additive constant is part of this expansion"));
  report.method = "euler-maclaurin";
  report.variable = n;
  report.rigor = AsymptoticRigor::NumericallyConsistent;
  return report;
}

}  // namespace talvoro
