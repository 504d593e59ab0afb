// Zeros in disguise in a limit's input and in its value.
//
// A sum such as sin 2a − 2 sin a cos a is the zero function, but the simplifier leaves it
// standing; the limit computation would read it as a non-zero coefficient (a leading term, a
// pole, a denominator) and return a value that is not the limit. The input is therefore cleared
// of such sums before the computation starts, and a value is returned only when no denominator
// in it may be 0 in disguise.
#include <bit>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/functional/function_ref.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "assume/structural.hpp"
#include "kernel/pool.hpp"
#include "kernel/singular_points.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "numeric/complex_eval.hpp"
#include "series/constant_zero.hpp"
#include "series/side_of_cut.hpp"
#include "series/zero_identity.hpp"
#include "simplify/poly_expand.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

bool is_numeric_literal(const ExprPool& pool, ExprId e) {
  const NodeKind k = pool.kind(e);
  return k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float;
}

std::optional<std::pair<ExprId, ExprId>> linear_in_factor(const ExprPool& pool, ExprId e, ExprId f) {
  IdList a_terms, b_terms;
  const auto terms = pool.kind(e) == NodeKind::Add ? IdList(pool.args(e).begin(), pool.args(e).end()) : IdList{e};
  for (ExprId t : terms) {
    if (limit_checkpoint(pool)) return std::nullopt;
    if (!occurs_in(pool, t, f)) {
      b_terms.push_back(t);
      continue;
    }
    IdList rest;
    int found = 0;
    for (ExprId c : product_factors(t, pool)) {
      if (c == f) ++found;
      else if (occurs_in(pool, c, f)) return std::nullopt;
      else rest.push_back(c);
    }
    if (found != 1) return std::nullopt;
    a_terms.push_back(rest.empty() ? expr_from_i64(pool, 1) : mul(pool, std::move(rest)));
  }
  auto sum = [&](IdList&& v) { return v.empty() ? expr_from_i64(pool, 0) : add(pool, std::move(v)); };
  return std::pair{sum(std::move(a_terms)), sum(std::move(b_terms))};
}

std::optional<std::pair<ExprId, ExprId>> split_at_imaginary_unit(ExprId d, const ExprPool& pool) {
  const auto parts = linear_in_factor(pool, simplify_expanded(d, pool).value, imaginary_unit(pool));
  if (!parts) return std::nullopt;
  return std::pair{parts->second, parts->first};
}

bool complex_vanishing_without_proof(ExprId d, const ExprPool& pool) {
  // The parts through the functions of d (sinh(iπ/2) is i·sin(π/2)), else its terms split at a
  // literal factor i.
  const ExprId i = imaginary_unit(pool);
  auto parts = constant_real_imaginary(pool, d);
  if (parts && (occurs_in(pool, parts->first, i) || occurs_in(pool, parts->second, i))) parts.reset();
  if (!parts) parts = split_at_imaginary_unit(d, pool);
  if (parts) {
    const ZeroEvidence re = zero_evidence(parts->first, pool), im = zero_evidence(parts->second, pool);
    auto vanishes = [](ZeroEvidence z) { return z == ZeroEvidence::Zero || z == ZeroEvidence::Vanishing; };
    if (re != ZeroEvidence::Unevaluated && im != ZeroEvidence::Unevaluated) return vanishes(re) && vanishes(im);
  }
  const auto moduli = complex_generic_moduli(d, pool);
  return moduli && (*moduli)[0] <= 1e-9 && (*moduli)[1] <= 1e-9;
}

std::optional<std::array<double, 2>> complex_generic_moduli(ExprId d, const ExprPool& pool) {
  IdList symbols;
  collect_free_symbols(pool, d, symbols);
  const double seeds[2] = {0.7236067977, 1.3819660113};
  std::array<double, 2> out{};
  for (int i = 0; i < 2; ++i) {
    ComplexBindings b;
    double v = seeds[i];
    for (ExprId sym : symbols) {
      b.emplace(sym, Cplx{v, 0.0});
      v = v * 1.6180339887 - std::floor(v * 1.6180339887) + 0.25;
    }
    const auto r = eval_complex(d, pool, b);
    if (!r || !std::isfinite(r->re) || !std::isfinite(r->im)) return std::nullopt;
    out[i] = std::hypot(r->re, r->im);
  }
  return out;
}

std::optional<bool> constant_is_real(ExprId c, const ExprPool& pool) {
  if (!occurs_in(pool, c, imaginary_unit(pool)) && structurally_real(pool, c, 24)) return true;
  // A number whose parts do not split (ψ(−7 + i/3)) is decided by its enclosures.
  IdList symbols;
  collect_free_symbols(pool, c, symbols);
  if (symbols.empty())
    if (const std::optional<bool> real = constant_is_real_by_enclosure(pool, c)) return real;
  const auto parts = constant_real_imaginary(pool, c);
  if (!parts) return std::nullopt;
  if (zero_evidence(parts->second, pool) == ZeroEvidence::Zero) return true;
  if (const auto s = proved_constant_sign(pool, parts->second); s && *s != 0) return false;
  return std::nullopt;
}

SignVerdict real_constant_sign(ExprId c, const ExprPool& pool) {
  if (const SignVerdict s = sign_hint(c, pool)) return s;
  if (!occurs_in(pool, c, imaginary_unit(pool))) return std::nullopt;
  const auto parts = constant_real_imaginary(pool, c);
  if (!parts || zero_evidence(parts->second, pool) != ZeroEvidence::Zero) return std::nullopt;
  if (const SignVerdict s = sign_hint(parts->first, pool)) return s;
  const std::optional<int> s = proved_constant_sign(pool, parts->first);
  if (!s) return std::nullopt;
  return *s > 0 ? Sign::Positive : *s < 0 ? Sign::Negative : Sign::Zero;
}

namespace {

// Sums of at most this many terms are searched for a sub-sum that vanishes: sin 2a + 1 −
// 2 sin a cos a holds the zero sin 2a − 2 sin a cos a among terms that are not.
constexpr std::size_t kSubsetSearchTerms = 12;

class HiddenZeroSweep {
 public:
  HiddenZeroSweep(const ExprPool& pool, ExprId x) : pool_(pool), x_(x) {}

  std::expected<ExprId, LimitError> run(ExprId e) { return visit(e); }

 private:
  std::expected<ExprId, LimitError> visit(ExprId e) {
    if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    if (auto stop = limit_checkpoint(pool_)) return std::unexpected(*stop);
    ExprId out = e;
    const NodeKind k = pool_.kind(e);
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Func || k == NodeKind::Pow) {
      IdList kids;
      bool changed = false;
      for (ExprId c : pool_.args(e)) {
        auto r = visit(c);
        if (!r) return r;
        changed = changed || *r != c;
        kids.push_back(*r);
      }
      if (k == NodeKind::Add) {
        auto r = sum_without_zero_groups(kids);
        if (!r) return r;
        changed = changed || *r != e;
        out = changed ? *r : e;
      } else if (k == NodeKind::Pow && is_zero_literal(kids[0]) && !occurs_in(pool_, kids[1], x_) &&
                 real_part_shown_positive(kids[1], pool_)) {
        // 0^q = 0 for Re q > 0; the constructor leaves 0^(1/2) standing, and a term −0^(1/2)
        // beside x^(1/2) made a 0·∞ of a quotient by sin x, asked through every method.
        out = expr_from_i64(pool_, 0);
        changed = true;
      } else if (changed) {
        out = k == NodeKind::Mul   ? mul(pool_, std::move(kids))
              : k == NodeKind::Pow ? pow(pool_, kids[0], kids[1])
                                   : pool_.intern(NodeKind::Func, kids, pool_.head(e));
      }
    }
    if (out != e) out = simplify(out, pool_).value;
    memo_.emplace(e, out);
    return out;
  }

  // The terms of a sum grouped by their factors that hold the variable: a group whose
  // coefficients add up to 0 in disguise is dropped, and so is the whole sum when it is the
  // zero function of all its symbols.
  std::expected<ExprId, LimitError> sum_without_zero_groups(const IdList& terms) {
    const ExprId one = expr_one(pool_);
    struct Group {
      ExprId part;
      IdList coefficients;
      IdList terms;
    };
    std::vector<Group> groups;
    absl::flat_hash_map<ExprId, std::size_t> at;
    for (ExprId t : terms) {
      if (auto stop = limit_checkpoint(pool_)) return std::unexpected(*stop);
      IdList coefficient, part;
      if (pool_.kind(t) == NodeKind::Mul) {
        for (ExprId f : pool_.args(t)) (occurs_in(pool_, f, x_) ? part : coefficient).push_back(f);
      } else {
        (occurs_in(pool_, t, x_) ? part : coefficient).push_back(t);
      }
      const ExprId p = part.empty() ? one : part.size() == 1 ? part[0] : mul(pool_, std::move(part));
      const ExprId c = coefficient.empty()       ? one
                       : coefficient.size() == 1 ? coefficient[0]
                                                 : mul(pool_, std::move(coefficient));
      auto [it, fresh] = at.emplace(p, groups.size());
      if (fresh) groups.push_back(Group{p, {}, {}});
      groups[it->second].coefficients.push_back(c);
      groups[it->second].terms.push_back(t);
    }
    IdList kept;
    for (Group& g : groups) {
      if (auto stop = limit_checkpoint(pool_)) return std::unexpected(*stop);
      bool literal = true;
      for (ExprId c : g.coefficients) literal = literal && is_numeric_literal(pool_, c);
      if (g.terms.size() >= 2 && !literal && is_zero_value(add(pool_, g.coefficients), pool_)) continue;
      kept.insert(kept.end(), g.terms.begin(), g.terms.end());
    }
    const ExprId sum = add(pool_, kept);
    if (is_zero_value(sum, pool_)) return expr_from_i64(pool_, 0);
    return without_zero_sub_sums(kept, sum);
  }

  // The sum without its sub-sums that vanish at generic points and are proved 0, smallest
  // first.
  std::expected<ExprId, LimitError> without_zero_sub_sums(const IdList& terms, ExprId sum) {
    const std::size_t n = terms.size();
    if (n < 3 || n > kSubsetSearchTerms) return sum;
    const auto values = generic_point_values(pool_, std::span<const ExprId>(terms));
    if (!values) return sum;
    std::uint32_t removed = 0;
    for (int size = 2; size < static_cast<int>(n); ++size) {
      for (std::uint32_t mask = 1; mask < (std::uint32_t{1} << n); ++mask) {
        if (std::popcount(mask) != size || (mask & removed) != 0) continue;
        if ((mask & 0xff) == 0)
          if (auto stop = limit_checkpoint(pool_)) return std::unexpected(*stop);
        bool vanishes = true;
        for (int i = 0; i < 2 && vanishes; ++i) {
          double total = 0, scale = 0;
          for (std::size_t k = 0; k < n; ++k) {
            if ((mask >> k & 1) == 0) continue;
            total += (*values)[k][i];
            scale = std::max(scale, std::fabs((*values)[k][i]));
          }
          vanishes = std::fabs(total) <= 1e-10 * scale + 1e-12;
        }
        if (!vanishes) continue;
        IdList part;
        for (std::size_t k = 0; k < n; ++k)
          if (mask >> k & 1) part.push_back(terms[k]);
        if (is_zero_value(add(pool_, std::move(part)), pool_)) removed |= mask;
      }
    }
    if (removed == 0) return sum;
    IdList kept;
    for (std::size_t k = 0; k < n; ++k)
      if ((removed >> k & 1) == 0) kept.push_back(terms[k]);
    return add(pool_, std::move(kept));
  }

  bool is_zero_literal(ExprId b) const {
    return pool_.kind(b) == NodeKind::Integer && pool_.integer(b).sign() == 0;
  }

  const ExprPool& pool_;
  ExprId x_;
  absl::flat_hash_map<ExprId, ExprId> memo_;
};

}  // namespace

std::expected<ExprId, LimitError> drop_hidden_zeros(ExprId e, ExprId x, const ExprPool& pool) {
  return HiddenZeroSweep(pool, x).run(e);
}

namespace {

// The first answer of `test` over the distinct parts of v, which must hold a parameter.
std::optional<ExprId> first_parametric_part(ExprId v, const ExprPool& pool,
                                            absl::FunctionRef<std::optional<ExprId>(ExprId)> test) {
  IdList symbols;
  collect_free_symbols(pool, v, symbols);
  if (symbols.empty()) return std::nullopt;
  std::optional<ExprId> found;
  any_node(pool, v, [&](ExprId id) {
    found = test(id);
    return found.has_value();
  });
  return found;
}

}  // namespace

bool on_singular_component(ExprId f, const ExprPool& pool) {
  IdList own;
  collect_free_symbols(pool, f, own);
  if (own.empty()) return false;
  const auto args = pool.args(f);
  for (const IdList& component : singular_components(pool, pool.func_name(f), args)) {
    if (component.empty()) continue;
    bool all = true;
    for (ExprId d : component) {
      if (limit_checkpoint(pool)) return false;
      // Only a proof counts: a quantity such as π/2 − |φ| + |π/2 − |φ||, which vanishes on a
      // half-line of φ, vanishes at generic points without being 0. It is 0 for every value
      // where π/2 − |φ| ≤ 0 is (φ = r² + 2).
      if (zero_evidence(d, pool) != ZeroEvidence::Zero && region_room_truth(d, pool) != -1) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

int literal_exponent_sign(const ExprPool& pool, ExprId q) {
  if (pool.kind(q) == NodeKind::Integer) return pool.integer(q).sign();
  if (pool.kind(q) == NodeKind::Rational) return pool.rational(q).sign();
  return 0;
}

std::optional<ExprId> doubtful_denominator(ExprId v, const ExprPool& pool) {
  return first_parametric_part(v, pool, [&](ExprId id) -> std::optional<ExprId> {
    ExprId divisor = id;
    if (pool.kind(id) == NodeKind::Pow) {
      if (literal_exponent_sign(pool, pool.pow_exp(id)) >= 0) return std::nullopt;
      divisor = pool.pow_base(id);
    } else if (pool.kind(id) == NodeKind::Func && pool.func_name(id) == "log" && pool.arity(id) == 1) {
      divisor = pool.args(id)[0];
    } else {
      return std::nullopt;
    }
    // A root or a positive power vanishes with its base, which is tested instead: √(log 2a −
    // log a − log 2) has no real value at generic points to show that it vanishes.
    for (int peel = 0; peel < 8; ++peel) {
      if (pool.kind(divisor) == NodeKind::Func && pool.arity(divisor) == 1 &&
          (pool.func_name(divisor) == "sqrt" || pool.func_name(divisor) == "cbrt")) {
        divisor = pool.args(divisor)[0];
        continue;
      }
      if (pool.kind(divisor) == NodeKind::Pow && literal_exponent_sign(pool, pool.pow_exp(divisor)) > 0) {
        divisor = pool.pow_base(divisor);
        continue;
      }
      break;
    }
    if (is_numeric_literal(pool, divisor)) return std::nullopt;
    const ZeroEvidence z = zero_evidence(divisor, pool);
    if (z == ZeroEvidence::Zero || z == ZeroEvidence::Vanishing ||
        (z == ZeroEvidence::Unevaluated && complex_vanishing_without_proof(divisor, pool)))
      return divisor;
    return std::nullopt;
  });
}

std::optional<ExprId> doubtful_pole(ExprId v, const ExprPool& pool) {
  return first_parametric_part(v, pool, [&](ExprId id) -> std::optional<ExprId> {
    if (pool.kind(id) != NodeKind::Func) return std::nullopt;
    if (pool.arity(id) > 1) return on_singular_component(id, pool) ? std::optional<ExprId>(id) : std::nullopt;
    if (pool.arity(id) != 1) return std::nullopt;
    // The function's singular points, from the table of them: Γ, ψ and ψ' at 0, −1, −2, …; tan
    // at π/2 + kπ; log, Ei, Ci and Chi at 0; li and EllipticK at 1; atanh at ±1; ….
    const SingularPoints set = function_singular_points(pool.func_name(id));
    if (set.set == SingularSet::None) return std::nullopt;
    const ExprId u = pool.args(id)[0];
    IdList own;
    collect_free_symbols(pool, u, own);
    if (own.empty()) return std::nullopt;
    const auto values = generic_point_values(pool, u);
    if (!values) return std::nullopt;
    // The singular point the argument sits at, at both generic points, if any.
    const auto p0 = nearest_real_singular_point(pool, set, (*values)[0]);
    const auto p1 = nearest_real_singular_point(pool, set, (*values)[1]);
    if (!p0 || !p1 || p0->first != p1->first) return std::nullopt;
    for (int i = 0; i < 2; ++i)
      if (std::fabs((*values)[i] - p0->second) > 1e-9 * (1 + std::fabs(p0->second))) return std::nullopt;
    const ExprId gap = add(pool, {u, mul(pool, {expr_from_i64(pool, -1), p0->first})});
    const ZeroEvidence z = zero_evidence(gap, pool);
    if (z == ZeroEvidence::Zero || z == ZeroEvidence::Vanishing) return id;
    return std::nullopt;
  });
}

bool has_doubtful_denominator(ExprId v, const ExprPool& pool) {
  return doubtful_denominator(v, pool).has_value() || doubtful_pole(v, pool).has_value();
}

}  // namespace talvoro
