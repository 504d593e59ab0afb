/*
 * Finds a basis of L(D) by writing candidate functions as (p(x) + q(x)·y)/h(x) and solving a
 * linear system for the coefficients of p and q. riemann_roch first fixes h and the number of
 * columns from the multiplicities of D, then lists how far the numerator has to vanish at finite
 * places. At each listed place local_expansion gives x and y as series, check_local_expansion
 * tests them against the curve, and the power tables supply the matrix rows. Nullspace vectors
 * become basis elements, and rr_check_dimension has to accept their number before the space is
 * returned. Refusals, budget stops and failed checks travel back as error values.
 */
#include "ffield/riemann_roch.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "budget/cancel.hpp"

namespace talvoro {

namespace {

// The sizes are compared with these caps as 128-bit values, before h or the matrix is built; a
// size equal to its cap still passes.
constexpr std::int64_t kRrMaxUnknowns = 4096;
constexpr std::int64_t kRrMaxEquations = 4096;
constexpr std::int64_t kRrMaxDenominatorDegree = 4096;

using RrWide = __int128;

// Digits are peeled off the unsigned magnitude. Converting to unsigned before negating keeps the
// most negative 128-bit value well defined.
std::string rr_wide_text(RrWide v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (u > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return neg ? "-" + s : s;
}

// Floor division for a positive divisor.
RrWide rr_floor_div(RrWide a, RrWide b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Each power is the previous one times f, cut to n terms, so entry i is f^i. It differs from
// series_powers in using the guarded product, whose BudgetError ends the table early.
std::expected<std::vector<RatSeries>, BudgetError> rr_powers(const RatSeries& f, std::size_t count, std::size_t n) {
  std::vector<RatSeries> out;
  RatSeries first(n);
  if (n > 0) first[0] = BigRat::from_i64(1);
  out.push_back(std::move(first));
  while (out.size() < std::max<std::size_t>(count, 1)) {
    auto next = truncated_product_guarded(out.back(), f, n);
    if (!next) return std::unexpected(next.error());
    out.push_back(std::move(*next));
  }
  return out;
}

// Reads powers[0] when end is at least 1 and powers[1] when end is at least 2, so the table must
// reach that far; riemann_roch ensures it by building at least end powers.
std::expected<std::vector<RatSeries>, BudgetError> rr_y_monomials(const std::vector<RatSeries>& powers,
                                                                   const RatSeries& y, std::size_t end,
                                                                   std::size_t n) {
  // X^j·Y = (X^(j−1)·Y)·X: the same exact series as the product with the power table, and
  // cheap at an ordinary place, where X = α + t has two terms.
  std::vector<RatSeries> out;
  for (std::size_t j = 0; j < end; ++j) {
    auto s = j == 0 ? truncated_product_guarded(powers[0], y, n) : truncated_product_guarded(out.back(), powers[1], n);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// The numerator must vanish to order k at place, which gives k linear equations.
struct RrCondition {
  Place place;
  std::int64_t k;
};

// An order of zero or less demands nothing and is dropped. A place can be reached both as a root
// of h and as a required zero; both routes compute the same k, so keeping the first avoids
// duplicate rows. Clamping to the 64-bit maximum loses nothing, since such a count is far beyond
// the equation cap and is refused.
void rr_push_condition(std::vector<RrCondition>& list, const Place& place, RrWide k) {
  if (k <= 0) return;
  for (const RrCondition& c : list)
    if (c.place == place) return;
  list.push_back(RrCondition{place, static_cast<std::int64_t>(std::min<RrWide>(k, std::numeric_limits<std::int64_t>::max()))});
}

std::expected<std::int64_t, FunctionFieldError> rr_multiplicity_at(const Divisor& d, const Place& place) {
  const BigInt m = d.coefficient(place);
  if (!m.fits_i64())
    return std::unexpected(FunctionFieldError::TooLarge{
        fmt::format("multiplicity {} at {} does not fit in a machine word", m.to_decimal(), place.fmt())});
  return m.to_i64();
}

// Tests the computed dimension against bounds that hold for every divisor, so a wrong basis size
// is withheld, not returned. With g = 2 and deg D = 2 any dimension from 1 to 3 passes; with deg D
// = 3, which exceeds 2g − 2 = 2, only 3 + 1 − 2 = 2 does.
std::expected<void, FunctionFieldError> rr_check_dimension(std::size_t dim, RrWide deg_d, std::uint64_t g) {
  const RrWide c = deg_d + 1 - static_cast<RrWide>(g);
  const auto sdim = static_cast<RrWide>(dim);
  if (c > sdim)
    return std::unexpected(FunctionFieldError::Withheld{fmt::format(
        "dim L(D) = {} violates Riemann's inequality dim ≥ deg D + 1 − g = {} (deg D = {}, g = {})", dim,
        rr_wide_text(c), rr_wide_text(deg_d), g)});
  if (deg_d < 0 && dim != 0)
    return std::unexpected(
        FunctionFieldError::Withheld{fmt::format("deg D = {} < 0 but dim L(D) = {} ≠ 0", rr_wide_text(deg_d), dim)});
  if (deg_d >= 0 && sdim > deg_d + 1)
    return std::unexpected(
        FunctionFieldError::Withheld{fmt::format("dim L(D) = {} exceeds deg D + 1 = {}", dim, rr_wide_text(deg_d + 1))});
  const RrWide canon = 2 * static_cast<RrWide>(g) - 2;
  if (deg_d > canon && sdim != c)
    return std::unexpected(FunctionFieldError::Withheld{
        fmt::format("deg D = {} > 2g − 2 = {}, so Riemann–Roch forces dim L(D) = {}, but {} was found",
                    rr_wide_text(deg_d), rr_wide_text(canon), rr_wide_text(c), dim)});
  return {};
}

}  // namespace

std::vector<RatSeries> series_powers(const RatSeries& f, std::size_t count, std::size_t n) {
  std::vector<RatSeries> out;
  RatSeries first(n);
  if (n > 0) first[0] = BigRat::from_i64(1);
  out.push_back(std::move(first));
  while (out.size() < std::max<std::size_t>(count, 1)) out.push_back(truncated_product(out.back(), f, n));
  return out;
}

// The caller's table must hold at least end powers. Entry 0 of the result belongs to j = first,
// not to j = 0.
std::vector<RatSeries> y_monomial_series(const std::vector<RatSeries>& powers, const RatSeries& y, std::size_t first,
                                         std::size_t end, std::size_t n) {
  std::vector<RatSeries> out;
  for (std::size_t j = first; j < end; ++j) out.push_back(truncated_product(powers[j], y, n));
  return out;
}

std::expected<std::pair<RatSeries, RatSeries>, FunctionFieldError> local_expansion(const RatUniPoly& a,
                                                                                  const Place& place, std::size_t k) {
  if (place.is_infinite())
    return std::unexpected(FunctionFieldError::Withheld{"a local expansion was requested at infinity"});
  const BigRat& alpha = place.x();
  const BigRat& beta = place.y();
  // k + 1 coefficients are enough: at a branch place u starts at t², so u^i with i > k contributes
  // nothing below t^k.
  const RatSeries A = resize_coefficients(taylor_coefficients(a, alpha), k + 1);
  // At an ordinary place t = x − α, and comparing coefficients of t^n in y² = a gives 2β·y_n = A_n
  // − Σ y_i·y_(n−i) over 0 < i < n. For a = x³ + 1 at (2, 3), A = 9, 12, 6, 1, so y_1 = 12/6 = 2
  // and y_2 = (6 − 2·2)/6 = 1/3. The division needs β ≠ 0, hence the separate branch case below.
  if (beta.sign() != 0) {
    RatSeries x(k), y(k);
    x[0] = alpha;
    if (k > 1) x[1] = BigRat::from_i64(1);
    y[0] = beta;
    const BigRat two_beta = BigRat::from_i64(2) * beta;
    BigRat t;
    for (std::size_t n = 1; n < k; ++n) {
      BigRat s = A[n];
      for (std::size_t i = 1; i < n; ++i) {
        mpq_mul(t.get(), y[i].get(), y[n - i].get());
        mpq_sub(s.get(), s.get(), t.get());
      }
      mpq_div(y[n].get(), s.get(), two_beta.get());
    }
    return std::pair{std::move(x), std::move(y)};
  }
  // The iteration below divides by a'(α), so a zero derivative has to be refused first.
  const BigRat da = qpoly_eval(qpoly_derivative(a).coeffs(), alpha);
  if (da.sign() == 0)
    return std::unexpected(FunctionFieldError::Withheld{
        fmt::format("a'({}) = 0 at a branch point, so the curve polynomial is not squarefree", rat_text(alpha))});
  // u = x − α solves a(α + u) = t² with u = O(t²): u ← (t² − Σ_{i>=2} A_i u^i) / a'(α).
  const std::size_t deg_a = static_cast<std::size_t>(qpoly_degree(a));
  RatSeries u(k);
  BigRat t;
  // u starts at 0, and since u has order 2, each pass makes at least two more coefficients
  // correct, so k/2 + 2 passes suffice. For a = x³ − x at α = 0, a'(0) = −1 and the step is u ←
  // −t² + u³: it gives −t², then −t² − t⁶, which no longer changes for k = 7.
  for (std::size_t pass = 0; pass < k / 2 + 2; ++pass) {
    const std::vector<RatSeries> U = series_powers(u, deg_a + 1, k);
    RatSeries r(k);
    if (k > 2) r[2] = BigRat::from_i64(1);
    // Starts at 2 because A_0 = a(α) is zero at a branch place and A_1 = a'(α) is the divisor
    // applied afterwards.
    for (std::size_t i = 2; i <= deg_a; ++i) {
      if (i >= A.size() || A[i].sign() == 0) continue;
      for (std::size_t m = 0; m < k; ++m) {
        mpq_mul(t.get(), A[i].get(), U[i][m].get());
        mpq_sub(r[m].get(), r[m].get(), t.get());
      }
    }
    for (auto& c : r) mpq_div(c.get(), c.get(), da.get());
    // A pass that reproduces its input has reached the fixed point, so the remaining passes would
    // change nothing.
    const bool same = r == u;
    u = std::move(r);
    if (same) break;
  }
  RatSeries x = std::move(u);
  if (k > 0) mpq_add(x[0].get(), x[0].get(), alpha.get());
  RatSeries y(k);
  // The parameter is y itself, so its series is just t.
  if (k > 1) y[1] = BigRat::from_i64(1);
  return std::pair{std::move(x), std::move(y)};
}

// Evaluates a at the series by summing a_i times powers[i], and compares with y². The powers must
// come from the same x and reach deg a, because terms beyond the table are left out of the sum.
std::expected<void, FunctionFieldError> check_local_expansion(const RatUniPoly& a, const Place& place,
                                                              const RatSeries& x, const RatSeries& y,
                                                              const std::vector<RatSeries>& powers, std::size_t k) {
  (void)x;
  RatSeries ax(k);
  BigRat t;
  for (std::size_t i = 0; i < a.size() && i < powers.size(); ++i) {
    if (a[i].sign() == 0) continue;
    for (std::size_t m = 0; m < k; ++m) {
      mpq_mul(t.get(), a[i].get(), powers[i][m].get());
      mpq_add(ax[m].get(), ax[m].get(), t.get());
    }
  }
  const RatSeries y2 = truncated_product(y, y, k);
  if (ax.size() != y2.size() || ax != y2)
    return std::unexpected(FunctionFieldError::Withheld{
        fmt::format("the local expansion at {} does not satisfy y² = a(x) to {} terms", place.fmt(), k)});
  return {};
}

// The numbered steps depend on their order: h must be known before the columns and vanishing
// orders, and all size checks come before the costly expansions and elimination.
std::expected<RiemannRochSpace, FunctionFieldFailure> riemann_roch(const Divisor& d) {
  const FunctionField& field = d.field();
  const RatUniPoly& a = field.curve();
  const std::uint64_t g = field.genus();
  // With deg a odd, the pole orders at infinity are even for x^i/h and odd for x^j·y/h. Leading
  // poles therefore cannot cancel, and bounding each monomial separately bounds every combination.
  if (auto ok = field.require_odd_degree("riemann_roch"); !ok) return std::unexpected(ok.error());
  const std::int64_t deg_a = qpoly_degree(a);
  // 2. deg D.
  const BigInt deg_big = d.degree();
  if (!deg_big.fits_i64())
    return std::unexpected(FunctionFieldError(
        FunctionFieldError::TooLarge{fmt::format("deg D = {} does not fit in a machine word", deg_big.to_decimal())}));
  const RrWide deg_d = deg_big.to_i64();
  // 3. The denominator list: one (α, e) per x-coordinate with a positive multiplicity.
  struct DenomEntry {
    BigRat alpha;
    RrWide e;
  };
  std::vector<DenomEntry> denoms;
  const std::vector<FiniteTerm> finite = d.finite_terms();
  for (const FiniteTerm& t : finite) {
    // Only a positive multiplicity allows a pole, so only these terms put a factor into h;
    // negative ones return as required zeros in step 7.
    if (t.multiplicity.sign() <= 0) continue;
    if (!t.multiplicity.fits_i64())
      return std::unexpected(FunctionFieldError(FunctionFieldError::TooLarge{
          fmt::format("multiplicity {} at ({}, {}) does not fit in a machine word", t.multiplicity.to_decimal(),
                      rat_text(t.x), rat_text(t.y))}));
    const RrWide m = t.multiplicity.to_i64();
    // At a branch place x − α has order 2, so a pole of order m needs half as many factors,
    // rounded up: m = 3 gives e = 2.
    const RrWide e = t.y.sign() == 0 ? (m + 1) / 2 : m;
    auto it = std::find_if(denoms.begin(), denoms.end(), [&](const DenomEntry& de) { return de.alpha == t.x; });
    // The two places above one x share the factor x − α, so the larger exponent serves both; the
    // surplus at the other place is taken back by a vanishing condition.
    if (it != denoms.end()) it->e = std::max(it->e, e);
    else denoms.push_back(DenomEntry{t.x, e});
  }
  std::stable_sort(denoms.begin(), denoms.end(),
                   [](const DenomEntry& x, const DenomEntry& y) { return compare(x.alpha, y.alpha) < 0; });
  // 4. The multiplicity at infinity.
  const BigInt ninf_big = d.coefficient(Place::infinity());
  if (!ninf_big.fits_i64())
    return std::unexpected(
        FunctionFieldError(FunctionFieldError::TooLarge{"the multiplicity at infinity does not fit in a machine word"}));
  const RrWide n_inf = ninf_big.to_i64();
  // 5. Columns: x^i/h and x^j·y/h have pole orders 2i − 2·deg h and 2j + deg a − 2·deg h at ∞.
  RrWide deg_h = 0;
  for (const DenomEntry& de : denoms) deg_h += de.e;
  // Solves the pole bound for i and j. With deg a = 5, n_inf = 4 and deg h = 1, i_max = 3 and
  // j_max = floor(−1/2) + 1 = 0; truncating toward zero would admit x·y/h, whose pole order 5
  // exceeds 4.
  const RrWide i_max = rr_floor_div(n_inf, 2) + deg_h;
  const RrWide j_max = rr_floor_div(n_inf - deg_a, 2) + deg_h;
  const RrWide c_x = i_max >= 0 ? i_max + 1 : 0, c_y = j_max >= 0 ? j_max + 1 : 0;
  const RrWide n_cols = c_x + c_y;
  if (n_cols > kRrMaxUnknowns)
    return std::unexpected(FunctionFieldError(FunctionFieldError::TooLarge{
        fmt::format("the Riemann–Roch system would have {} unknowns", rr_wide_text(n_cols))}));
  std::vector<FunctionFieldElement> basis;
  // Without columns L(D) is zero and the basis stays empty, but the dimension check at the end
  // still runs.
  if (n_cols > 0) {
    // 6. Conditions at the roots of h.
    std::vector<RrCondition> conditions;
    for (const DenomEntry& de : denoms) {
      const BigRat value = qpoly_eval(a.coeffs(), de.alpha);
      if (value.sign() != 0) {
        auto beta = rational_sqrt(value);
        if (!beta)
          return std::unexpected(FunctionFieldError(FunctionFieldError::Withheld{
              fmt::format("x = {} carries a positive multiplicity but a({}) = {} is not a rational square",
                          rat_text(de.alpha), rat_text(de.alpha), rat_text(value))}));
        BigRat neg_beta = *beta;
        mpq_neg(neg_beta.get(), neg_beta.get());
        // Both places above α need a look, even one absent from D, because h vanishes at each.
        // With multiplicity 2 at (α, β) and 0 at (α, −β), e = 2 asks nothing at the first and
        // vanishing to order 2 at the second.
        for (const Place& pl : {Place::finite(de.alpha, *beta), Place::finite(de.alpha, neg_beta)}) {
          auto n = rr_multiplicity_at(d, pl);
          if (!n) return std::unexpected(n.error());
          rr_push_condition(conditions, pl, de.e - *n);
        }
      } else {
        const Place pl = Place::finite(de.alpha, BigRat());
        auto n = rr_multiplicity_at(d, pl);
        if (!n) return std::unexpected(n.error());
        // h has order 2e here, so multiplicity 3 with e = 2 leaves one condition.
        rr_push_condition(conditions, pl, 2 * de.e - *n);
      }
    }
    // 7. Conditions at required zeros.
    for (const FiniteTerm& t : finite) {
      if (t.multiplicity.sign() >= 0) continue;
      // Stays 0 when x − α does not divide h; otherwise the numerator must first cancel the zero
      // of h and then supply the required zero.
      RrWide ord = 0;
      for (const DenomEntry& de : denoms)
        if (de.alpha == t.x) ord = t.y.sign() != 0 ? de.e : 2 * de.e;
      const Place pl = Place::finite(t.x, t.y);
      auto n = rr_multiplicity_at(d, pl);
      if (!n) return std::unexpected(n.error());
      rr_push_condition(conditions, pl, ord - *n);
    }
    // 8. Equations.
    RrWide n_eq = 0;
    for (const RrCondition& c : conditions) n_eq += c.k;
    if (n_eq > kRrMaxEquations)
      return std::unexpected(FunctionFieldError(FunctionFieldError::TooLarge{
          fmt::format("the Riemann–Roch system would have {} equations", rr_wide_text(n_eq))}));
    // Equal multiplicities at both places above one x, or a large multiplicity at a branch
    // place balanced at infinity, keep both caps small while h grows: refuse it before it is
    // expanded.
    if (deg_h > kRrMaxDenominatorDegree)
      return std::unexpected(FunctionFieldError(FunctionFieldError::TooLarge{
          fmt::format("the Riemann–Roch denominator would have degree {}", rr_wide_text(deg_h))}));
    // 9. h = Π (x − α)^e.
    RatUniPoly h = qpoly_one();
    for (const DenomEntry& de : denoms)
      for (RrWide i = 0; i < de.e; ++i) {
        // Cancellation and budget are polled for each linear factor, since h may take thousands of
        // multiplications.
        if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
        if (auto ok = budget_tick(); !ok) return std::unexpected(BudgetError(ok.error()));
        h = qpoly_mul(h, linear_factor(de.alpha));
      }
    // 10. Rows: the coefficient of t^m in the expansion of every candidate numerator at P.
    const auto cx = static_cast<std::size_t>(c_x), cy = static_cast<std::size_t>(c_y);
    const auto ncols = static_cast<std::size_t>(n_cols);
    std::vector<std::vector<BigRat>> rows;
    for (const RrCondition& c : conditions) {
      const auto k = static_cast<std::size_t>(c.k);
      // One table serves three uses: the x^i columns, the range of the y columns, and the powers
      // up to deg a that check_local_expansion needs.
      const std::size_t count = std::max({cx, cy, static_cast<std::size_t>(deg_a) + 1});
      if (auto ok = check_allocation(static_cast<std::uint64_t>(count + cy + ncols) * k * 48); !ok)
        return std::unexpected(ok.error());
      auto xy = local_expansion(a, c.place, k);
      if (!xy) return std::unexpected(xy.error());
      auto powers = rr_powers(xy->first, count, k);
      if (!powers) return std::unexpected(powers.error());
      if (auto ok = check_local_expansion(a, c.place, xy->first, xy->second, *powers, k); !ok)
        return std::unexpected(ok.error());
      auto ys = rr_y_monomials(*powers, xy->second, cy, k);
      if (!ys) return std::unexpected(ys.error());
      // Vanishing to order k means the coefficients of t^0 to t^(k−1) are zero, so each m gives
      // one equation. The columns are x^i first, then x^j·y, and step 11 relies on that order.
      for (std::size_t m = 0; m < k; ++m) {
        std::vector<BigRat> row;
        row.reserve(ncols);
        for (std::size_t i = 0; i < cx; ++i) row.push_back((*powers)[i][m]);
        for (std::size_t j = 0; j < cy; ++j) row.push_back((*ys)[j][m]);
        rows.push_back(std::move(row));
      }
    }
    // 11. The basis: one element per free column.
    auto vectors = rational_nullspace(std::move(rows), ncols);
    if (!vectors) return std::unexpected(vectors.error());
    for (auto& v : *vectors) {
      // The first cx entries are the coefficients of p and the rest those of q; either part may be
      // empty.
      RatUniPoly p(std::vector<BigRat>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(cx)));
      RatUniPoly q(std::vector<BigRat>(v.begin() + static_cast<std::ptrdiff_t>(cx), v.end()));
      auto e = FunctionFieldElement::create(field, std::move(p), std::move(q), h);
      if (!e) return std::unexpected(e.error());
      basis.push_back(std::move(*e));
    }
  }
  // 12. Riemann's inequality and the Riemann–Roch theorem.
  if (auto ok = rr_check_dimension(basis.size(), deg_d, g); !ok) return std::unexpected(ok.error());
  return RiemannRochSpace{d, std::move(basis)};
}

}  // namespace talvoro
