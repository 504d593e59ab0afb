// Indefinite and definite sums: Gosper's antidifference, its telescoped difference behind the
// pole checks, the even zeta values to infinity and geometric sums with a symbolic ratio.
//
// A pole decision rests on simplified expressions; when the simplifier was stopped by the
// budget or by cancellation its result may be unfinished, so every simplification a decision
// reads is followed by a checkpoint, and a stop ends the sum with the parked error instead of a
// verdict drawn from a half-simplified expression.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/expr_predicates.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/unipoly.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "simplify/engine.hpp"
#include "sum/defined.hpp"
#include "sum/gosper.hpp"
#include "sum/hyper_classes.hpp"
#include "sum/poly_sum.hpp"
#include "sum/range_conditions.hpp"
#include "sum/special.hpp"

namespace talvoro {

namespace {

ExprId sums_simplify(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// e with k replaced by v; none after a stop (parked).
std::optional<ExprId> sums_subs(const ExprPool& pool, ExprId e, ExprId k, ExprId v) {
  SubsMap m;
  m.emplace(k, v);
  auto r = subs(pool, e, m);
  if (!r) {
    pending_budget_error_slot() = BudgetError(r.error());
    return std::nullopt;
  }
  return *r;
}

// The simplification of e with k replaced by v, none after a stop (parked).
std::optional<ExprId> sums_simplified_at(const ExprPool& pool, ExprId e, ExprId k, ExprId v) {
  auto s = sums_subs(pool, e, k, v);
  if (!s) return std::nullopt;
  const ExprId r = sums_simplify(pool, *s);
  if (!checkpoint_or_park()) return std::nullopt;
  return r;
}

SumError sums_stopped_error() { return SumError::not_gosper_summable(); }

std::optional<std::int64_t> sums_i64_literal(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(e);
  if (!v.fits_i64()) return std::nullopt;
  return v.to_i64();
}

// e with factorial(m), binomial(a, b) and pochhammer(a, m) at Integer literals (m, a, b ≥ 0)
// written as the integers they are where these fit in 64 bits, as Γ at such integers
// is: a sum of factorial or binomial terms telescoped between literal bounds ends as a number,
// and G(lo) at a literal lo as one. Every other node stays as it is; none after a stop (parked).
std::optional<ExprId> sums_integer_factorials(const ExprPool& pool, ExprId e) {
  IdList nodes = postorder_list(pool, e);
  SubsMap m;
  for (ExprId n : nodes) {
    if (!checkpoint_or_park()) return std::nullopt;
    if (pool.kind(n) != NodeKind::Func) continue;
    const std::string_view name = pool.func_name(n);
    const auto args = pool.args(n);
    std::vector<std::int64_t> v;
    for (ExprId a : args) {
      auto i = sums_i64_literal(pool, a);
      if (!i || *i < 0) break;
      v.push_back(*i);
    }
    if (v.size() != args.size()) continue;
    // the product of the integers from `from` to `to`, none on an overflow
    const auto product = [](std::int64_t from, std::int64_t to) -> std::optional<std::int64_t> {
      std::int64_t out = 1;
      for (std::int64_t j = from; j <= to; ++j)
        if (__builtin_mul_overflow(out, j, &out)) return std::nullopt;
      return out;
    };
    std::optional<std::int64_t> value;
    if (name == "factorial" && v.size() == 1) {
      if (v[0] <= 20) value = product(1, v[0]);
    } else if (name == "pochhammer" && v.size() == 2) {
      // (a)_m = a·(a + 1)···(a + m − 1), 1 for m = 0
      if (v[1] == 0) value = 1;
      else if (v[1] <= 64 && v[0] <= std::numeric_limits<std::int64_t>::max() - v[1]) value = product(v[0], v[0] + v[1] - 1);
    } else if (name == "binomial" && v.size() == 2 && v[1] > v[0]) {
      // Γ(a + 1)/(Γ(b + 1)·Γ(a − b + 1)) with a pole of Γ(a − b + 1) below
      value = 0;
    } else if (name == "binomial" && v.size() == 2) {
      // C(a, b) = C(a, b − 1)·(a − b + 1)/b, exact at every step; C(a, b) = C(a, a − b)
      const std::int64_t b = std::min(v[1], v[0] - v[1]);
      if (b <= 64) {
        std::int64_t c = 1;
        bool fits = true;
        for (std::int64_t j = 1; j <= b && fits; ++j) {
          __int128 w = static_cast<__int128>(c) * (v[0] - b + j);
          w /= j;
          if (w > std::numeric_limits<std::int64_t>::max()) fits = false;
          else c = static_cast<std::int64_t>(w);
        }
        if (fits) value = c;
      }
    }
    if (value) m.emplace(n, pool.intern_integer(*value));
  }
  if (m.empty()) return e;
  auto r = subs(pool, e, m);
  if (!r) {
    pending_budget_error_slot() = BudgetError(r.error());
    return std::nullopt;
  }
  const ExprId out = sums_simplify(pool, *r);
  if (!checkpoint_or_park()) return std::nullopt;
  return out;
}

SumResult sums_one_step(std::string_view rule, ExprId before, ExprId after) {
  SumResult r;
  r.steps.push_back(RewriteStep{{}, rule, before, after});
  r.value = after;
  return r;
}

std::string sums_undefined_term_text(std::int64_t m) {
  return "the summand is undefined at k = " + std::to_string(m) +
         ", which lies inside the summation range: that term of the sum is a division by zero, so the sum has no "
         "value and the telescoped difference G(hi+1) - G(lo) is not it";
}

std::string sums_undecided_term_text(const ExprPool& pool, std::int64_t m, ExprId node) {
  return "whether the summand is defined at k = " + std::to_string(m) +
         ", which lies inside the summation range, is not decided: that term holds " + fmt_expr(pool, node) +
         ", which no enclosure separates from a pole or a division by zero, so no value of the sum is stated";
}

std::string sums_pole_term_text(const ExprPool& pool, std::int64_t m, ExprId node) {
  return "the summand is undefined at k = " + std::to_string(m) +
         ", which lies inside the summation range: that term of the sum holds " + fmt_expr(pool, node) +
         ", a function at its pole, so the sum has no value and the telescoped difference G(hi+1) - G(lo) is not it";
}

// The integers k at which (c1·k + c0)/l is an integer <= 0 (l > 0, c1 != 0), the poles of a
// gamma factor at that argument: every k ≡ end (mod step) at or below `end` when the argument
// rises with k (direction −1), at or above it when it falls (+1). None when there are none.
struct SumsGammaPoles {
  BigInt end, step;
  int direction = -1;
};

std::optional<SumsGammaPoles> sums_gamma_poles(const BigInt& c1, const BigInt& c0, const BigInt& l) {
  // c1·k + c0 ≡ 0 (mod l): with g = gcd(c1, l), solvable when g | c0, and then
  // k ≡ −(c0/g)·(c1/g)^(−1) (mod l/g).
  BigInt g, r;
  mpz_gcd(g.get(), c1.get(), l.get());
  mpz_fdiv_r(r.get(), c0.get(), g.get());
  if (!r.is_zero()) return std::nullopt;
  BigInt a, b, k0;
  SumsGammaPoles out;
  mpz_divexact(a.get(), c1.get(), g.get());
  mpz_divexact(b.get(), c0.get(), g.get());
  mpz_divexact(out.step.get(), l.get(), g.get());
  if (mpz_cmp_ui(out.step.get(), 1) == 0) {
    mpz_set_ui(k0.get(), 0);
  } else {
    mpz_invert(k0.get(), a.get(), out.step.get());
    mpz_mul(k0.get(), k0.get(), b.get());
    mpz_neg(k0.get(), k0.get());
  }
  // The argument is <= 0 for k <= −c0/c1 when it rises, for k >= −c0/c1 when it falls; the end
  // is the pole nearest that point on its side.
  BigInt bound, neg_c0, shift;
  mpz_neg(neg_c0.get(), c0.get());
  out.direction = c1.sign() > 0 ? -1 : 1;
  if (c1.sign() > 0) {
    mpz_fdiv_q(bound.get(), neg_c0.get(), c1.get());
    mpz_sub(shift.get(), bound.get(), k0.get());
    mpz_fdiv_r(shift.get(), shift.get(), out.step.get());
    mpz_sub(out.end.get(), bound.get(), shift.get());
  } else {
    mpz_cdiv_q(bound.get(), neg_c0.get(), c1.get());
    mpz_sub(shift.get(), k0.get(), bound.get());
    mpz_fdiv_r(shift.get(), shift.get(), out.step.get());
    mpz_add(out.end.get(), bound.get(), shift.get());
  }
  return out;
}

// The smallest integer m in [lo, hi] at which u(m) = (c1·m + c0)/l is an integer <= 0 (a pole
// of gamma at u), l > 0 and c1 != 0.
std::optional<std::int64_t> sums_first_nonpositive_integer(const BigInt& c1, const BigInt& c0, const BigInt& l,
                                                           std::int64_t lo, std::int64_t hi) {
  const auto poles = sums_gamma_poles(c1, c0, l);
  if (!poles) return std::nullopt;
  BigInt lower = BigInt::from_i64(lo), upper = BigInt::from_i64(hi);
  if (poles->direction < 0 && compare(poles->end, upper) < 0) upper = poles->end;
  if (poles->direction > 0 && compare(poles->end, lower) > 0) lower = poles->end;
  if (compare(lower, upper) > 0) return std::nullopt;
  // The first m >= lower in the class of the end.
  BigInt m, shift;
  mpz_sub(shift.get(), poles->end.get(), lower.get());
  mpz_fdiv_r(shift.get(), shift.get(), poles->step.get());
  mpz_add(m.get(), lower.get(), shift.get());
  if (compare(m, upper) > 0) return std::nullopt;
  return m.to_i64();
}

// Whether e holds no symbol but π and i: a number, whatever its form.
bool sums_closed(const ExprPool& pool, ExprId e) {
  const IdList symbols = free_symbols(pool, e);
  return std::all_of(symbols.begin(), symbols.end(), [&](ExprId x) {
    return is_imaginary_unit(pool, x) || pool.symbol_name(x) == "pi";
  });
}

// The factors of a divisor: the operands of a product and the bases of its positive integer
// powers, to any depth.
IdList sums_divisor_factors(const ExprPool& pool, ExprId base) {
  IdList out, stack{base};
  while (!stack.empty()) {
    const ExprId b = stack.back();
    stack.pop_back();
    if (pool.kind(b) == NodeKind::Mul) {
      stack.insert(stack.end(), pool.args(b).begin(), pool.args(b).end());
    } else if (pool.kind(b) == NodeKind::Pow && pool.kind(pool.pow_exp(b)) == NodeKind::Integer &&
               pool.integer(pool.pow_exp(b)).sign() > 0) {
      stack.push_back(pool.pow_base(b));
    } else if (std::find(out.begin(), out.end(), b) == out.end()) {
      out.push_back(b);
    }
  }
  return out;
}

// Whether a number c (no symbol but π and i) is an integer: `at` holds it when c is proved that
// integer (c − m is 0 for the one integer m its enclosure holds), nothing when c is proved no
// integer (an enclosure with its imaginary part away from 0, or its real part between two
// integers, or c − m not 0), and `undecided` with the integer next to c where neither is proved
// (Γ(1/2)² − π + 2, or a stop). The enclosures are taken at rising precision.
struct SumsIntegerVerdict {
  std::optional<std::int64_t> at;
  bool undecided = false;
};

SumsIntegerVerdict sums_integer_verdict(const ExprPool& pool, ExprId c) {
  SumsIntegerVerdict out;
  for (const std::uint32_t prec : constant_precisions(pool, c)) {
    const ConstantEnclosure e = enclose_constant(pool, c, prec);
    if (e.stopped) break;
    if (!e.value) continue;
    if (!ball_contains_f64(e.value->im, 0.0)) return out;
    BigFloat low = ball_lower(e.value->re), high = ball_upper(e.value->re);
    mpfr_ceil(low.get(), low.get());
    mpfr_floor(high.get(), high.get());
    if (mpfr_cmp(low.get(), high.get()) > 0) return out;  // no integer in the enclosure
    if (mpfr_cmp(low.get(), high.get()) < 0 || !mpfr_fits_slong_p(low.get(), MPFR_RNDN)) continue;
    const std::int64_t m = mpfr_get_si(low.get(), MPFR_RNDN);
    const ExprId gap = sums_simplify(pool, add(pool, {c, pool.intern_integer(-m)}));
    switch (decide_constant_zero(pool, gap).kind) {
      case ConstantZero::Zero: out.at = m; return out;
      case ConstantZero::NonZero: return out;
      default: out.at = m; out.undecided = true; return out;
    }
  }
  out.undecided = true;
  return out;
}

// u as α·k + β with a rational α ≠ 0 and a number β (no symbol but π and i), read off its terms
// (k, q·k, and terms free of k); none for any other u.
std::optional<std::pair<BigRat, ExprId>> sums_closed_affine(const ExprPool& pool, ExprId u, ExprId k) {
  const IdList terms = pool.kind(u) == NodeKind::Add ? IdList(pool.args(u).begin(), pool.args(u).end()) : IdList{u};
  BigRat alpha;
  IdList rest;
  for (ExprId term : terms) {
    if (!occurs_in(pool, term, k)) {
      rest.push_back(term);
      continue;
    }
    if (term == k) {
      alpha = alpha + BigRat::from_i64(1);
      continue;
    }
    if (pool.kind(term) != NodeKind::Mul || pool.arity(term) != 2) return std::nullopt;
    const auto a = pool.args(term);
    const ExprId q = a[0] == k ? a[1] : a[1] == k ? a[0] : 0;
    if (!q) return std::nullopt;
    const auto v = rational_constant(pool, q);
    if (!v) return std::nullopt;
    alpha = alpha + *v;
  }
  const ExprId beta = rest.empty() ? pool.intern_integer(std::int64_t{0}) : add(pool, rest);
  if (alpha.sign() == 0 || !sums_closed(pool, beta)) return std::nullopt;
  return std::pair{alpha, beta};
}

// The zero −β/α of a divisor α·k + β with a number β, simplified; none for any other divisor.
std::optional<ExprId> sums_closed_zero(const ExprPool& pool, ExprId u, ExprId k) {
  const auto parts = sums_closed_affine(pool, u, k);
  if (!parts) return std::nullopt;
  BigRat minus_inv;
  mpq_inv(minus_inv.get(), parts->first.get());
  mpq_neg(minus_inv.get(), minus_inv.get());
  return sums_simplify(pool, mul(pool, {rational_to_expr(pool, minus_inv), parts->second}));
}

// The candidate undefined points of the summand s inside [lo, hi]: the integer roots of its
// denominators, the first pole of each gamma-type factor, and the lower bound, where a constant
// factor at a pole shows; none after a stop.
std::optional<std::vector<std::int64_t>> sums_pole_candidates(const ExprPool& pool, ExprId s, ExprId k,
                                                              std::int64_t lo, std::int64_t hi) {
  IdList bases;
  if (!collect_denominator_bases(pool, s, bases)) return std::nullopt;
  std::vector<std::int64_t> out{lo};
  bool unreadable = false;
  // (by index: a divisor split into its factors adds those read over Q to the list)
  for (std::size_t i = 0; i < bases.size(); ++i) {
    const ExprId base = bases[i];
    if (!checkpoint_or_park()) return std::nullopt;
    auto u = unipoly::from_symbolic_cleared(pool, base, k);
    if (!u) {
      // A factor α·k + β with a number β in it (k − 2 + Γ(1/2)² − π, k + π) vanishes at most
      // at the integer next to −β/α, where the term is read; any other factor leaves the
      // divisor's zeros unread.
      for (ExprId factor : sums_divisor_factors(pool, base)) {
        if (!occurs_in(pool, factor, k)) continue;
        if (auto zero = sums_closed_zero(pool, factor, k)) {
          const SumsIntegerVerdict v = sums_integer_verdict(pool, *zero);
          if (v.at && lo <= *v.at && *v.at <= hi) out.push_back(*v.at);
          if (v.at || !v.undecided) continue;
        } else if (unipoly::from_symbolic_cleared(pool, factor, k)) {
          bases.push_back(factor);  // read with the divisors over Q below
          continue;
        }
        unreadable = true;
      }
      continue;
    }
    if (u->degree() < 1) continue;
    auto f = FlintPoly::factor_with_content(*u);
    if (!f) continue;
    for (const auto& [factor, multiplicity] : f->factors) {
      if (factor.degree() != 1) continue;
      const BigInt c0 = factor.poly.coefficient(0), c1 = factor.poly.coefficient(1);
      if (c1.is_zero()) continue;
      BigInt q, rem, neg;
      mpz_neg(neg.get(), c0.get());
      mpz_tdiv_qr(q.get(), rem.get(), neg.get(), c1.get());
      if (!rem.is_zero() || !q.fits_i64()) continue;
      const std::int64_t m = mpz_get_si(q.get());
      if (lo <= m && m <= hi) out.push_back(m);
    }
  }
  // A gamma-type factor is undefined only where its pole argument is an integer <= 0.
  IdList nodes = postorder_list(pool, s);
  for (ExprId n : nodes) {
    if (!checkpoint_or_park()) return std::nullopt;
    for (ExprId u : sum_gamma_pole_arguments(pool, n)) {
      auto p = unipoly::from_symbolic_cleared_scaled(pool, u, k);
      if (!p || p->poly.degree() > 1) {
        // α·k + β with a number β whose multiple b·β (α = a/b) is proved no integer is never
        // an integer at an integer k (Γ(k + i/3)); any other argument leaves its poles unread.
        if (const auto closed = sums_closed_affine(pool, u, k)) {
          const ExprId b = integer_to_expr(pool, closed->first.denominator());
          const SumsIntegerVerdict v = sums_integer_verdict(pool, sums_simplify(pool, mul(pool, {b, closed->second})));
          if (!v.at && !v.undecided) continue;
        }
        unreadable = true;
        continue;
      }
      if (p->poly.degree() < 1) continue;  // constant: seen at lo
      const BigInt c0 = p->poly.poly.coefficient(0), c1 = p->poly.poly.coefficient(1);
      if (auto m = sums_first_nonpositive_integer(c1, c0, p->scale, lo, hi)) out.push_back(*m);
    }
  }
  std::int64_t width;
  if (__builtin_sub_overflow(hi, lo, &width)) width = INT64_MAX;
  if (unreadable && width < 2048)
    for (std::int64_t m = lo;; ++m) {
      out.push_back(m);
      if (m == hi) break;
    }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The refusal for the summand s at the integer m when it is undefined there: a part of s read
// at m (before any simplification, which could fold 0·gamma(0) to 0) at a pole or dividing by
// zero, or a division by zero in its simplified value. The simplified value goes to `value`.
// A stop gives the stop error.
std::optional<SumError> sums_term_at(const ExprPool& pool, ExprId s, ExprId k, std::int64_t m, ExprId* value) {
  const ExprId at = pool.intern_integer(m);
  auto raw = sums_subs(pool, s, k, at);
  if (!raw) return sums_stopped_error();
  const UndefinedPart bad = sum_undefined_part(pool, *raw);
  if (bad.stopped) return sums_stopped_error();
  if (bad.node && bad.undecided)
    return SumError::bound_substitution(sums_undecided_term_text(pool, m, sums_simplify(pool, *bad.node)));
  if (bad.node && pool.kind(*bad.node) == NodeKind::Func)
    return SumError::bound_substitution(sums_pole_term_text(pool, m, sums_simplify(pool, *bad.node)));
  if (bad.node) return SumError::bound_substitution(sums_undefined_term_text(m));
  auto w = sums_simplified_at(pool, s, k, at);
  if (!w) return sums_stopped_error();
  if (has_zero_to_negative_power(pool, *w)) return SumError::bound_substitution(sums_undefined_term_text(m));
  if (value) *value = *w;
  return std::nullopt;
}

// A BoundSubstitution error for the first candidate at which the summand is undefined; none
// when no candidate is. A stop gives the stop error.
std::optional<SumError> sums_summand_pole_check(const ExprPool& pool, ExprId t, ExprId k, std::int64_t lo,
                                                std::int64_t hi) {
  const ExprId s = sums_simplify(pool, t);
  if (!checkpoint_or_park()) return sums_stopped_error();
  auto candidates = sums_pole_candidates(pool, s, k, lo, hi);
  if (!candidates) return sums_stopped_error();
  for (std::int64_t m : *candidates)
    if (auto err = sums_term_at(pool, s, k, m, nullptr)) return err;
  return std::nullopt;
}

// The refusal of a sum with symbolic bounds whose summand has poles that cannot be located.
SumError sums_poles_undecided(const ExprPool& pool, ExprId part, std::string_view why) {
  return SumError::bound_substitution("whether a term of the summation range is undefined is not decided: the summand "
                                      "holds " +
                                      fmt_expr(pool, part) + ", " + std::string(why));
}

// The integers at which the summand is undefined, for a range with symbolic bounds: the integer
// zeros of the denominators of the simplified summand s at which it is undefined, and the
// families of poles of the gamma-type factors of s and of the term t as given. A refusal names
// a pole that cannot be located; a stop gives the stop error.
std::expected<std::vector<RangePole>, SumError> sums_poles(const ExprPool& pool, ExprId t, ExprId s, ExprId k) {
  std::vector<RangePole> out;
  IdList collected;
  if (!collect_denominator_bases(pool, s, collected)) return std::unexpected(sums_stopped_error());
  // A product vanishes where one of its factors does, and a positive power where its base does:
  // 4^k·Γ(k + 1)² is read as 4^k and Γ(k + 1), each zero nowhere.
  // The factors are read in their order (a stack of them reversed).
  IdList bases;
  std::reverse(collected.begin(), collected.end());
  while (!collected.empty()) {
    if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
    const ExprId b = collected.back();
    collected.pop_back();
    if (pool.kind(b) == NodeKind::Mul) {
      collected.insert(collected.end(), pool.args(b).rbegin(), pool.args(b).rend());
      continue;
    }
    if (pool.kind(b) == NodeKind::Pow && pool.kind(pool.pow_exp(b)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(b)).sign() > 0) {
      collected.push_back(pool.pow_base(b));
      continue;
    }
    if (std::find(bases.begin(), bases.end(), b) == bases.end()) bases.push_back(b);
  }
  for (ExprId base : bases) {
    if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
    if (!occurs_in(pool, base, k)) continue;
    // Divisors that never vanish: Γ and the factorial (their own poles are read below), and a
    // power c^(e(k)) of a base free of k, which is zero for no k unless c is, and then for all.
    if (pool.kind(base) == NodeKind::Func && (pool.func_name(base) == "gamma" || pool.func_name(base) == "factorial"))
      continue;
    if (pool.kind(base) == NodeKind::Pow && !occurs_in(pool, pool.pow_base(base), k)) continue;
    // The term at m where it is undefined there is a pole of the range.
    const auto undefined_at = [&](std::int64_t m) -> std::optional<SumError> {
      if (!sums_term_at(pool, s, k, m, nullptr)) return std::nullopt;
      if (summation_stopped()) return sums_stopped_error();
      if (std::none_of(out.begin(), out.end(), [&](const RangePole& p) { return p.reach == 0 && p.at == m; }))
        out.push_back(RangePole{m, 0, "k = " + std::to_string(m) + " (a division by zero)"});
      return std::nullopt;
    };
    auto u = unipoly::from_symbolic_cleared(pool, base, k);
    if (!u) {
      // α·k + β with a number β (k + π, k − 1 + i/3): a zero at an integer only where −β/α is
      // proved one, and none where it is proved none.
      if (auto zero = sums_closed_zero(pool, base, k)) {
        const SumsIntegerVerdict v = sums_integer_verdict(pool, *zero);
        if (v.undecided)
          return std::unexpected(sums_poles_undecided(
              pool, base, "a divisor whose zero " + fmt_expr(pool, *zero) + " is not decided to be an integer or not"));
        if (v.at)
          if (auto err = undefined_at(*v.at)) return std::unexpected(std::move(*err));
        continue;
      }
      return std::unexpected(sums_poles_undecided(pool, base, "a divisor that is not a polynomial in k with "
                                                              "rational coefficients, so its zeros at integers "
                                                              "are not located"));
    }
    if (u->degree() < 1) continue;
    auto f = FlintPoly::factor_with_content(*u);
    if (!f) return std::unexpected(sums_poles_undecided(pool, base, "a divisor whose factors were not found"));
    for (const auto& [factor, multiplicity] : f->factors) {
      if (factor.degree() != 1) continue;  // an irreducible factor of higher degree has no rational zero
      const BigInt c0 = factor.poly.coefficient(0), c1 = factor.poly.coefficient(1);
      BigInt q, rem, neg;
      mpz_neg(neg.get(), c0.get());
      mpz_tdiv_qr(q.get(), rem.get(), neg.get(), c1.get());
      if (!rem.is_zero()) continue;
      if (!q.fits_i64())
        return std::unexpected(sums_poles_undecided(pool, base, "a divisor with a zero beyond the 64-bit integers"));
      if (auto err = undefined_at(q.to_i64())) return std::unexpected(std::move(*err));
    }
  }
  IdSet visited;
  IdList nodes;
  postorder_nodes(pool, s, visited, nodes);
  postorder_nodes(pool, t, visited, nodes);
  for (ExprId n : nodes) {
    if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
    for (ExprId u : sum_gamma_pole_arguments(pool, n)) {
      if (!occurs_in(pool, u, k)) continue;
      auto p = unipoly::from_symbolic_cleared_scaled(pool, u, k);
      // α·k + β with a number β, α = a/b in lowest terms: α·k + β is an integer for some k only
      // where b·β is one (α·k runs over (1/b)·Z modulo the integers), so Γ(k + π) and
      // Γ(k + i/3) have no pole at an integer k; where b·β is an integer M the argument is
      // α·k + M/b, read as such.
      if (!p)
        if (const auto closed = sums_closed_affine(pool, u, k)) {
          const BigRat& alpha = closed->first;
          const ExprId b = integer_to_expr(pool, alpha.denominator());
          const SumsIntegerVerdict v = sums_integer_verdict(pool, sums_simplify(pool, mul(pool, {b, closed->second})));
          if (!v.at && !v.undecided) continue;
          if (v.at && !v.undecided) {
            const ExprId inverse = pow(pool, b, pool.intern_integer(std::int64_t{-1}));
            const ExprId offset = mul(pool, {pool.intern_integer(*v.at), inverse});
            const ExprId exact = add(pool, {mul(pool, {rational_to_expr(pool, alpha), k}), offset});
            p = unipoly::from_symbolic_cleared_scaled(pool, sums_simplify(pool, exact), k);
          }
        }
      if (!p || p->poly.degree() > 1)
        return std::unexpected(sums_poles_undecided(pool, n, "whose poles in k are not located"));
      if (p->poly.degree() < 1) continue;
      const auto poles = sums_gamma_poles(p->poly.poly.coefficient(1), p->poly.poly.coefficient(0), p->scale);
      if (!poles) continue;
      if (!poles->end.fits_i64())
        return std::unexpected(sums_poles_undecided(pool, n, "whose poles lie beyond the 64-bit integers"));
      const std::int64_t end = poles->end.to_i64();
      const std::int8_t reach = poles->direction < 0 ? -1 : 1;
      if (std::any_of(out.begin(), out.end(), [&](const RangePole& q) { return q.reach == reach && q.at == end; }))
        continue;
      out.push_back(RangePole{end, reach,
                              "every integer k " + std::string(reach < 0 ? "<= " : ">= ") + std::to_string(end) +
                                  " where " + fmt_expr(pool, n) + " is at a pole"});
    }
  }
  return out;
}

// The side conditions of a telescoped closed form v = G(hi+1) − G(lo) of a sum with a symbolic
// bound (upper = G(hi+1) and lower = G(lo), simplified): the poles of the summand must lie
// outside the range, and v, G(lo) and G(hi+1) must have a value, at every admitted value of the
// parameters of the bounds.
std::expected<std::vector<SideCondition>, SumError> sums_symbolic_range_conditions(const ExprPool& pool, ExprId t,
                                                                                  ExprId k, ExprId lo, ExprId hi,
                                                                                  ExprId v, ExprId upper,
                                                                                  ExprId lower,
                                                                                  const IdList& real_symbols) {
  const ExprId s = sums_simplify(pool, t);
  if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
  auto poles = sums_poles(pool, t, s, k);
  if (!poles) return std::unexpected(std::move(poles.error()));
  RangeConditionInput in{lo, hi, std::move(*poles), {}, {}, real_symbols};
  // The parameters of the bounds: their symbols but π and i, which are numbers.
  const IdList params = [&] {
    IdList out;
    for (ExprId bound : {lo, hi})
      for (ExprId x : free_symbols(pool, bound))
        if (!sums_closed(pool, x) && std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
    return out;
  }();
  auto in_params = [&](ExprId e) {
    return std::any_of(params.begin(), params.end(), [&](ExprId x) { return occurs_in(pool, e, x); });
  };
  // The bounds' symbols take integer values (but those of a shift, `real_symbols`): a divisor
  // α·n + β with a number β whose zero −β/α is proved no integer never vanishes (n + 1 + i/3),
  // and a gamma argument α·n + β with b·β proved no integer (α = a/b) is never at a pole
  // (Γ(n + 2 + i/3)). Neither is a condition.
  const auto integer_symbol = [&](ExprId x) {
    return std::find(real_symbols.begin(), real_symbols.end(), x) == real_symbols.end();
  };
  const auto never_zero = [&](ExprId b) {
    for (ExprId x : params) {
      if (!integer_symbol(x)) continue;
      if (auto zero = sums_closed_zero(pool, b, x)) {
        const SumsIntegerVerdict verdict = sums_integer_verdict(pool, *zero);
        return !verdict.at && !verdict.undecided;
      }
    }
    return false;
  };
  const auto never_at_pole = [&](ExprId u) {
    for (ExprId x : params) {
      if (!integer_symbol(x)) continue;
      if (const auto closed = sums_closed_affine(pool, u, x)) {
        const ExprId b = integer_to_expr(pool, closed->first.denominator());
        const SumsIntegerVerdict verdict =
            sums_integer_verdict(pool, sums_simplify(pool, mul(pool, {b, closed->second})));
        return !verdict.at && !verdict.undecided;
      }
    }
    return false;
  };
  for (ExprId e : {v, lower, upper}) {
    IdList bases;
    if (!collect_denominator_bases(pool, e, bases)) return std::unexpected(sums_stopped_error());
    for (ExprId b : bases)
      if (in_params(b) && std::find(in.nonzero.begin(), in.nonzero.end(), b) == in.nonzero.end() && !never_zero(b))
        in.nonzero.push_back(b);
    IdList nodes = postorder_list(pool, e);
    for (ExprId n : nodes) {
      if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
      for (ExprId a : sum_gamma_pole_arguments(pool, n)) {
        const ExprId sa = sums_simplify(pool, a);
        if (in_params(sa) && std::find(in.gamma_args.begin(), in.gamma_args.end(), sa) == in.gamma_args.end() &&
            !never_at_pole(sa))
          in.gamma_args.push_back(sa);
      }
    }
  }
  return range_conditions(pool, in);
}

// The part of g read at m (an integer, or a bound) that is undefined: a part at a pole or
// dividing by zero before simplification, or the simplified value when it divides by zero.
UndefinedPart sums_undefined_at(const ExprPool& pool, ExprId g, ExprId k, ExprId m) {
  auto raw = sums_subs(pool, g, k, m);
  if (!raw) return UndefinedPart{std::nullopt, true};
  UndefinedPart bad = sum_undefined_part(pool, *raw);
  if (bad.stopped || bad.node) return bad;
  auto w = sums_simplified_at(pool, g, k, m);
  if (!w) return UndefinedPart{std::nullopt, true};
  if (has_zero_to_negative_power(pool, *w)) bad.node = *w;
  return bad;
}

// The refusal of a closed form v that holds an undefined part; none when it holds none. The
// telescoped difference (`telescoped`) tells of a pole of the antidifference, any other closed
// form of a factor of the term that is undefined. A stop gives the stop error.
std::optional<SumError> sums_value_refusal(const ExprPool& pool, ExprId v, bool telescoped) {
  const UndefinedPart bad = sum_undefined_part(pool, v);
  if (bad.stopped) return sums_stopped_error();
  if (!bad.node && !has_zero_to_negative_power(pool, v)) return std::nullopt;
  std::string what = "which contains a division by zero";
  if (bad.node && pool.kind(*bad.node) == NodeKind::Func)
    what = "which holds " + fmt_expr(pool, sums_simplify(pool, *bad.node)) + ", a function at its pole";
  if (!telescoped)
    return SumError::bound_substitution("the closed form " + fmt_expr(pool, v) + ", " + what +
                                        ", is undefined: so is a factor of every term, and the sum has no value");
  return SumError::bound_substitution(
      "the antidifference has a pole inside the summation range (telescoping gave " + fmt_expr(pool, v) + ", " + what +
      ") \u2014 a term of the sum is undefined for some integer between the bounds, so the telescoped difference "
      "G(hi+1) - G(lo) is not the sum");
}

// The most terms taken one by one off the ends of a range with literal bounds, where the
// antidifference is infinite (as many as the exhaustive pole enumeration of the summand allows).
constexpr std::int64_t kSumsPeelLimit = 2048;

// Σ_{k=lo}^{hi} t(k) for literal bounds lo <= hi when the antidifference g is infinite at lo or at
// hi + 1 although no term of the range is. G(k+1) − G(k) = t(k) is an identity of meromorphic
// functions, so Σ_{k=a}^{b} t(k) = G(b+1) − G(a) whenever G is finite at a and at b + 1 and t at
// a..b, whatever G does between them: both sides are continuous in a shift of k there. The
// terms at the ends where G is infinite are therefore added one by one until G is finite at both
// ends (or no term is left). None when more than kSumsPeelLimit terms would have to be taken.
std::optional<std::expected<ExprId, SumError>> sums_peeled(const ExprPool& pool, ExprId t, ExprId g, ExprId k,
                                                           std::int64_t lo, std::int64_t hi) {
  if (hi == INT64_MAX) return std::nullopt;  // G would be read at hi + 1
  const ExprId s = sums_simplify(pool, t);
  if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
  IdList parts;
  std::int64_t taken = 0;
  // The term at m, or the refusal when it is undefined after all.
  auto take = [&](std::int64_t m) -> std::optional<SumError> {
    ExprId w = 0;
    if (auto err = sums_term_at(pool, s, k, m, &w)) return err;
    parts.push_back(w);
    return std::nullopt;
  };
  // g at m is infinite (or undefined); none after a stop.
  auto infinite_at = [&](std::int64_t m) -> std::optional<bool> {
    const UndefinedPart bad = sums_undefined_at(pool, g, k, pool.intern_integer(m));
    if (bad.stopped) return std::nullopt;
    return bad.node.has_value();
  };
  std::int64_t a = lo, b = hi;
  bool a_ok = false, b_ok = false;
  while (a <= b) {
    auto inf = infinite_at(a);
    if (!inf) return std::unexpected(sums_stopped_error());
    if (!*inf) {
      a_ok = true;
      break;
    }
    if (++taken > kSumsPeelLimit) return std::nullopt;
    if (auto e = take(a)) return std::unexpected(std::move(*e));
    ++a;
  }
  // Once G is finite at a, it is finite at b + 1 = a at the latest.
  while (a_ok && !b_ok && a <= b) {
    auto inf = infinite_at(b + 1);
    if (!inf) return std::unexpected(sums_stopped_error());
    if (!*inf) {
      b_ok = true;
      break;
    }
    if (++taken > kSumsPeelLimit) return std::nullopt;
    if (auto e = take(b)) return std::unexpected(std::move(*e));
    --b;
  }
  if (a <= b) {
    auto upper = sums_simplified_at(pool, g, k, pool.intern_integer(b + 1));
    if (!upper) return std::unexpected(sums_stopped_error());
    auto lower = sums_simplified_at(pool, g, k, pool.intern_integer(a));
    if (!lower) return std::unexpected(sums_stopped_error());
    parts.push_back(*upper);
    parts.push_back(mul(pool, {*lower, pool.intern_integer(std::int64_t{-1})}));
  }
  if (parts.empty()) return pool.intern_integer(std::int64_t{0});
  const ExprId v = sums_simplify(pool, add(pool, parts));
  if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
  return v;
}

// One literal end m (lo, or hi + 1) of a range whose other end is symbolic, where the
// antidifference G is infinite: G(m) is replaced by G(a) − Σ[m, a), G at the nearest point a
// in the given direction where it is finite less the terms between, Σ[m, a) = Σ_{k=m}^{a−1} t(k)
// going up and −Σ_{k=a}^{m−1} t(k) going down. The telescoped G(hi+1) − G(lo) then reads only
// finite values; G(y) − G(x) = Σ[x, y) over oriented ranges (Σ_{lo}^{hi} = Σ[lo, hi+1), and
// −Σ_{hi+1}^{lo−1} below hi = lo − 1) holds wherever every term it reads is defined and G is
// finite at x and y, since G(k+1) − G(k) = t(k) is an identity of meromorphic functions.
struct SumsPeeledEnd {
  ExprId g_at = 0;                      // G(a) − Σ[m, a), simplified
  std::optional<std::int64_t> blocked;  // an undefined term met before G is finite
};

std::expected<SumsPeeledEnd, SumError> sums_peel_end(const ExprPool& pool, ExprId s, ExprId g, ExprId k,
                                                     std::int64_t end, int step) {
  SumsPeeledEnd out;
  IdList parts;
  std::int64_t at = end;
  for (std::int64_t taken = 0;; ++taken) {
    const UndefinedPart bad = sums_undefined_at(pool, g, k, pool.intern_integer(at));
    if (bad.stopped) return std::unexpected(sums_stopped_error());
    if (!bad.node) break;
    // The term crossed: t(at) going up, t(at − 1) going down.
    const std::int64_t term_at = step > 0 ? at : at - 1;
    if (taken >= kSumsPeelLimit || (step > 0 ? at == INT64_MAX : at == INT64_MIN + 1)) {
      out.blocked = term_at;
      return out;
    }
    ExprId w = 0;
    if (sums_term_at(pool, s, k, term_at, &w)) {
      if (summation_stopped()) return std::unexpected(sums_stopped_error());
      out.blocked = term_at;
      return out;
    }
    // G(m) = G(a) − Σ[m, a): the terms crossed going up are subtracted, going down added.
    parts.push_back(step > 0 ? mul(pool, {w, pool.intern_integer(std::int64_t{-1})}) : w);
    at += step;
  }
  auto g_at = sums_simplified_at(pool, g, k, pool.intern_integer(at));
  if (!g_at) return std::unexpected(sums_stopped_error());
  parts.push_back(*g_at);
  out.g_at = sums_simplify(pool, add(pool, parts));
  if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
  return out;
}

// A part c·B^(α·k + β) of a summand: a power of a base B that is free of k and no number (a,
// b·a, a + 1), its exponent affine in k with an integer slope α, times factors free of k; as
// (B, α, c·B^β). None for any other part.
struct SumsGeometricPart {
  ExprId base;
  std::int64_t slope;
  ExprId coefficient;
};

std::optional<SumsGeometricPart> sums_geometric_part(const ExprPool& pool, ExprId t, ExprId k) {
  const IdList factors = pool.kind(t) == NodeKind::Mul ? IdList(pool.args(t).begin(), pool.args(t).end()) : IdList{t};
  IdList constants;
  std::optional<ExprId> power;
  for (ExprId f : factors) {
    if (!occurs_in(pool, f, k)) {
      constants.push_back(f);
      continue;
    }
    if (power || pool.kind(f) != NodeKind::Pow) return std::nullopt;
    if (occurs_in(pool, pool.pow_base(f), k) || !occurs_in(pool, pool.pow_exp(f), k)) return std::nullopt;
    power = f;
  }
  if (!power) return std::nullopt;
  const ExprId base = pool.pow_base(*power), eps = pool.pow_exp(*power);
  if (pool.kind(base) == NodeKind::Integer || pool.kind(base) == NodeKind::Rational) return std::nullopt;
  auto a = affine_split(pool, eps, k);
  if (!a || *a == 0) return std::nullopt;
  BigInt neg_a = BigInt::from_i64(*a);
  mpz_neg(neg_a.get(), neg_a.get());
  const ExprId rest = sums_simplify(pool, add(pool, {eps, mul(pool, {integer_to_expr(pool, neg_a), k})}));
  if (occurs_in(pool, rest, k)) return std::nullopt;
  constants.push_back(pow(pool, base, rest));
  return SumsGeometricPart{base, *a, sums_simplify(pool, mul(pool, constants))};
}

// The geometric sum with a symbolic ratio (step 5); none when it does not apply. For
// t = c·B^(α·k + β) with q = B^α: Σ_{k=lo}^{hi} t = c·B^β·(q^(hi+1) − q^lo)/(q − 1), under q ≠ 1.
std::optional<std::expected<SumResult, SumError>> sums_geometric(const ExprPool& pool, ExprId t, ExprId k, ExprId lo,
                                                                 ExprId hi) {
  const auto part = sums_geometric_part(pool, t, k);
  if (!part) return std::nullopt;
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  const ExprId q = sums_simplify(pool, pow(pool, part->base, pool.intern_integer(part->slope)));
  const ExprId h = sums_simplify(pool, add(pool, {hi, pool.intern_integer(std::int64_t{1})}));
  const ExprId numer = add(pool, {pow(pool, q, h), mul(pool, {minus_one, pow(pool, q, lo)})});
  const ExprId qm1 = add(pool, {q, minus_one});
  const ExprId value = sums_simplify(pool, mul(pool, {part->coefficient, numer, pow(pool, qm1, minus_one)}));
  SumResult r = sums_one_step("geometric_symbolic_ratio", t, value);
  r.steps[0].side_conditions.push_back(SideCondition{FactKind::NonZero, Domain::Real, sums_simplify(pool, qm1)});
  return std::expected<SumResult, SumError>(std::move(r));
}

// An upper bound on the degree in k of a polynomial expression in k, read from its structure
// (sums, products, powers with a natural exponent); none when e is no such expression or after a
// stop (parked).
std::optional<std::int64_t> sums_degree_bound(const ExprPool& pool, ExprId e, ExprId k,
                                              absl::flat_hash_map<ExprId, std::int64_t>& memo) {
  if (e == k) return 1;
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  if (!occurs_in(pool, e, k)) return 0;
  if (!checkpoint_or_park()) return std::nullopt;
  std::int64_t out = 0;
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e)) {
        auto d = sums_degree_bound(pool, c, k, memo);
        if (!d) return std::nullopt;
        if (pool.kind(e) == NodeKind::Add)
          out = std::max(out, *d);
        else if (__builtin_add_overflow(out, *d, &out))
          return std::nullopt;
      }
      break;
    case NodeKind::Pow: {
      const ExprId x = pool.pow_exp(e);
      if (pool.kind(x) != NodeKind::Integer || !pool.integer(x).fits_i64() || pool.integer(x).to_i64() < 0)
        return std::nullopt;
      auto d = sums_degree_bound(pool, pool.pow_base(e), k, memo);
      if (!d || __builtin_mul_overflow(*d, pool.integer(x).to_i64(), &out)) return std::nullopt;
      break;
    }
    default: return std::nullopt;
  }
  memo.emplace(e, out);
  return out;
}

// The part of a polynomial term that holds k, read as a polynomial over Q: nothing when it is not
// one, or when its degree passes the exponents the ratio walk reads (whose refusal names the
// exponent); the stop error where the summation was stopped, or where the antidifference of that
// degree would not fit, before a large power or product is expanded.
std::optional<std::expected<ClearedUniPoly, SumError>> sums_polynomial_body(const ExprPool& pool, ExprId body,
                                                                                     ExprId k) {
  absl::flat_hash_map<ExprId, std::int64_t> memo;
  const auto degree = sums_degree_bound(pool, body, k, memo);
  if (!degree) {
    if (summation_stopped()) return std::unexpected(sums_stopped_error());
    return std::nullopt;
  }
  if (*degree > INT32_MAX) return std::nullopt;
  if (!poly_antidifference_fits(*degree, 0)) return std::unexpected(sums_stopped_error());
  auto p = unipoly::from_symbolic_cleared_scaled(pool, body, k);
  if (!p) return std::nullopt;
  return std::move(*p);
}

// The antidifference of a polynomial term: a product of factors free of k and a polynomial in k
// over Q, summed by Faulhaber's formula (poly_sum.hpp); none when t is not such a term.
std::optional<std::expected<SumResult, SumError>> sums_polynomial(const ExprPool& pool, ExprId t, ExprId k) {
  IdList constants, parts;
  for (ExprId f : pool.kind(t) == NodeKind::Mul ? IdList(pool.args(t).begin(), pool.args(t).end()) : IdList{t})
    (occurs_in(pool, f, k) ? parts : constants).push_back(f);
  const ExprId body = parts.empty()       ? pool.intern_integer(std::int64_t{1})
                      : parts.size() == 1 ? parts[0]
                                          : mul(pool, parts);
  auto p = sums_polynomial_body(pool, body, k);
  if (!p) return std::nullopt;
  if (!*p) return std::expected<SumResult, SumError>(std::unexpected(p->error()));
  auto coeffs = poly_antidifference((*p)->poly.poly, (*p)->scale);
  if (!coeffs) return std::expected<SumResult, SumError>(std::unexpected(sums_stopped_error()));
  constants.push_back(rat_poly_to_expr(pool, k, *coeffs));
  const ExprId value = sums_simplify(pool, mul(pool, constants));
  if (!checkpoint_or_park()) return std::expected<SumResult, SumError>(std::unexpected(sums_stopped_error()));
  return sums_one_step("gosper_indefinite", t, value);
}

// Ranges of fewer terms than this are summed term by term when the degree passes
// kSumsDirectDegree (below it Faulhaber's polynomial is small).
constexpr std::int64_t kSumsDirectTerms = 64;
constexpr std::int64_t kSumsDirectDegree = 256;

// Σ_{k=lo}^{hi} t(k) for a polynomial term (as sums_polynomial reads it) between integer bounds
// lo <= hi: the constant factor times the exact number T(hi + 1) − T(lo), formed from the
// integer numerators of the antidifference T rather than by reading its expression at the
// bounds. None when t is not such a term.
std::optional<std::expected<SumResult, SumError>> sums_polynomial_between(const ExprPool& pool, ExprId t, ExprId k,
                                                                          std::int64_t lo, std::int64_t hi) {
  IdList constants, parts;
  for (ExprId f : pool.kind(t) == NodeKind::Mul ? IdList(pool.args(t).begin(), pool.args(t).end()) : IdList{t})
    (occurs_in(pool, f, k) ? parts : constants).push_back(f);
  if (parts.empty()) return std::nullopt;
  const ExprId body = parts.size() == 1 ? parts[0] : mul(pool, parts);
  // A few terms of a polynomial of high degree are read one by one: k^123456789 over 1..3 is
  // 1 + 2^123456789 + 3^123456789, whose Faulhaber polynomial would not fit in any memory.
  using Out = std::expected<SumResult, SumError>;
  std::int64_t width = 0;
  if (!__builtin_sub_overflow(hi, lo, &width) && width < kSumsDirectTerms) {
    absl::flat_hash_map<ExprId, std::int64_t> memo;
    const auto degree = sums_degree_bound(pool, body, k, memo);
    if (!degree && summation_stopped()) return Out(std::unexpected(sums_stopped_error()));
    if (degree && *degree > kSumsDirectDegree) {
      IdList values;
      for (std::int64_t m = lo;; ++m) {
        auto w = sums_simplified_at(pool, body, k, pool.intern_integer(m));
        if (!w) return Out(std::unexpected(sums_stopped_error()));
        values.push_back(*w);
        if (m == hi) break;
      }
      constants.push_back(values.size() == 1 ? values[0] : add(pool, values));
      const ExprId v = sums_simplify(pool, mul(pool, constants));
      if (!checkpoint_or_park()) return Out(std::unexpected(sums_stopped_error()));
      return sums_one_step("gosper_definite_telescope", t, v);
    }
  }
  auto p = sums_polynomial_body(pool, body, k);
  if (!p) return std::nullopt;
  if (!*p) return std::expected<SumResult, SumError>(std::unexpected(p->error()));
  auto value = poly_sum_between((*p)->poly.poly, (*p)->scale, BigInt::from_i64(lo), BigInt::from_i64(hi));
  if (!value) return std::expected<SumResult, SumError>(std::unexpected(sums_stopped_error()));
  constants.push_back(rational_to_expr(pool, *value));
  const ExprId v = sums_simplify(pool, mul(pool, constants));
  if (!checkpoint_or_park()) return std::expected<SumResult, SumError>(std::unexpected(sums_stopped_error()));
  return sums_one_step("gosper_definite_telescope", t, v);
}

std::expected<SumResult, SumError> sums_indefinite_core(const ExprPool& pool, ExprId t, ExprId k) {
  if (auto poly = sums_polynomial(pool, t, k)) return std::move(*poly);
  auto ratio = hypergeometric_ratio(pool, t, k);
  if (!ratio) return std::unexpected(ratio.error());
  auto r = gosper_certificate(ratio->num, ratio->den);
  if (!r) return std::unexpected(SumError::not_gosper_summable());
  const ExprId n = rat_poly_to_expr(pool, k, r->num.span());
  ExprId rexpr = n;
  if (!r->den.empty())
    rexpr = mul(pool, {n, pow(pool, rat_poly_to_expr(pool, k, r->den.span()), pool.intern_integer(std::int64_t{-1}))});
  // T = R·t is brought to lowest terms before it is simplified: the zeros of t cancel poles of
  // R (a polynomial t gives a polynomial T), and T is then defined at every k where the
  // function R·t is finite, not only where each factor is. The identity T(k+1) − T(k) = t(k)
  // holds as one of meromorphic functions, so it holds at every such k. Should the
  // cancellation refuse the expression, the product stays as it is.
  ExprId product = mul(pool, {t, rexpr});
  if (auto c = cancel(pool, product, IdList{k}))
    product = *c;
  else if (!checkpoint_or_park())
    return std::unexpected(sums_stopped_error());
  const ExprId value = sums_simplify(pool, product);
  if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
  return sums_one_step("gosper_indefinite", t, value);
}

// t as (constant factor, body): the factors of a product that do not depend on k, and the rest
// (the Integer 1 for a term free of k).
std::pair<ExprId, ExprId> sums_constant_split(const ExprPool& pool, ExprId t, ExprId k) {
  const ExprId one = pool.intern_integer(std::int64_t{1});
  if (!occurs_in(pool, t, k)) return {t, one};
  if (pool.kind(t) != NodeKind::Mul) return {one, t};
  IdList constants, body;
  for (ExprId f : pool.args(t)) (occurs_in(pool, f, k) ? body : constants).push_back(f);
  const auto joined = [&](IdList& fs) { return fs.empty() ? one : fs.size() == 1 ? fs[0] : mul(pool, fs); };
  return {joined(constants), joined(body)};
}

// c·G: the antidifference G of the body times the constant factor c (none when c is 1).
ExprId sums_times(const ExprPool& pool, ExprId c, ExprId g) {
  return c == pool.intern_integer(std::int64_t{1}) ? g : mul(pool, {c, g});
}

// The additive parts of a sum, with a factor free of k distributed over a sum it multiplies
// (c·(a^(k + 1) − a^k) gives c·a^(k + 1) and −c·a^k), to any depth; none after a stop (parked).
IdList sums_additive_parts(const ExprPool& pool, ExprId e, ExprId k) {
  IdList out;
  std::vector<std::pair<ExprId, ExprId>> todo{{e, pool.intern_integer(std::int64_t{1})}};  // (part, factor)
  while (!todo.empty()) {
    if (!checkpoint_or_park()) return {};
    const auto [u, factor] = todo.back();
    todo.pop_back();
    if (pool.kind(u) == NodeKind::Add) {
      for (ExprId v : pool.args(u)) todo.emplace_back(v, factor);
      continue;
    }
    if (pool.kind(u) == NodeKind::Mul && occurs_in(pool, u, k)) {
      const auto [c, body] = sums_constant_split(pool, u, k);
      if (pool.kind(body) == NodeKind::Add) {
        todo.emplace_back(body, sums_times(pool, factor, c));
        continue;
      }
    }
    out.push_back(sums_times(pool, factor, u));
  }
  return out;
}

// The quantities in a parameter that the antidifferences read over Q(p)(k) in the current
// summation divide by, in the order met: each not 0 where the value holds, a condition of a
// definite sum that used them.
IdList& sums_parametric_divisors() {
  thread_local IdList divisors;
  return divisors;
}

// Whether a refusal of the reading over Q(p)(k) is that the ratio holds two parameters.
bool sums_names_two_parameters(const SumError& e) {
  return e.kind() == SumError::Kind::NotHypergeometric && e.detail().starts_with("the term ratio lies in no field Q(p)(k)");
}

// The antidifference of a term whose ratio is a rational function of k over Q(p), p its one
// parameter or the constant of its geometric part (binomial(n, k)·k, k·x^k, k·π^k), by Gosper's
// algorithm over Q(p)(k); its constant factor is taken out first. The refusal of that reading,
// or NotGosperSummable (for a generic parameter), or the stop error.
std::expected<ExprId, SumError> sums_parametric(const ExprPool& pool, ExprId t, ExprId k, IdList* divisors = nullptr) {
  const auto [c, body] = sums_constant_split(pool, t, k);
  // T = R·u in lowest terms, as in sums_indefinite_core.
  const auto antidifference = [&](ExprId u, ExprId r) -> std::optional<ExprId> {
    ExprId product = mul(pool, {u, r});
    if (auto cc = cancel(pool, product, IdList{k}))
      product = *cc;
    else if (!checkpoint_or_park())
      return std::nullopt;
    const ExprId value = sums_simplify(pool, product);
    if (!checkpoint_or_park()) return std::nullopt;
    return value;
  };
  const auto keep = [&](const IdList& ds) {
    IdList& all = sums_parametric_divisors();
    for (ExprId d : ds) {
      if (divisors && std::find(divisors->begin(), divisors->end(), d) == divisors->end()) divisors->push_back(d);
      if (std::find(all.begin(), all.end(), d) == all.end()) all.push_back(d);
    }
  };
  if (pool.kind(body) == NodeKind::Add) {
    // A sum: one term per class of similar parts, each summed.
    auto classes = parametric_class_certificates(pool, body, k);
    if (summation_stopped()) return std::unexpected(sums_stopped_error());
    if (!classes) return std::unexpected(SumError::not_hypergeometric("a sum whose parts are not read as similar terms"));
    if (!*classes) return std::unexpected(std::move(classes->error()));
    IdList sums;
    for (const ParametricClassCertificate& cl : **classes) {
      auto g = antidifference(cl.class_sum, cl.certificate.certificate);
      if (!g) return std::unexpected(sums_stopped_error());
      sums.push_back(*g);
      keep(cl.certificate.divisors);
    }
    const ExprId value = sums.empty() ? pool.intern_integer(std::int64_t{0}) : sums_simplify(pool, add(pool, sums));
    if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
    return sums_times(pool, c, value);
  }
  auto r = parametric_gosper_certificate(pool, body, k);
  if (summation_stopped()) return std::unexpected(sums_stopped_error());
  if (!r) return std::unexpected(std::move(r.error()));
  keep(r->divisors);
  auto g = antidifference(body, r->certificate);
  if (!g) return std::unexpected(sums_stopped_error());
  return sums_times(pool, c, *g);
}

// Whether a divisor or a gamma-type argument of t that holds k holds a parameter symbol too
// (1/(k² + a·k + 1), Γ(k + a), binomial(n, k)): the poles of such a part in a range are decided
// by the readings in a shifted index, not by an antidifference over Q(p)(k). True after a stop.
bool sums_parameter_in_poles(const ExprPool& pool, ExprId t, ExprId k) {
  IdList places;
  if (!collect_denominator_bases(pool, t, places)) return true;
  IdList nodes = postorder_list(pool, t);
  for (ExprId n : nodes) {
    if (!checkpoint_or_park()) return true;
    for (ExprId u : sum_gamma_pole_arguments(pool, n)) places.push_back(u);
  }
  for (ExprId u : places) {
    if (!occurs_in(pool, u, k)) continue;
    for (ExprId s : free_symbols(pool, u))
      if (s != k && !is_imaginary_unit(pool, s) && pool.symbol_name(s) != "pi") return true;
  }
  return false;
}

// The antidifference of a term with its constant factor taken out first: a factor free of k
// (a parameter c, sin(c), 1/3) is a constant of the summation whatever its form. A term the
// walk over Q(k) does not read is read over Q(p)(k), unless its poles depend on a parameter.
std::expected<ExprId, SumError> sums_scaled_antidifference(const ExprPool& pool, ExprId t, ExprId k) {
  const auto [c, body] = sums_constant_split(pool, t, k);
  auto g = sums_indefinite_core(pool, body, k);
  // A part that is read in a shifted index (1/(k + a), Γ(k + a)) is left to that reading, which
  // places its poles in the range.
  if (!g && g.error().kind() == SumError::Kind::NotHypergeometric && !summation_stopped() &&
      !sums_parameter_in_poles(pool, body, k) && !summation_stopped() && !sums_geometric_part(pool, t, k)) {
    // (a part without an antidifference of its own says nothing of the whole sum, whose other
    // parts may be similar to it: its refusal stays the one of its reading)
    auto p = sums_parametric(pool, body, k);
    if (p) return sums_times(pool, c, *p);
    if (summation_stopped()) return std::unexpected(std::move(p.error()));
  }
  if (!g) return std::unexpected(std::move(g.error()));
  return sums_times(pool, c, g->value);
}

// The antidifference of a term that the ratio walk does not read as it is written, after it is
// brought into a form it reads:
//  - a sum is summed part by part, each part with its constant factor taken out (c·k + 1,
//    k/3 + 1, k/2 + c·k), since antidifferences add up;
//  - the parts that are not summable one by one are put over a common denominator together, and
//    the whole term last (1/k − 1/(k + 1) = 1/(k(k + 1)), whose parts are harmonic numbers), which
//    also expands products and powers of sums with parameter coefficients ((c·k + 1)²).
//  - the parts that are hypergeometric terms of one class (their quotients rational in k, as for
//    Γ(k + 2) and Γ(k + 1)) are brought to one term of that class, and each class is summed
//    (hyper_classes.hpp); with `by_class` false this form is not tried (a class term is itself
//    normalised without it).
// None when no such form differs from t; when every form fails, the refusal of the class that
// failed, else of the first part that failed (read in a form the walk reads, so its reason is
// the true one). A stop is the stop error.
std::optional<std::expected<ExprId, SumError>> sums_normalized(const ExprPool& pool, ExprId t, ExprId k,
                                                               bool by_class = true) {
  using Out = std::optional<std::expected<ExprId, SumError>>;
  const auto stopped = [] { return Out(std::unexpected(sums_stopped_error())); };
  const auto [c, body] = sums_constant_split(pool, t, k);
  // The common denominator of e over k, or none when it gives nothing new.
  const auto combined = [&](ExprId e) -> std::optional<ExprId> {
    auto r = cancel(pool, e, IdList{k});
    if (!r) return std::nullopt;
    const ExprId s = sums_simplify(pool, *r);
    if (!checkpoint_or_park()) return std::nullopt;
    return s == e ? std::nullopt : std::optional<ExprId>(s);
  };
  std::optional<SumError> first_error;
  // The refusal to report: the first, unless a later part was not read as a hypergeometric term
  // at all (factorial(k) in 1/(k + 1) − 1/(k + 2) + k·factorial(k)), whose reason then stands:
  // the parts that were read and not summed alone say nothing about the whole.
  const auto note = [&](const SumError& e) {
    if (!first_error || (e.kind() == SumError::Kind::NotHypergeometric &&
                         first_error->kind() == SumError::Kind::NotGosperSummable))
      first_error = e;
  };
  // The parts of e summed one by one: their antidifferences, and the parts that failed.
  const auto by_parts = [&](ExprId e, IdList& sums, IdList& failed) -> bool {
    for (ExprId u : pool.args(e)) {
      if (!checkpoint_or_park()) return false;
      auto g = sums_scaled_antidifference(pool, u, k);
      if (summation_stopped()) return false;
      if (g) {
        sums.push_back(*g);
      } else {
        failed.push_back(u);
        note(g.error());
      }
    }
    return true;
  };
  const auto finish = [&](ExprId scale, IdList& sums) -> Out {
    const ExprId g = sums_simplify(pool, mul(pool, {scale, sums.size() == 1 ? sums[0] : add(pool, sums)}));
    if (!checkpoint_or_park()) return stopped();
    return Out(g);
  };
  bool normalised = false;
  if (pool.kind(body) == NodeKind::Add) {
    normalised = true;
    IdList sums, failed;
    if (!by_parts(body, sums, failed)) return stopped();
    if (failed.empty()) return finish(c, sums);
    if (failed.size() > 1 && failed.size() < pool.args(body).size()) {
      if (auto f = combined(add(pool, failed))) {
        auto g = sums_scaled_antidifference(pool, *f, k);
        if (summation_stopped()) return stopped();
        if (g) {
          sums.push_back(*g);
          return finish(c, sums);
        }
      }
    }
  }
  if (summation_stopped()) return stopped();
  // One term per class of similar hypergeometric parts. The classes are linearly independent
  // over the rational functions, so the term has an antidifference exactly when every class term
  // has one: a class that is not summable is the verdict on the whole.
  std::optional<SumError> class_error;
  if (by_class) {
    if (auto classes = hypergeometric_class_terms(pool, body, k)) {
      normalised = true;
      IdList sums;
      for (const auto& [factor, term] : *classes) {
        auto g = sums_indefinite_core(pool, term, k);
        if (summation_stopped()) return stopped();
        if (g) {
          sums.push_back(sums_times(pool, factor, g->value));
          continue;
        }
        // A form the walk does not read (a denominator with parameters): normalised once more.
        auto n = sums_normalized(pool, sums_times(pool, factor, term), k, false);
        if (summation_stopped()) return stopped();
        if (n && *n) {
          sums.push_back(**n);
          continue;
        }
        class_error = g.error();
        break;
      }
      if (!class_error) {
        if (sums.empty()) return Out(pool.intern_integer(std::int64_t{0}));
        return finish(c, sums);
      }
    } else if (summation_stopped()) {
      return stopped();
    }
  }
  // The whole term over a common denominator, read again (its parts once more if it is a sum).
  if (auto whole = combined(body)) {
    normalised = true;
    const auto [c2, body2] = sums_constant_split(pool, *whole, k);
    const ExprId scale = sums_times(pool, c, c2);
    IdList sums, failed;
    if (pool.kind(body2) == NodeKind::Add) {
      if (!by_parts(body2, sums, failed)) return stopped();
      if (failed.empty()) return finish(scale, sums);
    } else {
      auto g = sums_indefinite_core(pool, body2, k);
      if (summation_stopped()) return stopped();
      if (g) {
        sums.push_back(g->value);
        return finish(scale, sums);
      }
      note(g.error());
    }
  }
  if (summation_stopped()) return stopped();
  // Over a common denominator D, the numerator grouped by the products of parameters it holds:
  // Σ μ·N_μ(k)/D, each μ a constant factor ((11c + 2c·k)/D is c·(2k + 11)/D).
  if (auto nd = cancel_num_den(pool, body, IdList{k}); nd && occurs_in(pool, nd->first, k)) {
    const ExprId num = nd->first, den_inv = pow(pool, nd->second, pool.intern_integer(std::int64_t{-1}));
    std::vector<std::pair<ExprId, IdList>> groups;
    std::span<const ExprId> terms(&num, 1);
    if (pool.kind(num) == NodeKind::Add) terms = pool.args(num);
    for (ExprId term : terms) {
      if (!checkpoint_or_park()) return stopped();
      const auto [tc, tb] = sums_constant_split(pool, term, k);
      IdList numbers, rest;
      for (ExprId f : pool.kind(tc) == NodeKind::Mul ? IdList(pool.args(tc).begin(), pool.args(tc).end()) : IdList{tc})
        (pool.kind(f) == NodeKind::Integer || pool.kind(f) == NodeKind::Rational ? numbers : rest).push_back(f);
      const ExprId mu = rest.empty() ? pool.intern_integer(std::int64_t{1}) : rest.size() == 1 ? rest[0] : mul(pool, rest);
      numbers.push_back(tb);
      const ExprId scaled = numbers.size() == 1 ? numbers[0] : mul(pool, numbers);
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == mu; });
      if (it == groups.end()) groups.emplace_back(mu, IdList{scaled});
      else it->second.push_back(scaled);
    }
    if (groups.size() > 1 || groups[0].first != pool.intern_integer(std::int64_t{1})) {
      normalised = true;
      IdList sums;
      bool all = true;
      for (auto& [mu, bodies] : groups) {
        const ExprId part = sums_simplify(pool, mul(pool, {bodies.size() == 1 ? bodies[0] : add(pool, bodies), den_inv}));
        auto g = sums_indefinite_core(pool, part, k);
        if (summation_stopped()) return stopped();
        if (!g) {
          note(g.error());
          all = false;
          break;
        }
        sums.push_back(sums_times(pool, mu, g->value));
      }
      if (all) return finish(c, sums);
    }
  } else if (!nd && !checkpoint_or_park()) {
    return stopped();
  }
  if (class_error) return Out(std::unexpected(std::move(*class_error)));
  if (!normalised || !first_error) return std::nullopt;
  return Out(std::unexpected(std::move(*first_error)));
}

// A shift of the index by a parameter: s with t(k) = f(k − s) where the parts of t that are
// affine in k (k − m and k − m + 1 in 1/((k − m)(k − m + 1))) lose their parameters once k is
// replaced by k + s. The first affine part α·k + β whose β holds free symbols gives
// s = −(those terms of β)/α; none when no such part exists.
std::optional<ExprId> sums_parameter_shift(const ExprPool& pool, ExprId t, ExprId k) {
  IdList nodes = postorder_list(pool, t);
  for (ExprId n : nodes) {
    if (!checkpoint_or_park()) return std::nullopt;
    if (pool.kind(n) != NodeKind::Add || !occurs_in(pool, n, k)) continue;
    BigRat alpha;
    IdList params;
    bool affine = true;
    for (ExprId term : pool.args(n)) {
      if (term == k) {
        alpha = alpha + BigRat::from_i64(1);
        continue;
      }
      if (!occurs_in(pool, term, k)) {
        if (!free_symbols(pool, term).empty()) params.push_back(term);
        continue;
      }
      // q·k with a rational q
      if (pool.kind(term) == NodeKind::Mul && pool.arity(term) == 2) {
        const auto a = pool.args(term);
        const ExprId q = a[0] == k ? a[1] : a[1] == k ? a[0] : 0;
        if (q && (pool.kind(q) == NodeKind::Integer || pool.kind(q) == NodeKind::Rational))
          if (auto v = rational_constant(pool, q)) {
            alpha = alpha + *v;
            continue;
          }
      }
      affine = false;
      break;
    }
    if (!affine || params.empty() || alpha.sign() == 0) continue;
    BigRat minus_inv;
    mpq_inv(minus_inv.get(), alpha.get());
    mpq_neg(minus_inv.get(), minus_inv.get());
    const ExprId beta = params.size() == 1 ? params[0] : add(pool, params);
    return sums_simplify(pool, mul(pool, {rational_to_expr(pool, minus_inv), beta}));
  }
  return std::nullopt;
}

// t(k + s), simplified; none after a stop.
std::optional<ExprId> sums_shifted(const ExprPool& pool, ExprId t, ExprId k, ExprId s) {
  return sums_simplified_at(pool, t, k, add(pool, {k, s}));
}

// The shift of the index by a parameter that a part of a sum needs to be read: the parameter
// shift of its first divisor or gamma-type argument that holds one (1/(k + a), Γ(k + a)); none
// when only polynomial factors and exponents hold parameters ((k + a)·2^k is read as it is).
std::optional<ExprId> sums_obstructing_shift(const ExprPool& pool, ExprId part, ExprId k) {
  IdList places;
  if (!collect_denominator_bases(pool, part, places)) return std::nullopt;
  IdList nodes = postorder_list(pool, part);
  for (ExprId n : nodes) {
    if (!checkpoint_or_park()) return std::nullopt;
    for (ExprId u : sum_gamma_pole_arguments(pool, n)) places.push_back(u);
  }
  for (ExprId u : places)
    if (occurs_in(pool, u, k))
      if (auto s = sums_parameter_shift(pool, u, k)) return s;
  return std::nullopt;
}

// A sum is linear: the parts of t (once its constant factor is taken out) grouped by the shift
// of the index by a parameter that each needs to be read (sums_obstructing_shift), each group
// with the constant factor. (k + a)Γ(k + a) − Γ(k + a) + 2^k is the group of the shift −a,
// which telescopes in k + a, and 2^k; summed together in one index neither reads as a term the
// walk knows. None when t is no sum or its parts form one group; after a stop (parked) too.
std::optional<IdList> sums_shift_groups(const ExprPool& pool, ExprId t, ExprId k) {
  const auto [c, body] = sums_constant_split(pool, t, k);
  if (pool.kind(body) != NodeKind::Add) return std::nullopt;
  std::vector<std::pair<std::optional<ExprId>, IdList>> groups;
  for (ExprId part : pool.args(body)) {
    if (!checkpoint_or_park()) return std::nullopt;
    const std::optional<ExprId> s = sums_obstructing_shift(pool, part, k);
    if (summation_stopped()) return std::nullopt;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == s; });
    if (it == groups.end())
      groups.emplace_back(s, IdList{part});
    else
      it->second.push_back(part);
  }
  if (groups.size() < 2) return std::nullopt;
  IdList out;
  for (auto& [shift, parts] : groups)
    out.push_back(sums_times(pool, c, parts.size() == 1 ? parts[0] : add(pool, parts)));
  return out;
}

// The antidifference G(k) = F(k − s) of a term in a shifted index, F the antidifference of
// t(k + s) (read as it is or normalised); the refusal of that term where it has none, the stop
// error after a stop.
std::expected<ExprId, SumError> sums_through_shift(const ExprPool& pool, ExprId t, ExprId k, ExprId s) {
  auto shifted = sums_shifted(pool, t, k, s);
  if (!shifted) return std::unexpected(sums_stopped_error());
  std::expected<ExprId, SumError> f = std::unexpected(SumError::not_gosper_summable());
  if (auto g = sums_indefinite_core(pool, *shifted, k)) {
    f = g->value;
  } else {
    f = std::unexpected(g.error());
    if (auto n = sums_normalized(pool, *shifted, k)) f = std::move(*n);
  }
  if (summation_stopped()) return std::unexpected(sums_stopped_error());
  if (!f) return f;
  const ExprId back = sums_simplify(pool, add(pool, {k, mul(pool, {pool.intern_integer(std::int64_t{-1}), s})}));
  auto g = sums_simplified_at(pool, *f, k, back);
  if (!g) return std::unexpected(sums_stopped_error());
  return *g;
}

// The antidifference of t in a form that the ratio walk reads: t itself, t normalised, or
// t(k + s) for a parameter shift s, whose antidifference F gives G(k) = F(k − s). A refusal
// names the reason found on the form read last (1/(k − m) is hypergeometric and not
// Gosper-summable, as 1/k shows).
std::expected<SumResult, SumError> sums_indefinite_normalized(const ExprPool& pool, ExprId t, ExprId k) {
  auto direct = sums_indefinite_core(pool, t, k);
  if (direct || summation_stopped()) return direct;
  SumError why = direct.error();
  if (auto g = sums_normalized(pool, t, k)) {
    if (*g) return sums_one_step("gosper_indefinite", t, **g);
    if (summation_stopped()) return std::unexpected(g->error());
    why = g->error();
  }
  if (auto s = sums_parameter_shift(pool, t, k)) {
    auto g = sums_through_shift(pool, t, k, *s);
    if (g) return sums_one_step("gosper_indefinite", t, *g);
    if (summation_stopped()) return std::unexpected(sums_stopped_error());
    why = std::move(g.error());
  }
  if (summation_stopped()) return std::unexpected(sums_stopped_error());
  // The groups of parts in different shifts of the index, each summed alone.
  if (auto groups = sums_shift_groups(pool, t, k)) {
    IdList sums;
    for (ExprId group : *groups) {
      auto g = sums_indefinite_normalized(pool, group, k);
      if (summation_stopped()) return std::unexpected(sums_stopped_error());
      if (!g) break;
      sums.push_back(g->value);
    }
    if (sums.size() == groups->size()) {
      const ExprId value = sums_simplify(pool, add(pool, sums));
      if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
      return sums_one_step("gosper_indefinite", t, value);
    }
  }
  if (summation_stopped()) return std::unexpected(sums_stopped_error());
  // Read over Q(p)(k), where its ratio has a parameter or a constant that Q(k) does not hold.
  if (why.kind() == SumError::Kind::NotHypergeometric) {
    auto p = sums_parametric(pool, t, k);
    if (p) return sums_one_step("gosper_indefinite", t, *p);
    if (summation_stopped()) return std::unexpected(sums_stopped_error());
    // (a ratio with two parameters is named as such, rather than by the piece that Q(k) does not
    // hold)
    if (p.error().kind() != SumError::Kind::NotHypergeometric || sums_names_two_parameters(p.error()))
      why = std::move(p.error());
  }
  return std::unexpected(std::move(why));
}

// The refusal of a sum whose summand or bound holds a number that is not defined (Γ(0), a
// division by 1 + e^(iπ)), looked for as written, before like terms are collected: every term
// of the sum is then undefined, and so is the sum. A stop gives the stop error.
std::optional<SumError> sums_undefined_constant_refusal(const ExprPool& pool, ExprId t, ExprId k,
                                                        std::initializer_list<ExprId> bounds) {
  auto bad = undefined_constant_as_written(pool, t, k);
  if (!checkpoint_or_park()) return sums_stopped_error();
  if (bad)
    return SumError::bound_substitution("the summand " + fmt_expr(pool, t) + " holds " +
                                        undefined_constant_text(pool, *bad) +
                                        ": every term of the sum is undefined, and the sum has no value");
  for (ExprId b : bounds) {
    bad = undefined_constant_as_written(pool, b, std::nullopt);
    if (!checkpoint_or_park()) return sums_stopped_error();
    if (bad)
      return SumError::bound_substitution("the bound " + fmt_expr(pool, b) + " holds " +
                                          undefined_constant_text(pool, *bad) + ", and the sum has no value");
  }
  return std::nullopt;
}

// The integer m that a closed bound b is numerically, where no enclosure separates b from m and
// no identity proves the two equal (2 + Γ(1/2)²/π against 3), with the precision tried; nothing
// for a bound that is no closed constant, a literal, or a number the enclosures place off m.
struct UnseparatedBound {
  std::int64_t m = 0;
  std::uint32_t bits = 0;
};
std::optional<UnseparatedBound> sums_unseparated_integer(const ExprPool& pool, ExprId b) {
  // (real_constant_f64 has no value for an expression with parameters)
  if (sums_i64_literal(pool, b)) return std::nullopt;
  const std::optional<double> v = real_constant_f64(pool, b);
  if (!v || !std::isfinite(*v) || std::fabs(*v) > 1e15) return std::nullopt;
  const double m = std::nearbyint(*v);
  if (std::fabs(*v - m) > 1e-9 * (1 + std::fabs(m))) return std::nullopt;
  const auto mi = static_cast<std::int64_t>(m);
  const ExprId d = sums_simplify(pool, add(pool, {b, pool.intern_integer(-mi)}));
  const ConstantZeroVerdict z = decide_constant_zero(pool, d);
  if (z.kind != ConstantZero::Undecided) return std::nullopt;
  return UnseparatedBound{mi, z.bits};
}

// The refusal of a sum one of whose bounds is a closed constant that no enclosure separates
// from an integer m, where the summand is undefined at an integer of the range the bound m
// would give: whether that term belongs to the sum is not decided. Where no term of that range
// is undefined, the telescoped value holds whichever number the bound is, and nothing is
// refused. A stop gives the stop error.
std::optional<SumError> sums_unseparated_bound_refusal(const ExprPool& pool, ExprId t, ExprId k, ExprId lo, ExprId hi) {
  const std::optional<UnseparatedBound> ulo = sums_unseparated_integer(pool, lo);
  if (!checkpoint_or_park()) return sums_stopped_error();
  const std::optional<UnseparatedBound> uhi = sums_unseparated_integer(pool, hi);
  if (!checkpoint_or_park()) return sums_stopped_error();
  if (!ulo && !uhi) return std::nullopt;
  const std::optional<std::int64_t> l = ulo ? std::optional<std::int64_t>(ulo->m) : sums_i64_literal(pool, lo);
  const std::optional<std::int64_t> u = uhi ? std::optional<std::int64_t>(uhi->m) : sums_i64_literal(pool, hi);
  if (!l || !u) return std::nullopt;
  std::optional<SumError> undefined;
  if (*l <= *u) undefined = sums_summand_pole_check(pool, t, k, *l, *u);
  else if (*u < *l - 1) undefined = sums_summand_pole_check(pool, t, k, *u + 1, *l - 1);
  if (summation_stopped()) return sums_stopped_error();
  if (!undefined) return std::nullopt;
  const ExprId b = ulo ? lo : hi;
  const UnseparatedBound& ub = ulo ? *ulo : *uhi;
  return SumError::bound_substitution(
      "the bound " + fmt_expr(pool, b) + " is a number that no enclosure up to " + std::to_string(ub.bits) +
      " bits separates from the integer " + std::to_string(ub.m) +
      ", and no exact identity proves the two equal; over the range that bound would give, " +
      undefined->detail() + ", so whether the sum has a value was not decided");
}

}  // namespace

std::expected<SumResult, SumError> sum_indefinite(const ExprPool& pool, ExprId t, ExprId k) {
  pending_budget_error_slot().reset();
  sums_parametric_divisors().clear();
  if (auto err = sums_undefined_constant_refusal(pool, t, k, {})) return std::unexpected(std::move(*err));
  // A constant that is a number in disguise (k − 2 + sin π, k + e^(iπ) + 1, k − atan2(0, −1))
  // is summed as that number: the routes read it as they read k − 2 and k − π.
  const ExprId exact = constants_as_numbers(pool, constant_arguments_folded(pool, t));
  if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
  auto out = sums_indefinite_normalized(pool, exact, k);
  if (out && !out->steps.empty()) out->steps[0].before = t;
  return out;
}

namespace {

// The definite sum, with one shift of the index by a parameter allowed when `may_shift`;
// `real_symbols` are the symbols of the bounds that may take values other than integers (those
// of such a shift).
std::expected<SumResult, SumError> sums_definite(const ExprPool& pool, ExprId t, ExprId k, ExprId lo, ExprId hi,
                                                 bool may_shift, const IdList& real_symbols = {}) {
  const std::size_t divisors_before = sums_parametric_divisors().size();
  const ExprId inf = pos_infinity(pool);
  if (hi == inf) {
    if (auto v = special_sum(pool, t, k, lo, hi)) return sums_one_step("basel_zeta_even", t, *v);
    // The series is recognised by its term in lowest terms too: k^2/k^4, 3/(k·k^3) and
    // (k^2 + k)/(k^4 + k^3) are c·k^(−2), c·k^(−4) and k^(−2) once the powers of k are merged
    // and common factors cancelled.
    if (auto c = cancel(pool, t, IdList{k})) {
      if (auto v = special_sum(pool, *c, k, lo, hi)) return sums_one_step("basel_zeta_even", t, *v);
    } else if (!checkpoint_or_park()) {
      return std::unexpected(sums_stopped_error());
    }
  }
  // Telescoping reads G at the bounds, and G at an infinite bound (∞, −∞, ∞ + 1, ...) is no
  // value: the only sums with an infinite bound are the even p-series above.
  if (mentions_var(pool, hi, inf) || mentions_var(pool, lo, inf))
    return std::unexpected(SumError::outside_infinite_family());
  // Σ_{k=lo}^{lo−1} is the empty sum, 0, whatever the term is and whether or not it is defined
  // at lo: a literal hi = lo − 1, or bounds whose difference hi + 1 − lo simplifies to 0.
  if (const auto l = sums_i64_literal(pool, lo), u = sums_i64_literal(pool, hi); l && u) {
    if (*l != INT64_MIN && *u == *l - 1) return sums_one_step("empty_range", t, pool.intern_integer(std::int64_t{0}));
  } else if (sums_simplify(pool, add(pool, {hi, pool.intern_integer(std::int64_t{1}),
                                            mul(pool, {lo, pool.intern_integer(std::int64_t{-1})})})) ==
             pool.intern_integer(std::int64_t{0})) {
    return sums_one_step("empty_range", t, pool.intern_integer(std::int64_t{0}));
  }
  // A polynomial summed between integer bounds is a number: formed directly.
  if (const auto l = sums_i64_literal(pool, lo), u = sums_i64_literal(pool, hi); l && u && *l <= *u)
    if (auto direct = sums_polynomial_between(pool, t, k, *l, *u)) {
      // The checks of the telescoped value below: a constant factor at a pole leaves no sum.
      if (*direct) {
        if (auto err = sums_summand_pole_check(pool, t, k, *l, *u)) return std::unexpected(std::move(*err));
        if (auto err = sums_value_refusal(pool, (*direct)->value, true)) return std::unexpected(std::move(*err));
      }
      return std::move(*direct);
    }
  auto g = sums_indefinite_core(pool, t, k);
  std::optional<SumError> shift_error;  // the refusal of the sum in a shifted index
  if (!g && !summation_stopped()) {
    // Not read as written: normalised (parts, common denominator), or in a shifted index.
    auto n = sums_normalized(pool, t, k);
    if (summation_stopped()) return std::unexpected(sums_stopped_error());
    if (n && *n) {
      g = sums_one_step("gosper_indefinite", t, **n);
    } else {
      if (n) g = std::unexpected(std::move(n->error()));
      // A term in a shifted index k − s, s holding parameters, is the sum of t(j + s) over
      // j = lo − s .. hi − s: its poles and the conditions on the bounds are read there. A shift
      // by a number (π, i/3) is no parameter: the antidifference through the shift is
      // telescoped in k itself below, where the poles of the term are numbers decided as such,
      // not conditions on π or i.
      std::optional<ExprId> s = may_shift ? sums_parameter_shift(pool, t, k) : std::nullopt;
      if (s && sums_closed(pool, *s)) {
        auto through = sums_through_shift(pool, t, k, *s);
        if (summation_stopped()) return std::unexpected(sums_stopped_error());
        if (through) g = sums_one_step("gosper_indefinite", t, *through);
        s.reset();
      }
      if (s) {
        auto shifted = sums_shifted(pool, t, k, *s);
        if (!shifted) return std::unexpected(sums_stopped_error());
        const ExprId minus_s = mul(pool, {pool.intern_integer(std::int64_t{-1}), *s});
        const ExprId lo2 = sums_simplify(pool, add(pool, {lo, minus_s}));
        const ExprId hi2 = sums_simplify(pool, add(pool, {hi, minus_s}));
        if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
        // The bounds are integers, and so are their symbols; a parameter of the shift is any
        // real number unless it is declared an integer, and the shifted bounds need not be
        // integers then.
        IdList real;
        for (ExprId x : free_symbols(pool, *s))
          if (!occurs_in(pool, lo, x) && !occurs_in(pool, hi, x) && pool.symbol_domain(x) != Domain::Integer)
            real.push_back(x);
        auto r = sums_definite(pool, *shifted, k, lo2, hi2, false, real);
        if (r) r->steps[0].before = t;
        if (r || summation_stopped()) return r;
        shift_error = std::move(r.error());
      }
    }
  }
  // The groups of parts in different shifts of the index, each summed alone over the range:
  // the sum is the sum of theirs where each exists, under all of their conditions.
  if (!g && may_shift && !summation_stopped())
    if (auto groups = sums_shift_groups(pool, t, k)) {
      IdList values;
      std::vector<SideCondition> conditions;
      for (ExprId group : *groups) {
        auto r = sums_definite(pool, group, k, lo, hi, true, real_symbols);
        if (summation_stopped()) return std::unexpected(sums_stopped_error());
        if (!r) {
          // A term of the range at a pole is the verdict on the whole sum.
          if (r.error().kind() == SumError::Kind::BoundSubstitution) return r;
          break;
        }
        values.push_back(r->value);
        for (const RewriteStep& step : r->steps)
          for (const SideCondition& f : step.side_conditions)
            if (std::find(conditions.begin(), conditions.end(), f) == conditions.end()) conditions.push_back(f);
      }
      if (values.size() == groups->size()) {
        const ExprId v = sums_simplify(pool, add(pool, values));
        if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
        SumResult out = sums_one_step("gosper_definite_telescope", t, v);
        out.steps[0].side_conditions = std::move(conditions);
        return out;
      }
    }
  // A sum is linear: the parts that are geometric in a symbolic base (a^k·(a − 1), (b·a)^(k + 1))
  // are gathered by base and ratio into one term c·B^(α·k) each, summed in closed form, and the
  // other parts are summed together; the sum is the sum of theirs, under all of their conditions
  // (B^α ≠ 1 for each geometric term). A part that the rest cannot sum is the verdict on the whole.
  if (!g && !summation_stopped()) {
    const auto [c, body] = sums_constant_split(pool, t, k);
    if (pool.kind(body) == NodeKind::Add) {
      std::vector<std::pair<std::pair<ExprId, std::int64_t>, IdList>> geometric;
      IdList rest;
      for (ExprId part : sums_additive_parts(pool, body, k)) {
        if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
        auto gp = sums_geometric_part(pool, part, k);
        if (!gp) {
          rest.push_back(part);
          continue;
        }
        const std::pair<ExprId, std::int64_t> key{gp->base, gp->slope};
        auto it = std::find_if(geometric.begin(), geometric.end(), [&](const auto& e) { return e.first == key; });
        if (it == geometric.end()) geometric.emplace_back(key, IdList{gp->coefficient});
        else it->second.push_back(gp->coefficient);
      }
      if (!geometric.empty()) {
        IdList values;
        std::vector<SideCondition> conditions;
        const auto keep = [&](const SumResult& r) {
          values.push_back(r.value);
          for (const RewriteStep& step : r.steps)
            for (const SideCondition& f : step.side_conditions)
              if (std::find(conditions.begin(), conditions.end(), f) == conditions.end()) conditions.push_back(f);
        };
        for (const auto& [key, coefficients] : geometric) {
          const ExprId coefficient =
              sums_simplify(pool, mul(pool, {c, coefficients.size() == 1 ? coefficients[0] : add(pool, coefficients)}));
          if (coefficient == pool.intern_integer(std::int64_t{0})) continue;
          const ExprId term = mul(pool, {coefficient, pow(pool, key.first, mul(pool, {pool.intern_integer(key.second), k}))});
          auto geo = sums_geometric(pool, term, k, lo, hi);
          if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
          if (!geo) return std::unexpected(std::move(g.error()));
          if (!*geo) return std::unexpected(std::move(geo->error()));
          if (auto err = sums_value_refusal(pool, (*geo)->value, false)) return std::unexpected(std::move(*err));
          keep(**geo);
        }
        if (!rest.empty()) {
          const ExprId others = sums_times(pool, c, rest.size() == 1 ? rest[0] : add(pool, rest));
          auto r = sums_definite(pool, others, k, lo, hi, may_shift, real_symbols);
          if (!r) return r;
          keep(*r);
        }
        const ExprId v = values.empty() ? pool.intern_integer(std::int64_t{0}) : sums_simplify(pool, add(pool, values));
        if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
        SumResult out = sums_one_step("gosper_definite_telescope", t, v);
        out.steps[0].side_conditions = std::move(conditions);
        return out;
      }
    }
  }
  // Read over Q(p)(k) where every reading over Q(k) failed (k·binomial(n, k), k·π^k); the
  // geometric sum with a symbolic ratio keeps its own route and condition. The antidifference
  // found so holds where the quantities in the parameter that its certificate divides by are not
  // 0: they are conditions of the value.
  IdList parametric_divisors;
  if (!g && !summation_stopped() && !sums_geometric_part(pool, t, k)) {
    const SumError& why = shift_error ? *shift_error : g.error();
    if (why.kind() == SumError::Kind::NotHypergeometric) {
      auto p = sums_parametric(pool, t, k, &parametric_divisors);
      if (summation_stopped()) return std::unexpected(sums_stopped_error());
      if (p || p.error().kind() != SumError::Kind::NotHypergeometric || sums_names_two_parameters(p.error())) {
        shift_error.reset();
        if (p) g = sums_one_step("gosper_indefinite", t, *p);
        else g = std::unexpected(std::move(p.error()));
      }
    }
  }
  if (!g && shift_error) return std::unexpected(std::move(*shift_error));
  if (!g) {
    if (summation_stopped()) return std::unexpected(g.error());
    if (auto geo = sums_geometric(pool, t, k, lo, hi)) {
      if (*geo)
        if (auto err = sums_value_refusal(pool, (*geo)->value, false)) return std::unexpected(std::move(*err));
      return std::move(*geo);
    }
    return std::unexpected(g.error());
  }
  const ExprId gval = g->value;
  const ExprId h = sums_simplify(pool, add(pool, {hi, pool.intern_integer(std::int64_t{1})}));
  auto upper = sums_simplified_at(pool, gval, k, h);
  if (!upper) return std::unexpected(sums_stopped_error());
  auto lower = sums_simplified_at(pool, gval, k, lo);
  if (!lower) return std::unexpected(sums_stopped_error());
  const auto lo_v = sums_i64_literal(pool, lo), hi_v = sums_i64_literal(pool, hi);
  const bool literal_range = lo_v && hi_v && *lo_v <= *hi_v;
  // (hi = lo − 1, the empty sum, has been answered.) Below it the sum is the negated sum over
  // hi+1..lo−1, which has no value either when a term of it is undefined.
  const bool literal_bounds = lo_v && hi_v;
  if (literal_range)
    if (auto err = sums_summand_pole_check(pool, t, k, *lo_v, *hi_v)) return std::unexpected(std::move(*err));
  if (literal_bounds && !literal_range)
    if (auto err = sums_summand_pole_check(pool, t, k, *hi_v + 1, *lo_v - 1)) return std::unexpected(std::move(*err));
  // G read at the bounds before simplification, which could fold a vanishing factor times a
  // gamma at its pole to 0: where G is undefined at a bound, the simplified difference is not
  // the sum.
  std::optional<std::pair<ExprId, ExprId>> g_undefined;  // (bound, undefined part)
  for (ExprId at : {lo, h}) {
    const UndefinedPart bad = sums_undefined_at(pool, gval, k, at);
    if (bad.stopped) return std::unexpected(sums_stopped_error());
    if (bad.node) {
      g_undefined = std::make_pair(at, *bad.node);
      break;
    }
  }
  // One literal bound where G is infinite, the other symbolic: G there is read through the
  // terms next to it, first those inside a forward range, then those outside it.
  std::optional<std::pair<std::int64_t, std::int64_t>> blocked;
  std::int64_t blocked_end = 0;
  if (!literal_bounds && (lo_v || hi_v) && g_undefined && (lo_v || *hi_v != INT64_MAX)) {
    const ExprId s = sums_simplify(pool, t);
    const std::int64_t end = lo_v ? *lo_v : *hi_v + 1;
    const int inward = lo_v ? 1 : -1;
    auto first = sums_peel_end(pool, s, gval, k, end, inward);
    if (!first) return std::unexpected(std::move(first.error()));
    auto found = std::move(*first);
    if (found.blocked) {
      auto second = sums_peel_end(pool, s, gval, k, end, -inward);
      if (!second) return std::unexpected(std::move(second.error()));
      if (second->blocked) {
        blocked = std::make_pair(*found.blocked, *second->blocked);
        blocked_end = end;
      }
      found = std::move(*second);
    }
    if (!blocked) {
      (lo_v ? *lower : *upper) = found.g_at;
      g_undefined.reset();
    }
  }
  ExprId v = sums_simplify(pool, add(pool, {*upper, mul(pool, {*lower, pool.intern_integer(std::int64_t{-1})})}));
  if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
  if (auto w = sums_integer_factorials(pool, v)) v = *w;
  else return std::unexpected(sums_stopped_error());
  if (blocked)
    return std::unexpected(SumError::bound_substitution(
        "the antidifference " + fmt_expr(pool, gval) + " is infinite at k = " + std::to_string(blocked_end) +
        ", an end of the summation range, and the terms on either side of it cannot be taken in its place, since the "
        "summand is undefined at k = " + std::to_string(blocked->first) + " and at k = " +
        std::to_string(blocked->second) + ": the telescoped difference G(hi+1) - G(lo) is no value, and the sum is not "
        "evaluated"));
  // With literal bounds and every term defined, an antidifference that is infinite at an end of
  // the range still gives the sum once the terms at that end are added directly.
  if (literal_range && (g_undefined || has_zero_to_negative_power(pool, v)))
    if (auto peeled = sums_peeled(pool, t, gval, k, *lo_v, *hi_v)) {
      if (!*peeled) return std::unexpected(std::move(peeled->error()));
      v = **peeled;
      g_undefined.reset();
    }
  if (auto err = sums_value_refusal(pool, v, true)) return std::unexpected(std::move(*err));
  // The difference shows nothing, but simplification may have hidden what G does at a bound.
  if (g_undefined)
    return std::unexpected(SumError::bound_substitution(
        "the antidifference " + fmt_expr(pool, gval) + " is undefined at k = " + fmt_expr(pool, g_undefined->first) +
        ", where it holds " + fmt_expr(pool, sums_simplify(pool, g_undefined->second)) +
        " \u2014 a term of the sum is undefined for some integer between the bounds, so the telescoped difference "
        "G(hi+1) - G(lo) is not the sum"));
  SumResult out = sums_one_step("gosper_definite_telescope", t, v);
  // With a symbolic bound the closed form is the sum only where no pole of the summand lies in
  // the range and G is finite at both ends (going down from a pole of G at hi + 1 to a finite
  // G(lo) meets a pole of t in the range, so the poles of G(hi+1) are covered by the first).
  if (!literal_bounds) {
    auto conditions = sums_symbolic_range_conditions(pool, t, k, lo, hi, v, *upper, *lower, real_symbols);
    if (!conditions) return std::unexpected(std::move(conditions.error()));
    out.steps[0].side_conditions = std::move(*conditions);
  }
  for (std::size_t i = divisors_before; i < sums_parametric_divisors().size(); ++i)
    if (std::find(parametric_divisors.begin(), parametric_divisors.end(), sums_parametric_divisors()[i]) ==
        parametric_divisors.end())
      parametric_divisors.push_back(sums_parametric_divisors()[i]);
  for (ExprId d : parametric_divisors) {
    const auto [kind, quantity] = side_condition_of_divisor(d, pool);
    const SideCondition cond{kind, Domain::Real, quantity};
    auto& held = out.steps[0].side_conditions;
    if (std::find(held.begin(), held.end(), cond) == held.end()) held.push_back(cond);
  }
  return out;
}

}  // namespace

std::expected<SumResult, SumError> sum_definite(const ExprPool& pool, ExprId t, ExprId k, ExprId lo, ExprId hi) {
  pending_budget_error_slot().reset();
  sums_parametric_divisors().clear();
  if (auto err = sums_undefined_constant_refusal(pool, t, k, {lo, hi})) return std::unexpected(std::move(*err));
  const ExprId written = t;
  // Arguments that are numbers however they are written are those numbers, and the closed
  // constants of the summand and of the bounds are read as the numbers they are (the one reading
  // of integrals and limits): every route then places the poles of 1/(k − 2 + sin π) at k = 2
  // as it places those of 1/(k − 2), and a bound 4 + e^(iπ) + 1, e^(log 3) or 3·arg(−1)/π is the
  // literal it stands for.
  t = constants_as_numbers(pool, constant_arguments_folded(pool, t));
  lo = constants_as_numbers(pool, lo);
  hi = constants_as_numbers(pool, hi);
  if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
  if (auto err = sums_unseparated_bound_refusal(pool, t, k, lo, hi)) return std::unexpected(std::move(*err));
  // Over a range with literal bounds, a term that is undefined leaves the sum without a value
  // whatever route would sum the others: it is looked for first, on every route alike (the
  // negated sum over hi + 1 .. lo − 1 below the empty range).
  if (const auto l = sums_i64_literal(pool, lo), u = sums_i64_literal(pool, hi); l && u) {
    std::optional<SumError> err;
    if (*l <= *u) err = sums_summand_pole_check(pool, t, k, *l, *u);
    else if (*l != INT64_MIN && *u < *l - 1) err = sums_summand_pole_check(pool, t, k, *u + 1, *l - 1);
    if (err) return std::unexpected(std::move(*err));
  }
  auto out = sums_definite(pool, t, k, lo, hi, true);
  if (!out || out->steps.empty()) return out;
  out->steps[0].before = written;
  // A summand or a bound with a part free of k that holds a function at an argument with
  // parameters (Γ(a), log a, K(a)), or divides by a quantity with parameters, is defined only
  // where that argument is off the function's singular points and the divisor is not 0; those
  // conditions join the ones found for the terms' poles in the range. A value holding Γ, ψ or ψ′
  // of a parameter expression is the sum only where they are defined.
  IdList conditions = parameter_conditions_of(out->value, std::nullopt, pool, true);
  for (ExprId e : {t, lo, hi})
    for (ExprId c : parameter_conditions_of(e, k, pool))
      if (std::find(conditions.begin(), conditions.end(), c) == conditions.end()) conditions.push_back(c);
  if (!checkpoint_or_park()) return std::unexpected(sums_stopped_error());
  std::vector<SideCondition>& held = out->steps[0].side_conditions;
  for (ExprId c : conditions) {
    const auto [kind, quantity] = side_condition_of_divisor(c, pool);
    const SideCondition cond{kind, Domain::Real, quantity};
    if (std::find(held.begin(), held.end(), cond) == held.end()) held.push_back(cond);
  }
  return out;
}

}  // namespace talvoro
