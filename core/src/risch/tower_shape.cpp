/*
 * Classifies integrands by shape alone, without integrating, and finds the radicals whose radicand
 * involves a tower monomial. The public functions each start a short-lived recursive walk that
 * remembers the nodes it has met, so shared subexpressions are handled once; a walk is bound to
 * one x. The exponential test leans on the other parts: the polynomial degree of arguments and
 * factors, the search for a radical of x, and the spreading of integer powers over products. The
 * logarithmic test uses only the last of these.
 */
#include "risch/tower_shape.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

namespace {

using integ::is_fn1;

bool tshape_depends(const ExprPool& pool, ExprId e, ExprId x) { return occurs_in(pool, e, x); }

// The denominator of a Rational exponent node when it fits 64 bits and exceeds 1.
std::optional<std::int64_t> tshape_rational_den(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Rational) return std::nullopt;
  const BigInt d = pool.rational(e).denominator();
  if (!d.fits_i64() || d.to_i64() <= 1) return std::nullopt;
  return d.to_i64();
}

// The visited set keeps a shared node from being reported twice, but different nodes can still
// yield the same entry, so the output may hold duplicates.
struct TowerRadicalWalk {
  const ExprPool& pool;
  ExprId x;
  std::vector<TowerRadical>& out;
  absl::flat_hash_set<ExprId> seen;

  void walk(ExprId e) {
    if (!seen.insert(e).second) return;
    switch (pool.kind(e)) {
      case NodeKind::Add:
      case NodeKind::Mul:
        for (ExprId c : pool.args(e)) walk(c);
        return;
      case NodeKind::Pow: {
        const ExprId b = pool.pow_base(e);
        // Only the denominator and the base are recorded, so R^(3/2) and R^(-1/2) both give index
        // 2 with radicand R.
        if (auto d = tshape_rational_den(pool, pool.pow_exp(e));
            d && tshape_depends(pool, b, x) && !tower_monomials_of(pool, b, x).empty()) {
          out.push_back({*d, b});
          // The radicand itself is not searched, so a radical nested inside a reported one does
          // not appear.
          return;
        }
        walk(b);
        return;
      }
      case NodeKind::Func:
        // Square and cube root functions count like the powers 1/2 and 1/3. The arguments of
        // functions are not entered, so a radical inside an exponential's argument is not
        // reported.
        if (is_fn1(pool, e, "cbrt") && radicand_over_tower(pool, x, pool.args(e)[0])) out.push_back({3, pool.args(e)[0]});
        else if (is_fn1(pool, e, "sqrt") && radicand_over_tower(pool, x, pool.args(e)[0]))
          out.push_back({2, pool.args(e)[0]});
        return;
      default: return;
    }
  }
};

// The memoised recursive shape tests: each answer depends on the node alone.
struct ExpShapeTest {
  const ExprPool& pool;
  ExprId x;
  absl::flat_hash_map<ExprId, bool> memo;

  bool depends(ExprId e) const { return tshape_depends(pool, e, x); }

  bool test(ExprId e) {
    if (auto it = memo.find(e); it != memo.end()) return it->second;
    const bool r = compute(e);
    // Written after the recursion, which inserts into the same map and can move its entries.
    memo.emplace(e, r);
    return r;
  }

  bool compute(ExprId e) {
    switch (pool.kind(e)) {
      case NodeKind::Add:
        for (ExprId c : pool.args(e))
          if (test(c)) return true;
        return false;
      case NodeKind::Pow:
        // Spreads an integer power over a product first, so that the product rules below see the
        // separate factors and not one opaque power.
        if (auto parts = distribute_pow_over_mul(pool, e)) return test(mul(pool, std::move(*parts)));
        return test(pool.pow_base(e)) || test(pool.pow_exp(e));
      case NodeKind::Func:
        if (is_fn1(pool, e, "exp")) {
          const ExprId u = pool.args(e)[0];
          if (!depends(u)) return false;
          auto d = exp_shape_degree(pool, u, x);
          // An exponential on its own matches when its argument has degree 2 or more or no degree
          // at all: exp(x^2) and exp(1/x) match, exp(3x) does not.
          return !d || *d >= 2;
        }
        return false;
      case NodeKind::Mul: return product(e);
      default: return false;
    }
  }

  // One pass over the factors collects flags, and the rules after it combine them. "Linear" means
  // an exponential whose argument has degree at most 1 in x; exponentials free of x are ignored.
  bool product(ExprId e) {
    bool linear_exp = false, arg_is_var = false, nonlinear_exp = false, factor_is_var = false, reciprocal = false;
    std::uint32_t max_deg = 0;
    for (ExprId f : pool.args(e)) {
      if (is_fn1(pool, f, "exp")) {
        const ExprId u = pool.args(f)[0];
        if (!depends(u)) continue;
        auto d = exp_shape_degree(pool, u, x);
        if (d && *d <= 1) {
          linear_exp = true;
          if (u == x) arg_is_var = true;
        } else {
          nonlinear_exp = true;
        }
        continue;
      }
      if (f == x) factor_is_var = true;
      // The largest degree of a single factor, not the degree of the whole product. Exponentials
      // never get here.
      if (auto d = exp_shape_degree(pool, f, x)) {
        max_deg = std::max(max_deg, *d);
      } else if (pool.kind(f) == NodeKind::Pow) {
        // Reached only without a polynomial degree; a negative integer power of something that
        // depends on x, such as 1/x, counts as a reciprocal.
        auto v = eval_small_int(pool, pool.pow_exp(f), 8);
        if (v && *v < 0 && depends(pool.pow_base(f))) reciprocal = true;
      }
    }
    if (nonlinear_exp) return true;
    if (linear_exp && max_deg >= 2) return true;
    // Leaves out the plain product x·exp(x) without a reciprocal. x·exp(2x) and (x + 1)·exp(x) do
    // match, because the argument or the factor is then not x itself.
    if (linear_exp && max_deg == 1 && !(arg_is_var && factor_is_var && !reciprocal)) return true;
    // Covers integrands such as exp(x)/x, where no factor has a positive degree.
    if (linear_exp && max_deg == 0 && reciprocal) return true;
    for (ExprId f : pool.args(e)) {
      if (has_radical_of_var(pool, f, x)) {
        if (linear_exp) return true;
        // Without a linear exponential the answer is the same for any further radical, so the
        // search stops at the first.
        break;
      }
    }
    // No rule fits the product as a whole, but a single factor, for example a sum, may still match
    // by itself.
    for (ExprId f : pool.args(e))
      if (test(f)) return true;
    return false;
  }
};

struct LogShapeTest {
  const ExprPool& pool;
  ExprId x;
  absl::flat_hash_map<ExprId, bool> memo;

  bool test(ExprId e) {
    if (auto it = memo.find(e); it != memo.end()) return it->second;
    const bool r = compute(e);
    memo.emplace(e, r);
    return r;
  }

  bool compute(ExprId e) {
    switch (pool.kind(e)) {
      case NodeKind::Add:
        for (ExprId c : pool.args(e))
          if (test(c)) return true;
        return false;
      case NodeKind::Pow: {
        // A power of a logarithm matches from exponent 2 on; a bare logarithm alone does not
        // match.
        if (is_fn1(pool, pool.pow_base(e), "log")) {
          auto k = eval_small_int(pool, pool.pow_exp(e), 8);
          if (k && *k >= 2) return true;
        }
        if (auto parts = distribute_pow_over_mul(pool, e)) {
          for (ExprId p : *parts)
            if (test(p)) return true;
          return false;
        }
        return test(pool.pow_base(e)) || test(pool.pow_exp(e));
      }
      case NodeKind::Mul: {
        bool has_log = false;
        for (ExprId f : pool.args(e))
          if (is_fn1(pool, f, "log")) has_log = true;
        // Looks for a factor that depends on x and is not itself a logarithm: x·log(x) matches
        // here, 2·log(x) and log(x)·log(x + 1) do not.
        for (ExprId f : pool.args(e)) {
          if (!tshape_depends(pool, f, x) || is_fn1(pool, f, "log")) continue;
          if (has_log) return true;
          break;
        }
        for (ExprId f : pool.args(e))
          if (test(f)) return true;
        return false;
      }
      default: return false;
    }
  }
};

struct ExpDegreeWalk {
  const ExprPool& pool;
  ExprId x;
  absl::flat_hash_map<ExprId, std::optional<std::uint32_t>> memo;

  // The degree in x by structure, or none when the expression is not recognised as a polynomial.
  // The two quick answers, 1 for x and 0 for anything free of x, need no memo.
  std::optional<std::uint32_t> degree(ExprId e) {
    if (e == x) return 1;
    if (!tshape_depends(pool, e, x)) return 0;
    if (auto it = memo.find(e); it != memo.end()) return it->second;
    auto r = compute(e);
    memo.emplace(e, r);
    return r;
  }

  std::optional<std::uint32_t> compute(ExprId e) {
    switch (pool.kind(e)) {
      case NodeKind::Pow: {
        const ExprId b = pool.pow_base(e), k = pool.pow_exp(e);
        if (b == x) {
          if (pool.kind(k) != NodeKind::Integer) return std::nullopt;
          const IntRef v = pool.integer(k);
          // Negative exponents are not polynomial, and larger ones would not fit the 32-bit
          // result.
          if (!v.fits_i64() || v.to_i64() < 0 || v.to_i64() > 0xFFFFFFFFll) return std::nullopt;
          return static_cast<std::uint32_t>(v.to_i64());
        }
        if (!tshape_depends(pool, b, x)) return 0;
        // Powers of a compound base are not expanded: (x + 1)^2 has no degree here, so exp((x +
        // 1)^2) matches the exponential shape through the missing degree.
        return std::nullopt;
      }
      case NodeKind::Mul: {
        std::uint32_t s = 0;
        for (ExprId f : pool.args(e)) {
          auto d = degree(f);
          // Degrees add up in a product, and a sum beyond 32 bits gives none instead of wrapping
          // round.
          if (!d || __builtin_add_overflow(s, *d, &s)) return std::nullopt;
        }
        return s;
      }
      case NodeKind::Add: {
        std::uint32_t m = 0;
        for (ExprId t : pool.args(e)) {
          auto d = degree(t);
          if (!d) return std::nullopt;
          // Takes the largest degree without looking for cancellation, so x^2 - x^2 + x, if it
          // were left unsimplified, would count as 2.
          m = std::max(m, *d);
        }
        return m;
      }
      default: return std::nullopt;
    }
  }
};

// Looser than the radical walk above: the radicand only has to depend on x and needs no tower
// monomial, so sqrt(x) counts.
struct RadicalOfVarTest {
  const ExprPool& pool;
  ExprId x;
  absl::flat_hash_map<ExprId, bool> memo;

  bool test(ExprId e) {
    if (auto it = memo.find(e); it != memo.end()) return it->second;
    bool r = false;
    switch (pool.kind(e)) {
      case NodeKind::Add:
      case NodeKind::Mul:
        for (ExprId c : pool.args(e))
          if (test(c)) {
            r = true;
            break;
          }
        break;
      case NodeKind::Func:
        r = is_fn1(pool, e, "sqrt") && tshape_depends(pool, pool.args(e)[0], x);
        break;
      case NodeKind::Pow:
        // A fractional power is decided by its base alone; under another exponent the radical may
        // still sit inside the base, as in (1 + sqrt(x))^2.
        if (pool.kind(pool.pow_exp(e)) == NodeKind::Rational) r = tshape_depends(pool, pool.pow_base(e), x);
        else r = test(pool.pow_base(e));
        break;
      default: break;
    }
    memo.emplace(e, r);
    return r;
  }
};

}  // namespace

// Appends to out without clearing it.
void collect_tower_radicals(const ExprPool& pool, ExprId e, ExprId x, std::vector<TowerRadical>& out) {
  TowerRadicalWalk w{pool, x, out, {}};
  w.walk(e);
}

// Entries with the same index and radicand count once, so R^(1/2) and R^(3/2) are one radical,
// while sqrt(R) together with cbrt(R) are two and give none.
std::optional<TowerRadical> unique_tower_radical(const ExprPool& pool, ExprId e, ExprId x) {
  std::vector<TowerRadical> all;
  collect_tower_radicals(pool, e, x, all);
  std::vector<TowerRadical> distinct;
  for (const TowerRadical& r : all)
    if (std::find(distinct.begin(), distinct.end(), r) == distinct.end()) distinct.push_back(r);
  if (distinct.size() != 1) return std::nullopt;
  return distinct[0];
}

bool radicand_over_tower(const ExprPool& pool, ExprId x, ExprId radicand) {
  return tshape_depends(pool, radicand, x) && !tower_monomials_of(pool, radicand, x).empty();
}

bool contains_subexpr(const ExprPool& pool, ExprId a, ExprId b) { return occurs_in(pool, a, b); }

bool expr_free_of(const ExprPool& pool, ExprId e, ExprId x) { return !occurs_in(pool, e, x); }

IdList children_of(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow:
    case NodeKind::Func: {
      auto a = pool.args(e);
      return IdList(a.begin(), a.end());
    }
    default: return {};
  }
}

std::optional<std::uint32_t> exp_shape_degree(const ExprPool& pool, ExprId e, ExprId x) {
  ExpDegreeWalk w{pool, x, {}};
  return w.degree(e);
}

// Turns (a·b)^n into the factors a^n and b^n. This is kept to integer n, because a fractional
// power does not spread in general: ((-1)·(-1))^(1/2) is 1, but the product of the two roots is
// -1.
std::optional<IdList> distribute_pow_over_mul(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Pow || pool.kind(pool.pow_base(e)) != NodeKind::Mul) return std::nullopt;
  auto n = eval_small_int(pool, pool.pow_exp(e), 8);
  if (!n) return std::nullopt;
  IdList out;
  for (ExprId f : pool.args(pool.pow_base(e))) out.push_back(pow_by_int(pool, f, *n));
  return out;
}

bool has_radical_of_var(const ExprPool& pool, ExprId e, ExprId x) {
  RadicalOfVarTest t{pool, x, {}};
  return t.test(e);
}

bool matches_exp_case_shape(const ExprPool& pool, ExprId e, ExprId x) {
  ExpShapeTest t{pool, x, {}};
  return t.test(e);
}

bool matches_log_case_shape(const ExprPool& pool, ExprId e, ExprId x) {
  LogShapeTest t{pool, x, {}};
  return t.test(e);
}

}  // namespace talvoro
