// Trigonometric rules: odd and even symmetry, tan as sin/cos, the Pythagorean identities
// (sin² + cos² = 1, cosh² − sinh² = 1, also for products of several squares), the double-angle
// and angle-difference formulas. Terms are the operands of a sum in stored order; the factors
// of a term are its own operands when it is a product, else the term itself.
#include <algorithm>
#include <vector>

#include "kernel/construct.hpp"
#include "simplify/rule_fns.hpp"
#include "simplify/rule_support.hpp"

namespace talvoro::simp {

namespace {

std::vector<ExprId> term_factors(const ExprPool& pool, ExprId t) {
  if (pool.kind(t) == NodeKind::Mul) {
    const auto a = pool.args(t);
    return {a.begin(), a.end()};
  }
  return {t};
}

// Gives the argument u of name(u)^2. The exponent must be the integer 2, so other even powers do
// not match.
std::optional<ExprId> match_func_square(const ExprPool& pool, std::string_view name, ExprId id) {
  if (pool.kind(id) != NodeKind::Pow || !is_int(pool, pool.pow_exp(id), 2)) return std::nullopt;
  return func1(pool, pool.pow_base(id), name);
}

// Stands for term = name(x)^2 · rest. The rest keeps the stored factor order, which
// sin_sq_plus_cos_sq relies on when it compares two of them; an empty rest means the coefficient
// 1.
struct Split {
  ExprId x;
  std::vector<ExprId> rest;
};

// The one factor name(·)^2 of the term and the other factors.
std::optional<Split> split_square_factor(const ExprPool& pool, std::string_view name, ExprId term) {
  Split s{};
  int found = 0;
  for (ExprId f : term_factors(pool, term)) {
    if (auto x = match_func_square(pool, name, f)) {
      // With two such squares, as in sin(x)^2·sin(y)^2, it is unclear which one to take out, so
      // the term is declined. pythagorean_multi_angle covers that case by naming the argument to
      // remove.
      if (++found > 1) return std::nullopt;
      s.x = *x;
    } else {
      s.rest.push_back(f);
    }
  }
  if (found != 1) return std::nullopt;
  return s;
}

// The term without its one factor name(x)^2 for this x.
std::optional<std::vector<ExprId>> remove_square_factor(const ExprPool& pool, std::string_view name, ExprId x,
                                                        ExprId term) {
  std::vector<ExprId> rest;
  int found = 0;
  for (ExprId f : term_factors(pool, term)) {
    // A square of the same function with another argument goes into the rest: removing x from
    // sin(x)^2·sin(y)^2 leaves sin(y)^2.
    if (auto y = match_func_square(pool, name, f); y && *y == x) {
      if (++found > 1) return std::nullopt;
    } else {
      rest.push_back(f);
    }
  }
  if (found != 1) return std::nullopt;
  return rest;
}

// Stands for term = n1(a) · n2(b) · rest, where n1 and n2 are the two function names asked for.
struct TwoSplit {
  ExprId a;
  ExprId b;
  std::vector<ExprId> rest;
};

// With different names the term must hold exactly one factor of each, and a and b follow the order
// of the names, not of the factors. With equal names it must hold exactly two, and a and b follow
// the stored order, so callers must be ready for either assignment.
std::optional<TwoSplit> split_two_func_factors(const ExprPool& pool, std::string_view n1, std::string_view n2,
                                               ExprId term) {
  TwoSplit s{};
  std::vector<ExprId> found1;
  std::vector<ExprId> found2;
  for (ExprId f : term_factors(pool, term)) {
    if (auto x = func1(pool, f, n1)) {
      found1.push_back(*x);
    } else if (n1 != n2) {
      if (auto y = func1(pool, f, n2)) found2.push_back(*y);
      else s.rest.push_back(f);
    } else {
      s.rest.push_back(f);
    }
  }
  if (n1 == n2) {
    if (found1.size() != 2) return std::nullopt;
    s.a = found1[0];
    s.b = found1[1];
  } else {
    if (found1.size() != 1 || found2.size() != 1) return std::nullopt;
    s.a = found1[0];
    s.b = found2[0];
  }
  return s;
}

// Returns u with its first factor −1 removed, or nothing when there is none. Only the integer −1
// counts as a sign: (−1)·x gives x, whereas a coefficient −2 is not split.
std::optional<ExprId> negated_argument(const ExprPool& pool, ExprId u) {
  if (pool.kind(u) != NodeKind::Mul) return std::nullopt;
  const auto f = pool.args(u);
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (!is_minus_one_int(pool, f[i])) continue;
    IdList rest(f.begin(), f.end());
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    if (rest.empty()) return int_node(pool, 1);
    if (rest.size() == 1) return rest[0];
    return mul(pool, std::move(rest));
  }
  return std::nullopt;
}

// Takes copies because it sorts them; the callers' factor order stays intact. Repeated factors
// must occur equally often on both sides.
bool same_multiset(std::vector<ExprId> a, std::vector<ExprId> b) {
  if (a.size() != b.size()) return false;
  sort_ids(a);
  sort_ids(b);
  return a == b;
}

// Changes the caller's list even if the rule then finds no match. The rules pass a split made
// afresh for each candidate term, so nothing carries over to the next one.
bool remove_first_minus_one(const ExprPool& pool, std::vector<ExprId>& factors) {
  for (std::size_t i = 0; i < factors.size(); ++i) {
    if (is_minus_one_int(pool, factors[i])) {
      factors.erase(factors.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

bool has_minus_one(const ExprPool& pool, const std::vector<ExprId>& factors) {
  for (ExprId f : factors)
    if (is_minus_one_int(pool, f)) return true;
  return false;
}

// The product of no factors is 1, which is how plain sin(x)^2 + cos(x)^2 comes out as 1.
ExprId coefficient(const ExprPool& pool, const std::vector<ExprId>& factors) {
  if (factors.empty()) return int_node(pool, 1);
  if (factors.size() == 1) return factors[0];
  return mul(pool, IdList(factors.begin(), factors.end()));
}

// Adds up the exact numbers and puts the total last; the other terms keep their order.
IdList fold_numeric_terms(const ExprPool& pool, const IdList& terms) {
  IdList out;
  BigRat sum;
  bool any = false;
  for (ExprId t : terms) {
    if (is_exact_number(pool, t)) {
      const BigRat v = exact_value(pool, t);
      mpq_add(sum.get(), sum.get(), v.get());
      any = true;
    } else {
      out.push_back(t);
    }
  }
  // A zero total is dropped when other terms remain, so {y, −1, 1} becomes {y}. When there are
  // only numbers it is kept, so {−1, 1} becomes {0}.
  if (any && !(sum.sign() == 0 && !out.empty())) out.push_back(rational_node(pool, sum));
  return out;
}

// Covers the lists of zero and one terms, so that add receives at least two operands.
ExprId rebuild_sum(const ExprPool& pool, IdList terms) {
  if (terms.empty()) return int_node(pool, 0);
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

IdList without(std::span<const ExprId> terms, std::size_t i, std::size_t j) {
  IdList out;
  out.reserve(terms.size());
  for (std::size_t k = 0; k < terms.size(); ++k)
    if (k != i && k != j) out.push_back(terms[k]);
  return out;
}

// Leaves numeric terms as they are, unlike the Pythagorean rules, because the term put in is a
// sine or cosine rather than a possible number. When the pair was the whole sum, t replaces it
// outright.
ExprId replace_two_terms(const ExprPool& pool, std::span<const ExprId> terms, std::size_t i, std::size_t j, ExprId t) {
  IdList out = without(terms, i, j);
  if (out.empty()) return t;
  out.push_back(t);
  return add(pool, std::move(out));
}

ExprId mul_with(const ExprPool& pool, const std::vector<ExprId>& factors, ExprId v) {
  if (factors.empty()) return v;
  IdList all(factors.begin(), factors.end());
  all.push_back(v);
  return mul(pool, std::move(all));
}

ExprId subtract(const ExprPool& pool, ExprId a, ExprId b) { return add(pool, {a, mul(pool, {int_node(pool, -1), b})}); }

// A result equal to the input is reported as no rewrite, so a rule does not record a step that
// changes nothing.
MaybeRewrite done(std::string_view rule, ExprId before, ExprId after) {
  if (after == before) return std::nullopt;
  return one_step(rule, before, after);
}

}  // namespace

// sin is odd, so the removed sign reappears in front: sin(−x) = −sin(x).
MaybeRewrite sin_neg(ExprId id, const ExprPool& pool) {
  const auto u = func1(pool, id, "sin");
  if (!u) return std::nullopt;
  const auto r = negated_argument(pool, *u);
  if (!r) return std::nullopt;
  return done("sin_neg", id, mul(pool, {int_node(pool, -1), func_of(pool, "sin", *r)}));
}

// cos is even, so the sign simply disappears: cos(−x) = cos(x).
MaybeRewrite cos_neg(ExprId id, const ExprPool& pool) {
  const auto u = func1(pool, id, "cos");
  if (!u) return std::nullopt;
  const auto r = negated_argument(pool, *u);
  if (!r) return std::nullopt;
  return done("cos_neg", id, func_of(pool, "cos", *r));
}

// The quotient is written as sin(x)·cos(x)^(−1), a product, so the rules that work on factors can
// see both parts.
MaybeRewrite tan_expand(ExprId id, const ExprPool& pool) {
  const auto x = func1(pool, id, "tan");
  if (!x) return std::nullopt;
  const ExprId inv_cos = pow(pool, func_of(pool, "cos", *x), int_node(pool, -1));
  return done("tan_expand", id, mul(pool, {func_of(pool, "sin", *x), inv_cos}));
}

// Replaces c·sin(x)^2 + c·cos(x)^2 by c. For 3·sin(x)^2 + 3·cos(x)^2 + 2, the remaining list {2}
// receives the coefficient 3 and folds to 5.
MaybeRewrite sin_sq_plus_cos_sq(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Add) return std::nullopt;
  const auto terms = pool.args(id);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    auto si = split_square_factor(pool, "sin", terms[i]);
    if (!si) continue;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      if (j == i) continue;
      auto cj = split_square_factor(pool, "cos", terms[j]);
      // The coefficients are compared factor by factor in stored order, so the same factors in a
      // different order do not match here.
      if (!cj || cj->x != si->x || cj->rest != si->rest) continue;
      IdList list = without(terms, i, j);
      list.push_back(coefficient(pool, si->rest));
      return done("sin_sq_plus_cos_sq", id, rebuild_sum(pool, fold_numeric_terms(pool, list)));
    }
    return std::nullopt;  // only the first sin² term is tried
  }
  return std::nullopt;
}

// Replaces c·cosh(x)^2 − c·sinh(x)^2 by c. Unlike sin_sq_plus_cos_sq, it goes on to later cosh
// terms when one finds no partner.
MaybeRewrite cosh_sq_minus_sinh_sq(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Add) return std::nullopt;
  const auto terms = pool.args(id);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    auto ci = split_square_factor(pool, "cosh", terms[i]);
    // The minus sign must sit on the sinh term; a cosh term carrying −1 would be the negated
    // identity and is passed over.
    if (!ci || has_minus_one(pool, ci->rest)) continue;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      if (j == i) continue;
      auto sj = split_square_factor(pool, "sinh", terms[j]);
      if (!sj || sj->x != ci->x) continue;
      // The sign is taken off before the coefficients are compared. In y·cosh(x)^2 +
      // (−1)·y·sinh(x)^2 the second rest {−1, y} becomes {y}, equals the first, and the pair turns
      // into y.
      if (!remove_first_minus_one(pool, sj->rest)) continue;
      if (!same_multiset(ci->rest, sj->rest)) continue;
      IdList list = without(terms, i, j);
      list.push_back(coefficient(pool, ci->rest));
      return done("cosh_sq_minus_sinh_sq", id, rebuild_sum(pool, fold_numeric_terms(pool, list)));
    }
  }
  return std::nullopt;
}

// Rewrites 2·sin(x)·cos(x) inside a product as sin(2·x) and keeps the other factors. The positions
// p, s and c start at f.size(), which means "not found" and also ends each search at its first
// hit. The 2 must be a factor of its own, so a coefficient 4 does not match.
MaybeRewrite sin_double_angle(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Mul) return std::nullopt;
  const auto f = pool.args(id);
  std::size_t p = f.size();
  for (std::size_t k = 0; k < f.size() && p == f.size(); ++k)
    if (is_int(pool, f[k], 2)) p = k;
  if (p == f.size()) return std::nullopt;
  std::size_t s = f.size();
  ExprId x = 0;
  for (std::size_t k = 0; k < f.size() && s == f.size(); ++k) {
    if (auto a = func1(pool, f[k], "sin")) {
      s = k;
      x = *a;
    }
  }
  if (s == f.size()) return std::nullopt;
  std::size_t c = f.size();
  // Only the first sine's argument is looked for. If sin(x) is stored before sin(y) in
  // 2·sin(x)·sin(y)·cos(y), the rule declines although y would fit.
  for (std::size_t k = 0; k < f.size() && c == f.size(); ++k) {
    if (k == s) continue;
    if (auto a = func1(pool, f[k], "cos"); a && *a == x) c = k;
  }
  if (c == f.size()) return std::nullopt;
  const ExprId t = func_of(pool, "sin", mul(pool, {int_node(pool, 2), x}));
  IdList others;
  for (std::size_t k = 0; k < f.size(); ++k)
    if (k != p && k != s && k != c) others.push_back(f[k]);
  if (others.empty()) return done("sin_double_angle", id, t);
  others.push_back(t);
  return done("sin_double_angle", id, mul(pool, std::move(others)));
}

// Rewrites cos(x)^2 − sin(x)^2 as cos(2·x). The cosine square must stand alone and the sine square
// may carry nothing but −1, so scaled pairs are left unchanged.
MaybeRewrite cos_double_angle(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Add) return std::nullopt;
  const auto terms = pool.args(id);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    auto ci = split_square_factor(pool, "cos", terms[i]);
    if (!ci || !ci->rest.empty()) continue;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      if (j == i) continue;
      auto sj = split_square_factor(pool, "sin", terms[j]);
      if (!sj || sj->x != ci->x || sj->rest.size() != 1 || !is_minus_one_int(pool, sj->rest[0])) continue;
      IdList list = without(terms, i, j);
      list.push_back(func_of(pool, "cos", mul(pool, {int_node(pool, 2), ci->x})));
      return done("cos_double_angle", id, list.size() == 1 ? list[0] : add(pool, std::move(list)));
    }
    return std::nullopt;  // the first candidate decides
  }
  return std::nullopt;
}

// Rewrites c·sin(a)·cos(b) − c·cos(a)·sin(b) as c·sin(a − b). Term i is the positive one and fixes
// a and b; term j must carry the −1.
MaybeRewrite sin_angle_sub(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Add) return std::nullopt;
  const auto terms = pool.args(id);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    auto ti = split_two_func_factors(pool, "sin", "cos", terms[i]);
    if (!ti || has_minus_one(pool, ti->rest)) continue;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      if (j == i) continue;
      // The names are swapped on purpose: tj->a is now the cosine's argument and tj->b the sine's,
      // so comparing a with a and b with b checks for cos(a)·sin(b).
      auto tj = split_two_func_factors(pool, "cos", "sin", terms[j]);
      if (!tj || tj->a != ti->a || tj->b != ti->b) continue;
      if (!remove_first_minus_one(pool, tj->rest)) continue;
      if (!same_multiset(ti->rest, tj->rest)) continue;
      const ExprId t = mul_with(pool, ti->rest, func_of(pool, "sin", subtract(pool, ti->a, ti->b)));
      return done("sin_angle_sub", id, replace_two_terms(pool, terms, i, j, t));
    }
  }
  return std::nullopt;
}

// Rewrites c·cos(a)·cos(b) + c·sin(a)·sin(b) as c·cos(a − b).
MaybeRewrite cos_angle_sub(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Add) return std::nullopt;
  const auto terms = pool.args(id);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    auto ti = split_two_func_factors(pool, "cos", "cos", terms[i]);
    if (!ti || has_minus_one(pool, ti->rest)) continue;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      if (j == i) continue;
      auto tj = split_two_func_factors(pool, "sin", "sin", terms[j]);
      if (!tj) continue;
      // Both pairings are accepted because the two sines may be stored in the opposite order to
      // the cosines. The result is the same either way, since cos(a − b) = cos(b − a).
      const bool same = (tj->a == ti->a && tj->b == ti->b) || (tj->a == ti->b && tj->b == ti->a);
      // No sign is removed here: term i has no −1, so equal coefficients rule one out in term j as
      // well, and the form belonging to cos(a + b) does not match.
      if (!same || !same_multiset(ti->rest, tj->rest)) continue;
      const ExprId t = mul_with(pool, ti->rest, func_of(pool, "cos", subtract(pool, ti->a, ti->b)));
      return done("cos_angle_sub", id, replace_two_terms(pool, terms, i, j, t));
    }
  }
  return std::nullopt;
}

// Applies sin² + cos² = 1 to terms that hold several squares, trying each distinct sine argument
// of each term in turn. In sin(x)^2·sin(y)^2 + cos(x)^2·sin(y)^2, taking out x leaves {sin(y)^2}
// on both sides, so the sum becomes sin(y)^2.
MaybeRewrite pythagorean_multi_angle(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Add || pool.arity(id) < 2) return std::nullopt;
  const auto terms = pool.args(id);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    std::vector<ExprId> xs;
    for (ExprId f : term_factors(pool, terms[i])) {
      if (auto x = match_func_square(pool, "sin", f); x && std::find(xs.begin(), xs.end(), *x) == xs.end())
        xs.push_back(*x);
    }
    for (ExprId x : xs) {
      auto rest_i = remove_square_factor(pool, "sin", x, terms[i]);
      if (!rest_i) continue;
      for (std::size_t j = 0; j < terms.size(); ++j) {
        if (j == i) continue;
        auto rest_j = remove_square_factor(pool, "cos", x, terms[j]);
        // Compared without regard to order, because removing different squares can leave the
        // shared factors arranged differently.
        if (!rest_j || !same_multiset(*rest_i, *rest_j)) continue;
        IdList list = without(terms, i, j);
        list.push_back(coefficient(pool, *rest_i));
        const ExprId v = rebuild_sum(pool, fold_numeric_terms(pool, list));
        if (v == id) return std::nullopt;
        return one_step("pythagorean_multi_angle", id, v);
      }
    }
  }
  return std::nullopt;
}

}  // namespace talvoro::simp
