#include "series/zero_identity.hpp"

#include "series/exact_values.hpp"

#include <gmp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "assume/structural.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "numeric/eval_f64.hpp"
#include "poly/cancel_expr.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"
#include "simplify/rulesets.hpp"

namespace talvoro {

namespace {

constexpr std::int64_t kMaxAngleMultiple = 16;
constexpr std::size_t kMaxAnglesPerFamily = 6;

enum class AngleKind : std::uint8_t { Circular, Exponential, Other };

AngleKind angle_kind_of(std::string_view name) {
  if (name == "sin" || name == "cos" || name == "tan" || name == "cot" || name == "sec" || name == "csc")
    return AngleKind::Circular;
  if (name == "exp" || name == "sinh" || name == "cosh" || name == "tanh") return AngleKind::Exponential;
  return AngleKind::Other;
}

using AngleTerms = std::vector<std::pair<BigRat, ExprId>>;

std::optional<BigRat> angle_number(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Integer) return BigRat(pool.integer(e).to_bigint());
  if (pool.kind(e) == NodeKind::Rational) return pool.rational(e);
  return std::nullopt;
}

// u as Σ q·m: each summand split into its rational factors and the product of the others (the
// Integer 1 for a rational summand); equal atoms merged, zero coefficients dropped.
AngleTerms angle_terms(const ExprPool& pool, ExprId u) {
  const ExprId one = expr_one(pool);
  std::vector<ExprId> summands;
  if (pool.kind(u) == NodeKind::Add) {
    for (ExprId c : pool.args(u)) summands.push_back(c);
  } else {
    summands.push_back(u);
  }
  AngleTerms out;
  absl::flat_hash_map<ExprId, std::size_t> at;
  for (ExprId s : summands) {
    BigRat q = BigRat::from_i64(1);
    ExprId m = one;
    if (auto v = angle_number(pool, s)) {
      q = std::move(*v);
    } else if (pool.kind(s) == NodeKind::Mul) {
      IdList rest;
      for (ExprId f : pool.args(s)) {
        if (auto v = angle_number(pool, f)) q = q * *v;
        else rest.push_back(f);
      }
      m = rest.empty() ? one : rest.size() == 1 ? rest[0] : mul(pool, std::move(rest));
    } else {
      m = s;
    }
    auto [it, fresh] = at.emplace(m, out.size());
    if (fresh) out.emplace_back(std::move(q), m);
    else out[it->second].first = out[it->second].first + q;
  }
  std::erase_if(out, [](const auto& t) { return t.first.sign() == 0; });
  return out;
}

// The atoms of one family with the least common multiple of the denominators of their
// coefficients.
struct AngleAtoms {
  absl::flat_hash_map<ExprId, std::size_t> index;
  std::vector<BigInt> lcm;
};

bool note_angle_atoms(AngleAtoms& atoms, const AngleTerms& terms) {
  for (const auto& [q, m] : terms) {
    auto [it, fresh] = atoms.index.emplace(m, atoms.lcm.size());
    if (fresh) {
      if (atoms.lcm.size() == kMaxAnglesPerFamily) return false;
      atoms.lcm.push_back(BigInt::from_i64(1));
    }
    BigInt& l = atoms.lcm[it->second];
    mpz_lcm(l.get(), l.get(), mpq_denref(q.get()));
  }
  return true;
}

bool angle_walk_stopped() { return is_cancelled() || !budget_tick().has_value(); }

class AngleParametrisation {
 public:
  explicit AngleParametrisation(const ExprPool& pool) : pool_(pool) {}

  // The rational function of e in the new variables, or nothing when e is outside the class
  // (too many atoms, too large a multiple) or a stop came.
  std::optional<ExprId> run(ExprId e) {
    if (!collect(e)) return std::nullopt;
    if (forms_.empty()) return std::nullopt;
    return rewrite(e);
  }

 private:
  bool collect(ExprId root) {
    // Sums, products and the bases of integer powers are entered, right to left.
    bool noted = true;
    const bool whole = preorder_walk(
        pool_, root,
        [&](ExprId id) {
          if (angle_walk_stopped()) return WalkStep::Stop;
          if (pool_.kind(id) != NodeKind::Func) return WalkStep::Enter;
          const AngleKind k = angle_kind_of(pool_.func_name(id));
          if (k == AngleKind::Other || pool_.arity(id) != 1) return WalkStep::Enter;
          AngleTerms terms = angle_terms(pool_, simplify(pool_.args(id)[0], pool_).value);
          noted = note_angle_atoms(k == AngleKind::Circular ? circular_ : exponential_, terms);
          if (!noted) return WalkStep::Stop;
          forms_.emplace(id, std::move(terms));
          return WalkStep::Enter;
        },
        [&](ExprId id) {
          std::span<const ExprId> kids;
          const NodeKind k = pool_.kind(id);
          if (k == NodeKind::Add || k == NodeKind::Mul) kids = pool_.args(id);
          else if (k == NodeKind::Pow && pool_.kind(pool_.pow_exp(id)) == NodeKind::Integer)
            kids = pool_.args(id).first(1);
          return std::views::reverse(kids);
        });
    return whole && noted;
  }

  std::optional<ExprId> rewrite(ExprId id) {
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    if (angle_walk_stopped()) return std::nullopt;
    std::optional<ExprId> out;
    switch (pool_.kind(id)) {
      case NodeKind::Add: case NodeKind::Mul: {
        IdList kids;
        for (ExprId c : pool_.args(id)) {
          auto r = rewrite(c);
          if (!r) return std::nullopt;
          kids.push_back(*r);
        }
        out = pool_.kind(id) == NodeKind::Add ? add(pool_, std::move(kids)) : mul(pool_, std::move(kids));
        break;
      }
      case NodeKind::Pow: {
        if (pool_.kind(pool_.pow_exp(id)) != NodeKind::Integer) {
          out = id;
          break;
        }
        auto b = rewrite(pool_.pow_base(id));
        if (!b) return std::nullopt;
        out = pow(pool_, *b, pool_.pow_exp(id));
        break;
      }
      case NodeKind::Func: {
        auto it = forms_.find(id);
        out = it == forms_.end() ? std::optional<ExprId>(id) : function_of(id, it->second);
        break;
      }
      default: out = id;
    }
    if (out) memo_.emplace(id, *out);
    return out;
  }

  // k = q·L, the integer multiple of the atom's angle m/L.
  std::optional<std::int64_t> multiple(const AngleAtoms& atoms, const BigRat& q, ExprId m) const {
    const BigInt& l = atoms.lcm[atoms.index.at(m)];
    BigInt k;
    mpz_divexact(k.get(), l.get(), mpq_denref(q.get()));
    mpz_mul(k.get(), k.get(), mpq_numref(q.get()));
    if (!k.fits_i64()) return std::nullopt;
    const std::int64_t v = k.to_i64();
    if (v > kMaxAngleMultiple || v < -kMaxAngleMultiple) return std::nullopt;
    return v;
  }

  ExprId variable(std::string_view prefix, std::size_t j, Domain domain) const {
    return pool_.intern_symbol(std::string(prefix) + std::to_string(j), domain, true);
  }

  // (cos k t, sin k t) with T = tan(t/2): Re and Im of (1 + iT)^2k over (1 + T²)^k.
  std::pair<ExprId, ExprId> circular_pair(std::size_t j, std::int64_t k) {
    const auto key = std::pair{j, k};
    if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
    const std::int64_t n = k < 0 ? -k : k;
    const ExprId t = variable("__zero_angle_", j, Domain::Real);
    const ExprId two = expr_from_i64(pool_, 2);
    const ExprId den = pow(pool_, add(pool_, {expr_one(pool_), pow(pool_, t, two)}), expr_from_i64(pool_, -n));
    IdList re, im;
    BigInt binom;
    for (std::int64_t i = 0; i <= 2 * n; ++i) {
      mpz_bin_uiui(binom.get(), static_cast<unsigned long>(2 * n), static_cast<unsigned long>(i));
      if ((i / 2) % 2 == 1) mpz_neg(binom.get(), binom.get());
      const ExprId term = mul(pool_, {integer_to_expr(pool_, binom), pow(pool_, t, expr_from_i64(pool_, i))});
      (i % 2 == 0 ? re : im).push_back(term);
    }
    const ExprId c = mul(pool_, {add(pool_, std::move(re)), den});
    ExprId s = im.empty() ? expr_from_i64(pool_, 0) : mul(pool_, {add(pool_, std::move(im)), den});
    if (k < 0) s = mul(pool_, {expr_from_i64(pool_, -1), s});
    return pairs_.emplace(key, std::pair{c, s}).first->second;
  }

  std::optional<ExprId> function_of(ExprId id, const AngleTerms& terms) {
    const std::string_view name = pool_.func_name(id);
    const ExprId minus_one = expr_from_i64(pool_, -1);
    const ExprId half = rational_to_expr(pool_, BigRat::from_i64(1, 2));
    auto inv = [&](ExprId a) { return pow(pool_, a, minus_one); };
    if (angle_kind_of(name) == AngleKind::Circular) {
      ExprId c = expr_one(pool_);
      ExprId s = expr_from_i64(pool_, 0);
      for (const auto& [q, m] : terms) {
        const auto k = multiple(circular_, q, m);
        if (!k) return std::nullopt;
        const auto [ck, sk] = circular_pair(circular_.index.at(m), *k);
        // cos(A + B) = cos A cos B − sin A sin B, sin(A + B) = sin A cos B + cos A sin B
        const ExprId nc = add(pool_, {mul(pool_, {c, ck}), mul(pool_, {minus_one, s, sk})});
        const ExprId ns = add(pool_, {mul(pool_, {s, ck}), mul(pool_, {c, sk})});
        c = nc;
        s = ns;
      }
      if (name == "sin") return s;
      if (name == "cos") return c;
      if (name == "tan") return mul(pool_, {s, inv(c)});
      if (name == "cot") return mul(pool_, {c, inv(s)});
      if (name == "sec") return inv(c);
      return inv(s);
    }
    IdList factors;
    for (const auto& [q, m] : terms) {
      const auto k = multiple(exponential_, q, m);
      if (!k) return std::nullopt;
      const std::size_t j = exponential_.index.at(m);
      // exp(k·log u) is u^k for every u ≠ 0 (the principal logarithm inverts exp), so an atom
      // log u met only with integer coefficients stands for u itself.
      const bool log_atom = pool_.kind(m) == NodeKind::Func && pool_.func_name(m) == "log" && pool_.arity(m) == 1 &&
                            mpz_cmp_ui(exponential_.lcm[j].get(), 1) == 0;
      const ExprId e = log_atom ? pool_.args(m)[0] : variable("__zero_exp_", j, Domain::Positive);
      factors.push_back(pow(pool_, e, expr_from_i64(pool_, *k)));
    }
    const ExprId x = factors.empty() ? expr_one(pool_) : mul(pool_, std::move(factors));
    if (name == "exp") return x;
    const ExprId plus = add(pool_, {x, inv(x)});
    const ExprId minus = add(pool_, {x, mul(pool_, {minus_one, inv(x)})});
    if (name == "sinh") return mul(pool_, {half, minus});
    if (name == "cosh") return mul(pool_, {half, plus});
    return mul(pool_, {minus, inv(plus)});
  }

  const ExprPool& pool_;
  AngleAtoms circular_, exponential_;
  absl::flat_hash_map<ExprId, AngleTerms> forms_;
  absl::flat_hash_map<ExprId, ExprId> memo_;
  absl::flat_hash_map<std::pair<std::size_t, std::int64_t>, std::pair<ExprId, ExprId>> pairs_;
};

bool simplifies_to_literal_zero(const ExprPool& pool, ExprId e) {
  const std::optional<ZeroTest> v = literal_zero_verdict(pool, simplify(e, pool).value);
  return v && *v == ZeroTest::Zero;
}

}  // namespace

bool zero_by_angle_parametrisation(const ExprPool& pool, ExprId e) {
  AngleParametrisation p(pool);
  const std::optional<ExprId> r = p.run(e);
  return r && zero_by_cancellation(pool, *r);
}

// ---------------------------------------------------------------- powers of roots

namespace {

constexpr std::int64_t kMaxRootPower = 64;
constexpr std::size_t kMaxRootReductionNodes = 4096;
constexpr int kRootReductionRounds = 4;
constexpr std::size_t kMaxRootPowerBits = std::size_t{1} << 16;
// Terms of one product in a power of a sum of roots.
constexpr std::size_t kMaxSumProducts = 4096;

// A root read as z^ρ with ρ a rational that is no integer: √z and z^ρ of a constant z (no
// symbol but π and i), ∛z of a non-zero rational z. `exact` holds z when it is a non-zero
// rational.
struct NumberRoot {
  enum class Form : std::uint8_t { Sqrt, Cbrt, Power };
  ExprId z = 0;
  std::optional<BigRat> exact;
  BigRat rho;
  Form form = Form::Power;
};

std::optional<BigRat> nonzero_number(const ExprPool& pool, ExprId e) {
  std::optional<BigRat> q;
  if (pool.kind(e) == NodeKind::Integer) q = BigRat(pool.integer(e).to_bigint());
  else if (pool.kind(e) == NodeKind::Rational) q = pool.rational(e);
  if (q && q->sign() == 0) return std::nullopt;
  return q;
}

bool is_constant_base(const ExprPool& pool, ExprId e) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  return symbols.empty();
}

std::optional<NumberRoot> number_root(const ExprPool& pool, ExprId b) {
  if (pool.kind(b) == NodeKind::Func && pool.arity(b) == 1) {
    const std::string_view name = pool.func_name(b);
    const ExprId z = pool.args(b)[0];
    // √z = z^(1/2) on the principal branch for every z; ∛ is the real cube root of a real z.
    if (name == "sqrt" && is_constant_base(pool, z))
      return NumberRoot{z, nonzero_number(pool, z), BigRat::from_i64(1, 2), NumberRoot::Form::Sqrt};
    if (name == "cbrt")
      if (auto q = nonzero_number(pool, z)) return NumberRoot{z, std::move(q), BigRat::from_i64(1, 3), NumberRoot::Form::Cbrt};
    return std::nullopt;
  }
  if (pool.kind(b) != NodeKind::Pow || pool.kind(pool.pow_exp(b)) != NodeKind::Rational) return std::nullopt;
  const ExprId z = pool.pow_base(b);
  if (!is_constant_base(pool, z)) return std::nullopt;
  return NumberRoot{z, nonzero_number(pool, z), pool.rational(pool.pow_exp(b)), NumberRoot::Form::Power};
}

// q^n exactly for a small integer n (q ≠ 0).
BigRat exact_power_of_root_base(const BigRat& q, std::int64_t n) {
  const unsigned long m = static_cast<unsigned long>(n < 0 ? -n : n);
  BigInt num, den;
  mpz_pow_ui(num.get(), mpq_numref(q.get()), m);
  mpz_pow_ui(den.get(), mpq_denref(q.get()), m);
  return n < 0 ? BigRat(den, num) : BigRat(num, den);
}

// Whether e, of at most kMaxRootReductionNodes distinct nodes, holds an integer power whose
// base holds the imaginary unit or a root of a number: the powers reduce_root_powers works on.
bool holds_root_power(const ExprPool& pool, ExprId e) {
  absl::flat_hash_map<ExprId, bool> radical;
  // whether a node holds i or a root of a number
  auto algebraic = [&](auto&& self, ExprId n) -> bool {
    if (auto it = radical.find(n); it != radical.end()) return it->second;
    bool out = is_imaginary_unit(pool, n) || number_root(pool, n).has_value();
    const NodeKind k = pool.kind(n);
    if (!out && (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow))
      for (ExprId c : pool.args(n))
        if (self(self, c)) {
          out = true;
          break;
        }
    radical.emplace(n, out);
    return out;
  };
  bool found = false;
  ExprWalk walk(pool);
  const bool within = walk.preorder(e, [&](ExprId n) {
    if (walk.visited_count() > kMaxRootReductionNodes) return WalkStep::Stop;
    if (!found && pool.kind(n) == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Integer)
      found = algebraic(algebraic, pool.pow_base(n));
    return WalkStep::Enter;
  });
  return within && found;
}

// Whether e holds a product one of whose factors is a sum with a root of a number or the
// imaginary unit in it ((1 + √2)·(√2 − 1)): its root powers show once it is multiplied out.
bool holds_radical_product(const ExprPool& pool, ExprId e) {
  IdList order = postorder_list(pool, e);
  absl::flat_hash_map<ExprId, bool> radical;
  for (const ExprId n : order) {
    bool out = is_imaginary_unit(pool, n) || number_root(pool, n).has_value();
    const NodeKind k = pool.kind(n);
    if (!out && (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow))
      for (ExprId c : pool.args(n)) out = out || radical.at(c);
    radical.emplace(n, out);
    if (k == NodeKind::Mul)
      for (ExprId c : pool.args(n))
        if (pool.kind(c) == NodeKind::Add && radical.at(c)) return true;
  }
  return false;
}

// Whether e has at most kMaxRootReductionNodes distinct nodes.
bool within_root_reduction_size(const ExprPool& pool, ExprId e) {
  ExprWalk walk(pool);
  return walk.preorder(
      e, [&](ExprId) { return walk.visited_count() > kMaxRootReductionNodes ? WalkStep::Stop : WalkStep::Enter; });
}

class RootPowerReduction {
 public:
  explicit RootPowerReduction(const ExprPool& pool) : pool_(pool) {}

  // One pass over e, bottom-up; nothing on a stop.
  std::optional<ExprId> run(ExprId e) {
    const ExprId r = reduce(e);
    if (stopped_) return std::nullopt;
    return r;
  }

 private:
  ExprId reduce(ExprId e) {
    if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    if (stopped_ || (stopped_ = angle_walk_stopped())) return e;
    const NodeKind k = pool_.kind(e);
    ExprId out = e;
    if (k == NodeKind::Func) {
      // An argument is reduced and expanded on its own: the expansion of the whole does not
      // reach into arguments (tan of (1 + i)⁴ + 4 is tan(0)).
      IdList args;
      for (ExprId c : pool_.args(e)) args.push_back(reduce_root_powers(pool_, c));
      out = pool_.intern(NodeKind::Func, args, pool_.head(e));
    } else if (k == NodeKind::Add || k == NodeKind::Mul) {
      IdList args;
      for (ExprId c : pool_.args(e)) args.push_back(reduce(c));
      out = k == NodeKind::Add ? add(pool_, std::move(args)) : mul(pool_, std::move(args));
    } else if (k == NodeKind::Pow) {
      const ExprId b = reduce(pool_.pow_base(e));
      const ExprId q = reduce(pool_.pow_exp(e));
      out = pow(pool_, b, q);
      if (pool_.kind(q) == NodeKind::Integer && pool_.integer(q).is_small()) {
        const std::int64_t n = pool_.integer(q).small_value();
        if (n >= -kMaxRootPower && n <= kMaxRootPower) out = power(b, n);
      }
    }
    memo_.emplace(e, out);
    return out;
  }

  // b^n for a sum b of constants holding roots, 2 ≤ n ≤ kMaxRootPower: by squaring, each
  // product expanded term by term with the powers of roots in its terms reduced, so that the
  // terms stay monomials in the roots. (√2 + √3 + √5)^8 is a sum of 8 such monomials, where its
  // expansion by the simplifier forms the 3^8 products of its factors first (more than that
  // expansion admits, so that 576 − 960c² + 352c⁴ − 40c⁶ + c⁸ at c = √2 + √3 + √5 was not
  // seen to be 0). Nothing when a product would pass kMaxSumProducts terms, or on a stop.
  std::optional<ExprId> power_of_sum(ExprId b, std::int64_t n) {
    std::optional<ExprId> acc;
    ExprId square = b;
    for (std::int64_t m = n;;) {
      if (m & 1) {
        if (!acc) acc = square;
        else if (!(acc = times(*acc, square))) return std::nullopt;
      }
      m >>= 1;
      if (m == 0) break;
      auto next = times(square, square);
      if (!next) return std::nullopt;
      square = *next;
    }
    return acc;
  }

  // Whether the constant e holds i or a root of a number in its sums and products.
  bool holds_root(ExprId e) const {
    if (is_imaginary_unit(pool_, e) || number_root(pool_, e)) return true;
    if (pool_.kind(e) != NodeKind::Add && pool_.kind(e) != NodeKind::Mul) return false;
    for (ExprId c : pool_.args(e))
      if (holds_root(c)) return true;
    return false;
  }

  // a·c expanded, its terms reduced and like terms collected.
  std::optional<ExprId> times(ExprId a, ExprId c) {
    const auto terms = [&](const ExprId& e) {
      return pool_.kind(e) == NodeKind::Add ? pool_.args(e) : std::span<const ExprId>(&e, 1);
    };
    const auto ta = terms(a), tc = terms(c);
    if (ta.size() * tc.size() > kMaxSumProducts) return std::nullopt;
    IdList products;
    products.reserve(ta.size() * tc.size());
    for (ExprId u : ta)
      for (ExprId v : tc) {
        if ((stopped_ = stopped_ || angle_walk_stopped())) return std::nullopt;
        products.push_back(reduce(mul(pool_, {u, v})));
      }
    return simplify_expanded(add(pool_, std::move(products)), pool_).value;
  }

  // b^n for a base already reduced.
  ExprId power(ExprId b, std::int64_t n) {
    if (pool_.kind(b) == NodeKind::Add && n >= 2 && is_constant_base(pool_, b) && holds_root(b))
      if (auto r = power_of_sum(b, n)) return *r;
    if (pool_.kind(b) == NodeKind::Mul && pool_.is_commutative(b)) {
      // (a·b)^n = a^n·b^n for an integer n.
      IdList factors;
      for (ExprId f : pool_.args(b)) factors.push_back(power(f, n));
      return mul(pool_, std::move(factors));
    }
    if (is_imaginary_unit(pool_, b)) {
      switch (((n % 4) + 4) % 4) {
        case 0: return expr_from_i64(pool_, 1);
        case 1: return b;
        case 2: return expr_from_i64(pool_, -1);
        default: return mul(pool_, {expr_from_i64(pool_, -1), b});
      }
    }
    const std::optional<NumberRoot> r = number_root(pool_, b);
    if (!r) return pow(pool_, b, expr_from_i64(pool_, n));
    // (z^ρ)^n = e^(nρ·Log z) = z^m·z^s with m = ⌊nρ⌋ and s = nρ − m in [0, 1).
    const BigRat e = r->rho * BigRat::from_i64(n);
    BigInt m;
    mpz_fdiv_q(m.get(), mpq_numref(e.get()), mpq_denref(e.get()));
    const BigRat s = e - BigRat(m);
    // The whole power z^m is formed (exactly, for a rational z) only while it stays small.
    if (mpz_cmpabs_ui(m.get(), kMaxRootPower) > 0) return pow(pool_, b, expr_from_i64(pool_, n));
    const std::int64_t mi = mpz_get_si(m.get());
    ExprId whole = 0;
    if (r->exact) {
      const std::size_t bits =
          mpz_sizeinbase(mpq_numref(r->exact->get()), 2) + mpz_sizeinbase(mpq_denref(r->exact->get()), 2);
      if (bits * static_cast<std::size_t>(kMaxRootPower) > kMaxRootPowerBits) return pow(pool_, b, expr_from_i64(pool_, n));
      whole = rational_to_expr(pool_, exact_power_of_root_base(*r->exact, mi));
    } else {
      whole = mi == 0 ? expr_from_i64(pool_, 1) : mi == 1 ? r->z : pow(pool_, r->z, expr_from_i64(pool_, mi));
    }
    if (s.sign() == 0) return whole;
    ExprId rest = 0;
    if (r->form == NumberRoot::Form::Power) {
      rest = pow(pool_, r->z, rational_to_expr(pool_, s));
    } else {
      // s is a multiple of the root's own exponent: √z itself, or ∛z, ∛z².
      const BigRat count = s * (r->form == NumberRoot::Form::Sqrt ? BigRat::from_i64(2) : BigRat::from_i64(3));
      rest = count.is_one() ? b : pow(pool_, b, rational_to_expr(pool_, count));
    }
    return mul(pool_, {whole, rest});
  }

  const ExprPool& pool_;
  absl::flat_hash_map<ExprId, ExprId> memo_;
  bool stopped_ = false;
};

}  // namespace

ExprId reduce_root_powers(const ExprPool& pool, ExprId e) {
  if (!within_root_reduction_size(pool, e)) return e;
  // Roots of unity written as exponentials (e^(2πi/3) = −1/2 + i·√3/2) by their exact values
  // first, so that their powers reduce as the roots' do.
  const ExprId folded = fold_exact_values(pool, e);
  ExprId cur = folded == e ? e : simplify_expanded(folded, pool).value;
  for (int round = 0; round < kRootReductionRounds && holds_root_power(pool, cur); ++round) {
    RootPowerReduction pass(pool);
    const std::optional<ExprId> reduced = pass.run(cur);
    if (!reduced) return e;
    const ExprId next = simplify_expanded(*reduced, pool).value;
    if (next == cur) break;
    cur = next;
  }
  return cur;
}

namespace {

// f(g(w)) for a circular function f and an inverse circular function g, written algebraically
// in w (see elementary_identities_written_out); nothing for any other pair.
std::optional<ExprId> circular_of_inverse(const ExprPool& pool, std::string_view f, std::string_view g, ExprId w) {
  const ExprId one = expr_one(pool), minus_one = expr_from_i64(pool, -1);
  const ExprId half = rational_to_expr(pool, BigRat::from_i64(1, 2));
  const ExprId minus_half = rational_to_expr(pool, BigRat::from_i64(-1, 2));
  const auto square = [&] { return pow(pool, w, expr_from_i64(pool, 2)); };
  // 1 − w² and 1 + w²
  const auto one_minus = [&] { return add(pool, {one, mul(pool, {minus_one, square()})}); };
  const auto one_plus = [&] { return add(pool, {one, square()}); };
  if (g == "asin") {
    if (f == "sin") return w;
    if (f == "cos") return pow(pool, one_minus(), half);
    if (f == "tan") return mul(pool, {w, pow(pool, one_minus(), minus_half)});
  } else if (g == "acos") {
    if (f == "cos") return w;
    if (f == "sin") return pow(pool, one_minus(), half);
    if (f == "tan") return mul(pool, {pow(pool, one_minus(), half), pow(pool, w, minus_one)});
  } else if (g == "atan") {
    if (f == "tan") return w;
    if (f == "cos") return pow(pool, one_plus(), minus_half);
    if (f == "sin") return mul(pool, {w, pow(pool, one_plus(), minus_half)});
  }
  return std::nullopt;
}

// b^k for an integer k, with the power taken into a product ((u·v)^k = u^k·v^k) and into a
// power of rational exponent ((u^q)^k = u^(q·k)): both hold for principal powers whenever k is
// an integer, and they let the squares of the roots that the rewriting writes cancel.
ExprId integer_power_distributed(const ExprPool& pool, ExprId n) {
  const ExprId k = pool.pow_exp(n), b = pool.pow_base(n);
  if (pool.kind(k) != NodeKind::Integer) return n;
  if (pool.kind(b) == NodeKind::Mul) {
    IdList factors;
    for (ExprId f : pool.args(b)) factors.push_back(integer_power_distributed(pool, pow(pool, f, k)));
    return mul(pool, std::move(factors));
  }
  if (pool.kind(b) == NodeKind::Pow) {
    const std::optional<BigRat> q = angle_number(pool, pool.pow_exp(b));
    if (!q) return n;
    return pow(pool, pool.pow_base(b), rational_to_expr(pool, *q * BigRat(pool.integer(k).to_bigint())));
  }
  return n;
}

// f(u + k·π/2) for f one of sin, cos and tan and an integer k, with the quarter turns taken out:
// sin(u + kπ/2) is sin u, cos u, −sin u, −cos u and cos(u + kπ/2) is cos u, −sin u, −cos u,
// sin u for k ≡ 0, 1, 2, 3 (mod 4); tan(u + kπ/2) is tan u for an even k and −cos u/sin u for an
// odd one. Nothing when the argument holds no such multiple of π.
std::optional<ExprId> quarter_turns_taken_out(const ExprPool& pool, std::string_view f, ExprId arg) {
  if (f != "sin" && f != "cos" && f != "tan") return std::nullopt;
  std::optional<BigRat> turns;
  IdList rest;
  for (const auto& [q, m] : angle_terms(pool, arg)) {
    if (pool.kind(m) == NodeKind::Symbol && pool.symbol_name(m) == "pi") turns = q * BigRat::from_i64(2);
    else rest.push_back(scale_by_rational(pool, q, m));
  }
  if (!turns || !(turns->denominator() == BigInt::from_i64(1))) return std::nullopt;
  BigInt k4;
  mpz_fdiv_r_ui(k4.get(), turns->numerator().get(), 4);
  const long k = static_cast<long>(k4.to_i64());
  const ExprId u = rest.empty() ? expr_from_i64(pool, 0) : add(pool, std::move(rest));
  const ExprId sin_u = pool.intern_func("sin", std::span<const ExprId>(&u, 1));
  const ExprId cos_u = pool.intern_func("cos", std::span<const ExprId>(&u, 1));
  const auto neg = [&](ExprId v) { return mul(pool, {expr_from_i64(pool, -1), v}); };
  if (f == "sin") return k == 0 ? sin_u : k == 1 ? cos_u : k == 2 ? neg(sin_u) : neg(cos_u);
  if (f == "cos") return k == 0 ? cos_u : k == 1 ? neg(sin_u) : k == 2 ? neg(cos_u) : sin_u;
  if (k % 2 == 0) return pool.intern_func("tan", std::span<const ExprId>(&u, 1));
  return neg(mul(pool, {cos_u, pow(pool, sin_u, expr_from_i64(pool, -1))}));
}

// log(c·u) for a positive rational c, as log c + log u: c·u has the modulus c·|u| and the
// argument of u, so the principal logarithms agree for every u ≠ 0. Nothing otherwise.
std::optional<ExprId> log_of_positive_multiple(const ExprPool& pool, ExprId u) {
  if (pool.kind(u) != NodeKind::Mul) return std::nullopt;
  IdList rest;
  std::optional<ExprId> c;
  for (ExprId f : pool.args(u)) {
    const std::optional<BigRat> q = angle_number(pool, f);
    if (q && !c && q->sign() > 0) c = f;
    else rest.push_back(f);
  }
  if (!c || rest.empty()) return std::nullopt;
  return add(pool, {pool.intern_func("log", std::span<const ExprId>(&*c, 1)),
                    pool.intern_func("log", IdList{mul(pool, std::move(rest))})});
}

// The base u of √(u²) or (u²)^(1/2) where u is real: the principal root of u² is then |u|.
std::optional<ExprId> real_root_of_square(const ExprPool& pool, ExprId n) {
  ExprId radicand{};
  if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && pool.func_name(n) == "sqrt") {
    radicand = pool.args(n)[0];
  } else if (pool.kind(n) == NodeKind::Pow) {
    const std::optional<BigRat> q = angle_number(pool, pool.pow_exp(n));
    if (!q || !(*q == BigRat::from_i64(1, 2))) return std::nullopt;
    radicand = pool.pow_base(n);
  } else {
    return std::nullopt;
  }
  if (pool.kind(radicand) != NodeKind::Pow || pool.kind(pool.pow_exp(radicand)) != NodeKind::Integer ||
      !(*angle_number(pool, pool.pow_exp(radicand)) == BigRat::from_i64(2)))
    return std::nullopt;
  const ExprId u = pool.pow_base(radicand);
  if (!structurally_real(pool, u, 16)) return std::nullopt;
  return pool.intern_func("abs", std::span<const ExprId>(&u, 1));
}

}  // namespace

ExprId elementary_identities_written_out(const ExprPool& pool, ExprId e) {
  bool stopped = false;
  // Whether an identity applied: the powers are taken apart only for the roots those write.
  bool rewrote = false;
  const auto rewritten = [&](std::optional<ExprId> r, ExprId n) {
    rewrote = rewrote || r.has_value();
    return r.value_or(n);
  };
  const ExprId out = map_nodes_bottom_up(
      e, pool, [&](ExprId) { return !stopped; },
      [&](ExprId n) {
        if (angle_walk_stopped()) {
          stopped = true;
          return n;
        }
        if (const std::optional<ExprId> r = real_root_of_square(pool, n)) return rewritten(r, n);
        if (pool.kind(n) == NodeKind::Pow) return rewrote ? integer_power_distributed(pool, n) : n;
        if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1) return n;
        const ExprId inner = pool.args(n)[0];
        // (√u as u^(1/2), the form the roots above are written in, so that they meet)
        if (pool.func_name(n) == "sqrt") return pow(pool, inner, rational_to_expr(pool, BigRat::from_i64(1, 2)));
        if (pool.func_name(n) == "log") return rewritten(log_of_positive_multiple(pool, inner), n);
        if (const std::optional<ExprId> r = quarter_turns_taken_out(pool, pool.func_name(n), inner))
          return rewritten(r, n);
        if (pool.kind(inner) != NodeKind::Func || pool.arity(inner) != 1) return n;
        return rewritten(circular_of_inverse(pool, pool.func_name(n), pool.func_name(inner), pool.args(inner)[0]), n);
      });
  return stopped || !rewrote ? e : out;
}

bool zero_by_elementary_identities(const ExprPool& pool, ExprId e) {
  // (on the simplified form, whose numbers are literals: π·2⁻¹ is π/2 there)
  const ExprId s = simplify(e, pool).value;
  const ExprId w = elementary_identities_written_out(pool, s);
  if (w == s) return false;
  const ExprId ws = simplify(w, pool).value;
  // (the angles the quarter turns leave, cos(1 − a) beside cos(a − 1), by the parametrisation)
  return zero_test(pool, ws) == ZeroTest::Zero || zero_by_angle_parametrisation(pool, ws);
}

// ---------------------------------------------------------------- principal powers combined

namespace {

class PrincipalPowers {
 public:
  PrincipalPowers(const ExprPool& pool, KnownSign sign) : pool_(pool), sign_(sign) {}

  // e combined; nothing on a stop.
  std::optional<ExprId> run(ExprId e) {
    const ExprId r = combine(e);
    if (stopped_) return std::nullopt;
    return r;
  }

 private:
  bool stopped() { return stopped_ || (stopped_ = angle_walk_stopped()); }

  // +1, −1 or 0 (not known): a rational's own sign, π's, a positive symbol's, a product's and an
  // integer power's from their operands', a positive base to a rational power, else the
  // caller's.
  int sign_of(ExprId u) {
    if (const std::optional<BigRat> q = expr_as_rational(pool_, u)) return q->sign();
    if (auto it = signs_.find(u); it != signs_.end()) return it->second;
    int out = 0;
    switch (pool_.kind(u)) {
      case NodeKind::Symbol:
        if ((pool_.symbol_domain(u) == Domain::Positive && !is_pos_infinity(u, pool_)) || pool_.symbol_name(u) == "pi")
          out = 1;
        break;
      case NodeKind::Mul: {
        out = 1;
        for (ExprId f : pool_.args(u)) {
          const int s = sign_of(f);
          if (s == 0) {
            out = 0;
            break;
          }
          out *= s;
        }
        break;
      }
      case NodeKind::Pow: {
        const std::optional<BigRat> k = expr_as_rational(pool_, pool_.pow_exp(u));
        if (!k) break;
        const int b = sign_of(pool_.pow_base(u));
        if (b > 0) out = 1;
        else if (b < 0 && mpz_cmp_ui(mpq_denref(k->get()), 1) == 0) out = mpz_even_p(mpq_numref(k->get())) ? 1 : -1;
        break;
      }
      default: break;
    }
    if (out == 0) out = sign_(u);
    signs_.emplace(u, out);
    return out;
  }

  ExprId negated(ExprId u) { return simplify(mul(pool_, {expr_from_i64(pool_, -1), u}), pool_).value; }

  // |u| for a u of known sign, as a positive expression: a rational's absolute value, the
  // magnitudes of a product's factors and of an integer power's base, else −u where that is
  // known positive; nothing otherwise. ((−1)·(−t)⁻¹ is t⁻¹, where the simplifier leaves it.)
  std::optional<ExprId> magnitude(ExprId u) {
    const int s = sign_of(u);
    if (s > 0) return u;
    if (s == 0) return std::nullopt;
    if (const std::optional<BigRat> q = expr_as_rational(pool_, u)) return rational_to_expr(pool_, BigRat::from_i64(-1) * *q);
    if (pool_.kind(u) == NodeKind::Mul && pool_.is_commutative(u)) {
      IdList factors;
      for (ExprId f : pool_.args(u)) {
        const std::optional<ExprId> m = magnitude(f);
        if (!m) return std::nullopt;
        if (!is_one_literal(*m)) factors.push_back(*m);
      }
      return factors.empty() ? expr_from_i64(pool_, 1) : factors.size() == 1 ? factors[0] : mul(pool_, std::move(factors));
    }
    if (pool_.kind(u) == NodeKind::Pow && pool_.kind(pool_.pow_exp(u)) == NodeKind::Integer) {
      const std::optional<ExprId> m = magnitude(pool_.pow_base(u));
      if (!m) return std::nullopt;
      return pow(pool_, *m, pool_.pow_exp(u));
    }
    const ExprId minus_u = negated(u);
    if (sign_of(minus_u) > 0) return minus_u;
    return std::nullopt;
  }

  // e^(iπr), the principal (−1)^r, with r taken into (−1, 1]: 1, −1, ±i, or (−1)^r.
  ExprId half_turns(const BigRat& r) {
    BigRat m = r;
    const BigRat two = BigRat::from_i64(2);
    // r − 2·⌈(r − 1)/2⌉ lies in (−1, 1]
    BigInt n;
    const BigRat shifted = (r - BigRat::from_i64(1)) * BigRat::from_i64(1, 2);
    mpz_cdiv_q(n.get(), mpq_numref(shifted.get()), mpq_denref(shifted.get()));
    m = r - two * BigRat(n);
    if (m.sign() == 0) return expr_from_i64(pool_, 1);
    if (m.is_one()) return expr_from_i64(pool_, -1);
    if (m == BigRat::from_i64(1, 2)) return imaginary_unit(pool_);
    if (m == BigRat::from_i64(-1, 2)) return mul(pool_, {expr_from_i64(pool_, -1), imaginary_unit(pool_)});
    return pow(pool_, expr_from_i64(pool_, -1), rational_to_expr(pool_, m));
  }

  ExprId combine(ExprId e) {
    if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    if (stopped()) return e;
    ExprId out = e;
    switch (pool_.kind(e)) {
      case NodeKind::Add: {
        IdList terms;
        for (ExprId c : pool_.args(e)) terms.push_back(combine(c));
        out = add(pool_, std::move(terms));
        break;
      }
      case NodeKind::Mul: {
        if (!pool_.is_commutative(e)) break;
        IdList factors;
        for (ExprId c : pool_.args(e)) factors.push_back(combine(c));
        out = product(std::move(factors));
        break;
      }
      case NodeKind::Pow:
        out = power(combine(pool_.pow_base(e)), combine(pool_.pow_exp(e)));
        break;
      case NodeKind::Func: {
        IdList args;
        for (ExprId c : pool_.args(e)) args.push_back(combine(c));
        const std::string_view name = pool_.func_name(e);
        if (args.size() == 1 && name == "sqrt") {
          out = power(args[0], rational_to_expr(pool_, BigRat::from_i64(1, 2)));
        } else if (args.size() == 1 && name == "cbrt" && sign_of(args[0]) != 0) {
          // the real cube root of a real number: ∛u = u^(1/3) for u > 0 and −(−u)^(1/3) for u < 0
          const ExprId third = rational_to_expr(pool_, BigRat::from_i64(1, 3));
          out = sign_of(args[0]) > 0 ? power(args[0], third)
                                     : mul(pool_, {expr_from_i64(pool_, -1), power(negated(args[0]), third)});
        } else if (args.size() == 1 && name == "abs" && sign_of(args[0]) != 0) {
          // |u| of a real u of known sign: u or −u (√(z²) − |z| is 0 for every real z, of either
          // sign, also where z ranges over the complex numbers)
          out = magnitude(args[0]).value_or(pool_.intern(NodeKind::Func, args, pool_.head(e)));
        } else {
          out = pool_.intern(NodeKind::Func, args, pool_.head(e));
        }
        break;
      }
      default: break;
    }
    memo_.emplace(e, out);
    return out;
  }

  // The factors with the powers of one base merged, u^r·u^s = u^(r + s), where one of them is a
  // root; the rationals stay, and so do integer powers alone, which the simplifier merges where
  // the base is defined (U·U⁻¹ is no 1 where U is not).
  ExprId product(IdList factors) {
    IdList flat;
    for (ExprId f : factors) {
      if (pool_.kind(f) == NodeKind::Mul && pool_.is_commutative(f)) flat.insert(flat.end(), pool_.args(f).begin(), pool_.args(f).end());
      else flat.push_back(f);
    }
    struct Group {
      ExprId base;
      BigRat exponent;
      IdList factors;
      bool root = false;
      BigRat content = BigRat::from_i64(1);  // the contents taken out of integer powers of sums
    };
    std::vector<Group> groups;
    absl::flat_hash_map<ExprId, std::size_t> at;
    IdList out, rationals;
    for (ExprId f : flat) {
      if (expr_as_rational(pool_, f)) {
        rationals.push_back(f);
        continue;
      }
      ExprId base = f;
      BigRat q = BigRat::from_i64(1);
      if (pool_.kind(f) == NodeKind::Pow)
        if (std::optional<BigRat> r = expr_as_rational(pool_, pool_.pow_exp(f))) {
          base = pool_.pow_base(f);
          q = std::move(*r);
        }
      // An integer power of a sum c·v, c its positive content, joins the roots of v, which
      // rational_power writes so: (1/2 − x)·√(1/2 − x) is (1/2)·(1 − 2x)·(1/2)^(1/2)·√(1 − 2x).
      BigRat content = BigRat::from_i64(1);
      if (pool_.kind(base) == NodeKind::Add && mpz_cmp_ui(mpq_denref(q.get()), 1) == 0 &&
          mpz_cmpabs_ui(mpq_numref(q.get()), static_cast<unsigned long>(kMaxRootPower)) <= 0)
        if (auto split = positive_content(base)) {
          content = exact_power_of_root_base(split->first, mpz_get_si(mpq_numref(q.get())));
          base = split->second;
        }
      auto [it, fresh] = at.emplace(base, groups.size());
      if (fresh) groups.push_back(Group{base, BigRat::from_i64(0), {}, false});
      Group& g = groups[it->second];
      g.root = g.root || mpz_cmp_ui(mpq_denref(q.get()), 1) != 0;
      g.exponent = g.exponent + q;
      g.content = g.content * content;
      g.factors.push_back(f);
    }
    // A rational joins the roots of itself: (1/3)·(1/3)^(1/2) is (1/3)^(3/2).
    for (ExprId q : rationals) {
      auto it = at.find(q);
      if (it == at.end() || !groups[it->second].root) {
        out.push_back(q);
        continue;
      }
      groups[it->second].exponent = groups[it->second].exponent + BigRat::from_i64(1);
    }
    for (const Group& g : groups) {
      if (!g.root) {
        out.insert(out.end(), g.factors.begin(), g.factors.end());
        continue;
      }
      if (!g.content.is_one()) out.push_back(rational_to_expr(pool_, g.content));
      if (g.exponent.sign() == 0) continue;
      if (const std::optional<BigRat> q = expr_as_rational(pool_, g.base); q && q->sign() > 0) {
        out.push_back(rational_base_power(*q, g.exponent));
        continue;
      }
      out.push_back(g.exponent.is_one() ? g.base : pow(pool_, g.base, rational_to_expr(pool_, g.exponent)));
    }
    return out.empty() ? expr_from_i64(pool_, 1) : out.size() == 1 ? out[0] : mul(pool_, std::move(out));
  }

  // A sum c·v with c > 0 the rational content of its terms (the gcd of their numerators over
  // the lcm of their denominators); nothing when c is 1 or a term has no rational coefficient
  // to read.
  std::optional<std::pair<BigRat, ExprId>> positive_content(ExprId b) {
    std::vector<std::pair<BigRat, ExprId>> terms;
    BigInt num, den = BigInt::from_i64(1);
    for (ExprId term : pool_.args(b)) {
      BigRat c = BigRat::from_i64(1);
      IdList rest;
      if (std::optional<BigRat> v = expr_as_rational(pool_, term)) {
        c = std::move(*v);
      } else if (pool_.kind(term) == NodeKind::Mul && pool_.is_commutative(term)) {
        for (ExprId f : pool_.args(term)) {
          if (std::optional<BigRat> v = expr_as_rational(pool_, f)) c = c * *v;
          else rest.push_back(f);
        }
      } else {
        rest.push_back(term);
      }
      if (c.sign() == 0) continue;
      mpz_gcd(num.get(), num.get(), mpq_numref(c.get()));
      mpz_lcm(den.get(), den.get(), mpq_denref(c.get()));
      terms.emplace_back(std::move(c), rest.empty() ? expr_from_i64(pool_, 1) : rest.size() == 1 ? rest[0] : mul(pool_, std::move(rest)));
    }
    if (terms.empty() || mpz_sgn(num.get()) == 0) return std::nullopt;
    const BigRat content(num, den);
    if (content.is_one()) return std::nullopt;
    IdList scaled;
    for (auto& [c, m] : terms) {
      const BigRat k = c * BigRat(den, num);
      scaled.push_back(is_one_literal(m) ? rational_to_expr(pool_, k) : scale_by_rational(pool_, k, m));
    }
    return std::pair{content, add(pool_, std::move(scaled))};
  }

  // q^r for a positive rational q whose numerator and denominator are d-th powers (r = n/d):
  // the rational (q^(1/d))^n, which the simplifier leaves as a power (4^(1/2) stays).
  std::optional<ExprId> exact_root(const BigRat& q, const BigRat& r) {
    if (q.sign() <= 0 || !mpz_fits_ulong_p(mpq_denref(r.get())) || !mpz_fits_slong_p(mpq_numref(r.get()))) return std::nullopt;
    const unsigned long d = mpz_get_ui(mpq_denref(r.get()));
    const long n = mpz_get_si(mpq_numref(r.get()));
    if (mpz_sizeinbase(mpq_numref(q.get()), 2) + mpz_sizeinbase(mpq_denref(q.get()), 2) > 4096) return std::nullopt;
    BigInt num, den;
    if (mpz_root(num.get(), mpq_numref(q.get()), d) == 0 || mpz_root(den.get(), mpq_denref(q.get()), d) == 0)
      return std::nullopt;
    const unsigned long m = static_cast<unsigned long>(n < 0 ? -n : n);
    mpz_pow_ui(num.get(), num.get(), m);
    mpz_pow_ui(den.get(), den.get(), m);
    return rational_to_expr(pool_, n < 0 ? BigRat(den, num) : BigRat(num, den));
  }

  // q^r for a positive rational q in one form: the rational q^k times q^f for r = k + f with
  // 0 ≤ f < 1 (f = 0 leaves the rational alone), and q^f itself where it is a rational; powers
  // past a small bound stay as they are.
  ExprId rational_base_power(const BigRat& q, const BigRat& r) {
    const ExprId plain = pow(pool_, rational_to_expr(pool_, q), rational_to_expr(pool_, r));
    if (const std::optional<ExprId> exact = exact_root(q, r)) return *exact;
    BigInt k;
    mpz_fdiv_q(k.get(), mpq_numref(r.get()), mpq_denref(r.get()));
    if (mpz_sgn(k.get()) == 0 || mpz_cmpabs_ui(k.get(), static_cast<unsigned long>(kMaxRootPower)) > 0) return plain;
    if (mpz_sizeinbase(mpq_numref(q.get()), 2) + mpz_sizeinbase(mpq_denref(q.get()), 2) > 256) return plain;
    const BigRat f = r - BigRat(k);
    const ExprId whole = rational_to_expr(pool_, exact_power_of_root_base(q, mpz_get_si(k.get())));
    const ExprId part = exact_root(q, f).value_or(pow(pool_, rational_to_expr(pool_, q), rational_to_expr(pool_, f)));
    return mul(pool_, {whole, part});
  }

  // A positive rational q of at most 64 bits above and below as Π p^e over primes below 100
  // (negative e for the denominator's), with what is left of either part a base of its own:
  // √2·√8 is 2^(1/2)·2^(3/2) = 4 so written, and √3·√12 is 6. Nothing for one prime power p^1
  // alone, where there is nothing to gain.
  std::optional<std::vector<std::pair<BigRat, BigRat>>> small_prime_powers(const BigRat& q) {
    if (q.sign() <= 0 || !mpz_fits_ulong_p(mpq_numref(q.get())) || !mpz_fits_ulong_p(mpq_denref(q.get())))
      return std::nullopt;
    static constexpr unsigned long kPrimes[] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41,
                                                43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97};
    std::vector<std::pair<BigRat, BigRat>> out;
    for (const int side : {1, -1}) {
      unsigned long n = mpz_get_ui(side > 0 ? mpq_numref(q.get()) : mpq_denref(q.get()));
      for (const unsigned long prime : kPrimes) {
        long e = 0;
        while (n % prime == 0) {
          n /= prime;
          ++e;
        }
        if (e != 0) out.emplace_back(BigRat::from_i64(static_cast<std::int64_t>(prime)), BigRat::from_i64(side * e));
      }
      if (n != 1) {
        BigInt rest;
        mpz_set_ui(rest.get(), n);
        out.emplace_back(BigRat(rest), BigRat::from_i64(side));
      }
    }
    if (out.size() == 1 && out[0].second.is_one()) return std::nullopt;
    return out;
  }

  bool is_one_literal(ExprId m) const {
    const std::optional<BigRat> v = expr_as_rational(pool_, m);
    return v && v->is_one();
  }

  ExprId power(ExprId b, ExprId q) {
    const std::optional<BigRat> r = expr_as_rational(pool_, q);
    if (!r || r->sign() == 0 || stopped() || depth_ > kMaxPowerNesting) return pow(pool_, b, q);
    struct Nested {
      int& depth;
      explicit Nested(int& d) : depth(d) { ++depth; }
      ~Nested() { --depth; }
    } nested(depth_);
    if (r->is_one()) return b;
    if (!r->numerator().fits_i64() || !r->denominator().fits_i64() ||
        mpz_cmpabs_ui(mpq_numref(r->get()), static_cast<unsigned long>(kMaxRootPower)) > 0)
      return pow(pool_, b, q);
    return mpz_cmp_ui(mpq_denref(r->get()), 1) == 0 ? integer_power(b, *r) : rational_power(b, *r);
  }

  ExprId integer_power(ExprId b, const BigRat& k) {
    switch (pool_.kind(b)) {
      case NodeKind::Mul: {
        // (u·v)^k = u^k·v^k
        if (!pool_.is_commutative(b)) break;
        IdList factors;
        for (ExprId f : pool_.args(b)) factors.push_back(integer_power(f, k));
        return product(std::move(factors));
      }
      case NodeKind::Pow: {
        // (u^w)^k = exp(k·w·Log u) = u^(wk)
        const std::optional<BigRat> w = expr_as_rational(pool_, pool_.pow_exp(b));
        if (!w) break;
        return power(pool_.pow_base(b), rational_to_expr(pool_, *w * k));
      }
      case NodeKind::Func: {
        // ∛u³ = u, for the real and for the principal cube root alike
        if (pool_.arity(b) != 1 || pool_.func_name(b) != "cbrt" || !mpz_divisible_ui_p(mpq_numref(k.get()), 3)) break;
        return power(pool_.args(b)[0], rational_to_expr(pool_, k * BigRat::from_i64(1, 3)));
      }
      default: break;
    }
    return pow(pool_, b, rational_to_expr(pool_, k));
  }

  ExprId rational_power(ExprId b, const BigRat& r) {
    const ExprId rq = rational_to_expr(pool_, r);
    if (const std::optional<BigRat> v = expr_as_rational(pool_, b)) {
      // a negative rational: q^r = |q|^r·(−1)^r
      // (0^r is left to the simplifier: 0 for r > 0, no number for r < 0)
      if (v->sign() == 0 || *v == BigRat::from_i64(-1)) return pow(pool_, b, rq);
      if (v->sign() < 0)
        return mul(pool_, {rational_power(rational_to_expr(pool_, BigRat::from_i64(-1) * *v), r), half_turns(r)});
      if (auto primes = small_prime_powers(*v)) {
        IdList factors;
        for (const auto& [base, e] : *primes) factors.push_back(rational_base_power(base, e * r));
        return product(std::move(factors));
      }
      return rational_base_power(*v, r);
    }
    if (pool_.kind(b) == NodeKind::Pow) {
      const std::optional<BigRat> s = expr_as_rational(pool_, pool_.pow_exp(b));
      const ExprId u = pool_.pow_base(b);
      if (s) {
        // |s| < 1 keeps s·Arg u inside (−π, π); a positive u has no argument to keep
        if ((mpz_cmpabs(mpq_numref(s->get()), mpq_denref(s->get())) < 0 || sign_of(u) > 0))
          return power(u, rational_to_expr(pool_, *s * r));
        // u^k of a negative u is (−1)^k·|u|^k, a product of known signs
        if (sign_of(u) < 0 && mpz_cmp_ui(mpq_denref(s->get()), 1) == 0)
          if (const std::optional<ExprId> m = magnitude(u))
            return rational_power(mul(pool_, {half_turns(*s), pow(pool_, *m, pool_.pow_exp(b))}), r);
      }
    }
    // (the content's root over its prime bases, as a rational base's: √(4x − 2)·√(x − 1/2) is
    // √2·√(2x − 1)·√(1/2)·√(2x − 1), whose √2 and √(1/2) meet only as 2^(1/2)·2^(−1/2))
    if (pool_.kind(b) == NodeKind::Add)
      if (auto split = positive_content(b))
        return product({rational_power(rational_to_expr(pool_, split->first), r), power(split->second, rq)});
    if (pool_.kind(b) == NodeKind::Mul && pool_.is_commutative(b)) {
      // (p·u)^r = p^r·u^r for p > 0; with every sign known, the negative factors are turned
      // into positive ones and the half turn of an odd count of them comes out.
      IdList positive, rest;
      bool all_known = true;
      int negatives = 0;
      for (ExprId f : pool_.args(b)) {
        const int sg = sign_of(f);
        if (sg > 0) positive.push_back(f);
        else rest.push_back(f);
        if (sg == 0) all_known = false;
        if (sg < 0) ++negatives;
      }
      if (all_known && negatives > 0) {
        IdList out{negatives % 2 == 1 ? half_turns(r) : expr_from_i64(pool_, 1)};
        for (ExprId f : pool_.args(b)) {
          const std::optional<ExprId> m = magnitude(f);
          if (!m) return pow(pool_, b, rq);
          out.push_back(power(*m, rq));
        }
        return product(std::move(out));
      }
      if (!positive.empty()) {
        IdList out;
        for (ExprId f : positive) out.push_back(power(f, rq));
        if (!rest.empty()) out.push_back(pow(pool_, rest.size() == 1 ? rest[0] : mul(pool_, std::move(rest)), rq));
        return product(std::move(out));
      }
      return pow(pool_, b, rq);
    }
    // a negative real base: u^r = (−u)^r·e^(iπr)
    if (sign_of(b) < 0)
      if (const std::optional<ExprId> m = magnitude(b)) return mul(pool_, {half_turns(r), power(*m, rq)});
    return pow(pool_, b, rq);
  }

  // (each step takes a power of a smaller base, or of a base of the opposite sign once; the
  // bound only guards against a sign that the caller reads both ways)
  static constexpr int kMaxPowerNesting = 64;

  const ExprPool& pool_;
  KnownSign sign_;
  absl::flat_hash_map<ExprId, ExprId> memo_;
  absl::flat_hash_map<ExprId, int> signs_;
  int depth_ = 0;
  bool stopped_ = false;
};

// Whether e holds a power with an exponent that is a rational but no integer, √ or ∛, of a base
// that holds a symbol other than π: the powers principal_powers_combined works on.
bool holds_symbolic_root(const ExprPool& pool, ExprId e) {
  IdList order = postorder_list(pool, e);
  for (const ExprId n : order) {
    ExprId base{};
    if (pool.kind(n) == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Rational) base = pool.pow_base(n);
    else if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 &&
             (pool.func_name(n) == "sqrt" || pool.func_name(n) == "cbrt"))
      base = pool.args(n)[0];
    else continue;
    if (!is_constant_base(pool, base)) return true;
  }
  return false;
}

// Whether e holds a product with two roots of positive rationals among its factors (√2·√8).
bool holds_rational_root_product(const ExprPool& pool, ExprId e) {
  IdList order = postorder_list(pool, e);
  for (const ExprId n : order) {
    if (pool.kind(n) != NodeKind::Mul) continue;
    int roots = 0;
    for (ExprId f : pool.args(n)) {
      ExprId base{};
      if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Rational) base = pool.pow_base(f);
      else if (pool.kind(f) == NodeKind::Func && pool.arity(f) == 1 && pool.func_name(f) == "sqrt") base = pool.args(f)[0];
      else continue;
      if (const std::optional<BigRat> q = expr_as_rational(pool, base); q && q->sign() > 0) ++roots;
    }
    if (roots >= 2) return true;
  }
  return false;
}

}  // namespace

ExprId principal_powers_combined(const ExprPool& pool, ExprId e, KnownSign sign) {
  if (!within_root_reduction_size(pool, e)) return e;
  PrincipalPowers p(pool, sign);
  return p.run(e).value_or(e);
}

std::optional<ExprId> number_by_principal_powers(const ExprPool& pool, ExprId e) {
  if (!holds_symbolic_root(pool, e) || !within_root_reduction_size(pool, e)) return std::nullopt;
  const auto unknown = [](ExprId) { return 0; };
  const auto number = [&](ExprId v) -> std::optional<ExprId> {
    IdList symbols;
    collect_free_symbols(pool, v, symbols);
    if (!symbols.empty()) return std::nullopt;
    return v;
  };
  const ExprId s = simplify(e, pool).value;
  const ExprId w = principal_powers_combined(pool, s, unknown);
  if (w == s) return std::nullopt;
  const ExprId ws = simplify(w, pool).value;
  if (auto v = number(ws)) return v;
  // Products of sums show their powers only once multiplied out: (√x − 1)(√x + 1) − x + 1, and
  // so do the contents taken out of the bases: (√(1/2 − x))² + x is (1/2)·(1 − 2x) + x.
  if (!within_root_reduction_size(pool, ws) || expansion_size_estimate(pool, ws) > (1 << 20)) return std::nullopt;
  const ExprId x = simplify_expanded(ws, pool).value;
  if (auto v = number(x)) return v;
  if (x == ws) return std::nullopt;
  return number(simplify_expanded(principal_powers_combined(pool, x, unknown), pool).value);
}

bool zero_by_principal_powers(const ExprPool& pool, ExprId e) {
  const std::optional<ExprId> v = number_by_principal_powers(pool, e);
  if (!v) return false;
  if (literal_zero_verdict(pool, *v) == ZeroTest::Zero) return true;
  // (a number the powers leave, √2·√2 − 2 of (√(2x))²/x − 2)
  return zero_test(pool, *v) == ZeroTest::Zero || zero_by_root_reduction(pool, *v);
}

bool zero_by_root_reduction(const ExprPool& pool, ExprId e) {
  const ExprId r = reduce_root_powers(pool, e);
  if (r != e && literal_zero_verdict(pool, r) == ZeroTest::Zero) return true;
  // Roots of rationals over their prime bases: √2·√8 − 4 and √3·√12 − 6 are 0.
  if (const ExprId s = simplify(e, pool).value; holds_rational_root_product(pool, s)) {
    const ExprId w = principal_powers_combined(pool, s, [](ExprId) { return 0; });
    if (w != s && literal_zero_verdict(pool, reduce_root_powers(pool, simplify(w, pool).value)) == ZeroTest::Zero)
      return true;
  }
  // Products of sums show their root powers only once multiplied out: (1 + √2)(√2 − 1) − 1 is
  // √2² − 1 then.
  if (!within_root_reduction_size(pool, r) || !holds_radical_product(pool, r)) return false;
  const ExprId x = simplify_expanded(r, pool).value;
  if (x == r) return false;
  return literal_zero_verdict(pool, x) == ZeroTest::Zero ||
         literal_zero_verdict(pool, reduce_root_powers(pool, x)) == ZeroTest::Zero;
}

std::optional<std::vector<std::array<double, 2>>> generic_point_values(const ExprPool& pool,
                                                                       std::span<const ExprId> es) {
  IdList symbols;
  for (ExprId e : es) {
    if (occurs_in(pool, e, imaginary_unit(pool))) return std::nullopt;
    collect_free_symbols(pool, e, symbols);
  }
  std::vector<std::array<double, 2>> out(es.size());
  const double seeds[2] = {0.7236067977, 1.3819660113};
  for (int i = 0; i < 2; ++i) {
    F64Bindings b;
    double v = seeds[i];
    for (ExprId sym : symbols) {
      b.emplace(sym, v);
      v = v * 1.6180339887 - std::floor(v * 1.6180339887) + 0.25;
    }
    F64Memo memo;
    for (std::size_t k = 0; k < es.size(); ++k) {
      const auto r = eval_f64_memo(es[k], b, pool, memo);
      if (!r || !*r || !std::isfinite(**r)) return std::nullopt;
      out[k][i] = **r;
    }
  }
  return out;
}

std::optional<std::array<double, 2>> generic_point_values(const ExprPool& pool, ExprId e) {
  auto v = generic_point_values(pool, std::span<const ExprId>(&e, 1));
  if (!v) return std::nullopt;
  return (*v)[0];
}

bool vanishes_at_generic_points(const std::array<double, 2>& values) {
  return std::fabs(values[0]) <= 1e-9 && std::fabs(values[1]) <= 1e-9;
}

namespace {

ZeroTest zero_chain(const ExprPool& pool, ExprId e) {
  const ZeroTest v = zero_test(pool, e);
  if (v != ZeroTest::Unknown) return v;
  // Circular and hyperbolic functions and exp at rational multiples of π and iπ by their exact
  // values: sinh(iπ/2) − i and 1 + exp(iπ) are 0.
  if (const ExprId folded = fold_exact_values(pool, e); folded != e) {
    const ZeroTest w = zero_test(pool, folded);
    if (w != ZeroTest::Unknown) return w;
  }
  if (simplifies_to_literal_zero(pool, simplify_trig(e, pool).value)) return ZeroTest::Zero;
  const ExprId le = simplify(simplify_log_exp(e, pool, {}).value, pool).value;
  if (literal_zero_verdict(pool, le) == ZeroTest::Zero) return ZeroTest::Zero;
  if (zero_by_angle_parametrisation(pool, e)) return ZeroTest::Zero;
  if (le != e && zero_by_angle_parametrisation(pool, le)) return ZeroTest::Zero;
  // Algebraic numbers whose powers the simplifier leaves standing: 2 + (i·√2)² is 0.
  if (zero_by_root_reduction(pool, e)) return ZeroTest::Zero;
  // Principal powers of one base, which the simplifier keeps apart: (√x)² − x, √x·√x − x and
  // (x^(1/3))³ − x are 0 for every x.
  if (zero_by_principal_powers(pool, e)) return ZeroTest::Zero;
  // Identities of the elementary functions the simplifier does not apply: 1 − (1 + a²)·
  // sin²(atan(1/a)), log(2x) − log 2 − log x and √(x²) − |x| (x real) are 0.
  if (zero_by_elementary_identities(pool, e)) return ZeroTest::Zero;
  return ZeroTest::Unknown;
}

// The best rational approximation of v with denominator at most 10⁶ (continued fractions),
// when it is within 1e-12 relative of v.
std::optional<BigRat> nearby_rational(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 1e9) return std::nullopt;
  long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double r = v;
  for (int i = 0; i < 40; ++i) {
    const double a = std::floor(r);
    if (std::fabs(a) > 1e9) break;
    const long long ai = static_cast<long long>(a);
    const long long p2 = ai * p1 + p0, q2 = ai * q1 + q0;
    if (q2 > 1000000) break;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const double approx = static_cast<double>(p1) / static_cast<double>(q1);
    if (std::fabs(approx - v) <= 1e-12 * (1 + std::fabs(v))) return BigRat::from_i64(p1, q1);
    const double frac = r - a;
    if (frac <= 0) break;
    r = 1 / frac;
  }
  return std::nullopt;
}

// The arguments of function applications in e that are sums equal to a rational in disguise,
// each mapped to that rational.
SubsMap constant_arguments(const ExprPool& pool, ExprId e) {
  SubsMap out;
  // The arguments found to be rationals are not gone into; the other children are, right to left.
  IdList kids;
  const bool whole = preorder_walk(
      pool, e,
      [&](ExprId id) {
        if (angle_walk_stopped()) return WalkStep::Stop;
        kids.clear();
        const NodeKind k = pool.kind(id);
        if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func)
          return WalkStep::Enter;
        for (ExprId c : pool.args(id)) {
          // An argument is strictly smaller than e, so the test below ends.
          if (k == NodeKind::Func && pool.kind(c) == NodeKind::Add && !out.contains(c)) {
            if (auto q = disguised_rational(pool, c)) {
              out.emplace(c, rational_to_expr(pool, std::move(*q)));
              continue;
            }
          }
          kids.push_back(c);
        }
        return WalkStep::Enter;
      },
      [&](ExprId) { return std::views::reverse(kids); });
  if (!whole) return {};
  return out;
}

}  // namespace

std::optional<BigRat> disguised_rational(const ExprPool& pool, ExprId e) {
  const NodeKind k = pool.kind(e);
  if (k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float) return std::nullopt;
  const auto v = generic_point_values(pool, e);
  if (!v || std::fabs((*v)[0] - (*v)[1]) > 1e-12 * (1 + std::fabs((*v)[0]))) return std::nullopt;
  std::optional<BigRat> q = nearby_rational((*v)[0]);
  if (!q) return std::nullopt;
  const ExprId minus_q = rational_to_expr(pool, BigRat::from_i64(-1) * *q);
  if (coefficient_zero_test(pool, add(pool, {e, minus_q})) != ZeroTest::Zero) return std::nullopt;
  return q;
}

namespace {

// Whether e, a sum of terms c·log r with rational c and positive rational r (log 2 + log(1/2),
// log 4 − 2·log 2) and of rationals adding up to 0, is 0. With L the common denominator of the c's, L·e = log Π r^(L·c) since the
// logarithm is additive on the positive reals, and it is 0 exactly when that product is 1 (the
// logarithm is one-to-one there). Products past a few thousand bits are not formed.
bool zero_as_logarithms_of_rationals(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Add) return false;
  std::vector<std::pair<BigRat, BigRat>> terms;  // (c, r)
  BigRat constant;  // the rational terms, which must add up to 0 (e^q is no rational for q ≠ 0)
  for (const ExprId term : pool.args(e)) {
    if (const std::optional<BigRat> q = expr_as_rational(pool, term)) {
      constant = constant + *q;
      continue;
    }
    BigRat c = BigRat::from_i64(1);
    std::optional<BigRat> r;
    const auto factors = pool.kind(term) == NodeKind::Mul ? pool.args(term) : std::span<const ExprId>(&term, 1);
    for (const ExprId f : factors) {
      if (const std::optional<BigRat> q = expr_as_rational(pool, f)) {
        c = c * *q;
      } else if (!r && pool.kind(f) == NodeKind::Func && pool.func_name(f) == "log" && pool.arity(f) == 1) {
        r = expr_as_rational(pool, pool.args(f)[0]);
        if (!r || r->sign() <= 0) return false;
      } else {
        return false;
      }
    }
    if (!r) return false;
    terms.emplace_back(std::move(c), std::move(*r));
  }
  if (constant.sign() != 0 || terms.empty()) return false;
  // The common denominator L of the coefficients, and the exponents L·c.
  BigInt lcm = BigInt::from_i64(1);
  for (const auto& [c, r] : terms) mpz_lcm(lcm.get(), lcm.get(), mpq_denref(c.get()));
  BigRat product = BigRat::from_i64(1);
  std::size_t bits = 0;
  for (const auto& [c, r] : terms) {
    BigRat k = c * BigRat(lcm);
    if (!mpz_fits_slong_p(mpq_numref(k.get()))) return false;
    const long n = mpz_get_si(mpq_numref(k.get()));
    bits += static_cast<std::size_t>(n < 0 ? -n : n) *
            (mpz_sizeinbase(mpq_numref(r.get()), 2) + mpz_sizeinbase(mpq_denref(r.get()), 2));
    if (bits > 8192) return false;
    BigRat power = BigRat::from_i64(1);
    mpz_pow_ui(mpq_numref(power.get()), mpq_numref(r.get()), static_cast<unsigned long>(n < 0 ? -n : n));
    mpz_pow_ui(mpq_denref(power.get()), mpq_denref(r.get()), static_cast<unsigned long>(n < 0 ? -n : n));
    if (n < 0) mpq_inv(power.get(), power.get());
    product = product * power;
  }
  return product.is_one();
}

}  // namespace

ZeroTest coefficient_zero_test(const ExprPool& pool, ExprId e) {
  const ZeroTest v = zero_chain(pool, e);
  if (v != ZeroTest::Unknown) return v;
  if (zero_as_logarithms_of_rationals(pool, e)) return ZeroTest::Zero;
  const SubsMap zeros = constant_arguments(pool, e);
  if (zeros.empty()) return ZeroTest::Unknown;
  auto r = subs(pool, e, zeros);
  if (!r) return ZeroTest::Unknown;
  const ExprId reduced = simplify(*r, pool).value;
  if (literal_zero_verdict(pool, reduced) == ZeroTest::Zero) return ZeroTest::Zero;
  return reduced == e ? ZeroTest::Unknown : zero_chain(pool, reduced);
}

}  // namespace talvoro
