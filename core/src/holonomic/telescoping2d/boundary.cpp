// Boundary analysis of multi-sum telescoping certificates (see boundary.hpp).
#include "holonomic/telescoping2d/boundary.hpp"

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "holonomic/qx_frac.hpp"
#include "holonomic/telescoping2d/term.hpp"
#include "kernel/display.hpp"

namespace talvoro {

std::string_view tel_boundary_status_text(const TelBoundaryVerdict& v) {
  if (std::holds_alternative<TelBoundaryVanishes>(v)) return "vanishes";
  if (std::holds_alternative<TelBoundaryNonzero>(v)) return "nonzero";
  return "unknown";
}

// Parses the limit as an affine form in n and the indices, then demands that each coefficient is
// zero, which leaves only the constant. That constant is rational, so integrality is a separate
// test. Failures return the reason as text for the caller to put in its verdict.
std::variant<BigInt, std::string> boundary_limit_value(ExprId limit, ExprId n, std::span<const ExprId> indices,
                                                      const ExprPool& pool) {
  const std::string text = fmt_expr(pool, limit);
  auto f = MdAffineForm::from_expr(pool, limit, n, indices, indices.size());
  if (!f) return "limit " + text + " is not an integer-affine expression in n and the bound indices";
  for (std::int64_t c : f->coeffs)
    if (c != 0)
      return "limit " + text +
             " depends on n or on a bound index; this module only supports constant (n-independent) rectangular "
             "ranges \u2014 see the module docs";
  if (!f->c.is_integer()) return "limit " + text + " is not an integer";
  return f->c.numerator();
}

namespace {

TelBoundaryVerdict tb_undecided(std::string r) { return TelBoundaryUndecided{std::move(r)}; }

// One item of a gamma argument's text: "n", "-x2", "3*x1".
void tb_item(std::vector<std::string>& items, std::int64_t c, const std::string& name) {
  if (c == 0) return;
  if (c == 1) items.push_back(name);
  else if (c == -1) items.push_back("-" + name);
  else items.push_back(std::to_string(c) + "*" + name);
}

// Coefficient 0 belongs to n and coefficient j to xj. With coefficients {1, -1}, constant 1 and
// exponent -1 the text is "gamma(n + -x1 + 1)^-1".
std::string tb_factor_text(const MdGammaFactor& g) {
  std::vector<std::string> items;
  for (std::size_t j = 0; j < g.coeffs.size(); ++j) tb_item(items, g.coeffs[j], j == 0 ? "n" : "x" + std::to_string(j));
  // A zero constant is still printed when it is the whole argument, so the parentheses are not
  // left empty.
  if (g.c.sign() != 0 || items.empty()) items.push_back(rational_text(g.c));
  std::string arg;
  for (std::size_t i = 0; i < items.size(); ++i) arg += (i ? " + " : "") + items[i];
  return "gamma(" + arg + ")^" + std::to_string(g.e);
}

TelPoly tb_constant(std::int64_t v, std::size_t nv) { return TelPoly::constant(BigRat::from_i64(v), nv); }

std::string tb_point_text(std::span<const std::int64_t> point) {
  std::string out;
  for (std::size_t t = 0; t < point.size(); ++t)
    out += (t ? ", " : "") + fmt::format("x{} = {}", t + 1, point[t]);
  return out;
}

// The first problem that makes the summand possibly undefined on the extended box, or "".
std::string tb_definedness(const MdTerm& f, std::span<const std::int64_t> lo, std::span<const std::int64_t> hi1,
                           std::size_t m, bool& stopped) {
  // Variable 0 is n and variable t is x_t, hence one more variable than there are indices.
  const std::size_t nv = m + 1;
  for (const MdGammaFactor& g : f.gamma_factors) {
    // Gamma has poles only at non-positive integers. A negative exponent turns those into zeros,
    // and integer coefficients with a non-integer constant never reach an integer, so neither kind
    // can make the summand undefined.
    if (g.e <= 0 || !g.c.is_integer()) continue;
    // An argument that involves n is refused without looking at the box, because some integer n
    // brings it to zero or below.
    bool problem = g.coeffs[0] != 0;
    if (!problem) {
      // The smallest argument over the extended box.
      BigRat least = g.c;
      // An affine function is least at a corner of the box, so each coordinate takes its low end
      // for a non-negative coefficient and its high end otherwise. For gamma(6 - x1) with x1 in
      // 0..6 the least value is 6 - 6 = 0, which is a pole.
      for (std::size_t t = 1; t <= m; ++t) {
        const std::int64_t at = g.coeffs[t] >= 0 ? lo[t - 1] : hi1[t - 1];
        least = least + BigRat::from_i64(g.coeffs[t]) * BigRat::from_i64(at);
      }
      problem = least.sign() <= 0;
    }
    if (problem)
      return "its factor " + tb_factor_text(g) +
             " has a non-positive integer argument \u2014 a pole of gamma \u2014 somewhere on the box";
  }
  const TelPoly& d = f.rational.den;
  // A constant denominator has the same value at every point, so one sign test replaces the scan.
  if (auto c = TelPoly::as_constant(d)) {
    if (c->sign() == 0) return "its rational prefactor has an identically zero denominator";
    return "";
  }
  unsigned __int128 points = 1;
  for (std::size_t t = 0; t < m; ++t) {
    // The difference is taken in 128 bits because two 64-bit ends can lie almost 2^64 apart.
    // Stopping once the count passes the limit keeps the product from wrapping: the factor before
    // it is at most the limit and each side is at most 2^64.
    points *= static_cast<unsigned __int128>(static_cast<__int128>(hi1[t]) - lo[t] + 1);
    if (points > kBoundaryMaxScanPoints) break;
  }
  if (points > kBoundaryMaxScanPoints)
    return fmt::format(
        "its rational prefactor has a non-constant denominator and the box has more than {} integer points, more "
        "than this analysis will scan for a zero of it",
        kBoundaryMaxScanPoints);
  // The scan starts at the low corner and needs lo <= hi1 in each coordinate, which the caller
  // checks first.
  std::vector<std::int64_t> point(lo.begin(), lo.end());
  while (true) {
    // A stop returns the same empty string as a clean scan, so the flag is what tells the two
    // apart. The error itself is left in the pending slot for code further up.
    if (is_cancelled()) {
      pending_budget_error_slot() = BudgetError(BudgetError::Cancelled{});
      stopped = true;
      return "";
    }
    if (auto tick = budget_tick(); !tick) {
      pending_budget_error_slot() = BudgetError(tick.error());
      stopped = true;
      return "";
    }
    // Putting the point's coordinates in one variable at a time leaves a polynomial in n alone.
    TelPoly v = d;
    for (std::size_t t = 0; t < m; ++t) v = TelPoly::substitute(v, t + 1, tb_constant(point[t], nv));
    auto c = TelPoly::as_constant(v);
    // Dependence on n is refused even when no integer root exists: n^2 + 1 is turned down just
    // like n - 3, since no root search is made.
    if (!c)
      return "its rational prefactor's denominator at " + tb_point_text(point) +
             " still depends on n, so it was not shown to be non-zero at every integer n";
    if (c->sign() == 0) return "its rational prefactor divides by zero at " + tb_point_text(point) + ", for every n";
    // Advances the point like an odometer with x1 fastest: coordinates at their high end go back
    // to the low end and the next one steps up. A 0..1 by 0..1 box is visited as (0,0), (1,0),
    // (0,1), (1,1). When t reaches m every coordinate has wrapped and the scan is complete.
    std::size_t t = 0;
    while (t < m && point[t] == hi1[t]) {
      point[t] = lo[t];
      ++t;
    }
    if (t == m) break;
    ++point[t];
  }
  return "";
}

}  // namespace

// Works in stages that each return at the first obstacle: match the counts, parse summand and
// certificates, reduce the limits to integers, show the summand defined on the extended box with
// tb_definedness, then test the two faces of each index. The definedness stage comes before the
// faces because a zero factor proves nothing at a point where another factor is infinite.
TelBoundaryVerdict boundary_status_md(std::span<const ExprId> certs, ExprId summand, ExprId n,
                                      std::span<const ExprId> indices,
                                      std::span<const std::pair<ExprId, ExprId>> limits, const ExprPool& pool) {
  const std::size_t m = indices.size(), p = certs.size(), q = limits.size();
  if (q != m) return tb_undecided(fmt::format("{} bound indices were supplied but {} limit pairs", m, q));
  if (p != m) return tb_undecided(fmt::format("result carries {} certificates but {} bound indices were supplied", p, m));
  if (m == 0)
    return tb_undecided(
        "term does not re-parse as proper hypergeometric: " +
        Telescoping2dError(Telescoping2dError::Kind::InvalidInput, "at least one bound index is required").message());
  auto f = MdTerm::from_expr(pool, summand, n, indices, m, 0);
  if (!f) return tb_undecided("term does not re-parse as proper hypergeometric: " + f.error().message());
  std::vector<TelRatFn> cs;
  for (std::size_t t = 0; t < m; ++t) {
    auto c = index_ratfn_from_expr(pool, certs[t], n, indices, m, 0);
    if (!c) return tb_undecided(fmt::format("certificate {} does not parse back into Q(n,x)", t + 1));
    cs.push_back(std::move(*c));
  }
  std::vector<BigInt> lo_b, hi_b;
  for (const auto& [lo, hi] : limits) {
    auto a = boundary_limit_value(lo, n, indices, pool);
    if (auto* r = std::get_if<std::string>(&a)) return tb_undecided(std::move(*r));
    auto b = boundary_limit_value(hi, n, indices, pool);
    if (auto* r = std::get_if<std::string>(&b)) return tb_undecided(std::move(*r));
    lo_b.push_back(std::get<BigInt>(std::move(a)));
    hi_b.push_back(std::get<BigInt>(std::move(b)));
  }
  std::vector<std::int64_t> lo(m), hi1(m);
  for (std::size_t t = 0; t < m; ++t) {
    BigInt h;
    // The upper face lies at hi + 1, computed as a big integer before narrowing. A limit of 2^63 -
    // 1 fits 64 bits but its face does not, and is reported here instead of overflowing.
    mpz_add_ui(h.get(), hi_b[t].get(), 1);
    if (!lo_b[t].fits_i64() || !h.fits_i64())
      return tb_undecided(fmt::format(
          "the limits for bound index x{} are outside the range this analysis can scan for points where the summand "
          "is undefined",
          t + 1));
    lo[t] = lo_b[t].to_i64();
    hi1[t] = h.to_i64();
  }
  // Emptiness is judged on the extended box. With lo = 0, hi = -1 gives hi1 = 0 and the single
  // slab x = 0 is still scanned, while hi = -2 gives hi1 = -1 and there is no point to scan. The
  // face tests below run in both cases.
  bool empty_range = false;
  for (std::size_t t = 0; t < m; ++t) empty_range = empty_range || hi1[t] < lo[t];
  if (!empty_range) {
    bool stopped = false;
    const std::string problem = tb_definedness(*f, lo, hi1, m, stopped);
    // Must be tested before the problem text, since a stopped scan leaves that text empty and
    // would pass for a finished one.
    if (stopped)
      return tb_undecided("the scan for points where the summand is undefined was stopped by the budget before it "
                          "finished");
    if (!problem.empty())
      return tb_undecided(fmt::format(
          "the summand was not shown to be defined at every integer point of the box and its {} boundary faces: {}. "
          "S(n) has no value at such a point, and a face through one is not the zero function but a zero times an "
          "infinity, so no recurrence for the sum follows from the certificate",
          2 * m, problem));
  }
  const std::size_t nv = m + 1;
  for (std::size_t t = 1; t <= m; ++t) {
    // Side 0 is the face x_t = lo, side 1 the face x_t = hi + 1.
    for (int side = 0; side < 2; ++side) {
      const std::int64_t v = side == 0 ? lo[t - 1] : hi1[t - 1];
      std::int64_t zeros = 0, poles = 0;
      for (const MdGammaFactor& g : f->gamma_factors) {
        // Only factors whose argument has no other variable are counted. A zero that depends on n
        // or another index would cover just part of the face.
        bool only_t = true;
        for (std::size_t j = 0; j < g.coeffs.size(); ++j)
          if (j != t && g.coeffs[j] != 0) only_t = false;
        if (!only_t) continue;
        const BigRat arg = BigRat::from_i64(g.coeffs[t]) * BigRat::from_i64(v) + g.c;
        // A non-positive integer argument is a pole of gamma, which counts as zeros under a
        // negative exponent and as poles under a positive one. For 1/gamma(6 - x1) with hi = 5,
        // the face x1 = 6 gives argument 0 and one zero.
        if (!arg.is_integer() || arg.sign() > 0) continue;
        if (g.e < 0) zeros -= g.e;
        if (g.e > 0) poles += g.e;
      }
      const TelPoly vt = tb_constant(v, nv);
      // The face passes without a pole, with neither denominator identically zero on it, and with
      // a reason for the product to vanish: a gamma zero, or a certificate numerator that becomes
      // the zero polynomial. The summand's own rational numerator is not consulted, so a face that
      // vanishes only through it stays undecided.
      const bool fails = poles > 0 || TelPoly::substitute(f->rational.den, t, vt).is_zero() ||
                         TelPoly::substitute(cs[t - 1].den, t, vt).is_zero() ||
                         (zeros < 1 && !TelPoly::substitute(cs[t - 1].num, t, vt).is_zero());
      if (fails)
        return tb_undecided(fmt::format(
            "boundary face at x{} = {} was not provably zero by the (deliberately conservative) pointwise criterion "
            "this module implements",
            t, side == 0 ? "lo" : "hi + 1"));
    }
  }
  return TelBoundaryVanishes{};
}

// Treats j as x1 and k as x2, so reasons in the verdict use those names. The first certificate
// must be the one differenced in j.
TelBoundaryVerdict boundary_status_2d(std::pair<ExprId, ExprId> certs, ExprId summand, ExprId n, ExprId j, ExprId k,
                                      ExprId j_lo, ExprId j_hi, ExprId k_lo, ExprId k_hi, const ExprPool& pool) {
  const ExprId cs[2] = {certs.first, certs.second}, idx[2] = {j, k};
  const std::pair<ExprId, ExprId> lims[2] = {{j_lo, j_hi}, {k_lo, k_hi}};
  return boundary_status_md(cs, summand, n, idx, lims, pool);
}

std::string boundary_reason_md(const TelBoundaryVerdict& v, std::span<const std::string> descriptions, std::size_t m) {
  std::string box;
  for (std::size_t i = 0; i < descriptions.size(); ++i) box += (i ? ", " : "") + descriptions[i];
  if (std::holds_alternative<TelBoundaryVanishes>(v))
    return fmt::format(
        "all {} boundary faces for {} were proved to vanish identically (pointwise, which is sufficient but not "
        "necessary), so the homogeneous recurrence sum_i a_i(n)*S(n+i) = 0 holds for the {}-fold sum",
        2 * m, box, m);
  if (const auto* z = std::get_if<TelBoundaryNonzero>(&v))
    return fmt::format("the boundary does not vanish; b({}) != 0 was checked exactly", z->at);
  // Only the undecided alternative is left at this point, so the get cannot throw.
  return fmt::format(
      "the boundary for {} could not be decided ({}); the certificate proves the telescoping identity in the bound "
      "indices and NOTHING follows about the sum until this is discharged independently",
      box, std::get<TelBoundaryUndecided>(v).reason);
}

std::string boundary_reason_2d(const TelBoundaryVerdict& v, const std::string& jr, const std::string& kr) {
  if (std::holds_alternative<TelBoundaryVanishes>(v))
    return "all four boundary strips for " + jr + ", " + kr +
           " were proved to vanish identically (pointwise, which is sufficient but not necessary), so the homogeneous "
           "recurrence sum_i a_i(n)*S(n+i) = 0 holds for the double sum";
  if (const auto* z = std::get_if<TelBoundaryNonzero>(&v))
    return fmt::format("the boundary does not vanish; b({}) != 0 was checked exactly", z->at);
  return "the 2-D boundary for " + jr + ", " + kr + " could not be decided (" +
         std::get<TelBoundaryUndecided>(v).reason +
         "); the certificate proves the telescoping identity in (j,k) and NOTHING follows about sum_j sum_k F(n,j,k) "
         "until this is discharged independently";
}

}  // namespace talvoro
