/*
 * Turns an expression tree into the pieces that term-by-term integration needs. The kink search
 * walks down to a two-argument max or min and reads the difference of its arguments as a
 * polynomial to place the switch point. Once the caller has replaced such nodes, products are
 * multiplied out into a sum, and each summand is split into a constant and a variable part whose
 * merged exponent can be read as a polynomial again. No state is kept between calls. A refusal is
 * an empty optional, except in the distribution step, which hands back its input unchanged.
 */
#include "prob/expr_ops.hpp"

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "prob/dists.hpp"

namespace talvoro::prob {

namespace {

constexpr std::uint32_t kPolyDepth = 16;
// Matches the exponent limit below: a polynomial of degree 12 has 13 coefficients.
constexpr std::size_t kPolyMaxCoefficients = 13;
constexpr std::int64_t kPolyMaxExponent = 12;
constexpr std::uint32_t kDistributeDepth = 8;
constexpr std::size_t kDistributeCombinations = 64;

// The convolution of two coefficient lists.
IdList poly_convolve(const ExprPool& pool, const IdList& a, const IdList& b) {
  // Both lists must be non-empty, or the unsigned size would wrap. The polynomial reader keeps
  // this rule, since even a constant yields one entry. Lists of 2 and 3 entries give 4.
  IdList out(a.size() + b.size() - 1, int_expr(pool, 0));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) out[i + j] = add(pool, {out[i + j], mul(pool, {a[i], b[j]})});
  return out;
}

// The exponent u of a factor e^u, or of (e^u)^c with c free of z, which is e^(c·u) (the
// simplifier leaves such powers unmerged).
std::optional<ExprId> exponent_of(const ExprPool& pool, ExprId f, ExprId z) {
  const auto is_exp = [&](ExprId e) {
    return pool.kind(e) == NodeKind::Func && pool.func_name(e) == "exp" && pool.arity(e) == 1;
  };
  if (is_exp(f)) return pool.args(f)[0];
  // The new exponent is left unsimplified: (e^(-z))^2 yields the product of 2 and -z.
  if (pool.kind(f) == NodeKind::Pow && is_exp(pool.pow_base(f)) && !expr_contains(pool, pool.pow_exp(f), z))
    return mul(pool, {pool.pow_exp(f), pool.args(pool.pow_base(f))[0]});
  return std::nullopt;
}

bool is_literal_integer(const ExprPool& pool, ExprId e, std::int64_t v) {
  if (pool.kind(e) != NodeKind::Integer) return false;
  const IntRef n = pool.integer(e);
  return n.fits_i64() && n.to_i64() == v;
}

std::optional<Kink> kink_candidate(const ExprPool& pool, ExprId node, ExprId v) {
  const auto args = pool.args(node);
  const ExprId a0 = args[0], a1 = args[1];
  const ExprId d = simplified(pool, expr_sub(pool, a0, a1));
  std::optional<IdList> c = poly_coefficients_simplified(pool, d, v);
  // A single coefficient means the difference is free of v, as for max(v, v + 1), so the arguments
  // never cross.
  if (!c || c->size() < 2) return std::nullopt;
  // Coefficient lists are not trimmed, so a linear difference can carry zeros at the top: (v +
  // 1)^2 - v^2 may read as {1, 2, 0}.
  for (std::size_t i = 2; i < c->size(); ++i)
    if (!is_literal_integer(pool, (*c)[i], 0)) return std::nullopt;
  // The slope is a divisor below and also decides which argument wins on which side, so an
  // undecided or zero sign gives no kink.
  const BallSign s = ball_sign(pool, (*c)[1]);
  if (s != BallSign::Positive && s != BallSign::Negative) return std::nullopt;
  const ExprId at = simplified(pool, expr_div(pool, mul(pool, {int_expr(pool, -1), (*c)[0]}), (*c)[1]));
  const bool is_max = pool.func_name(node) == "max";
  const bool positive = s == BallSign::Positive;
  // d = c1·v + c0 is positive above the switch point when c1 > 0.
  const bool a0_above = is_max == positive;
  // For max(v - 3, 0), c0 = -3 and c1 = 1 put the switch at 3, with 0 below and v - 3 above. For
  // max(5 - v, 0) the slope is -1, so the switch is at 5 and the first argument holds below it.
  return Kink{node, a0_above ? a1 : a0, a0_above ? a0 : a1, at};
}

}  // namespace

std::optional<IdList> poly_coefficients(const ExprPool& pool, ExprId e, ExprId v, std::uint32_t depth) {
  if (depth > kPolyDepth) return std::nullopt;
  // Tested before the node kind, so a subtree such as exp(a) is accepted as a constant coefficient
  // when v does not occur in it.
  if (!expr_contains(pool, e, v)) return IdList{e};
  if (e == v) return IdList{int_expr(pool, 0), int_expr(pool, 1)};
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      IdList run{int_expr(pool, 0)};
      for (ExprId op : pool.args(e)) {
        std::optional<IdList> c = poly_coefficients(pool, op, v, depth + 1);
        if (!c) return std::nullopt;
        while (run.size() < c->size()) run.push_back(int_expr(pool, 0));
        for (std::size_t j = 0; j < c->size(); ++j) run[j] = add(pool, {run[j], (*c)[j]});
      }
      return run;
    }
    case NodeKind::Mul: {
      IdList run{int_expr(pool, 1)};
      for (ExprId op : pool.args(e)) {
        std::optional<IdList> c = poly_coefficients(pool, op, v, depth + 1);
        if (!c) return std::nullopt;
        // The length is checked before the convolution, so an oversized product is refused without
        // building its terms.
        if (run.size() + c->size() - 1 > kPolyMaxCoefficients) return std::nullopt;
        run = poly_convolve(pool, run, *c);
      }
      return run;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      const IntRef n = pool.integer(ex);
      if (!n.fits_i64() || n.to_i64() < 0 || n.to_i64() > kPolyMaxExponent) return std::nullopt;
      std::optional<IdList> base = poly_coefficients(pool, pool.pow_base(e), v, depth + 1);
      if (!base) return std::nullopt;
      IdList run{int_expr(pool, 1)};
      // Repeated multiplication from {1}: exponent 0 leaves {1}, and a two-entry base cubed gives
      // four entries.
      for (std::int64_t i = 0; i < n.to_i64(); ++i) run = poly_convolve(pool, run, *base);
      return run;
    }
    default: return std::nullopt;
  }
}

std::optional<IdList> poly_coefficients_simplified(const ExprPool& pool, ExprId e, ExprId v) {
  std::optional<IdList> c = poly_coefficients(pool, e, v, 0);
  if (!c) return std::nullopt;
  // Callers compare coefficients with a literal zero, which an unsimplified sum such as 1 + (-1)
  // would fail. The list keeps its length even when the top entries become zero.
  for (ExprId& x : *c) x = simplified(pool, x);
  return c;
}

std::optional<Kink> find_kink(const ExprPool& pool, ExprId e, ExprId v) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow:
      for (ExprId c : pool.args(e))
        if (std::optional<Kink> k = find_kink(pool, c, v)) return k;
      return std::nullopt;
    case NodeKind::Func: {
      const std::string_view name = pool.func_name(e);
      // The node is judged as a whole and its arguments are not searched. If it gives no kink, the
      // callers above go on to its siblings.
      if ((name == "max" || name == "min") && pool.arity(e) == 2) return kink_candidate(pool, e, v);
      for (ExprId c : pool.args(e))
        if (std::optional<Kink> k = find_kink(pool, c, v)) return k;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

ExprId distribute_products(const ExprPool& pool, ExprId e, std::uint32_t depth) {
  if (depth > kDistributeDepth) return e;
  switch (pool.kind(e)) {
    case NodeKind::Mul: {
      // One empty combination is the neutral start: (a + b)(c + d) grows it from 1 to 2 to 4
      // entries, each becoming one summand.
      std::vector<IdList> combos{IdList{}};
      for (ExprId f : pool.args(e)) {
        const ExprId df = distribute_products(pool, f, depth + 1);
        const IdList summands = pool.kind(df) == NodeKind::Add ? IdList(pool.args(df).begin(), pool.args(df).end())
                                                               : IdList{df};
        // Exceeding the cap drops the partial work, including expanded factors, and returns the
        // original product. Six two-term sums reach 64 and pass; a seventh would need 128.
        if (combos.size() * summands.size() > kDistributeCombinations) return e;
        std::vector<IdList> next;
        for (const IdList& c : combos)
          for (ExprId s : summands) {
            IdList extended = c;
            extended.push_back(s);
            next.push_back(std::move(extended));
          }
        combos = std::move(next);
      }
      IdList terms;
      for (IdList& c : combos) terms.push_back(mul(pool, std::move(c)));
      return add(pool, std::move(terms));
    }
    case NodeKind::Add: {
      IdList ops;
      for (ExprId op : pool.args(e)) ops.push_back(distribute_products(pool, op, depth + 1));
      return add(pool, std::move(ops));
    }
    // Powers end here too, so (a + b)^2 stays a single factor.
    default: return e;
  }
}

std::pair<ExprId, ExprId> split_term(const ExprPool& pool, ExprId t, ExprId z) {
  const IdList factors = pool.kind(t) == NodeKind::Mul ? IdList(pool.args(t).begin(), pool.args(t).end()) : IdList{t};
  IdList constants, zpart, exponents;
  for (ExprId f : factors) {
    if (!expr_contains(pool, f, z))
      constants.push_back(f);
    else if (std::optional<ExprId> u = exponent_of(pool, f, z))
      exponents.push_back(*u);
    else
      zpart.push_back(f);
  }
  // Merging lets e^(t·z)·e^(-z^2/2) show one quadratic exponent with its linear term, which
  // completing the square in the expectation code relies on, as it examines only the first
  // exponential.
  if (!exponents.empty()) zpart.push_back(func1(pool, "exp", add(pool, std::move(exponents))));
  const ExprId coefficient = constants.empty() ? int_expr(pool, 1) : simplified(pool, mul(pool, std::move(constants)));
  const ExprId rest = zpart.empty() ? int_expr(pool, 1) : mul(pool, std::move(zpart));
  return {coefficient, rest};
}

ExprId standard_bound(const ExprPool& pool, ExprId bound, ExprId x, ExprId z_of_x, ExprId known_x, ExprId known_z) {
  // Ends of the support are matched by id and take their given image, which keeps an infinite end
  // out of the substitution. Other bounds, such as a kink, go through the map.
  if (bound == known_x) return known_z;
  return simplified(pool, substitute_one(pool, z_of_x, x, bound));
}

}  // namespace talvoro::prob
