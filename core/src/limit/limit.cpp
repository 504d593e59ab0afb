#include "limit/limit.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "assume/structural.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "ball/cball.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/singular_points.hpp"
#include "kernel/walk.hpp"
#include "limit/evaluator.hpp"
#include "limit/gruntz.hpp"
#include "poly/cancel.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "primitive/primitive.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "series/side_of_cut.hpp"
#include "series/zero_identity.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro {

ExprId lim_simplified(ExprId e, const ExprPool& pool) { return simplify(e, pool).value; }
ExprId integer(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }
ExprId fn1(const ExprPool& pool, std::string_view name, ExprId a) {
  const ExprId args[1] = {a};
  return pool.intern_func(name, args);
}
ExprId substitute(ExprId e, ExprId x, ExprId v, const ExprPool& pool) {
  SubsMap m;
  m.emplace(x, v);
  auto r = subs(pool, e, m);
  return r ? *r : e;
}
bool is_int(const ExprPool& pool, ExprId e, std::int64_t v) {
  if (pool.kind(e) != NodeKind::Integer) return false;
  const IntRef n = pool.integer(e);
  return n.is_small() && n.small_value() == v;
}
bool infinite(ExprId a, const ExprPool& pool) { return is_pos_infinity(a, pool) || is_neg_infinity(a, pool); }
// No symbol but π and the imaginary unit occurs in v.
bool is_number_value(ExprId v, const ExprPool& pool) {
  IdList symbols;
  collect_free_symbols(pool, v, symbols);
  return symbols.empty();
}

bool growth_exceeded(const ExprPool& pool) { return limit_growth_exceeded(pool); }

// The guards every recursive step passes: cancellation and the budget park their stop; the
// growth cap parks nothing. All three end the computation as RefinementDepth.
std::optional<LimitError> guards(const ExprPool& pool) { return limit_checkpoint(pool); }

LimitOutcome from_result(Result r) {
  if (!r) return std::move(r.error());
  return *r;
}

bool is_value(const LimitOutcome& o) { return std::holds_alternative<ExprId>(o); }

namespace {

// Value of exp(w) for the limit w of an exponent: +∞, 0 or simplify(exp(w)).
ExprId exp_of_limit(ExprId w, const ExprPool& pool) {
  if (is_pos_infinity(w, pool)) return pos_infinity(pool);
  if (is_neg_infinity(w, pool)) return integer(pool, 0);
  return fold_exp_of_log(pool, lim_simplified(fn1(pool, "exp", w), pool));
}

ExprId special_value(int code, const ExprPool& pool) {
  switch (code) {
    case 1: return integer(pool, 0);
    case 2: return integer(pool, 1);
    case 3: return integer(pool, -1);
    case 4: return integer(pool, 2);
    case 5: return rational_to_expr(pool, BigRat::from_i64(1, 2));
    case 6: return rational_to_expr(pool, BigRat::from_i64(-1, 2));
    case 7: return half_pi(pool);
    case 8: return mul(pool, {integer(pool, -1), half_pi(pool)});
    case 9: return pos_infinity(pool);
    default: return neg_infinity(pool);
  }
}

}  // namespace

// A product of moduli and positive constants, and of powers of them: not negative for any
// complex x, so that its roots are real too.
bool limit_modulus_product(ExprId e, ExprId x, const ExprPool& pool, int depth) {
  if (depth > 16) return false;
  if (!occurs_in(pool, e, x)) return real_constant_sign(e, pool) == SignVerdict(Sign::Positive);
  switch (pool.kind(e)) {
    case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (!limit_modulus_product(c, x, pool, depth + 1)) return false;
      return true;
    case NodeKind::Pow: {
      // a positive modulus to any real constant power
      const ExprId q = pool.pow_exp(e);
      const bool real_power = pool.kind(q) == NodeKind::Integer || pool.kind(q) == NodeKind::Rational ||
                              (!occurs_in(pool, q, x) && constant_is_real(q, pool) == true);
      return real_power && limit_modulus_product(pool.pow_base(e), x, pool, depth + 1);
    }
    case NodeKind::Func:
      if (pool.arity(e) != 1) return false;
      if (pool.func_name(e) == "abs") return true;
      return pool.func_name(e) == "sqrt" && limit_modulus_product(pool.args(e)[0], x, pool, depth + 1);
    default: return false;
  }
}


// The argument u of exp (or of c^u) without its terms q·log(w), q free of x: exp(q·log w) = w^q
// has no essential singularity where w vanishes or grows, whatever u's growth (exp(log h)/h is
// 1). 0 when every term is such a logarithm.
ExprId limit_exponent_without_logarithms(ExprId u, ExprId x, const ExprPool& pool) {
  const auto logarithmic = [&](ExprId t) {
    for (ExprId f : product_factors(t, pool)) {
      if (!occurs_in(pool, f, x)) continue;
      if (pool.kind(f) != NodeKind::Func || pool.arity(f) != 1 || pool.func_name(f) != "log") return false;
    }
    int logs = 0;
    for (ExprId f : product_factors(t, pool)) logs += occurs_in(pool, f, x) ? 1 : 0;
    return logs == 1;
  };
  const std::span<const ExprId> terms = pool.kind(u) == NodeKind::Add ? pool.args(u) : std::span<const ExprId>(&u, 1);
  IdList kept;
  for (ExprId t : terms)
    if (!logarithmic(t)) kept.push_back(t);
  if (kept.size() == terms.size()) return u;
  return kept.empty() ? integer(pool, 0) : kept.size() == 1 ? kept[0] : add(pool, std::move(kept));
}


// e with every exp(q·log w + r), q free of x, written as w^q·exp(r): the same number (a power is
// exp(q·Log w) on the principal branch), whose zero or growth is that of w rather than an
// exponential of a logarithmic singularity. e itself when there is none. An exp(u) under a power
// with an exponent that is no integer, a square root or a logarithm stays: exp(u)^w is
// exp(w·(u − 2πik)) with k taken from Im u, which the principal forms read off exp(u) itself
// (x·exp(i·log x + iπ/2)^i at +∞ is x·e^(−θ) with θ = arg exp(u) in (−π, π], so +∞), and
// (x^i·e^(iπ/2))^i is the same number in a form none of them reads.
ExprId limit_logarithms_out_of_exponentials(ExprId e, ExprId x, const ExprPool& pool) {
  IdSet under_power;
  {
    IdList order = postorder_list(pool, e);
    for (ExprId n : order) {
      if (pool.kind(n) == NodeKind::Pow) {
        const ExprId w = pool.pow_exp(n);
        const bool integral = pool.kind(w) == NodeKind::Integer ||
                              (pool.kind(w) == NodeKind::Rational && pool.rational(w).is_integer());
        if (!integral) under_power.insert(pool.pow_base(n));
      } else if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 &&
                 (pool.func_name(n) == "log" || pool.func_name(n) == "sqrt")) {
        under_power.insert(pool.args(n)[0]);
      }
    }
  }
  return map_nodes_bottom_up(
      e, pool, [&](ExprId n) { return occurs_in(pool, n, x); },
      [&](ExprId n) {
        if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1 || pool.func_name(n) != "exp") return n;
        if (under_power.contains(n)) return n;
        const ExprId u = pool.args(n)[0];
        const ExprId rest = limit_exponent_without_logarithms(u, x, pool);
        if (rest == u) return n;
        IdList factors;
        const std::span<const ExprId> terms = pool.kind(u) == NodeKind::Add ? pool.args(u) : std::span<const ExprId>(&u, 1);
        for (ExprId t : terms) {
          if (pool.kind(rest) == NodeKind::Add ? std::find(pool.args(rest).begin(), pool.args(rest).end(), t) !=
                                                     pool.args(rest).end()
                                               : t == rest)
            continue;
          IdList q;
          ExprId w = 0;
          for (ExprId f : product_factors(t, pool)) {
            if (occurs_in(pool, f, x)) w = pool.args(f)[0];
            else q.push_back(f);
          }
          factors.push_back(pow(pool, w, q.empty() ? integer(pool, 1) : q.size() == 1 ? q[0] : mul(pool, std::move(q))));
        }
        if (!is_int(pool, rest, 0)) factors.push_back(fn1(pool, "exp", rest));
        return factors.size() == 1 ? factors[0] : mul(pool, std::move(factors));
      });
}

namespace {

// A positive rational r ≠ 1 as t^k with k an integer and t > 1 a rational that is no perfect
// power (27 = 3^3, 1/49 = 7^(−2), 4/9 = (3/2)^(−2)); nothing for numbers too long to root.
std::optional<std::pair<BigRat, std::int64_t>> primitive_power_base(const BigRat& r) {
  if (r.sign() <= 0 || r.is_one()) return std::nullopt;
  BigInt n = r.numerator(), d = r.denominator();
  std::int64_t k = 1;
  if (mpz_cmp(n.get(), d.get()) < 0) {
    std::swap(n, d);
    k = -1;
  }
  constexpr std::size_t kMaxBits = 1 << 14;
  const std::size_t bits = std::max(n.bit_length(), d.bit_length());
  if (bits > kMaxBits) return std::nullopt;
  // A k-th power has every prime exponent divisible by k: root by each prime p up to the bit
  // length while both parts are exact p-th powers.
  BigInt rn, rd;
  for (unsigned long p = 2; p <= bits; ++p) {
    if (!mpz_probab_prime_p(BigInt(static_cast<long>(p)).get(), 20)) continue;
    while (mpz_root(rn.get(), n.get(), p) != 0 && mpz_root(rd.get(), d.get(), p) != 0) {
      n = rn;
      d = rd;
      k *= static_cast<std::int64_t>(p);
    }
  }
  return std::pair{BigRat(n, d), k};
}

}  // namespace

// e with the logarithms of positive rationals that are powers of one base written over that
// base wherever two of them meet: log(27)·log(3)^(−1) is 3·log(3)·log(3)^(−1) = 3, and
// 7^(g) with log(1/49) in g is exp(g·log 7) beside log(1/49) = −2·log 7, so that
// 7^(log(x)/log(1/49)) is exp(−log(x)/2). Those are identities of real logarithms of positive
// numbers (log(t^k) = k·log t, c^g = exp(g·log c) for c > 0); a constant that equals an exact
// ratio of them is otherwise read as a number near it, and a power of x hidden in such a
// power is not seen. Logarithms of numbers that share no base with another are left as they are.
ExprId limit_logarithms_over_common_bases(ExprId e, ExprId x, const ExprPool& pool) {
  struct Atom {
    ExprId base;      // t, as an expression
    std::int64_t k;   // the atom's number is t^k
  };
  absl::flat_hash_map<ExprId, Atom> logs;     // log(r) nodes
  absl::flat_hash_map<ExprId, Atom> powers;   // r^g nodes, g depending on x
  absl::flat_hash_map<ExprId, int> per_base;  // distinct atoms of each base
  const auto atom_of = [&](ExprId r) -> std::optional<Atom> {
    const std::optional<BigRat> q = expr_as_rational(pool, r);
    if (!q) return std::nullopt;
    auto prim = primitive_power_base(*q);
    if (!prim) return std::nullopt;
    return Atom{rational_to_expr(pool, std::move(prim->first)), prim->second};
  };
  {
    IdList order = postorder_list(pool, e);
    for (ExprId n : order) {
      if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && pool.func_name(n) == "log") {
        if (auto a = atom_of(pool.args(n)[0])) {
          logs.emplace(n, *a);
          ++per_base[a->base];
        }
      } else if (pool.kind(n) == NodeKind::Pow && occurs_in(pool, pool.pow_exp(n), x)) {
        if (auto a = atom_of(pool.pow_base(n))) {
          powers.emplace(n, *a);
          ++per_base[a->base];
        }
      }
    }
  }
  const auto shared = [&](const Atom& a) { return per_base[a.base] >= 2; };
  bool any = false;
  for (const auto& [n, a] : logs) any = any || shared(a);
  if (!any) return e;
  const auto log_of = [&](const Atom& a) {
    const ExprId log_t = fn1(pool, "log", a.base);
    return a.k == 1 ? log_t : mul(pool, {integer(pool, a.k), log_t});
  };
  return map_nodes_bottom_up(
      e, pool, [&](ExprId) { return true; },
      [&](ExprId n) {
        if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && pool.func_name(n) == "log") {
          const auto a = atom_of(pool.args(n)[0]);
          return a && shared(*a) ? log_of(*a) : n;
        }
        if (pool.kind(n) == NodeKind::Pow && occurs_in(pool, pool.pow_exp(n), x)) {
          const auto a = atom_of(pool.pow_base(n));
          if (a && shared(*a)) return fn1(pool, "exp", mul(pool, {pool.pow_exp(n), log_of(*a)}));
        }
        return n;
      });
}


// ---------------------------------------------------------------- constant poles

bool has_constant_pole(ExprId e, const ExprPool& pool) {
  // A reciprocal or a logarithm of a constant that may be 0, a function at its pole, also
  // where parameters disguise the pole.
  if (has_singular_form(pool, e) || doubtful_pole(e, pool)) return true;
  // A function of constants that has no finite enclosure at all: it may jump there
  // (heaviside(0)), so its value is not the limit either.
  return any_node(pool, e, [&](ExprId id) {
    if (pool.kind(id) != NodeKind::Func) return false;
    IdList symbols;
    collect_free_symbols(pool, id, symbols);
    if (!symbols.empty()) return false;
    // Decided by enclosures, not by a float: exp(1000) and gamma(200) overflow a double without
    // being poles.
    const std::optional<bool> pole = constant_application_is_pole(pool, id);
    if (pole) {
      if (*pole) return true;
      return false;
    }
    // No real enclosure: a function of a complex constant is a pole when a part of its value is
    // (tan(a + ib) = (sin 2a + i·sinh 2b)/(cos 2a + cosh 2b)); where the value does not split,
    // only an entire function or one off the ends of its cuts is defined there.
    if (const auto parts = constant_real_imaginary(pool, id);
        parts && parts->first != id && !occurs_in(pool, parts->first, imaginary_unit(pool)) &&
        !occurs_in(pool, parts->second, imaginary_unit(pool))) {
      if (has_constant_pole(parts->first, pool) || has_constant_pole(parts->second, pool)) return true;
      return false;
    }
    if (occurs_in(pool, id, imaginary_unit(pool)) && complex_constant_defined(id, pool)) return false;
    // A function that only the complex-ball routines evaluate (EllipticK(1/2)) is defined where
    // they give it a finite value, at some precision (log(1 + e^(iπ) + 10⁻¹¹⁶·i) needs 400 bits).
    return !constant_has_finite_enclosure(pool, id);
  });
}

// ---------------------------------------------------------------- leading terms

LimitOutcome limit_from_leading_term(const std::vector<ExprId>& coefficients, std::int32_t valuation, ExprId x,
                                     LimitDirection direction, const ExprPool& pool, bool may_be_complex,
                                     bool* short_of_constant, std::int64_t* complex_pole_order) {
  std::size_t i = 0;
  for (; i < coefficients.size(); ++i) {
    if (is_zero_value(coefficients[i], pool)) continue;
    // A pole is read off a coefficient only when it is not 0 in disguise: one that vanishes at
    // generic points without a proof either way decides nothing.
    if (static_cast<std::int64_t>(i) + valuation >= 0) break;
    const ZeroEvidence z = zero_evidence(coefficients[i], pool);
    if (z == ZeroEvidence::Zero) continue;
    if (z == ZeroEvidence::Vanishing ||
        (z == ZeroEvidence::Unevaluated && complex_vanishing_without_proof(coefficients[i], pool)))
      return LimitError::not_computable(fmt::format(
          "the coefficient {} of a pole of order {} vanishes at sample points, and no proof decides whether it is 0",
          limit_text(pool, coefficients[i]), -(static_cast<std::int64_t>(i) + valuation)));
    break;
  }
  if (i == coefficients.size()) return Declined{};
  ExprId c = coefficients[i];
  // A rational in disguise (2 sin²a + cos 2a) is read as that rational: its sign is then known.
  if (auto q = disguised_rational(pool, c)) c = rational_to_expr(pool, std::move(*q));
  // A coefficient holding a function at its pole is not a number: the expansion went through a
  // singularity (0·tan(pi/2) counted as 0 before it), and its terms say nothing.
  if (has_constant_pole(c, pool)) return Declined{};
  const std::int64_t l = static_cast<std::int64_t>(i) + valuation;
  // The expansion divided by what its divisors are at the point to reach this coefficient.
  note_parameter_divisors(c, x, pool);
  if (l >= 1) return integer(pool, 0);
  if (l == 0) {
    if (is_acceptable_limit_value(c, pool)) return c;
    // A complex constant ((−1)^(1/3), the branch seen from one side of a cut) has no real
    // enclosure; it is a value when it divides by nothing that is 0, its functions are defined
    // and it splits into a real and an imaginary part.
    if (!has_zero_division(c, pool) && !has_zero_power_pole(c, pool) && complex_constant_defined(c, pool) &&
        constant_real_imaginary(pool, c))
      return c;
    return Declined{};
  }
  // A pole read off a coefficient that divides by a zero in disguise would be no pole.
  if (const auto divisor = doubtful_denominator(c, pool))
    return LimitError::not_computable(fmt::format(
        "the leading coefficient of a pole of order {} divides by {}, which vanishes numerically at sample points "
        "without a proof that it is not 0",
        -l, limit_text(pool, *divisor)));
  // Off the real axis (x − a)^l takes every phase near a: no sign of c makes the pole ±∞.
  if (complex_pole_order) {
    *complex_pole_order = -l;
    return Declined{};
  }
  const SignVerdict s = real_constant_sign(c, pool);
  if (!s || *s == Sign::Zero) {
    // A coefficient proved not real (log(−a) for a > 0, −2i for (z − iπ/2)/(sinh z − i)) has no
    // sign to assume, and no one-sided limit exists either.
    const bool not_real = s != Sign::Zero && constant_is_real(c, pool) == false;
    // A pole of odd order has no two-sided limit whatever the sign of a coefficient that is not
    // 0. A coefficient with parameters must be non-zero for every value of them: b at b = 0, or
    // sin b at b = π, leaves no pole, and whether there is a limit depends on the parameter.
    IdList symbols;
    collect_free_symbols(pool, c, symbols);
    const bool parameters = std::any_of(symbols.begin(), symbols.end(), [&](ExprId v) { return v != x; });
    if (!not_real && s != Sign::Zero && l % 2 != 0 && direction == LimitDirection::TwoSided &&
        zero_evidence(c, pool) == ZeroEvidence::NonZero &&
        (!parameters || nonzero_for_every_parameter_value(c, pool)))
      return LimitError(LimitError::TwoSidedPole{});
    if (not_real)
      return LimitError::not_computable(fmt::format(
          "the leading coefficient {} of a pole of order {} is not real: the modulus grows without bound while the "
          "values are not real",
          limit_text(pool, c), -l));
    note_limit_blocker(pool, c, x);
    if (occurs_in(pool, c, imaginary_unit(pool))) {
      // A coefficient that may not be real has no sign to read (a^i is real only where
      // sin(log a) = 0): the limit depends on whether it is real, and on it being 0 or not.
      const bool nonzero = complex_constants_equal(pool, c, integer(pool, 0)) == false;
      return LimitError::not_computable(fmt::format(
          "whether the leading coefficient {} of a pole of order {} is real{} is not decided", limit_text(pool, c), -l,
          nonzero ? "" : ", or 0,"));
    }
    return LimitError::not_computable(fmt::format(
        "the sign of {}, the leading coefficient of a pole of order {}, is not decided", limit_text(pool, c), -l));
  }
  // ±∞ is the limit only of values that are real: a term up to the constant one that is not
  // real (log(−a) beside −1/t, as log(a/x) at −∞ becomes) leaves a modulus that grows while the
  // values stay off the real axis.
  if (may_be_complex && static_cast<std::int64_t>(coefficients.size()) + valuation <= 0) {
    if (short_of_constant) *short_of_constant = true;
    return Declined{};
  }
  for (std::size_t j = i + 1; j < coefficients.size() && static_cast<std::int64_t>(j) + valuation <= 0; ++j) {
    // A coefficient that is no number (asin(1 + 4x)/x has 4/√0 after its pole) shows an expansion
    // through a branch point, whose terms say nothing.
    if (has_constant_pole(coefficients[j], pool) || has_zero_division(coefficients[j], pool) ||
        has_zero_power_pole(coefficients[j], pool))
      return Declined{};
    if (is_zero_value(coefficients[j], pool)) continue;
    const std::optional<bool> real = constant_is_real(coefficients[j], pool);
    if (real == true) continue;
    return LimitError::not_computable(fmt::format(
        "the expansion has a pole of order {} and its term of order {} has the coefficient {}, {}", -l,
        static_cast<std::int64_t>(j) + valuation, limit_text(pool, coefficients[j]),
        real == false ? "which is not real: the modulus grows without bound while the values are not real"
                      : "which is not shown to be real"));
  }
  const int sigma = *s == Sign::Positive ? 1 : -1;
  if (l % 2 == 0) return sigma > 0 ? pos_infinity(pool) : neg_infinity(pool);
  if (direction == LimitDirection::TwoSided) return LimitError(LimitError::TwoSidedPole{});
  const int side = direction == LimitDirection::Plus ? sigma : -sigma;
  return side > 0 ? pos_infinity(pool) : neg_infinity(pool);
}

// ---------------------------------------------------------------- strategies

namespace {

// f^g with f → 0 and an exponent g free of the variable that is no integer. On the real axis
// f^g = exp(g·log f) with log f = log|f| + i·arg f and arg f in (−π, π], so
// |f^g| = |f|^(Re g)·exp(−Im g·arg f) and the phase of f^g is Im g·log|f| + Re g·arg f. The sign
// of Re g decides:
//   Re g > 0: |f^g| ≤ |f|^(Re g)·exp(π·|Im g|) → 0;
//   Re g < 0: the modulus grows without bound: +∞ when g is real and f is real and positive
//     near the point; a g that is not real leaves the values off the real axis;
//   Re g = 0, Im g ≠ 0: the modulus stays between exp(−π·|Im g|) and exp(π·|Im g|) while the
//     phase Im g·log|f| turns without bound, so there is no limit.
// The value 0^g that a substitution would give is none of these unless Re g > 0.
LimitOutcome power_of_vanishing_base(ExprId e, ExprId f, ExprId g, ExprId x, ExprId a, LimitDirection d,
                                     const ExprPool& pool, std::uint32_t depth) {
  // An exponent positive under the assumptions is real with Re g > 0.
  if (sign_under_assumptions(g, pool) == SignVerdict(Sign::Positive)) return integer(pool, 0);
  ExprId re = g;
  ExprId im = integer(pool, 0);
  if (occurs_in(pool, g, imaginary_unit(pool))) {
    const auto parts = split_at_imaginary_unit(g, pool);
    if (!parts) return Declined{};
    re = lim_simplified(parts->first, pool);
    im = lim_simplified(parts->second, pool);
  }
  if (constant_is_real(re, pool) != true || constant_is_real(im, pool) != true)
    return LimitError::not_computable(fmt::format(
        "the base of {} tends to 0 and its exponent is not shown to split into a real and an imaginary part, "
        "whose real part decides the limit",
        limit_text(pool, e)));
  const SignVerdict sr = sign_hint(re, pool);
  if (!sr) {
    note_limit_blocker(pool, re, x);
    return LimitError::not_computable(fmt::format(
        "the sign of {}, the real part of the exponent of a base that tends to 0, is not decided", limit_text(pool, re)));
  }
  if (*sr == Sign::Positive) return integer(pool, 0);
  const SignVerdict si = sign_hint(im, pool);
  if (!si) {
    note_limit_blocker(pool, im, x);
    return LimitError::not_computable(fmt::format(
        "the sign of {}, the imaginary part of the exponent of a base that tends to 0, is not decided",
        limit_text(pool, im)));
  }
  if (*sr == Sign::Zero) {
    if (*si == Sign::Zero) return Declined{};
    return no_limit_error(pool, e, x, a, d,
                          fmt::format("its base tends to 0, so its modulus stays bounded while its argument {} turns "
                                      "without bound",
                                      limit_text(pool, lim_simplified(mul(pool, {im, fn1(pool, "log", fn1(pool, "abs", f))}), pool))));
  }
  if (*si != Sign::Zero)
    return no_limit_error(pool, e, x, a, d,
                          "its base tends to 0 and the real part of its exponent is negative: the modulus grows "
                          "without bound and it is not real-valued");
  // A real negative exponent: +∞ from a positive base; a rational one keeps the other methods
  // (real roots of a negative base); another one may or may not be an integer.
  if (values_real_near(f, x, a, d, pool, depth)) {
    const Result r = limit_rec(pow(pool, f, integer(pool, -1)), x, a, d, pool, depth + 1);
    if (r && is_pos_infinity(*r, pool)) return pos_infinity(pool);
  }
  if (pool.kind(g) == NodeKind::Rational || pool.kind(g) == NodeKind::Float) return Declined{};
  return LimitError::not_computable(fmt::format(
      "the base of {} tends to 0 without being shown positive near the point, and whether the exponent {} is an "
      "integer is not decided",
      limit_text(pool, e), limit_text(pool, g)));
}

// The first symbol of the complex domain in e: a parameter whose real and imaginary parts are
// both unknown, so that no sign of it decides anything.
std::optional<ExprId> lim_complex_parameter(ExprId e, const ExprPool& pool) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  for (ExprId s : symbols)
    if (pool.symbol_domain(s) == Domain::Complex) return s;
  return std::nullopt;
}

}  // namespace

LimitOutcome limit_of_power(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  if (pool.kind(e) != NodeKind::Pow) return Declined{};
  const ExprId f = pool.pow_base(e);
  const ExprId g = pool.pow_exp(e);
  if (!occurs_in(pool, f, x)) return Declined{};
  const Result lb = limit_rec(f, x, a, d, pool, depth + 1);
  if (!lb) {
    // An integer power of a power whose exponent's real part depends on a complex parameter
    // ((x^(1 + i·b))^−1) is decided by the same unknown real part.
    if (pool.kind(g) == NodeKind::Integer && pool.kind(f) == NodeKind::Pow && !occurs_in(pool, pool.pow_exp(f), x) &&
        lim_complex_parameter(pool.pow_exp(f), pool) && lb.error().is<LimitError::NotComputable>() &&
        !lb.error().reason().empty())
      return lb.error();
    return Declined{};
  }
  // |f^g| = |f|^(Re g)·exp(−Im g·arg f) with arg f bounded: where |f| tends to 0 or grows without
  // bound the real part of g decides, which a parameter of the complex domain leaves unknown
  // (Re(1 + i·b) = 1 − Im b). No sign of the parameter is the missing fact.
  const bool base_infinite = is_pos_infinity(*lb, pool) || is_neg_infinity(*lb, pool);
  if ((base_infinite || is_zero_value(*lb, pool)) && !occurs_in(pool, g, x) && constant_is_real(g, pool) != true)
    if (const auto b = lim_complex_parameter(g, pool))
      return LimitError::not_computable(fmt::format(
          "the base of {} {}, so the real part of the exponent {} decides the limit, and it depends on the "
          "complex parameter {}, whose real and imaginary parts are not known",
          limit_text(pool, e), base_infinite ? "grows without bound" : "tends to 0", limit_text(pool, g),
          limit_text(pool, *b)));
  // f^k with f → +∞ and k free of the variable: exp(k·log f), decided by the sign of k alone.
  // A parameter of unknown sign is the blocker the caller must resolve, not a failure.
  if (is_pos_infinity(*lb, pool) && !occurs_in(pool, g, x)) {
    // A complex k has no sign: |f^k| = f^(re k) while the phase turns with im k·log f, which
    // the modulus decides at ±∞.
    if (occurs_in(pool, g, imaginary_unit(pool))) return Declined{};
    const SignVerdict s = sign_hint(g, pool);
    if (!s) {
      note_limit_blocker(pool, g, x);
      return LimitError::not_computable(fmt::format(
          "the sign of the exponent {} of a base that grows without bound is not decided", limit_text(pool, g)));
    }
    if (*s == Sign::Positive) return pos_infinity(pool);
    if (*s == Sign::Negative) return integer(pool, 0);
    return integer(pool, 1);
  }
  // A product of moduli that tends to 0 is positive near the point, off the isolated zeros of
  // the quantities inside: a negative real power of it grows to +∞ from every direction (1/|x − i|
  // at i, where x is complex).
  if (is_zero_value(*lb, pool) && !occurs_in(pool, g, x) && limit_modulus_product(f, x, pool, 0) &&
      real_constant_sign(g, pool) == SignVerdict(Sign::Negative))
    return pos_infinity(pool);
  if (is_zero_value(*lb, pool) && !occurs_in(pool, g, x) && pool.kind(g) != NodeKind::Integer)
    return power_of_vanishing_base(e, f, g, x, a, d, pool, depth);
  auto exponent_limit = [&]() { return limit_rec(lim_simplified(mul(pool, {g, fn1(pool, "log", f)}), pool), x, a, d, pool, depth + 1); };
  const bool one = simplifies_to_one(*lb, pool);
  if (one) {
    if (const Result w = exponent_limit()) return exp_of_limit(*w, pool);
  }
  const Result le = limit_rec(g, x, a, d, pool, depth + 1);
  if (!le) return Declined{};
  const bool handled = (one && (is_pos_infinity(*le, pool) || is_neg_infinity(*le, pool))) ||
                       (is_pos_infinity(*lb, pool) && is_zero_value(*le, pool)) ||
                       (is_zero_value(*lb, pool) && is_zero_value(*le, pool) && is_structurally_positive(f, pool));
  if (!handled) return Declined{};
  const Result w = exponent_limit();
  if (!w) return Declined{};
  return exp_of_limit(*w, pool);
}

// Whether e takes the value 0 at x = a by substitution. The substituted expression must not
// divide by 0 or hold an undefined part (log 0, a function at its pole): sin(x)·x⁻¹ becomes 0·0⁻¹
// there, which the simplifier folds to 0 although sin(x)/x tends to 1.
bool vanishes_at_point(ExprId e, ExprId x, ExprId a, const ExprPool& pool) {
  const ExprId s = substitute(e, x, a, pool);
  if (has_zero_division(s, pool) || has_singular_form(pool, s)) return false;
  return is_zero_value(value_at(e, x, a, pool), pool);
}

// Whether e holds a part that is discontinuous where its argument goes as x → a, so that its
// value there is no limit: arg(u) and atan2(y, v) take every angle in (−π, π] next to 0, and a
// power u^q with u → 0 tends to 0 only for Re q > 0 (|u^q| = |u|^Re q · e^(−Im q·arg u)); for
// Re q < 0 it grows without bound, for Re q = 0 its phase Im q·log|u| turns without bound, and
// for q of unknown sign nothing is known. Numeric
// exponents are judged elsewhere (0 to a negative number is a division by zero).
bool reaches_a_discontinuity(ExprId e, ExprId x, ExprId a, const ExprPool& pool) {
  // A value that is 0 only in disguise (arg(a/(1 + a)) for a > 0, which nothing here folds)
  // counts as 0: the point may be the discontinuity.
  auto vanishes = [&](ExprId u) {
    const ExprId v = value_at(u, x, a, pool);
    if (is_zero_value(v, pool)) return true;
    // The angle of a positive number, which has no float value here to screen.
    if (pool.kind(v) == NodeKind::Func && pool.func_name(v) == "arg" && pool.arity(v) == 1 &&
        sign_under_assumptions(pool.args(v)[0], pool) == SignVerdict(Sign::Positive))
      return true;
    if (passes_zero_screen(pool, v)) return true;
    return zero_evidence(v, pool) == ZeroEvidence::Zero;
  };
  return any_node(pool, e, [&](ExprId n) {
    if (!occurs_in(pool, n, x)) return false;
    const NodeKind k = pool.kind(n);
    if (k == NodeKind::Pow) {
      const ExprId q = pool.pow_exp(n);
      const NodeKind qk = pool.kind(q);
      if (qk == NodeKind::Integer || qk == NodeKind::Rational || qk == NodeKind::Float || occurs_in(pool, q, x))
        return false;
      return !real_part_shown_positive(q, pool) && vanishes(pool.pow_base(n));
    }
    if (k != NodeKind::Func) return false;
    const std::string_view name = pool.func_name(n);
    const auto args = pool.args(n);
    if (name == "arg" && args.size() == 1) return vanishes(args[0]);
    if (name == "atan2" && args.size() == 2) return vanishes(args[0]) && vanishes(args[1]);
    return false;
  });
}

std::optional<ExprId> limit_direct_substitution(ExprId e, ExprId x, ExprId a, const ExprPool& pool) {
  if (reaches_a_discontinuity(e, x, a, pool)) return std::nullopt;
  const auto [num, den] = numerator_denominator(e, pool);
  if (!is_int(pool, den, 1) && vanishes_at_point(num, x, a, pool) && vanishes_at_point(den, x, a, pool))
    return std::nullopt;
  const ExprId s = substitute(e, x, a, pool);
  // A function at its pole (tan(pi/2), gamma(0)) is not continuous there, and a zero factor
  // beside it is an indeterminate form, not 0. At a symbolic point the pole shows only once the
  // argument is simplified on its own (digamma(−1 + (a − a)³) is digamma(−1)); the simplified
  // product would hide it behind its zero factor.
  if (has_constant_pole(s, pool)) return std::nullopt;
  if (any_node(pool, e, [&](ExprId n) {
        if (pool.kind(n) != NodeKind::Func || !occurs_in(pool, n, x)) return false;
        IdList args;
        for (ExprId c : pool.args(n)) args.push_back(lim_simplified(substitute(c, x, a, pool), pool));
        const ExprId f = pool.intern(NodeKind::Func, args, pool.head(n));
        IdList symbols;
        collect_free_symbols(pool, f, symbols);
        if (!symbols.empty()) return false;
        const std::optional<bool> pole = constant_application_is_pole(pool, f);
        return has_singular_form(pool, f) || (pole && *pole);
      }))
    return std::nullopt;
  // A division by zero anywhere in the substituted expression means the expression is not
  // continuous there, whatever the simplifier later makes of it (b^(1/0) to the power 0 would
  // become 1).
  if (has_zero_division(s, pool)) return std::nullopt;
  const std::vector<ExprId> factors = pool.kind(s) == NodeKind::Mul ? product_factors(s, pool) : std::vector<ExprId>{s};
  bool division = false;
  bool zero = false;
  for (ExprId f : factors) {
    division = division || has_zero_division(f, pool);
    // A factor that only simplifies to 0 (0^6, say) still multiplies a division by zero: the
    // product is indeterminate, not 0.
    if (is_int(pool, f, 0) || is_zero_value(f, pool)) zero = true;
    if (pool.kind(f) == NodeKind::Func && pool.arity(f) == 1 && is_int(pool, pool.args(f)[0], 0)) {
      const std::string_view n = pool.func_name(f);
      zero = zero || n == "sinh" || n == "sin" || n == "tan";
    }
  }
  if (division && zero) return std::nullopt;
  const ExprId v = normalize_limit_value(s, pool);
  if (occurs_in(pool, v, x) || has_zero_division(v, pool)) return std::nullopt;
  if (!is_acceptable_limit_value(v, pool)) return std::nullopt;
  // The substitution divided by what each divisor is at the point.
  note_parameter_divisors(s, x, pool);
  return v;
}

LimitOutcome limit_x_log_x(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  if (d == LimitDirection::Minus || !is_int(pool, a, 0)) return Declined{};
  if (pool.kind(e) != NodeKind::Mul || pool.arity(e) != 2) return Declined{};
  const auto f = pool.args(e);
  if (!((f[0] == x && is_log_of(f[1], x, pool)) || (f[1] == x && is_log_of(f[0], x, pool)))) return Declined{};
  auto A = diff(fn1(pool, "log", x), x, pool);
  if (!A) return LimitError(LimitError::Diff{A.error()});
  auto B = diff(pow(pool, x, integer(pool, -1)), x, pool);
  if (!B) return LimitError(LimitError::Diff{B.error()});
  return from_result(limit_rec(divide(A->value, B->value, pool), x, a, LimitDirection::Plus, pool, depth + 1));
}

// How many L'Hôpital steps are nested on this thread. A quotient holding a root of a quantity
// that vanishes at the point does not simplify under the rule: √u/v becomes u'/(2·v'·√u), the
// root crosses to the other side and back at the next step, and every step tries all the other
// methods on its way down. Past a few nested steps the rule is left to the expansions.
namespace {
std::uint32_t& lhopital_nesting() {
  thread_local std::uint32_t n = 0;
  return n;
}
constexpr std::uint32_t kMaxLhopitalNesting = 6;
}  // namespace

namespace {

// Whether e is a polynomial in x whose coefficients are free of x (numbers, i, π, roots,
// parameters): sums and products of such, and their powers to non-negative integers. A stop of
// the budget or a cancellation answers no.
bool polynomial_over_constants(ExprId e, ExprId x, const ExprPool& pool) {
  if (!occurs_in(pool, e, x)) return true;
  if (e == x) return true;
  switch (pool.kind(e)) {
    case NodeKind::Add: case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (limit_checkpoint(pool) || !polynomial_over_constants(c, x, pool)) return false;
      return true;
    case NodeKind::Pow: {
      const ExprId n = pool.pow_exp(e);
      return pool.kind(n) == NodeKind::Integer && pool.integer(n).sign() >= 0 &&
             polynomial_over_constants(pool.pow_base(e), x, pool);
    }
    default: return false;
  }
}
}  // namespace

LimitOutcome limit_lhopital(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  if (lhopital_nesting() >= kMaxLhopitalNesting) return Declined{};
  const auto [num, den] = numerator_denominator(e, pool);
  if (lim_simplified(num, pool) == lim_simplified(den, pool)) return Declined{};
  // A 0/0 form only where both sides vanish by substitution without a division by 0 in them.
  if (!vanishes_at_point(num, x, a, pool) || !vanishes_at_point(den, x, a, pool)) return Declined{};
  // At a point off the real axis, a part F(u) with u tending to a branch point of F of algebraic
  // type has derivatives that are singular there, F'(u) ~ (u − b)^(−1/2): the rule trades the
  // 0/0 for a quotient with a root of a vanishing quantity, whose branch changes around the
  // point, and again at the next step. The leading behaviour |F(u) − F(b)| ~ |K·(u − b)|^(1/2)
  // decides these (limit_at_algebraic_branch_points, the radial bounds).
  if (d == LimitDirection::TwoSided && constant_is_real(a, pool) == false &&
      has_algebraic_branch_point_part(e, x, a, pool, depth))
    return Declined{};
  // A quotient of polynomials vanishing at the point is settled by its expansion there, which
  // divides out the common power of x − a at once. The rule takes one step per power, and every
  // nested step tries all the other methods on a larger quotient: at a point off the real axis
  // (where the moduli along lines through the point are taken to infinity and back) the steps
  // of (x² − c²)^n/(x − c)^n ran out of room before the expansion at the last one was reached.
  // The rule stays for what the expansion leaves open (a coefficient whose zero it cannot decide).
  if (polynomial_over_constants(num, x, pool) && polynomial_over_constants(den, x, pool)) {
    const LimitOutcome s = limit_by_series(e, x, a, d, pool, depth);
    if (!std::holds_alternative<Declined>(s)) return s;
  }
  // A quotient whose derivatives cannot be formed is left to the other methods: the failure
  // says nothing of the limit.
  auto dn = diff(num, x, pool);
  if (!dn) return Declined{};
  auto dd = diff(den, x, pool);
  if (!dd) return Declined{};
  if (dn->value == num && dd->value == den) return Declined{};
  ++lhopital_nesting();
  struct Unnest {
    ~Unnest() { --lhopital_nesting(); }
  } unnest;
  return from_result(limit_rec(divide(dn->value, dd->value, pool), x, a, d, pool, depth + 1));
}

bool radical_index_lcm(ExprId e, ExprId x, const ExprPool& pool, std::uint32_t& n) {
  if (!occurs_in(pool, e, x)) return true;
  auto fold = [&](std::uint64_t q) {
    if (q == 0 || q >= (std::uint64_t{1} << 32)) return false;
    const std::uint64_t next = n / std::gcd<std::uint64_t>(n, q) * q;
    if (next > 12) return false;
    n = static_cast<std::uint32_t>(next);
    return true;
  };
  switch (pool.kind(e)) {
    case NodeKind::Add: case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (!radical_index_lcm(c, x, pool, n)) return false;
      return true;
    case NodeKind::Pow: {
      const ExprId p = pool.pow_exp(e);
      if (pool.kind(p) == NodeKind::Rational) {
        const mpz_srcptr q = mpq_denref(pool.rational(p).get());
        if (!mpz_fits_ulong_p(q) || !fold(mpz_get_ui(q))) return false;
      }
      return radical_index_lcm(pool.pow_base(e), x, pool, n) && radical_index_lcm(p, x, pool, n);
    }
    case NodeKind::Func: {
      const std::string_view name = pool.func_name(e);
      if (name == "sqrt" && !fold(2)) return false;
      if (name == "cbrt" && !fold(3)) return false;
      for (ExprId c : pool.args(e))
        if (!radical_index_lcm(c, x, pool, n)) return false;
      return true;
    }
    default: return true;
  }
}

namespace {

LimitOutcome puiseux_side_limit(ExprId e, ExprId x, ExprId a, std::uint32_t n, bool plus, const ExprPool& pool,
                                std::uint32_t depth) {
  const ExprId t = pool.intern_symbol(plus ? "__lt_puiseux_p" : "__lt_puiseux_m", Domain::Positive, true);
  ExprId w = pow(pool, t, integer(pool, n));
  if (!plus) w = mul(pool, {integer(pool, -1), w});
  const ExprId e1 = merge_positive_powers(lim_simplified(substitute(e, x, add(pool, {a, w}), pool), pool), t, pool);
  std::uint32_t m = 1;
  if (radical_index_lcm(e1, t, pool, m) && m >= 2) return Declined{};
  const Result r = limit_rec(e1, t, integer(pool, 0), LimitDirection::Plus, pool, depth + 1);
  if (r) return *r;
  if (r.error().is<LimitError::NotComputable>() || r.error().is<LimitError::Series>()) return Declined{};
  return r.error();
}

}  // namespace

LimitOutcome limit_by_puiseux_substitution(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                           std::uint32_t depth) {
  if (infinite(a, pool)) return Declined{};
  std::uint32_t n = 1;
  if (!radical_index_lcm(e, x, pool, n) || n < 2) return Declined{};
  if (auto g = guards(pool)) return *g;
  if (d == LimitDirection::Plus) return puiseux_side_limit(e, x, a, n, true, pool, depth);
  if (d == LimitDirection::Minus) return puiseux_side_limit(e, x, a, n, false, pool, depth);
  const LimitOutcome r = puiseux_side_limit(e, x, a, n, true, pool, depth);
  if (std::holds_alternative<LimitError>(r)) return r;
  const LimitOutcome l = puiseux_side_limit(e, x, a, n, false, pool, depth);
  if (std::holds_alternative<LimitError>(l)) return l;
  // A two-sided limit needs both one-sided limits. A side where a real evaluation gives NaN is
  // not outside the domain: its values are complex (1/√x below 0 is −i/√|x|), and it needs a
  // limit of its own.
  if (!is_value(r) || !is_value(l)) return Declined{};
  if (same_limit_value(std::get<ExprId>(r), std::get<ExprId>(l), pool)) return r;
  return differing_sides_error(pool, std::get<ExprId>(r), std::get<ExprId>(l));
}

namespace {

// How far the expansion of a radicand is taken to find its first term.
constexpr std::uint32_t kRadicandOrder = 8;

// u^q (q a Rational that is no integer, or the √ of u) with u → 0 at the point, rewritten for
// the side where d = σ·(x − a) > 0: u = d^m·w with m the order of the first term of u's
// expansion and w = u/d^m tending to that term's coefficient c ≠ 0, so that u^q = d^(mq)·w^q
// (the principal logarithm is additive when one factor is positive). The root of a radicand
// that vanishes like |x − a|^m then shows its order, which no expansion of the root itself can
// (√(1 − cos x) = |x|·√((1 − cos x)/x²)). Nothing when u does not vanish there, has no such
// expansion, or is d^m times a positive constant already.
std::optional<ExprId> root_on_side(ExprId u, ExprId q, ExprId x, ExprId a, int sigma, const ExprPool& pool) {
  if (!occurs_in(pool, u, x) || !vanishes_at_point(u, x, a, pool)) return std::nullopt;
  const auto s = series_expand(pool, u, x, a, kRadicandOrder);
  if (!s) return std::nullopt;
  std::int64_t m = s->valuation;
  std::size_t i = 0;
  for (; i < s->coeffs.size() && is_zero_value(s->coeffs[i], pool); ++i) ++m;
  if (i == s->coeffs.size() || m < 1) return std::nullopt;
  const ExprId offset = is_int(pool, a, 0) ? x : add(pool, {x, mul(pool, {integer(pool, -1), a})});
  const ExprId d = sigma > 0 ? offset : lim_simplified(mul(pool, {integer(pool, -1), offset}), pool);
  const ExprId dm = pow(pool, d, integer(pool, m));
  const ExprId w = lim_simplified(mul(pool, {u, pow(pool, dm, integer(pool, -1))}), pool);
  if (!occurs_in(pool, w, x) && sign_under_assumptions(w, pool) == Sign::Positive) return std::nullopt;
  const ExprId mq = lim_simplified(mul(pool, {integer(pool, m), q}), pool);
  return mul(pool, {pow(pool, d, mq), pow(pool, w, q)});
}

// e with every root of a vanishing radicand written by root_on_side for the side σ; nothing
// when there is none.
std::optional<ExprId> roots_on_side(ExprId e, ExprId x, ExprId a, int sigma, const ExprPool& pool) {
  SubsMap rewrite;
  const ExprId half = rational_to_expr(pool, BigRat::from_i64(1, 2));
  any_node(pool, e, [&](ExprId n) {
    if (!occurs_in(pool, n, x) || rewrite.contains(n)) return false;
    std::optional<ExprId> r;
    if (pool.kind(n) == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Rational)
      r = root_on_side(pool.pow_base(n), pool.pow_exp(n), x, a, sigma, pool);
    else if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && pool.func_name(n) == "sqrt")
      r = root_on_side(pool.args(n)[0], half, x, a, sigma, pool);
    if (r) rewrite.emplace(n, *r);
    return false;
  });
  if (rewrite.empty()) return std::nullopt;
  auto replaced = subs(pool, e, rewrite);
  if (!replaced) return std::nullopt;
  // (d·w^q)^−1 as d^−1·w^−q, so that the power of d meets the other factors.
  absl::flat_hash_map<ExprId, ExprId> memo;
  return lim_simplified(distribute_integer_powers(*replaced, pool, memo), pool);
}

}  // namespace

LimitOutcome limit_by_root_factoring(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                     std::uint32_t depth) {
  if (infinite(a, pool) || !has_fractional_power(e, pool)) return Declined{};
  std::vector<int> sides;
  if (d != LimitDirection::Minus) sides.push_back(1);
  if (d != LimitDirection::Plus) sides.push_back(-1);
  std::vector<ExprId> values;
  for (const int sigma : sides) {
    if (auto g = guards(pool)) return *g;
    const auto rewritten = roots_on_side(e, x, a, sigma, pool);
    if (!rewritten || *rewritten == e) return Declined{};
    const LimitDirection side = sigma > 0 ? LimitDirection::Plus : LimitDirection::Minus;
    const Result r = limit_rec(*rewritten, x, a, side, pool, depth + 1);
    if (!r) {
      if (r.error().is<LimitError::RefinementDepth>()) return r.error();
      // A side proved to have no limit leaves none two-sided either.
      if (const auto* n = std::get_if<LimitError::NotComputable>(&r.error().value()); n && n->no_limit)
        return r.error();
      return Declined{};
    }
    values.push_back(*r);
  }
  if (values.size() == 2 && !same_limit_value(values[0], values[1], pool))
    return differing_sides_error(pool, values[0], values[1]);
  return values[0];
}

namespace {

// The number of factors gamma(u) = gamma(u + n + 1)/(u·(u + 1)···(u + n)) may take: a pole
// further left than this is left to the other methods.
constexpr std::int64_t kPoleShiftCap = 64;

// f(u) written so that nothing of it is evaluated at a pole when u tends to c, or nothing when
// c is no pole of f: gamma, digamma and trigamma at c = −n move their argument to u + n + 1 by
// the functional equations, the pole part becoming a rational function of u; tan at
// c = π/2 + kπ is −cos(v)/sin(v) and tanh at c = iπ/2 + ikπ is cosh(v)/sinh(v), with v = u − c,
// whose zero at v = 0 is a denominator the other methods divide by.
std::optional<ExprId> pole_free_form(std::string_view name, ExprId u, ExprId c, const ExprPool& pool) {
  const ExprId minus_one = integer(pool, -1);
  if (name == "tan") {
    const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
    const ExprId k = lim_simplified(divide(add(pool, {c, mul(pool, {minus_one, half_pi(pool)})}), pi, pool), pool);
    if (pool.kind(k) != NodeKind::Integer) return std::nullopt;
    // tan(c + v) = −cos(v)/sin(v): v tends to 0, where sin(0) is seen to vanish (cos(π/2) is
    // not, by simplification).
    const ExprId v = lim_simplified(add(pool, {u, mul(pool, {minus_one, c})}), pool);
    return mul(pool, {minus_one, fn1(pool, "cos", v), pow(pool, fn1(pool, "sin", v), minus_one)});
  }
  if (name == "tanh") {
    // tanh(c + v) = cosh(v)/sinh(v) at c = iπ/2 + ikπ (tanh has the period iπ).
    const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
    const ExprId w = lim_simplified(mul(pool, {minus_one, imaginary_unit(pool), c}), pool);  // c = i·w
    const ExprId k = lim_simplified(divide(add(pool, {w, mul(pool, {minus_one, half_pi(pool)})}), pi, pool), pool);
    if (pool.kind(k) != NodeKind::Integer) return std::nullopt;
    const ExprId v = lim_simplified(add(pool, {u, mul(pool, {minus_one, c})}), pool);
    return mul(pool, {fn1(pool, "cosh", v), pow(pool, fn1(pool, "sinh", v), minus_one)});
  }
  if (name != "gamma" && name != "digamma" && name != "trigamma") return std::nullopt;
  if (pool.kind(c) != NodeKind::Integer) return std::nullopt;
  const IntRef cv = pool.integer(c);
  if (!cv.is_small() || cv.small_value() > 0 || cv.small_value() < -kPoleShiftCap) return std::nullopt;
  const std::int64_t n = -cv.small_value();
  const ExprId shifted = fn1(pool, name, add(pool, {u, integer(pool, n + 1)}));
  IdList parts;
  for (std::int64_t j = 0; j <= n; ++j) {
    const ExprId uj = j == 0 ? u : add(pool, {u, integer(pool, j)});
    if (name == "gamma") parts.push_back(pow(pool, uj, minus_one));
    else if (name == "digamma") parts.push_back(mul(pool, {minus_one, pow(pool, uj, minus_one)}));
    else parts.push_back(pow(pool, uj, integer(pool, -2)));
  }
  parts.push_back(shifted);
  return name == "gamma" ? mul(pool, std::move(parts)) : add(pool, std::move(parts));
}

}  // namespace

LimitOutcome limit_at_function_poles(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                     std::uint32_t depth) {
  SubsMap rewrite;
  std::optional<LimitOutcome> stop;
  preorder_walk(pool, e, [&](ExprId n) {
    if (auto g = guards(pool)) {
      stop = *g;
      return WalkStep::Stop;
    }
    if (!occurs_in(pool, n, x)) return WalkStep::Skip;
    if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1) return WalkStep::Enter;
    const std::string_view name = pool.func_name(n);
    if (name != "gamma" && name != "digamma" && name != "trigamma" && name != "tan" && name != "tanh")
      return WalkStep::Enter;
    const ExprId u = pool.args(n)[0];
    // Where the argument tends: its value at the point, or its limit when the substitution
    // leaves no number ((−1/t)^−1 at t = 0).
    ExprId c = value_at(u, x, a, pool);
    if (occurs_in(pool, c, x) || !is_marker_free(c, pool) || has_zero_division(c, pool)) {
      const Result l = limit_rec(u, x, a, d, pool, depth + 1);
      if (!l || occurs_in(pool, *l, x) || !is_marker_free(*l, pool)) return WalkStep::Enter;
      c = *l;
    }
    if (auto form = pole_free_form(name, u, c, pool)) rewrite.emplace(n, *form);
    return WalkStep::Enter;
  });
  if (stop) return *stop;
  if (rewrite.empty()) return Declined{};
  auto replaced = subs(pool, e, rewrite);
  if (!replaced) {
    limit_pending_budget_error() = BudgetError(replaced.error());
    return LimitError(LimitError::RefinementDepth{});
  }
  ExprId e1 = lim_simplified(*replaced, pool);
  // One fraction, so that a pole part and the term it cancels meet in one numerator
  // (gamma(t) − 1/t is (gamma(1 + t) − 1)/t) and l'Hôpital's rule sees the 0/0.
  if (auto together = cancel(pool, e1, IdList{x})) e1 = lim_simplified(*together, pool);
  if (e1 == e) return Declined{};
  const Result r = limit_rec(e1, x, a, d, pool, depth + 1);
  // A refusal that proves there is no limit (a pole off the real axis) stands.
  if (const auto* n = r ? nullptr : std::get_if<LimitError::NotComputable>(&r.error().value()); n && !n->no_limit)
    return Declined{};
  return from_result(r);
}

LimitOutcome limit_constant_factor(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                   std::uint32_t depth) {
  if (pool.kind(e) != NodeKind::Mul) return Declined{};
  IdList c;
  IdList v;
  for (ExprId f : pool.args(e)) (occurs_in(pool, f, x) ? v : c).push_back(f);
  if (c.empty() || v.empty()) return Declined{};
  const ExprId q = c.size() == 1 ? c[0] : lim_simplified(mul(pool, c), pool);
  if (!is_acceptable_limit_value(q, pool)) return Declined{};
  const ExprId vv = v.size() == 1 ? v[0] : lim_simplified(mul(pool, v), pool);
  const Result l = limit_rec(vv, x, a, d, pool, depth + 1);
  if (!l) {
    if (l.error().is<LimitError::NotComputable>()) return Declined{};
    return l.error();
  }
  if (!infinite(*l, pool)) return lim_simplified(mul(pool, {q, *l}), pool);
  const SignVerdict s = real_constant_sign(q, pool);
  if (!s) {
    // A factor proved not real (2^i = e^(i·log 2)) turns ±∞ off the real axis: the modulus
    // grows without bound in a direction that is not real, which is no point of the extended
    // reals.
    if (constant_is_real(q, pool) == false)
      return LimitError::not_computable(
          fmt::format("{} grows without bound in modulus while its values are not real: the constant factor {} is not "
                      "real",
                      limit_text(pool, e), limit_text(pool, q)));
    note_limit_blocker(pool, q, x);
    return Declined{};
  }
  if (*s == Sign::Zero) return integer(pool, 0);
  if (*s == Sign::Positive) return *l;
  return is_pos_infinity(*l, pool) ? neg_infinity(pool) : pos_infinity(pool);
}

// ---------------------------------------------------------------- inversion helpers

namespace {

// k for a power t^k with an exponent k free of t (t itself is t^1); nothing otherwise.
std::optional<ExprId> power_of(ExprId f, ExprId t, const ExprPool& pool) {
  if (f == t) return integer(pool, 1);
  if (pool.kind(f) != NodeKind::Pow || pool.pow_base(f) != t || occurs_in(pool, pool.pow_exp(f), t))
    return std::nullopt;
  return pool.pow_exp(f);
}

// The powers of t in e merged by the rules of a positive t: A·t^a·t^b = A·t^(a + b), and
// (A·t^a)^q = A^q·t^(aq) for a real a (the principal logarithm of A·t^a is then Log A + a·log t),
// √ read as the power 1/2. The cube root ∛ (real on the real line, principal off it) splits the
// same way, ∛(A·t^a) = ∛A·t^(a/3): A·t^a is real exactly where A is, and of its sign
// (∛(−t³) = −t, which the substitution x = −t³ below 0 makes). The simplifier keeps x·x^(−2/3)
// and (t³)^(−2/3) as they stand, since they are x^(1/3) and t^(−2) only for positive x and t.
ExprId merged_positive_powers(ExprId e, ExprId t, const ExprPool& pool, absl::flat_hash_map<ExprId, ExprId>& memo) {
  if (!occurs_in(pool, e, t) || e == t) return e;
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  // A stop leaves the part as it is; the caller's next checkpoint reports it.
  if (limit_checkpoint(pool)) return e;
  const NodeKind k = pool.kind(e);
  ExprId out = e;
  // a product as its factors free of t-powers times the one merged power of t
  auto product = [&](const IdList& factors) {
    IdList exponents, rest;
    for (ExprId f : factors) {
      if (const auto q = power_of(f, t, pool)) exponents.push_back(*q);
      else rest.push_back(f);
    }
    if (!exponents.empty()) {
      const ExprId sum = lim_simplified(add(pool, std::move(exponents)), pool);
      if (!is_int(pool, sum, 0)) rest.push_back(pow(pool, t, sum));
    }
    return rest.empty() ? integer(pool, 1) : rest.size() == 1 ? rest[0] : mul(pool, std::move(rest));
  };
  if (k == NodeKind::Mul) {
    IdList factors;
    for (ExprId c : pool.args(e)) {
      const ExprId m = merged_positive_powers(c, t, pool, memo);
      if (pool.kind(m) == NodeKind::Mul) factors.insert(factors.end(), pool.args(m).begin(), pool.args(m).end());
      else factors.push_back(m);
    }
    out = product(factors);
  } else if (k == NodeKind::Add) {
    IdList terms;
    for (ExprId c : pool.args(e)) terms.push_back(merged_positive_powers(c, t, pool, memo));
    out = add(pool, std::move(terms));
  } else if (k == NodeKind::Pow || (k == NodeKind::Func && pool.arity(e) == 1 &&
                                     (pool.func_name(e) == "sqrt" || pool.func_name(e) == "cbrt"))) {
    const std::string_view root = k == NodeKind::Func ? pool.func_name(e) : std::string_view{};
    const ExprId b = merged_positive_powers(k == NodeKind::Pow ? pool.pow_base(e) : pool.args(e)[0], t, pool, memo);
    const ExprId g = k == NodeKind::Pow ? merged_positive_powers(pool.pow_exp(e), t, pool, memo)
                                        : rational_to_expr(pool, BigRat::from_i64(1, root == "sqrt" ? 2 : 3));
    const IdList factors = pool.kind(b) == NodeKind::Mul ? IdList(pool.args(b).begin(), pool.args(b).end()) : IdList{b};
    IdList exponents, rest;
    for (ExprId f : factors) {
      if (const auto r = power_of(f, t, pool)) exponents.push_back(*r);
      else rest.push_back(f);
    }
    const ExprId a = exponents.empty() ? integer(pool, 0) : lim_simplified(add(pool, std::move(exponents)), pool);
    if (occurs_in(pool, g, t) || is_int(pool, a, 0) || !structurally_real(pool, a, 24)) {
      out = k == NodeKind::Pow ? pow(pool, b, g) : fn1(pool, root, b);
    } else {
      const ExprId others = rest.empty() ? integer(pool, 1) : rest.size() == 1 ? rest[0] : mul(pool, std::move(rest));
      const ExprId outer = is_int(pool, others, 1) ? integer(pool, 1)
                           : k == NodeKind::Pow  ? pow(pool, others, g)
                                                 : fn1(pool, root, others);
      out = mul(pool, {outer, pow(pool, t, lim_simplified(mul(pool, {a, g}), pool))});
    }
  } else if (k == NodeKind::Func) {
    IdList args;
    for (ExprId c : pool.args(e)) args.push_back(merged_positive_powers(c, t, pool, memo));
    out = pool.intern(NodeKind::Func, args, pool.head(e));
  }
  memo.emplace(e, out);
  return out;
}

}  // namespace

ExprId merge_positive_powers(ExprId e, ExprId t, const ExprPool& pool) {
  absl::flat_hash_map<ExprId, ExprId> memo;
  return lim_simplified(merged_positive_powers(e, t, pool, memo), pool);
}

ExprId merge_integer_powers(ExprId e, const ExprPool& pool) {
  switch (pool.kind(e)) {
    case NodeKind::Add: case NodeKind::Mul: {
      IdList ops;
      for (ExprId c : pool.args(e)) ops.push_back(merge_integer_powers(c, pool));
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(ops)) : mul(pool, std::move(ops));
    }
    case NodeKind::Pow: {
      const ExprId b = merge_integer_powers(pool.pow_base(e), pool);
      const ExprId p = merge_integer_powers(pool.pow_exp(e), pool);
      if (pool.kind(b) == NodeKind::Pow && pool.kind(pool.pow_exp(b)) == NodeKind::Integer &&
          pool.kind(p) == NodeKind::Integer) {
        BigInt kn;
        mpz_mul(kn.get(), pool.integer(pool.pow_exp(b)).mpz(), pool.integer(p).mpz());
        return pow(pool, merge_integer_powers(pool.pow_base(b), pool), integer_to_expr(pool, std::move(kn)));
      }
      return pow(pool, b, p);
    }
    case NodeKind::Func: {
      IdList args;
      for (ExprId c : pool.args(e)) args.push_back(merge_integer_powers(c, pool));
      return pool.intern(NodeKind::Func, args, pool.head(e));
    }
    default: return e;
  }
}

namespace {

// True when the expanded expression applies a function to something that depends on t:
// multiplying it by a power of t leaves that factor in place, so it never becomes a
// polynomial in t.
bool has_function_of(ExprId e, ExprId t, const ExprPool& pool) {
  // Sums, products and powers are entered, calls are not.
  return any_node(
      pool, e, [&](ExprId id) { return pool.kind(id) == NodeKind::Func && occurs_in(pool, id, t); },
      [&](ExprId id) {
        return pool.kind(id) == NodeKind::Func ? std::span<const ExprId>{} : walk_children(pool, id, WalkInto::Operands);
      });
}

}  // namespace

std::expected<ExprId, LimitError> cancel_after_inversion(ExprId e, ExprId t, const ExprPool& pool) {
  const auto [num, den] = numerator_denominator(e, pool);
  // No power of t can make a function of t polynomial: the 41 attempts below would all fail.
  if (has_function_of(simplify_expanded(num, pool).value, t, pool) ||
      has_function_of(simplify_expanded(den, pool).value, t, pool))
    return e;
  for (std::int64_t k = 0; k <= 40; ++k) {
    if (k == 0 && is_int(pool, den, 1)) continue;
    if (auto g = guards(pool)) return std::unexpected(*g);
    const ExprId tk = pow(pool, t, integer(pool, k));
    const ExprId n = simplify_expanded(mul(pool, {tk, num}), pool).value;
    const ExprId d = simplify_expanded(mul(pool, {tk, den}), pool).value;
    auto np = poly_normal(pool, n, {t});
    auto dp = poly_normal(pool, d, {t});
    if (!np || !dp) continue;
    auto pq = cancel_polynomial_fraction(pool, *np, *dp, {t});
    if (!pq) continue;
    const ExprId p = MultiPoly::to_expr(pq->first, pool);
    const ExprId q = MultiPoly::to_expr(pq->second, pool);
    return lim_simplified(mul(pool, {p, pow(pool, q, integer(pool, -1))}), pool);
  }
  return e;
}

// ---------------------------------------------------------------- the recursive evaluator

namespace {

// e with every integer power of a product distributed over its factors: after x ↦ −1/t or
// x ↦ −s, 1/x becomes (−1·t^−1)^−1 and (−s)^−1, which simplification leaves standing, and the
// argument of gamma(1/x) is then no visible −t.
ExprId powers_distributed(ExprId e, const ExprPool& pool) {
  absl::flat_hash_map<ExprId, ExprId> memo;
  return distribute_integer_powers(e, pool, memo);
}

Result limit_by_reflection(ExprId e, ExprId x, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  const ExprId s = pool.intern_symbol("__lt_refl", Domain::Real, true);
  const ExprId e1 = lim_simplified(
      powers_distributed(substitute(e, x, mul(pool, {integer(pool, -1), s}), pool), pool), pool);
  return limit_rec(e1, s, pos_infinity(pool), flip(d), pool, depth + 1);
}

Result inverted(ExprId e, ExprId x, ExprId t, ExprId w, const ExprPool& pool, std::uint32_t depth) {
  const ExprId e1 = powers_distributed(substitute(e, x, w, pool), pool);
  const ExprId e2 = merge_integer_powers(e1, pool);
  auto e3 = cancel_after_inversion(e2, t, pool);
  if (!e3) return e3;
  return limit_rec(lim_simplified(*e3, pool), t, integer(pool, 0), LimitDirection::Plus, pool, depth + 1);
}

}  // namespace

namespace {

// The limits already asked within the running computation. The strategies ask for the same
// sub-limits again and again (every strategy of a product asks for the limits of its factors;
// L'Hôpital's rule and the Puiseux substitution come back to expressions met before), so that
// without a memory the search grows exponentially with its depth, not with the problem. A
// value is kept for good; a refusal is reused only by a question asked with no more room than
// it had (at the same or a greater depth and L'Hôpital nesting), since the caps may have caused
// it. A question asked again while it is still being answered is a loop and refused.
struct LimitMemo {
  using Key = std::tuple<const ExprPool*, ExprId, ExprId, ExprId, LimitDirection>;
  struct Entry {
    Result result = std::unexpected(LimitError(LimitError::NotComputable{}));
    bool done = false;
    std::uint32_t depth = 0;
    std::uint32_t nesting = 0;
    std::optional<LimitBlocker> blocker;
    // The divisors the value assumes non-zero, noted again whenever the value is reused.
    IdList divisors;
  };
  absl::flat_hash_map<Key, Entry> entries;
};

LimitMemo& limit_memo() {
  thread_local LimitMemo memo;
  return memo;
}

}  // namespace

void clear_limit_memo() { limit_memo().entries.clear(); }

namespace {

Result limit_rec_uncached(ExprId e, ExprId x, ExprId a, LimitDirection direction, const ExprPool& pool,
                          std::uint32_t depth);

}  // namespace

Result limit_rec(ExprId e, ExprId x, ExprId a, LimitDirection direction, const ExprPool& pool, std::uint32_t depth) {
  // 1. Guards.
  if (depth > 48) return std::unexpected(LimitError(LimitError::RefinementDepth{}));
  if (auto g = guards(pool)) return std::unexpected(*g);
  // 2. Constants.
  if (!occurs_in(pool, e, x)) {
    if (has_zero_division(e, pool))
      return std::unexpected(LimitError::not_computable(
          fmt::format("the expression {} does not depend on {} and divides by 0", limit_text(pool, e), limit_text(pool, x))));
    return normalize_limit_value(e, pool);
  }
  if (!active_limit_slot()) return limit_rec_uncached(e, x, a, direction, pool, depth);
  LimitMemo& memo = limit_memo();
  const LimitMemo::Key key{&pool, e, x, a, direction};
  if (const auto it = memo.entries.find(key); it != memo.entries.end()) {
    const LimitMemo::Entry& m = it->second;
    if (!m.done) return std::unexpected(LimitError(LimitError::NotComputable{}));
    if (m.result) {
      renote_divisors(m.divisors, pool);
      return m.result;
    }
    if (depth >= m.depth && lhopital_nesting() >= m.nesting) {
      if (m.blocker && !limit_blocker_snapshot()) restore_limit_blocker(*m.blocker);
      return m.result;
    }
  }
  const bool had_blocker = limit_blocker_snapshot().has_value();
  memo.entries.insert_or_assign(key, LimitMemo::Entry{});
  const std::size_t noted_before = noted_divisor_count();
  Result r = limit_rec_uncached(e, x, a, direction, pool, depth);
  if (!r && r.error().is<LimitError::RefinementDepth>()) {
    memo.entries.erase(key);
    return r;
  }
  LimitMemo::Entry entry{r, true, depth, lhopital_nesting(), std::nullopt, {}};
  if (r) entry.divisors = noted_divisors_since(noted_before);
  if (!r && !had_blocker) entry.blocker = limit_blocker_snapshot();
  memo.entries.insert_or_assign(key, std::move(entry));
  return r;
}

namespace {

Result limit_by_rules(ExprId e, ExprId x, ExprId a, LimitDirection direction, const ExprPool& pool,
                      std::uint32_t depth);


}  // namespace


namespace {

// Set while a limit at a finite point is asked at +∞ through x = a ± 1/t: the rules at +∞ may
// invert back to a finite point, which must not invert again.
bool& inverting_to_infinity() {
  thread_local bool on = false;
  return on;
}

// At a real point, from a side, x = a + 1/t (from above) or a − 1/t (from below) with t → +∞
// hands the forms that the rules at the point leave (0·∞ as in x³·log x, ∞/∞, powers of
// logarithms against powers) to the comparison of growth at +∞. Two-sided, both sides must agree.
LimitOutcome limit_by_inversion_to_infinity(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                            std::uint32_t depth) {
  if (inverting_to_infinity() || constant_is_real(a, pool) != true) return Declined{};
  const auto side = [&](bool above) -> std::optional<Result> {
    const ExprId t = pool.intern_symbol("__lt_inv_side", Domain::Positive, true);
    const ExprId step = pow(pool, t, integer(pool, -1));
    const ExprId w = add(pool, {a, above ? step : mul(pool, {integer(pool, -1), step})});
    const ExprId e1 = lim_simplified(substitute(e, x, w, pool), pool);
    inverting_to_infinity() = true;
    struct Reset {
      ~Reset() { inverting_to_infinity() = false; }
    } reset;
    Result r = limit_rec(e1, t, pos_infinity(pool), LimitDirection::TwoSided, pool, depth + 1);
    if (!r && (r.error().is<LimitError::NotComputable>() || r.error().is<LimitError::RefinementDepth>()))
      return std::nullopt;
    return r;
  };
  if (d != LimitDirection::TwoSided) {
    const std::optional<Result> r = side(d == LimitDirection::Plus);
    if (!r) return Declined{};
    return from_result(*r);
  }
  const std::optional<Result> above = side(true);
  if (!above || !*above) return Declined{};
  const std::optional<Result> below = side(false);
  if (!below || !*below) return Declined{};
  if (same_limit_value(**above, **below, pool)) return **above;
  return differing_sides_error(pool, **above, **below);
}

// At a point off the real axis, a factor log(u)^k of a product whose u tends to 0 has no limit
// along the real direction (its phase jumps by π across the point), but log u = log|u| + i·arg u
// with |arg u| ≤ π, so log u / log|u| → 1 from every direction. The product with each such
// logarithm replaced by log|u| is then asked; a finite value of it is the product's value, since
// the two differ by a factor that tends to 1.
std::optional<ExprId> limit_by_log_modulus(ExprId e, ExprId x, ExprId a, const ExprPool& pool, std::uint32_t depth) {
  if (pool.kind(e) != NodeKind::Mul && pool.kind(e) != NodeKind::Pow) return std::nullopt;
  const std::span<const ExprId> factors =
      pool.kind(e) == NodeKind::Mul ? pool.args(e) : std::span<const ExprId>(&e, 1);
  SubsMap moduli;
  for (ExprId f : factors) {
    ExprId base = f;
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer) base = pool.pow_base(f);
    if (pool.kind(base) != NodeKind::Func || pool.arity(base) != 1 || pool.func_name(base) != "log") continue;
    const ExprId u = pool.args(base)[0];
    // (log|u| is real already: writing it log||u|| again would only repeat the question, one
    // level deeper each time, down to the depth bound)
    if (!occurs_in(pool, u, x) || (pool.kind(u) == NodeKind::Func && pool.func_name(u) == "abs")) continue;
    const Result lu = limit_rec(u, x, a, LimitDirection::TwoSided, pool, depth + 1);
    if (!lu || !is_zero_value(*lu, pool)) continue;
    moduli.emplace(base, fn1(pool, "log", fn1(pool, "abs", u)));
  }
  if (moduli.empty()) return std::nullopt;
  auto replaced = subs(pool, e, moduli);
  if (!replaced) return std::nullopt;
  const Result r = limit_rec(lim_simplified(*replaced, pool), x, a, LimitDirection::TwoSided, pool, depth + 1);
  if (!r || !is_acceptable_limit_value(*r, pool) || is_pos_infinity(*r, pool) || is_neg_infinity(*r, pool))
    return std::nullopt;
  return *r;
}

// At a point off the real axis: a product R·Π log(u_i)^(k_i) (or log|u_i|) whose u_i vanish there
// to the orders m_i ≥ 1 (u_i = c_i·h^(m_i) + …, h = x − a, c_i ≠ 0) and whose R has a finite
// limit. log u_i = m_i·log|h|·(1 + o(1)) from every direction: log u_i − m_i·log h tends to
// log c_i up to a multiple of 2πi, and log h = log|h| + i·arg h with |arg h| ≤ π. The product is
// then lim R·Π m_i^(k_i)·(log|h|)^K·(1 + o(1)) with K = Σ k_i: lim R·Π m_i^(k_i) for K = 0
// (log h/log 2h → 1), 0 for K < 0. Nothing for K > 0, where R may vanish against the growth
// (h²·log(h)³), or when a part is not of this form.
std::optional<ExprId> limit_of_logarithm_powers(ExprId e, ExprId x, ExprId a, const ExprPool& pool,
                                                std::uint32_t depth) {
  if (pool.kind(e) != NodeKind::Mul && pool.kind(e) != NodeKind::Pow && pool.kind(e) != NodeKind::Func) return std::nullopt;
  const std::span<const ExprId> factors = pool.kind(e) == NodeKind::Mul ? pool.args(e) : std::span<const ExprId>(&e, 1);
  IdList rest;
  std::int64_t total = 0;
  BigRat weight = BigRat::from_i64(1);
  bool any = false;
  for (const ExprId f : factors) {
    ExprId base = f;
    std::int64_t k = 1;
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer) {
      const IntRef n = pool.integer(pool.pow_exp(f));
      if (!n.is_small() || n.small_value() > 64 || n.small_value() < -64) return std::nullopt;
      base = pool.pow_base(f);
      k = n.small_value();
    }
    if (pool.kind(base) != NodeKind::Func || pool.arity(base) != 1 || pool.func_name(base) != "log" ||
        !occurs_in(pool, base, x)) {
      rest.push_back(f);
      continue;
    }
    ExprId u = pool.args(base)[0];
    if (pool.kind(u) == NodeKind::Func && pool.arity(u) == 1 && pool.func_name(u) == "abs") u = pool.args(u)[0];
    // The order of the zero of u: its first coefficient at the point proved not 0.
    const auto s = series_expand(pool, u, x, a, 6);
    if (!s || s->stopped || s->valuation < 0) return std::nullopt;
    std::optional<std::int64_t> order;
    for (std::size_t i = 0; i < s->coeffs.size() && !order; ++i) {
      const ExprId c = lim_simplified(s->coeffs[i], pool);
      // (a coefficient that is no number, exp(1/0), is no order of a zero)
      if (first_indeterminate(pool, std::span<const ExprId>(&c, 1))) return std::nullopt;
      const std::optional<bool> zero = complex_constants_equal(pool, c, integer(pool, 0));
      if (!zero) return std::nullopt;
      if (!*zero) order = s->valuation + static_cast<std::int64_t>(i);
    }
    if (!order || *order < 1) return std::nullopt;
    any = true;
    total += k;
    for (std::int64_t j = 0; j < (k < 0 ? -k : k); ++j)
      weight = k > 0 ? weight * BigRat::from_i64(*order) : weight * BigRat::from_i64(1, *order);
  }
  if (!any || total > 0) return std::nullopt;
  ExprId r_limit = integer(pool, 1);
  if (!rest.empty()) {
    const Result r = limit_rec(rest.size() == 1 ? rest[0] : lim_simplified(mul(pool, rest), pool), x, a,
                               LimitDirection::TwoSided, pool, depth + 1);
    if (!r || !is_acceptable_limit_value(*r, pool) || is_pos_infinity(*r, pool) || is_neg_infinity(*r, pool))
      return std::nullopt;
    r_limit = *r;
  }
  if (total < 0) return integer(pool, 0);
  return lim_simplified(mul(pool, {r_limit, rational_to_expr(pool, weight)}), pool);
}

// An expression in which x occurs only inside moduli |u| of u = k·(x − a), k a constant ≠ 0, is
// a function F of the distance r = |x − a| alone: |u| = |k|·r. As x tends to a, from any
// direction of the plane or along the real one, r tends to 0 from above, and the limit is that
// of F(r) as r → 0⁺, asked at the real point 0 (sin|h|/|h| → 1, (1 + |h|)^(1/|h|) → e and
// log(−1 + i·|h|) → iπ at a point off the real axis as at a real one, from either side). Nothing
// when e has another shape.
std::optional<Result> limit_of_distance_function(ExprId e, ExprId x, ExprId a, const ExprPool& pool,
                                                 std::uint32_t depth) {
  if (!occurs_in(pool, e, x)) return std::nullopt;
  IdList order = postorder_list(pool, e);
  const ExprId r = pool.intern_symbol("__lt_distance", Domain::Positive, true);
  SubsMap moduli;
  for (ExprId n : order) {
    if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1 || pool.func_name(n) != "abs") continue;
    const ExprId u = pool.args(n)[0];
    if (!occurs_in(pool, u, x)) continue;
    if (guards(pool)) return std::nullopt;
    // k = u(a + 1) − u(a), and u − k·(x − a) must vanish identically.
    const ExprId at_a = lim_simplified(substitute(u, x, a, pool), pool);
    if (zero_evidence(at_a, pool) != ZeroEvidence::Zero) return std::nullopt;
    const ExprId k = lim_simplified(substitute(u, x, add(pool, {a, integer(pool, 1)}), pool), pool);
    if (occurs_in(pool, k, x) || zero_evidence(k, pool) != ZeroEvidence::NonZero) return std::nullopt;
    const ExprId offset = add(pool, {x, mul(pool, {integer(pool, -1), a})});
    const ExprId rest = lim_simplified(add(pool, {u, mul(pool, {integer(pool, -1), k, offset})}), pool);
    if (zero_evidence(rest, pool) != ZeroEvidence::Zero) return std::nullopt;
    moduli.emplace(n, mul(pool, {lim_simplified(fold_complex_parts(pool, fn1(pool, "abs", k)), pool), r}));
  }
  if (moduli.empty()) return std::nullopt;
  const auto radial = subs(pool, e, moduli);
  if (!radial || occurs_in(pool, *radial, x)) return std::nullopt;
  Result l = limit_rec(lim_simplified(*radial, pool), r, integer(pool, 0), LimitDirection::Plus, pool, depth + 1);
  if (l && occurs_in(pool, *l, r)) return std::nullopt;
  return l;
}

// Every rule that reads ±∞ off a pole reads it along the real line. At a point off the real
// axis the variable is complex, and the pole has no sign (the series at the point refuses with
// the pole's order; here whatever other rule found ±∞ or a pole without two one-sided values).
Result limit_rec_uncached(ExprId e, ExprId x, ExprId a, LimitDirection direction, const ExprPool& pool,
                          std::uint32_t depth) {
  if (!infinite(a, pool))
    if (std::optional<Result> radial = limit_of_distance_function(e, x, a, pool, depth)) {
      if (*radial) return *radial;
      // A refusal of F(r) at 0⁺ that proves no limit holds for e too; another leaves the rules.
      if (const auto* n = std::get_if<LimitError::NotComputable>(&radial->error().value()); n && n->no_limit)
        return *radial;
      if (radial->error().is<LimitError::RefinementDepth>()) return *radial;
    }
  if (direction == LimitDirection::TwoSided && constant_is_real(a, pool) == false) {
    if (auto essential = essential_part_at_complex_point(e, x, a, pool, depth)) {
      // exp(u)·exp(v) = exp(u + v): essential parts of the factors may cancel (e^(1/h)·e^(−1/h)).
      if (const std::optional<ExprId> merged = exponentials_merged(e, x, pool))
        return limit_rec(*merged, x, a, direction, pool, depth + 1);
      if (const std::optional<ExprId> v = limit_by_radial_bounds(e, x, a, pool, depth)) return *v;
      return std::unexpected(*essential);
    }
    // Branch points met at the point, read off the leading terms from every direction at once,
    // before the sides of the cuts that end there are compared.
    const LimitOutcome branch = limit_at_algebraic_branch_points(e, x, a, direction, pool, depth);
    if (const ExprId* v = std::get_if<ExprId>(&branch)) return *v;
    if (const LimitError* err = std::get_if<LimitError>(&branch)) return std::unexpected(*err);
    const LimitOutcome crossing = limit_beside_cuts_off_real_axis(e, x, a, pool, depth);
    if (const ExprId* v = std::get_if<ExprId>(&crossing)) return *v;
    if (const LimitError* err = std::get_if<LimitError>(&crossing)) return std::unexpected(*err);
    if (const std::optional<ExprId> v = limit_of_logarithm_powers(e, x, a, pool, depth)) return *v;
  }
  Result r = limit_by_rules(e, x, a, direction, pool, depth);
  if (!r && direction == LimitDirection::TwoSided && constant_is_real(a, pool) == false &&
      !r.error().is<LimitError::RefinementDepth>()) {
    if (std::optional<ExprId> v = limit_by_log_modulus(e, x, a, pool, depth)) return *v;
    if (const std::optional<ExprId> merged = exponentials_merged(e, x, pool)) {
      if (Result m = limit_rec(*merged, x, a, direction, pool, depth + 1)) return m;
    }
    if (std::optional<ExprId> v = limit_by_radial_bounds(e, x, a, pool, depth)) return *v;
  }
  const bool pole = r ? is_pos_infinity(*r, pool) || is_neg_infinity(*r, pool)
                      : r.error().is<LimitError::TwoSidedPole>() && r.error().reason().empty();
  if (pole && point_may_be_complex(a, pool) && !limit_real_for_complex_variable(e, x, pool))
    return std::unexpected(complex_pole_error(pool, e, x, a, direction, 0));
  return r;
}

Result limit_by_rules(ExprId e, ExprId x, ExprId a, LimitDirection direction, const ExprPool& pool,
                      std::uint32_t depth) {
  const bool plus_inf = is_pos_infinity(a, pool);
  const bool minus_inf = is_neg_infinity(a, pool);
  const std::size_t noted_at_entry = noted_divisor_count();
  // 3. exp and log of the variable itself.
  if (pool.kind(e) == NodeKind::Func && pool.arity(e) == 1 && pool.args(e)[0] == x) {
    const std::string_view name = pool.func_name(e);
    if (name == "exp") {
      if (plus_inf) return pos_infinity(pool);
      if (minus_inf) return integer(pool, 0);
      if (is_int(pool, a, 0)) return integer(pool, 1);
    } else if (name == "log") {
      if (plus_inf) return pos_infinity(pool);
      if (is_int(pool, a, 0)) {
        if (direction == LimitDirection::Plus) return neg_infinity(pool);
        // From below, log x = log|x| + iπ: its modulus grows without bound and it is not real.
        if (direction == LimitDirection::Minus)
          return std::unexpected(no_limit_error(
              pool, e, x, a, direction,
              fmt::format("log({0}) = log|{0}| + I*pi for {0} < 0 grows without bound in modulus and is not real",
                          limit_text(pool, x))));
        return std::unexpected(LimitError::two_sided_pole(
            fmt::format("log({0}) tends to -\u221e from above and is not real below 0", limit_text(pool, x))));
      }
    }
  }
  // Step functions and piecewise expressions settle on the side of approach.
  if (const LimitOutcome j = limit_at_jumps(e, x, a, direction, pool, depth); !std::holds_alternative<Declined>(j)) {
    if (const ExprId* v = std::get_if<ExprId>(&j)) return *v;
    return std::unexpected(std::get<LimitError>(j));
  }
  // 4. Special functions at infinity.
  if (pool.kind(e) == NodeKind::Func && pool.arity(e) == 1) {
    const std::string_view name = pool.func_name(e);
    if (const SpecialLimitRow* row = special_limit_row(name)) {
      const ExprId u = pool.args(e)[0];
      int side = 0;
      const Result l = limit_rec(u, x, a, direction, pool, depth + 1);
      if (l && is_pos_infinity(*l, pool)) side = 1;
      else if (l && is_neg_infinity(*l, pool)) side = -1;
      else if (plus_inf || minus_inf) {
        if (auto c = linear_coefficient(u, x, pool)) side = (plus_inf == (*c > 0)) ? 1 : -1;
      }
      // An argument that runs out along a cut of the function with values off the real axis
      // sees the function on one side of the cut, not the real function's limit there: Ei(u)
      // tends to ±iπ, not 0, as u → −∞ above or below the negative reals.
      const std::optional<BranchCut> cut = side != 0 ? branch_cut_of(name) : std::nullopt;
      const bool along_cut = cut && cut->axis == BranchCut::Axis::Real &&
                             (side < 0 ? cut->below : cut->above) != BranchCut::kNoRay;
      const int code = side > 0 ? row->plus : side < 0 ? row->minus : 0;
      if (code != 0 && !(along_cut && !values_real_near(u, x, a, direction, pool, depth))) return special_value(code, pool);
    }
  }
  // 5. Termwise limits of sums and products holding a special function, where every term has a
  // finite limit (±∞ holds the marker ∞ and is left to limit_of_determinate_parts).
  if ((pool.kind(e) == NodeKind::Add || pool.kind(e) == NodeKind::Mul) && contains_special_limit_function(e, pool)) {
    IdList limits;
    bool ok = true;
    for (ExprId c : pool.args(e)) {
      const Result l = limit_rec(c, x, a, direction, pool, depth + 1);
      if (!l || !is_marker_free(*l, pool) || occurs_in(pool, *l, x)) {
        ok = false;
        break;
      }
      limits.push_back(*l);
    }
    if (ok) {
      const ExprId v = normalize_limit_value(
          pool.kind(e) == NodeKind::Add ? add(pool, std::move(limits)) : mul(pool, std::move(limits)), pool);
      // ±∞ from finite parts beside an infinite one needs real values: asin(1 + 4x)·digamma(x)
      // grows in modulus while its imaginary part grows too.
      if (!((is_pos_infinity(v, pool) || is_neg_infinity(v, pool)) && may_take_complex_values(e, x, pool) &&
            !values_real_near(e, x, a, direction, pool, depth)))
        return v;
    }
  }
  // 6. Continuity of tanh, exp and erf, and of Γ, ψ and ψ′ (meromorphic in the whole plane, with
  // no cut): off their poles they are continuous, and a value at a parameter expression is noted
  // with the condition that keeps it off them.
  if (pool.kind(e) == NodeKind::Func && pool.arity(e) == 1) {
    const std::string_view name = pool.func_name(e);
    const ExprId u = pool.args(e)[0];
    const bool gamma_family = function_singular_points(name).set == SingularSet::NonPositiveIntegers;
    if ((name == "tanh" || name == "exp" || name == "erf" || gamma_family) && occurs_in(pool, u, x)) {
      const Result l = limit_rec(u, x, a, direction, pool, depth + 1);
      // (Γ at ±∞ is another question: it grows, or has poles all the way)
      if (l && !(gamma_family && (is_neg_infinity(*l, pool) || is_pos_infinity(*l, pool)))) {
        if (is_neg_infinity(*l, pool)) return name == "exp" ? integer(pool, 0) : integer(pool, -1);
        if (is_pos_infinity(*l, pool)) return name == "exp" ? pos_infinity(pool) : integer(pool, 1);
        // (tanh is continuous only off its poles iπ/2 + ikπ)
        if (is_acceptable_limit_value(*l, pool)) {
          const ExprId v = lim_simplified(fn1(pool, name, *l), pool);
          if (!has_singular_form(pool, v)) {
            // The value holds where the argument's limit is off the poles (1/Γ(a) ≠ 0).
            note_parameter_divisors(v, x, pool);
            return v;
          }
        }
      }
    }
  }
  // log, √ and ∛ grow without bound with their argument.
  if (pool.kind(e) == NodeKind::Func && pool.arity(e) == 1) {
    const std::string_view name = pool.func_name(e);
    const ExprId u = pool.args(e)[0];
    if ((name == "log" || name == "sqrt" || name == "cbrt") && occurs_in(pool, u, x)) {
      const Result l = limit_rec(u, x, a, direction, pool, depth + 1);
      if (l && is_pos_infinity(*l, pool)) return pos_infinity(pool);
      // The logarithm of an argument that tends to 0 from above tends to −∞; the side is read
      // off 1/u → +∞ (log(1 − x) at 1⁻, log|x| at 0, log(x²) at 0).
      if (name == "log" && l && is_zero_value(*l, pool)) {
        // A modulus that vanishes tends to 0 from above whatever the direction.
        if (pool.kind(u) == NodeKind::Func && pool.arity(u) == 1 && pool.func_name(u) == "abs") return neg_infinity(pool);
        const Result inverse = limit_rec(pow(pool, u, integer(pool, -1)), x, a, direction, pool, depth + 1);
        if (inverse && is_pos_infinity(*inverse, pool)) return neg_infinity(pool);
      }
    }
  }
  // 7. Strategies. The divisors the steps above noted on the way to no value, and those a
  // strategy notes before it declines, are no conditions of the value.
  drop_noted_divisors_after(noted_at_entry);
  auto settle = [noted_at_entry](const LimitOutcome& o) -> std::optional<Result> {
    if (const ExprId* v = std::get_if<ExprId>(&o)) return Result(*v);
    if (const LimitError* err = std::get_if<LimitError>(&o)) return Result(std::unexpected(*err));
    drop_noted_divisors_after(noted_at_entry);
    return std::nullopt;
  };
  // (off the real axis the leading terms at branch points were read before the rules)
  if (!plus_inf && !minus_inf && !(direction == LimitDirection::TwoSided && constant_is_real(a, pool) == false))
    if (auto r = settle(limit_at_algebraic_branch_points(e, x, a, direction, pool, depth))) return *r;
  if (plus_inf || minus_inf)
    if (auto r = settle(limit_of_rational_function_at_infinity(e, x, plus_inf, pool))) return *r;
  if (auto r = settle(limit_of_atanh_at_its_poles(e, x, a, direction, pool, depth))) return *r;
  if (auto r = settle(limit_of_turning_exp_power(e, x, a, direction, pool, depth))) return *r;
  if (auto r = settle(limit_of_power(e, x, a, direction, pool, depth))) return *r;
  if (auto r = settle(limit_of_determinate_parts(e, x, a, direction, pool, depth))) return *r;
  if (plus_inf || minus_inf) {
    if (auto r = settle(limit_by_modulus_at_infinity(e, x, plus_inf, pool, depth))) return *r;
  } else if (auto r = settle(limit_by_modulus_near_point(e, x, a, direction, pool, depth))) {
    return *r;
  }
  if (plus_inf)
    if (auto r = settle(gruntz_limit(pool, e, x))) return *r;
  if (plus_inf || minus_inf) {
    if (auto r = settle(limit_radical_at_infinity(e, x, plus_inf, pool, depth))) return *r;
  } else {
    if (auto r = settle(limit_across_branch_cuts(e, x, a, direction, pool, depth))) return *r;
    if (auto r = settle(limit_at_function_poles(e, x, a, direction, pool, depth))) return *r;
    if (auto v = limit_direct_substitution(e, x, a, pool)) return *v;
    if (auto r = settle(limit_x_log_x(e, x, a, direction, pool, depth))) return *r;
    if (auto r = settle(limit_by_root_factoring(e, x, a, direction, pool, depth))) return *r;
    if (auto r = settle(limit_lhopital(e, x, a, direction, pool, depth))) return *r;
    if (auto r = settle(limit_by_series(e, x, a, direction, pool, depth))) return *r;
    if (auto r = settle(limit_by_puiseux_substitution(e, x, a, direction, pool, depth))) return *r;
    if (auto r = settle(limit_constant_factor(e, x, a, direction, pool, depth))) return *r;
    if (auto r = settle(limit_by_oscillation(e, x, a, direction, pool, depth))) return *r;
    if (auto r = settle(limit_by_inversion_to_infinity(e, x, a, direction, pool, depth))) return *r;
    return std::unexpected(LimitError(LimitError::NotComputable{}));
  }
  if (auto r = settle(limit_by_oscillation(e, x, a, direction, pool, depth))) return *r;
  const ExprId minus_one = integer(pool, -1);
  // 8. Inversion at +∞: x = 1/t.
  if (plus_inf) {
    const ExprId t = pool.intern_symbol("__lt_inf", Domain::Real, true);
    return inverted(e, x, t, pow(pool, t, minus_one), pool, depth);
  }
  // 9. Inversion at −∞: x = −1/t, else the reflection x = −s.
  const ExprId t = pool.intern_symbol("__lt_ninf", Domain::Real, true);
  Result r = inverted(e, x, t, mul(pool, {minus_one, pow(pool, t, minus_one)}), pool, depth);
  if (!r || has_zero_power_pole(*r, pool) || occurs_in(pool, *r, t)) {
    Result r2 = limit_by_reflection(e, x, direction, pool, depth);
    if (r2) return r2;
  }
  return r;
}

}  // namespace

}  // namespace talvoro
