/*
 * Expands the rational branches of a plane curve at x = 0 by repeated Newton polygon steps in
 * exact GMP arithmetic. The entry point gathers the terms into an ordered map, shifts the least x
 * exponent to 0, and takes the rational roots of what is left at x = 0 as starting values. From
 * each start a recursion reads edges, solves their polynomials, substitutes and expands the rest,
 * and on the way back turns relative exponents into absolute ones. Expansion at another point
 * first rewrites the terms in powers of the offset. A budget stop or cancellation discards the
 * branches found so far.
 */
#include "poly/puiseux.hpp"

#include <algorithm>
#include <map>
#include <numeric>

#include <gmp.h>

#include "budget/cancel.hpp"
#include "poly/rational_roots.hpp"

namespace talvoro {

namespace {

struct Key {
  BigRat q;          // x exponent
  std::uint32_t j;   // y exponent
};
struct KeyLess {
  bool operator()(const Key& a, const Key& b) const {
    const int c = compare(a.q, b.q);
    return c != 0 ? c < 0 : a.j < b.j;
  }
};
using Curve = std::map<Key, BigRat, KeyLess>;

// One segment of the lower hull: along it q + mu·j is constant, and terms holds the curve's terms
// with that value, interior ones included.
struct Edge {
  BigRat mu;
  std::vector<std::pair<Key, BigRat>> terms;
};

struct Tail {
  std::vector<std::pair<BigRat, BigRat>> terms;  // exponents relative to the start of the tail
  bool exact = false;
  // For a tail cut by the depth cap: the relative order the expansion really reached.
  std::optional<BigRat> reached;
};

// Depths 0 to 64 take a step and depth 65 returns a cut. The cap is needed because a step may gain
// little order, so a large requested order could otherwise recurse very deep.
constexpr std::uint32_t kMaxDepth = 64;

std::expected<void, BudgetTimeError> puiseux_checkpoint() {
  if (is_cancelled()) return std::unexpected(BudgetTimeError(BudgetTimeError::Cancelled{}));
  return budget_tick();
}

// Sums that cancel stay in the map as zero entries; drop_zeros must run before valuations or
// polygon points are read, or a vanished term would act as a vertex.
void add_to(Curve& c, Key k, const BigRat& v) {
  if (v.sign() == 0) return;
  auto [it, inserted] = c.try_emplace(std::move(k), v);
  if (!inserted) mpq_add(it->second.get(), it->second.get(), v.get());
}

void drop_zeros(Curve& c) {
  std::erase_if(c, [](const auto& kv) { return kv.second.sign() == 0; });
}

// Subtracting one amount from each x exponent keeps the key order and creates no collisions. The
// keys are copied because map keys are const, while the coefficients are moved.
void normalize_x_valuation(Curve& c) {
  if (c.empty()) return;
  const BigRat m = c.begin()->first.q;  // keys are ordered by q first
  if (m.sign() == 0) return;
  Curve out;
  for (auto& [k, v] : c) {
    Key nk{k.q, k.j};
    mpq_sub(nk.q.get(), nk.q.get(), m.get());
    out.emplace(std::move(nk), std::move(v));
  }
  c = std::move(out);
}

// Every term a·x^q·y^j spreads into Σ_E C(j, E)·c^(j−E)·a·x^(q + shift·j)·y^E.
std::expected<Curve, BudgetTimeError> substitute(const Curve& c, const BigRat& shift_per_j, const BigRat& cst) {
  Curve out;
  for (const auto& [k, a] : c) {
    if (auto ck = puiseux_checkpoint(); !ck) return std::unexpected(ck.error());
    BigRat q = k.q;
    BigRat t = shift_per_j * BigRat::from_i64(static_cast<std::int64_t>(k.j));
    mpq_add(q.get(), q.get(), t.get());
    // c^(j−E) for E = j down to 0
    BigRat cp = BigRat::from_i64(1);
    for (std::uint32_t e = k.j + 1; e-- > 0;) {
      if (e != k.j) mpq_mul(cp.get(), cp.get(), cst.get());
      if (cp.sign() == 0) break;
      BigRat v(binomial_integer(k.j, e));
      mpq_mul(v.get(), v.get(), cp.get());
      mpq_mul(v.get(), v.get(), a.get());
      add_to(out, Key{q, e}, v);
    }
  }
  // Cancellation is the normal case here: for y^2 − x^3 with shift 3/2 and constant 1, y^2 gives
  // x^3·(1 + 2y + y^2), and the 1 meets −x^3, leaving x^3·(2y + y^2).
  drop_zeros(out);
  return out;
}

// Builds the lower convex hull of the points (j, least q), scanned by ascending j, and returns the
// edges with mu > 0 in descending mu. For y^2 − x^3 the points (0, 3) and (2, 0) give mu = 3/2 and
// beta = 3.
std::vector<Edge> newton_polygon_edges(const Curve& c) {
  std::map<std::uint32_t, BigRat> low;  // least x exponent per y exponent
  for (const auto& [k, v] : c) {
    auto it = low.find(k.j);
    if (it == low.end() || compare(k.q, it->second) < 0) low[k.j] = k.q;
  }
  std::vector<std::pair<std::uint32_t, BigRat>> pts(low.begin(), low.end());
  std::vector<Edge> edges;
  if (pts.size() < 2) return edges;
  std::vector<std::pair<std::uint32_t, BigRat>> hull;
  for (auto& p : pts) {
    while (hull.size() >= 2) {
      const auto& A = hull[hull.size() - 2];
      const auto& B = hull.back();
      // cross = (B.j − A.j)(P.v − A.v) − (P.j − A.j)(B.v − A.v)
      BigRat pv, bv, cross, t;
      mpq_sub(pv.get(), p.second.get(), A.second.get());
      mpq_sub(bv.get(), B.second.get(), A.second.get());
      mpq_mul(cross.get(), BigRat::from_i64(static_cast<std::int64_t>(B.first) - A.first).get(), pv.get());
      mpq_mul(t.get(), BigRat::from_i64(static_cast<std::int64_t>(p.first) - A.first).get(), bv.get());
      mpq_sub(cross.get(), cross.get(), t.get());
      // A collinear middle point (cross = 0) is popped too. Kept, it would split one line into two
      // edges of equal mu, each collecting the same terms, and the branches would come out twice.
      if (cross.sign() > 0) break;
      hull.pop_back();
    }
    hull.push_back(p);
  }
  for (std::size_t i = 0; i + 1 < hull.size(); ++i) {
    const auto& A = hull[i];
    const auto& B = hull[i + 1];
    BigRat mu;
    mpq_sub(mu.get(), A.second.get(), B.second.get());
    mpq_div(mu.get(), mu.get(), BigRat::from_i64(static_cast<std::int64_t>(B.first) - A.first).get());
    // Only mu > 0 describes branches with y → 0; non-zero finite values at x = 0 are covered by
    // the starting roots.
    if (mu.sign() <= 0) continue;
    BigRat beta = mu * BigRat::from_i64(A.first);
    mpq_add(beta.get(), beta.get(), A.second.get());
    Edge e{mu, {}};
    for (const auto& [k, v] : c) {
      BigRat s = mu * BigRat::from_i64(k.j);
      mpq_add(s.get(), s.get(), k.q.get());
      if (s == beta) e.terms.emplace_back(k, v);
    }
    edges.push_back(std::move(e));
  }
  return edges;
}

std::vector<BigRat> dense_coefficients(const std::map<std::uint32_t, BigRat>& m) {
  if (m.empty()) return {};
  std::vector<BigRat> out(m.rbegin()->first + 1);
  for (const auto& [d, v] : m) mpq_add(out[d].get(), out[d].get(), v.get());
  return out;
}

// Returns the tails of the branches with y → 0, with exponents relative to this level; n is the
// order still wanted from here on.
std::expected<std::vector<Tail>, BudgetTimeError> expand_branches(Curve curve, const BigRat& n, std::uint32_t depth) {
  if (auto ck = puiseux_checkpoint(); !ck) return std::unexpected(ck.error());
  drop_zeros(curve);
  std::vector<Tail> out;
  if (curve.empty()) {
    out.push_back(Tail{{}, true, std::nullopt});
    return out;
  }
  // A positive least y exponent means that y divides the curve, so y = 0 is an exact branch.
  // Dividing it out leaves a term free of y for the polygon.
  std::uint32_t z = UINT32_MAX;
  for (const auto& [k, v] : curve) z = std::min(z, k.j);
  if (z > 0) {
    Curve shifted;
    for (auto& [k, v] : curve) shifted.emplace(Key{k.q, k.j - z}, v);
    curve = std::move(shifted);
  }
  std::vector<Edge> edges = newton_polygon_edges(curve);
  if (depth > kMaxDepth) {
    // Cut by the depth cap. Every branch y → 0 of this curve starts with the slope μ of one of
    // its edges (or is y = 0 itself when y divides the curve), so the rest is O(x^μ) for the
    // least slope, which edges list last.
    Tail cut{{}, false, BigRat()};
    if (!edges.empty())
      cut.reached = edges.back().mu;
    else if (z > 0)
      cut.reached = n;
    return std::vector<Tail>{std::move(cut)};
  }
  if (z > 0) out.push_back(Tail{{}, true, std::nullopt});
  for (const Edge& e : edges) {
    std::map<std::uint32_t, BigRat> charpoly;
    for (const auto& [k, v] : e.terms) {
      auto [it, ins] = charpoly.try_emplace(k.j, v);
      if (!ins) mpq_add(it->second.get(), it->second.get(), v.get());
    }
    auto roots = rational_roots(dense_coefficients(charpoly));
    if (!roots) return std::unexpected(roots.error());
    for (const BigRat& c : *roots) {
      // An edge starting at j > 0 has the root 0, which is no leading coefficient: those branches
      // belong to the edges of larger mu.
      if (c.sign() == 0) continue;
      BigRat r;
      mpq_sub(r.get(), n.get(), e.mu.get());
      // The next term would lie at or beyond the order, so the recursion ends. This term itself
      // has absolute exponent >= order and is erased by the caller at the top.
      if (r.sign() <= 0) {
        out.push_back(Tail{{{e.mu, c}}, false, std::nullopt});
        continue;
      }
      auto next = substitute(curve, e.mu, c);
      if (!next) return std::unexpected(next.error());
      normalize_x_valuation(*next);
      auto tails = expand_branches(std::move(*next), r, depth + 1);
      if (!tails) return std::unexpected(tails.error());
      for (Tail& t : *tails) {
        Tail full;
        full.exact = t.exact;
        full.terms.emplace_back(e.mu, c);
        for (auto& [ex, a] : t.terms) {
          BigRat abs_ex;
          mpq_add(abs_ex.get(), e.mu.get(), ex.get());
          full.terms.emplace_back(std::move(abs_ex), std::move(a));
        }
        if (t.reached) {
          BigRat reached;
          mpq_add(reached.get(), e.mu.get(), t.reached->get());
          full.reached = std::move(reached);
        }
        out.push_back(std::move(full));
      }
    }
  }
  return out;
}

// Dividing first keeps the intermediate value no larger than the lcm: 4 and 6 give 4 / 2 · 6 = 12.
std::uint64_t lcm_u64(std::uint64_t a, std::uint64_t b) { return a / std::gcd(a, b) * b; }

}  // namespace

std::expected<std::vector<PuiseuxBranch>, BudgetTimeError> newton_puiseux_expand(std::span<const CurveTerm> terms,
                                                                                  std::uint32_t order) {
  Curve curve;
  for (const CurveTerm& t : terms) {
    if (auto ck = puiseux_checkpoint(); !ck) return std::unexpected(ck.error());
    add_to(curve, Key{BigRat::from_i64(t.x_exp), t.y_exp}, t.coeff);
  }
  drop_zeros(curve);
  std::vector<PuiseuxBranch> out;
  if (curve.empty()) return out;
  normalize_x_valuation(curve);

  // The terms with x exponent 0 form F(0, y) after the normalisation, and its rational roots are
  // the values y(0) from which branches start.
  std::map<std::uint32_t, BigRat> at_zero;
  for (const auto& [k, v] : curve)
    if (k.q.sign() == 0) at_zero.emplace(k.j, v);
  auto starts = rational_roots(dense_coefficients(at_zero));
  if (!starts) return std::unexpected(starts.error());

  const BigRat n = BigRat::from_i64(order);
  for (const BigRat& c0 : *starts) {
    Curve g = curve;
    // Moves the starting value to y = 0, since the recursion follows only branches that tend to 0;
    // the constant is put back as the term of exponent 0.
    if (c0.sign() != 0) {
      auto shifted = substitute(curve, BigRat(), c0);
      if (!shifted) return std::unexpected(shifted.error());
      g = std::move(*shifted);
    }
    auto tails = expand_branches(std::move(g), n, 0);
    if (!tails) return std::unexpected(tails.error());
    for (Tail& t : *tails) {
      PuiseuxBranch b;
      if (c0.sign() != 0) b.terms.emplace_back(BigRat(), c0);
      for (auto& term : t.terms) b.terms.push_back(std::move(term));
      if (!t.exact) {
        std::erase_if(b.terms, [&](const auto& term) { return compare(term.first, n) >= 0; });
        b.remainder_order = n;
        // A depth cut can lower the order. For (1 − x)·y − x with order 100, each step has mu = 1
        // and reproduces the same curve, so 65 terms are found, the cut adds 1, and the remainder
        // is O(x^66).
        if (t.reached && compare(*t.reached, n) < 0) b.remainder_order = *t.reached;
      }
      std::stable_sort(b.terms.begin(), b.terms.end(),
                       [](const auto& x, const auto& y) { return compare(x.first, y.first) < 0; });
      // Computed after the truncation, so only kept terms count: exponents 3/2 and 5/3 give 6.
      std::uint64_t ram = 1;
      for (const auto& term : b.terms) {
        const BigInt den = term.first.denominator();
        ram = lcm_u64(ram, mpz_get_ui(den.get()));
      }
      b.ramification = ram;
      out.push_back(std::move(b));
    }
  }
  return out;
}

std::expected<std::vector<PuiseuxBranch>, BudgetTimeError> newton_puiseux_expand_at(
    std::span<const CurveTerm> terms, const BigRat& point, std::uint32_t order) {
  if (point.sign() == 0) return newton_puiseux_expand(terms, order);
  // x = point + h: c·x^i·y^j contributes C(i, t)·point^(i−t)·c to h^t·y^j.
  std::map<std::pair<std::uint32_t, std::uint32_t>, BigRat> shifted;
  for (const CurveTerm& term : terms) {
    if (auto ck = puiseux_checkpoint(); !ck) return std::unexpected(ck.error());
    BigRat pp = BigRat::from_i64(1);
    // Runs t downwards so that pp grows by one factor of point per step. For x^2 at point 2 the
    // contributions are 1·h^2, 2·2·h and 1·4, that is h^2 + 4h + 4.
    for (std::uint32_t t = term.x_exp + 1; t-- > 0;) {
      if (t != term.x_exp) mpq_mul(pp.get(), pp.get(), point.get());
      BigRat v(binomial_integer(term.x_exp, t));
      mpq_mul(v.get(), v.get(), pp.get());
      mpq_mul(v.get(), v.get(), term.coeff.get());
      if (v.sign() == 0) continue;
      auto [it, ins] = shifted.try_emplace({t, term.y_exp}, v);
      if (!ins) mpq_add(it->second.get(), it->second.get(), v.get());
    }
  }
  std::vector<CurveTerm> out;
  out.reserve(shifted.size());
  // Sums that cancelled to zero may be passed on, as add_to skips them in the expansion.
  for (auto& [k, v] : shifted) out.push_back(CurveTerm{k.first, k.second, std::move(v)});
  return newton_puiseux_expand(out, order);
}

}  // namespace talvoro
