#include "sum/hyper_classes.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"
#include "sum/gosper.hpp"

namespace talvoro {

namespace {

// Products of sums are multiplied out into at most this many parts.
constexpr std::size_t kHcMaxParts = 256;
// Gamma offsets of one class differ by at most this much (the factors written out), exponents
// stay below this bound, and the geometric ratio c below this many bits.
constexpr std::int64_t kHcMaxShift = 1024;
constexpr std::int64_t kHcMaxExponent = std::int64_t{1} << 20;
constexpr std::size_t kHcMaxRatioBits = std::size_t{1} << 16;

// Γ(slope·k + offset)^exp.
struct HcGamma {
  std::int64_t slope = 1;
  BigRat offset;
  std::int64_t exp = 1;
};

// geo^k · Π Γ(…)^e · Π cof: one part of the sum.
struct HcPart {
  BigRat geo = BigRat::from_i64(1);
  std::vector<HcGamma> gammas;
  IdList cof;
};

using HcSum = std::vector<HcPart>;

std::size_t hc_bits(const BigRat& q) {
  return mpz_sizeinbase(mpq_numref(q.get()), 2) + mpz_sizeinbase(mpq_denref(q.get()), 2);
}

// q^n for a non-zero q, none beyond the size bound.
std::optional<BigRat> hc_pow(const BigRat& q, std::int64_t n) {
  const std::uint64_t m = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  if (m != 0 && hc_bits(q) > 2 && hc_bits(q) * m > kHcMaxRatioBits) return std::nullopt;
  BigRat out;
  mpz_pow_ui(mpq_numref(out.get()), mpq_numref(q.get()), m);
  mpz_pow_ui(mpq_denref(out.get()), mpq_denref(q.get()), m);
  mpq_canonicalize(out.get());
  if (n < 0) mpq_inv(out.get(), out.get());
  return out;
}

// q − ⌊q⌋, the residue of a gamma offset modulo 1.
BigRat hc_fraction(const BigRat& q) {
  BigInt fl;
  mpz_fdiv_q(fl.get(), mpq_numref(q.get()), mpq_denref(q.get()));
  return q - BigRat(fl);
}

// An integer polynomial in k times a rational: r·P(k) with P's coefficients integers, read from
// a polynomial expression with rational coefficients; none when e is no such expression.
std::optional<std::pair<BigRat, ExprId>> hc_integer_poly(const ExprPool& pool, ExprId e, ExprId k) {
  auto p = unipoly::from_symbolic_cleared_scaled(pool, e, k);
  if (!p) return std::nullopt;
  return std::make_pair(BigRat(BigInt(1L), p->scale), unipoly::to_expr(p->poly, pool));
}

// F = N/D, rational in k, as Σ μ·(r_μ·P_μ(k)/Q(k)): the terms of the expanded numerator grouped
// by their factor μ free of k and not a number. None when D holds parameters, or a part is not
// polynomial in k (or after a stop).
std::optional<std::vector<std::pair<ExprId, ExprId>>> hc_parameter_groups(const ExprPool& pool, ExprId f, ExprId k) {
  auto nd = cancel_num_den(pool, f, IdList{k});
  if (!nd) return std::nullopt;
  auto den = hc_integer_poly(pool, nd->second, k);
  if (!den) return std::nullopt;
  const ExprId num = nd->first;
  std::span<const ExprId> terms(&num, 1);
  if (pool.kind(num) == NodeKind::Add) terms = pool.args(num);
  std::vector<std::pair<ExprId, IdList>> groups;
  for (ExprId term : terms) {
    if (!checkpoint_or_park()) return std::nullopt;
    IdList params, rest;
    for (ExprId x : pool.kind(term) == NodeKind::Mul ? IdList(pool.args(term).begin(), pool.args(term).end())
                                                     : IdList{term})
      (occurs_in(pool, x, k) || pool.kind(x) == NodeKind::Integer || pool.kind(x) == NodeKind::Rational ? rest : params)
          .push_back(x);
    const ExprId mu = params.empty() ? pool.intern_integer(std::int64_t{1}) : params.size() == 1 ? params[0] : mul(pool, params);
    const ExprId body = rest.empty() ? pool.intern_integer(std::int64_t{1}) : rest.size() == 1 ? rest[0] : mul(pool, rest);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == mu; });
    if (it == groups.end()) groups.emplace_back(mu, IdList{body});
    else it->second.push_back(body);
  }
  std::vector<std::pair<ExprId, ExprId>> out;
  for (auto& [mu, bodies] : groups) {
    auto p = hc_integer_poly(pool, bodies.size() == 1 ? bodies[0] : add(pool, bodies), k);
    if (!p) return std::nullopt;
    BigRat r;
    mpq_div(r.get(), p->first.get(), den->first.get());
    if (p->second == pool.intern_integer(std::int64_t{0})) continue;
    IdList factors;
    if (!r.is_one()) factors.push_back(rational_to_expr(pool, r));
    factors.push_back(p->second);
    if (den->second != pool.intern_integer(std::int64_t{1}))
      factors.push_back(pow(pool, den->second, pool.intern_integer(std::int64_t{-1})));
    out.emplace_back(mu, factors.size() == 1 ? factors[0] : mul(pool, factors));
  }
  return out;
}

class HcReader {
 public:
  HcReader(const ExprPool& pool, ExprId k) : pool_(pool), k_(k) {}

  // The parts of e; none when a part is not read (or after a stop).
  std::optional<HcSum> read(ExprId e) {
    if (!checkpoint_or_park()) return std::nullopt;
    if (!occurs_in(pool_, e, k_) || rational(e)) return HcSum{HcPart{BigRat::from_i64(1), {}, {e}}};
    switch (pool_.kind(e)) {
      case NodeKind::Add: {
        HcSum out;
        for (ExprId c : pool_.args(e)) {
          auto p = read(c);
          if (!p || out.size() + p->size() > kHcMaxParts) return std::nullopt;
          for (HcPart& part : *p) out.push_back(std::move(part));
        }
        return out;
      }
      case NodeKind::Mul: {
        HcSum acc{HcPart{BigRat::from_i64(1), {}, {}}};
        for (ExprId c : pool_.args(e)) {
          auto p = read(c);
          if (!p) return std::nullopt;
          auto prod = product(acc, *p);
          if (!prod) return std::nullopt;
          acc = std::move(*prod);
        }
        return acc;
      }
      case NodeKind::Pow: return power(e);
      case NodeKind::Func: return gamma(e);
      default: return std::nullopt;
    }
  }

 private:
  // e is a rational function of k: k, constants, and sums, products and integer powers of them.
  bool rational(ExprId e) {
    if (e == k_ || !occurs_in(pool_, e, k_)) return true;
    if (auto it = rational_memo_.find(e); it != rational_memo_.end()) return it->second;
    bool out = false;
    switch (pool_.kind(e)) {
      case NodeKind::Add:
      case NodeKind::Mul:
        out = std::all_of(pool_.args(e).begin(), pool_.args(e).end(), [&](ExprId c) { return rational(c); });
        break;
      case NodeKind::Pow: out = pool_.kind(pool_.pow_exp(e)) == NodeKind::Integer && rational(pool_.pow_base(e)); break;
      default: break;
    }
    rational_memo_.emplace(e, out);
    return out;
  }

  static std::optional<HcPart> part_product(const HcPart& a, const HcPart& b) {
    HcPart out;
    out.geo = a.geo * b.geo;
    if (hc_bits(out.geo) > kHcMaxRatioBits) return std::nullopt;
    out.gammas = a.gammas;
    out.gammas.insert(out.gammas.end(), b.gammas.begin(), b.gammas.end());
    out.cof = a.cof;
    out.cof.insert(out.cof.end(), b.cof.begin(), b.cof.end());
    return out;
  }

  std::optional<HcSum> product(const HcSum& a, const HcSum& b) {
    if (a.size() * b.size() > kHcMaxParts) return std::nullopt;
    HcSum out;
    for (const HcPart& x : a)
      for (const HcPart& y : b) {
        if (!checkpoint_or_park()) return std::nullopt;
        auto p = part_product(x, y);
        if (!p) return std::nullopt;
        out.push_back(std::move(*p));
      }
    return out;
  }

  std::optional<HcPart> part_power(const HcPart& a, std::int64_t n) {
    HcPart out;
    auto g = hc_pow(a.geo, n);
    if (!g) return std::nullopt;
    out.geo = std::move(*g);
    for (const HcGamma& f : a.gammas) {
      HcGamma h = f;
      if (__builtin_mul_overflow(f.exp, n, &h.exp) || h.exp > kHcMaxExponent || h.exp < -kHcMaxExponent)
        return std::nullopt;
      out.gammas.push_back(std::move(h));
    }
    if (!a.cof.empty()) {
      const ExprId base = a.cof.size() == 1 ? a.cof[0] : mul(pool_, a.cof);
      out.cof.push_back(pow(pool_, base, pool_.intern_integer(n)));
    }
    return out;
  }

  std::optional<HcSum> power(ExprId e) {
    const ExprId base = pool_.pow_base(e), ex = pool_.pow_exp(e);
    if (!occurs_in(pool_, base, k_)) {
      // c^(αk + β) = c^β·(c^α)^k for a rational c ≠ 0.
      auto c = rational_constant(pool_, base);
      if (!c || c->sign() == 0) return std::nullopt;
      auto slope = affine_split(pool_, ex, k_);
      if (!slope) return std::nullopt;
      auto g = hc_pow(*c, *slope);
      if (!g) return std::nullopt;
      // The exponent is affine in k (sums and products of constants and k), so β is its value
      // at k = 0.
      SubsMap at_zero;
      at_zero.emplace(k_, pool_.intern_integer(std::int64_t{0}));
      auto beta = subs(pool_, ex, at_zero);
      if (!beta) {
        pending_budget_error_slot() = BudgetError(beta.error());
        return std::nullopt;
      }
      const ExprId rest = simplify(*beta, pool_).value;
      if (!checkpoint_or_park() || occurs_in(pool_, rest, k_)) return std::nullopt;
      HcPart part{std::move(*g), {}, {}};
      part.cof.push_back(pow(pool_, base, rest));
      return HcSum{std::move(part)};
    }
    if (pool_.kind(ex) != NodeKind::Integer || !pool_.integer(ex).fits_i64()) return std::nullopt;
    const std::int64_t n = pool_.integer(ex).to_i64();
    if (n > kHcMaxExponent || n < -kHcMaxExponent) return std::nullopt;
    auto b = read(base);
    if (!b) return std::nullopt;
    if (b->size() != 1 && n < 0) {
      // 1/(Γ(k + 1) + Γ(k + 2)): the sum must be one class, then one term.
      auto merged = merge(*b);
      if (!merged || merged->size() != 1) return std::nullopt;
      b = std::move(merged);
    }
    if (b->size() == 1) {
      auto p = part_power((*b)[0], n);
      if (!p) return std::nullopt;
      return HcSum{std::move(*p)};
    }
    HcSum acc{HcPart{BigRat::from_i64(1), {}, {}}};
    for (std::int64_t i = 0; i < n; ++i) {
      auto prod = product(acc, *b);
      if (!prod) return std::nullopt;
      acc = std::move(*prod);
    }
    return acc;
  }

  // Γ(u + shift)^exp for u = a·k + b with a non-zero integer a and a rational b: the factor of
  // a part, or nothing for any other u. A falling argument (a < 0) is a factor of its own class:
  // Γ(s·k + b + n) = Γ(s·k + b)·(s·k + b)(s·k + b + 1)⋯(s·k + b + n − 1) for every slope s.
  std::optional<HcGamma> gamma_factor(ExprId u, const BigRat& shift, std::int64_t exp) {
    auto p = unipoly::from_symbolic_cleared_scaled(pool_, u, k_);
    if (!p || p->poly.degree() != 1) return std::nullopt;
    const BigInt c1 = p->poly.poly.coefficient(1), c0 = p->poly.poly.coefficient(0);
    BigInt slope, rem;
    mpz_fdiv_qr(slope.get(), rem.get(), c1.get(), p->scale.get());
    if (!rem.is_zero() || slope.sign() == 0 || !slope.fits_i64()) return std::nullopt;
    HcGamma g;
    g.slope = slope.to_i64();
    g.offset = BigRat(c0, p->scale) + shift;
    g.exp = exp;
    return g;
  }

  // Γ(u), and the functions read through it: n! = Γ(n + 1), binomial(a, b) =
  // Γ(a + 1)/(Γ(b + 1)·Γ(a − b + 1)) and (a)_b = Γ(a + b)/Γ(a), each argument a·k + b. A
  // binomial coefficient whose top is free of k is one gamma factor of its bottom and one of
  // the difference (binomial(7, k) is Γ(8)/(Γ(k + 1)·Γ(8 − k))).
  std::optional<HcSum> gamma(ExprId e) {
    const std::string_view name = pool_.func_name(e);
    const auto args = pool_.args(e);
    const BigRat one = BigRat::from_i64(1);
    std::vector<std::pair<ExprId, std::pair<BigRat, std::int64_t>>> factors;  // (u, (shift, exp))
    IdList constant;
    if (name == "gamma" && args.size() == 1) {
      factors.push_back({args[0], {BigRat(), 1}});
    } else if (name == "factorial" && args.size() == 1) {
      factors.push_back({args[0], {one, 1}});
    } else if (name == "binomial" && args.size() == 2) {
      const ExprId rest = add(pool_, {args[0], mul(pool_, {pool_.intern_integer(std::int64_t{-1}), args[1]})});
      for (const auto& [u, f] : {std::pair{args[0], std::pair{one, std::int64_t{1}}},
                                 std::pair{args[1], std::pair{one, std::int64_t{-1}}},
                                 std::pair{rest, std::pair{one, std::int64_t{-1}}}}) {
        if (occurs_in(pool_, u, k_)) {
          factors.push_back({u, f});
          continue;
        }
        const ExprId g = pool_.intern_func("gamma", IdList{add(pool_, {u, pool_.intern_integer(std::int64_t{1})})});
        constant.push_back(f.second == 1 ? g : pow(pool_, g, pool_.intern_integer(std::int64_t{-1})));
      }
    } else if (name == "pochhammer" && args.size() == 2) {
      factors.push_back({add(pool_, {args[0], args[1]}), {BigRat(), 1}});
      if (occurs_in(pool_, args[0], k_)) factors.push_back({args[0], {BigRat(), -1}});
      else constant.push_back(pow(pool_, pool_.intern_func("gamma", IdList{args[0]}), pool_.intern_integer(std::int64_t{-1})));
    } else {
      return std::nullopt;
    }
    HcPart part;
    for (const auto& [u, f] : factors) {
      auto g = gamma_factor(u, f.first, f.second);
      if (!g) return std::nullopt;
      part.gammas.push_back(std::move(*g));
    }
    part.cof = std::move(constant);
    return HcSum{std::move(part)};
  }

 public:
  // The class of a part: its geometric ratio and, for each gamma slope and offset residue, the
  // total exponent (the entries with a non-zero total, sorted).
  struct Key {
    BigRat geo;
    std::vector<std::pair<std::pair<std::int64_t, BigRat>, std::int64_t>> gammas;
    bool operator==(const Key& o) const {
      if (!(geo == o.geo) || gammas.size() != o.gammas.size()) return false;
      for (std::size_t i = 0; i < gammas.size(); ++i)
        if (gammas[i].first.first != o.gammas[i].first.first || !(gammas[i].first.second == o.gammas[i].first.second) ||
            gammas[i].second != o.gammas[i].second)
          return false;
      return true;
    }
  };

  static Key key_of(const HcPart& p) {
    Key key;
    key.geo = p.geo;
    for (const HcGamma& g : p.gammas) {
      const BigRat frac = hc_fraction(g.offset);
      auto it = std::find_if(key.gammas.begin(), key.gammas.end(), [&](const auto& e) {
        return e.first.first == g.slope && e.first.second == frac;
      });
      if (it == key.gammas.end()) key.gammas.push_back({{g.slope, frac}, g.exp});
      else it->second += g.exp;
    }
    std::erase_if(key.gammas, [](const auto& e) { return e.second == 0; });
    std::sort(key.gammas.begin(), key.gammas.end(), [](const auto& a, const auto& b) {
      if (a.first.first != b.first.first) return a.first.first < b.first.first;
      return compare(a.first.second, b.first.second) < 0;
    });
    return key;
  }

  // Π_{j} (slope·k + base + j) over j in [0, n) for n ≥ 0, or the reciprocal of the product over
  // j in [n, 0) for n < 0: Γ(slope·k + base + n)/Γ(slope·k + base).
  std::optional<ExprId> rising(std::int64_t slope, const BigRat& base, std::int64_t n, std::int64_t exp) {
    if (n == 0) return pool_.intern_integer(std::int64_t{1});
    if (n > kHcMaxShift || n < -kHcMaxShift) return std::nullopt;
    IdList factors;
    const ExprId ak = mul(pool_, {pool_.intern_integer(slope), k_});
    for (std::int64_t j = n > 0 ? 0 : n; j < (n > 0 ? n : 0); ++j) {
      if (!checkpoint_or_park()) return std::nullopt;
      factors.push_back(add(pool_, {ak, rational_to_expr(pool_, base + BigRat::from_i64(j))}));
    }
    const ExprId prod = factors.size() == 1 ? factors[0] : mul(pool_, factors);
    return pow(pool_, prod, pool_.intern_integer(n > 0 ? exp : -exp));
  }

  // The parts of one class as one part: the common factor c^k·Π Γ(a·k + b*)^E with, per gamma
  // key, b* the least offset met when E > 0 (so the other offsets give polynomial factors) and
  // the largest when E < 0; the cofactors, rewritten over it, added up.
  std::optional<HcPart> merge_class(const std::vector<const HcPart*>& parts, const Key& key) {
    HcPart out;
    out.geo = key.geo;
    // b* per class gamma key
    std::vector<BigRat> base(key.gammas.size());
    std::vector<bool> seen(key.gammas.size(), false);
    const auto index = [&](const HcGamma& g) -> std::optional<std::size_t> {
      const BigRat frac = hc_fraction(g.offset);
      for (std::size_t i = 0; i < key.gammas.size(); ++i)
        if (key.gammas[i].first.first == g.slope && key.gammas[i].first.second == frac) return i;
      return std::nullopt;
    };
    for (const HcPart* p : parts)
      for (const HcGamma& g : p->gammas)
        if (auto i = index(g)) {
          const bool lower = key.gammas[*i].second > 0;
          if (!seen[*i] || (lower ? compare(g.offset, base[*i]) < 0 : compare(g.offset, base[*i]) > 0)) base[*i] = g.offset;
          seen[*i] = true;
        }
    IdList cofactors;
    for (const HcPart* p : parts) {
      IdList factors = p->cof;
      // Keys with a zero total in the class: rewritten relative to the part's own least offset.
      std::vector<std::pair<std::pair<std::int64_t, BigRat>, BigRat>> local;
      for (const HcGamma& g : p->gammas) {
        if (index(g)) continue;
        const BigRat frac = hc_fraction(g.offset);
        auto it = std::find_if(local.begin(), local.end(), [&](const auto& e) {
          return e.first.first == g.slope && e.first.second == frac;
        });
        if (it == local.end()) local.push_back({{g.slope, frac}, g.offset});
        else if (compare(g.offset, it->second) < 0) it->second = g.offset;
      }
      for (const HcGamma& g : p->gammas) {
        BigRat b;
        if (auto i = index(g)) {
          b = base[*i];
        } else {
          const BigRat frac = hc_fraction(g.offset);
          b = std::find_if(local.begin(), local.end(), [&](const auto& e) {
                return e.first.first == g.slope && e.first.second == frac;
              })->second;
        }
        const BigRat shift = g.offset - b;
        if (!shift.is_integer() || !shift.numerator().fits_i64()) return std::nullopt;
        auto r = rising(g.slope, b, shift.numerator().to_i64(), g.exp);
        if (!r) return std::nullopt;
        factors.push_back(*r);
      }
      cofactors.push_back(factors.empty() ? pool_.intern_integer(std::int64_t{1})
                          : factors.size() == 1 ? factors[0]
                                                : mul(pool_, factors));
    }
    const ExprId sum = cofactors.size() == 1 ? cofactors[0] : add(pool_, cofactors);
    ExprId f = sum;
    if (auto c = cancel(pool_, sum, IdList{k_})) f = *c;
    else if (!checkpoint_or_park()) return std::nullopt;
    f = simplify(f, pool_).value;
    if (!checkpoint_or_park()) return std::nullopt;
    out.cof.push_back(f);
    for (std::size_t i = 0; i < key.gammas.size(); ++i)
      out.gammas.push_back(HcGamma{key.gammas[i].first.first, base[i], key.gammas[i].second});
    return out;
  }

  // The parts grouped by class, each class merged; a class whose cofactors add up to zero is left
  // out.
  std::optional<HcSum> merge(const HcSum& parts) {
    std::vector<Key> keys;
    std::vector<std::vector<const HcPart*>> members;
    for (const HcPart& p : parts) {
      if (!checkpoint_or_park()) return std::nullopt;
      Key key = key_of(p);
      auto it = std::find(keys.begin(), keys.end(), key);
      if (it == keys.end()) {
        keys.push_back(std::move(key));
        members.push_back({&p});
      } else {
        members[static_cast<std::size_t>(it - keys.begin())].push_back(&p);
      }
    }
    HcSum out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto m = merge_class(members[i], keys[i]);
      if (!m) return std::nullopt;
      if (m->cof.size() == 1 && m->cof[0] == pool_.intern_integer(std::int64_t{0})) continue;
      out.push_back(std::move(*m));
    }
    return out;
  }

  // The expression of a merged part: c^k·Π Γ(a·k + b*)^E·F.
  ExprId expr_of(const HcPart& p) {
    IdList factors;
    if (!p.geo.is_one()) factors.push_back(pow(pool_, rational_to_expr(pool_, p.geo), k_));
    for (const HcGamma& g : p.gammas) {
      const ExprId arg = add(pool_, {mul(pool_, {pool_.intern_integer(g.slope), k_}), rational_to_expr(pool_, g.offset)});
      const ExprId simple = simplify(arg, pool_).value;
      const ExprId gam = pool_.intern_func("gamma", std::span<const ExprId>(&simple, 1));
      factors.push_back(g.exp == 1 ? gam : pow(pool_, gam, pool_.intern_integer(g.exp)));
    }
    for (ExprId c : p.cof) factors.push_back(c);
    if (factors.empty()) return pool_.intern_integer(std::int64_t{1});
    return factors.size() == 1 ? factors[0] : mul(pool_, factors);
  }

 private:
  const ExprPool& pool_;
  ExprId k_;
  absl::flat_hash_map<ExprId, bool> rational_memo_;
};

}  // namespace

std::optional<std::vector<HyperClassTerm>> hypergeometric_class_terms(const ExprPool& pool, ExprId t, ExprId k) {
  HcReader reader(pool, k);
  auto parts = reader.read(t);
  if (!parts) return std::nullopt;
  auto merged = reader.merge(*parts);
  if (!merged) return std::nullopt;
  std::vector<HyperClassTerm> out;
  const ExprId one = pool.intern_integer(std::int64_t{1});
  for (HcPart& p : *merged) {
    if (!checkpoint_or_park()) return std::nullopt;
    const ExprId f = p.cof.size() == 1 ? p.cof[0] : mul(pool, p.cof);
    p.cof.clear();
    const ExprId h = reader.expr_of(p);
    auto groups = hc_parameter_groups(pool, f, k);
    if (!groups) {
      if (summation_stopped()) return std::nullopt;
      out.push_back(HyperClassTerm{one, mul(pool, {h, f})});
      continue;
    }
    for (auto& [mu, rational] : *groups) out.push_back(HyperClassTerm{mu, mul(pool, {h, rational})});
  }
  return out;
}

}  // namespace talvoro
