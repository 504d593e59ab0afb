#include "logic/satisfiable.hpp"

#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "kernel/number.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

struct Bound {
  BigRat value;
  bool strict = false;
};

struct Interval {
  std::optional<Bound> lo;
  std::optional<Bound> hi;
  std::vector<BigRat> excluded;  // points removed by !=

  bool empty() const {
    if (lo && hi) {
      const int c = compare(lo->value, hi->value);
      if (c > 0) return true;
      if (c == 0) {
        if (lo->strict || hi->strict) return true;
        for (const BigRat& e : excluded)
          if (e == lo->value) return true;
      }
    }
    return false;
  }
  void raise_lo(const BigRat& v, bool strict) {
    if (!lo || compare(v, lo->value) > 0 || (compare(v, lo->value) == 0 && strict)) lo = Bound{v, strict};
  }
  void lower_hi(const BigRat& v, bool strict) {
    if (!hi || compare(v, hi->value) < 0 || (compare(v, hi->value) == 0 && strict)) hi = Bound{v, strict};
  }
};

std::optional<BigRat> rational_of(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Integer) {
    BigRat q;
    mpq_set_z(q.get(), pool.integer(id).mpz());
    return q;
  }
  if (pool.kind(id) == NodeKind::Rational) return pool.rational(id);
  return std::nullopt;
}

// The comparison as "symbol REL constant"; Lt/Le/Gt/Ge mirrored when the symbol is on the right.
bool add_comparison(const ExprPool& pool, ExprId p, absl::flat_hash_map<ExprId, Interval>& map) {
  PredicateKind k = pool.predicate_kind(p);
  const auto a = pool.args(p);
  if (a.size() != 2) return false;
  ExprId sym;
  std::optional<BigRat> c;
  if (pool.kind(a[0]) == NodeKind::Symbol && (c = rational_of(pool, a[1]))) {
    sym = a[0];
  } else if (pool.kind(a[1]) == NodeKind::Symbol && (c = rational_of(pool, a[0]))) {
    sym = a[1];
    switch (k) {
      case PredicateKind::Lt: k = PredicateKind::Gt; break;
      case PredicateKind::Le: k = PredicateKind::Ge; break;
      case PredicateKind::Gt: k = PredicateKind::Lt; break;
      case PredicateKind::Ge: k = PredicateKind::Le; break;
      default: break;
    }
  } else {
    return false;
  }
  Interval& iv = map[sym];
  switch (k) {
    case PredicateKind::Lt: iv.lower_hi(*c, true); return true;
    case PredicateKind::Le: iv.lower_hi(*c, false); return true;
    case PredicateKind::Gt: iv.raise_lo(*c, true); return true;
    case PredicateKind::Ge: iv.raise_lo(*c, false); return true;
    case PredicateKind::Eq: iv.raise_lo(*c, false); iv.lower_hi(*c, false); return true;
    case PredicateKind::Ne: iv.excluded.push_back(*c); return true;
    default: return false;
  }
}

bool collect(const ExprPool& pool, ExprId p, absl::flat_hash_map<ExprId, Interval>& map) {
  if (pool.kind(p) != NodeKind::Predicate) return false;
  const PredicateKind k = pool.predicate_kind(p);
  if (k == PredicateKind::And) {
    for (ExprId c : pool.args(p))
      if (!collect(pool, c, map)) return false;
    return true;
  }
  if (k == PredicateKind::True) return true;
  return add_comparison(pool, p, map);
}

SatAnswer hook(ExprId formula, const ExprPool& pool) { return satisfiable(formula, pool); }

}  // namespace

SatAnswer satisfiable(ExprId formula, const ExprPool& pool) {
  absl::flat_hash_map<ExprId, Interval> map;
  if (!collect(pool, formula, map)) return SatAnswer::Unknown;
  bool all_real = true;
  for (const auto& [sym, iv] : map) {
    if (iv.empty()) return SatAnswer::Unsat;
    all_real = all_real && pool.symbol_domain(sym) == Domain::Real;
  }
  // A non-empty interval proves a model only for a real symbol: 0 < n < 1 has no integer.
  return all_real ? SatAnswer::Sat : SatAnswer::Unknown;
}

void install_satisfiable_hook() noexcept { set_satisfiable_hook(&hook); }

}  // namespace talvoro
