#include "solve/transcendental.hpp"

#include <gmp.h>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assume/assumptions.hpp"
#include "groebner/convert.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "matrix/zero_test.hpp"
#include "series/zero_identity.hpp"
#include "solve/atoms.hpp"
#include "solve/decompose.hpp"
#include "solve/probes.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

namespace {

using TranscendentalResult = std::optional<IdList>;

template <class Atom>
void transcendental_dedupe(std::vector<Atom>& atoms) {
  std::vector<Atom> out;
  for (const Atom& a : atoms)
    if (std::none_of(out.begin(), out.end(), [&](const Atom& b) { return b.node == a.node; })) out.push_back(a);
  atoms = std::move(out);
}

// What a closed form may assume of a quantity it divides by. NonZero: non-zero for every value
// of its symbols (a non-zero rational, a constant whose rigorous enclosure excludes 0, a sign
// known from the domains of its symbols). Conditional: not the zero function, but it may vanish
// at some values of the parameters, so the solution holds under the side condition that it is
// non-zero. Undecided: 0, 0 in disguise (sin 2a − 2 sin a cos a, e^(2a) − (e^a)²), or not shown
// to be anything else; nothing may be divided by it.
enum class TranscendentalDivisor : std::uint8_t { NonZero, Conditional, Undecided };

TranscendentalDivisor transcendental_divisor(const ExprPool& pool, ExprId d) {
  if (const auto v = solver_rational_value(pool, d)) return v->sign() != 0 ? TranscendentalDivisor::NonZero
                                                                         : TranscendentalDivisor::Undecided;
  if (coefficient_zero_test(pool, d) != ZeroTest::NonZero) return TranscendentalDivisor::Undecided;
  if (const SignVerdict s = structural_sign(d, pool, 0); s && *s != Sign::Zero) return TranscendentalDivisor::NonZero;
  // The witness of a NonZero verdict is an enclosure at one sample point of the symbols; with
  // no symbol but the constants π and i that point is the value itself.
  for (ExprId s : free_symbols(pool, d)) {
    const std::string_view name = pool.symbol_name(s);
    if (name != "pi" && name != "I") return TranscendentalDivisor::Conditional;
  }
  return TranscendentalDivisor::NonZero;
}

// d with the factors 1 of a product left out (the slope of a·x reads as a·1), so that the
// recorded condition shows the quantity itself.
ExprId transcendental_without_unit_factors(const ExprPool& pool, ExprId d) {
  if (pool.kind(d) != NodeKind::Mul) return d;
  IdList kept;
  for (ExprId f : pool.args(d)) {
    const auto v = solver_rational_value(pool, f);
    if (!(pool.kind(f) == NodeKind::Integer && v && *v == BigRat::from_i64(1))) kept.push_back(f);
  }
  return kept.size() == pool.args(d).size() ? d : mul(pool, std::move(kept));
}

// Appends to `out` the bases of the negative integer powers in v, through sums, products, powers
// and function arguments, each distinct node once: what the closed form divides by (the
// coefficient of the atom, the slope of its argument, and every divisor of the equation that
// reached the value). False on a stop, parked for the caller to report.
bool transcendental_value_divisors(const ExprPool& pool, ExprId v, IdList& out,
                                   absl::flat_hash_set<ExprId>& seen) {
  std::vector<ExprId> stack{v};
  while (!stack.empty()) {
    if (!checkpoint_or_park()) return false;
    const ExprId e = stack.back();
    stack.pop_back();
    if (!seen.insert(e).second) continue;
    switch (pool.kind(e)) {
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Func:
        for (ExprId c : pool.args(e)) stack.push_back(c);
        break;
      case NodeKind::Pow: {
        const ExprId b = pool.pow_base(e), n = pool.pow_exp(e);
        if (pool.kind(n) == NodeKind::Integer && pool.integer(n).sign() < 0) out.push_back(b);
        stack.push_back(b);
        stack.push_back(n);
        break;
      }
      default: break;
    }
  }
  return true;
}

// Why the last call on this thread declined a closed form it had found (empty when it did not).
std::string& transcendental_decline_note() {
  thread_local std::string note;
  return note;
}

// Decides the divisors of the closed forms: false (the call declines) when one is Undecided or
// the walk stopped, else true with the Conditional ones appended to `conditions`. An Undecided
// divisor is named in the thread's decline note.
bool transcendental_divisors_usable(const ExprPool& pool, const IdList& roots, IdList& conditions) {
  IdList divisors;
  absl::flat_hash_set<ExprId> seen;
  for (ExprId r : roots)
    if (!transcendental_value_divisors(pool, r, divisors, seen)) return false;
  for (ExprId d : divisors) {
    if (!checkpoint_or_park()) return false;
    switch (transcendental_divisor(pool, d)) {
      case TranscendentalDivisor::NonZero: break;
      case TranscendentalDivisor::Conditional: conditions.push_back(transcendental_without_unit_factors(pool, d)); break;
      case TranscendentalDivisor::Undecided:
        transcendental_decline_note() = fmt::format(
            "its closed form would divide by {}, which is 0 in disguise or not shown to be non-zero",
            fmt_expr(pool, transcendental_without_unit_factors(pool, d)));
        return false;
    }
  }
  return true;
}

ExprId transcendental_placeholder(const ExprPool& pool, std::string_view name) {
  return pool.intern_symbol(name, Domain::Real, true);
}

// −q/p: exact when both are rational constants and p is not 0, else (−1·q)·p^(−1).
ExprId transcendental_negated_ratio(const ExprPool& pool, ExprId q, ExprId p) {
  const auto vq = constant_rational_value(pool, q);
  const auto vp = constant_rational_value(pool, p);
  if (vq && vp && vp->sign() != 0) {
    BigRat r;
    mpq_div(r.get(), vq->get(), vp->get());
    mpq_neg(r.get(), r.get());
    return rational_to_expr(pool, r);
  }
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  return mul(pool, {mul(pool, {minus_one, q}), pow(pool, p, minus_one)});
}

ExprId transcendental_func(const ExprPool& pool, std::string_view name, ExprId arg) {
  return pool.intern_func(name, std::span<const ExprId>(&arg, 1));
}

// p·T(a·x + b) + q = 0 with T one of sin, cos, tan: x = (T⁻¹(−q/p) − b)/a.
std::optional<TranscendentalResult> transcendental_trig(const ExprPool& pool, ExprId expr, ExprId x) {
  static constexpr std::array<std::string_view, 3> kInverse = {"asin", "acos", "atan"};
  std::vector<TrigAtom> atoms;
  if (!collect_trig_atoms(pool, expr, x, atoms)) return std::nullopt;
  transcendental_dedupe(atoms);
  if (atoms.size() != 1) return std::nullopt;
  const TrigAtom t = atoms[0];
  const auto ab = linear_decompose(pool, t.arg, x);
  if (!ab) return std::nullopt;
  const ExprId u = transcendental_placeholder(pool, "__u_trig__");
  const auto r = replace_subexpr(pool, expr, t.node, u);
  if (!r) return std::nullopt;
  const auto pq = linear_coefficients(pool, *r, u, 0);
  if (!pq) return std::nullopt;
  const auto [p, q] = *pq;
  if (!is_independent_of(pool, p, x) || !is_independent_of(pool, q, x) || is_literal_zero(pool, p)) return std::nullopt;
  const ExprId v = transcendental_negated_ratio(pool, q, p);
  if (trig_value_in_range(pool, t.kind, v) == RangeVerdict::OutOfRange) return TranscendentalResult(IdList{});
  const ExprId f = transcendental_func(pool, kInverse[t.kind], v);
  return TranscendentalResult(IdList{linear_solution(pool, ab->first, ab->second, f)});
}

// k·(a·x + b)·e^(a·x + b) + q = 0: x = (W₀(−q/k) − b)/a.
std::optional<TranscendentalResult> transcendental_lambert(const ExprPool& pool, ExprId expr, ExprId x) {
  std::vector<ExpAtom> atoms;
  if (!collect_exp_atoms(pool, expr, x, atoms)) return std::nullopt;
  transcendental_dedupe(atoms);
  if (atoms.size() != 1) return std::nullopt;
  const ExpAtom e = atoms[0];
  const auto ab = linear_decompose(pool, e.arg, x);
  if (!ab || is_literal_zero(pool, ab->first)) return std::nullopt;
  const ExprId w = transcendental_placeholder(pool, "__e_lambert__");
  const auto r = replace_subexpr(pool, expr, e.node, w);
  if (!r) return std::nullopt;
  const auto pq = linear_coefficients(pool, *r, w, 0);
  if (!pq) return std::nullopt;
  const auto [p, q] = *pq;
  if (!is_independent_of(pool, q, x) || depends_on(pool, p, w, 0)) return std::nullopt;
  const auto k = constant_multiple_of(pool, p, e.arg, x);
  if (!k || depends_on(pool, *k, x, 0) || is_literal_zero(pool, *k)) return std::nullopt;
  const ExprId v = transcendental_negated_ratio(pool, q, *k);
  if (lambert_arg_in_range(pool, v) == RangeVerdict::OutOfRange) return TranscendentalResult(IdList{});
  const ExprId wv = transcendental_func(pool, "lambert_w", v);
  return TranscendentalResult(IdList{linear_solution(pool, ab->first, ab->second, wv)});
}

// c2·K² + c1·K + c0 = 0 in one exponential or logarithm K of a linear argument, with rational
// coefficients; its rational roots inverted. A decline here declines the whole call.
TranscendentalResult transcendental_kernel(const ExprPool& pool, ExprId expr, ExprId x) {
  std::vector<KernelAtom> atoms;
  if (!collect_exp_log_atoms(pool, expr, x, atoms)) return std::nullopt;
  transcendental_dedupe(atoms);
  if (atoms.size() != 1) return std::nullopt;
  const KernelAtom a = atoms[0];
  const auto ab = linear_decompose(pool, a.arg, x);
  if (!ab) return std::nullopt;
  const ExprId k = transcendental_placeholder(pool, "__u_kernel__");
  const auto r = replace_subexpr(pool, expr, a.node, k);
  if (!r || *r == x || occurs_in_shallow(pool, *r, x, 0) || occurs_in_shallow(pool, *r, a.node, 0)) return std::nullopt;
  CoeffMap coeffs;
  if (!accumulate_poly_coeffs(pool, *r, k, BigRat::from_i64(1), 0, coeffs)) return std::nullopt;
  std::erase_if(coeffs, [](const auto& kv) { return kv.second.sign() == 0; });
  const std::uint32_t n = coeffs.empty() ? 0 : coeffs.rbegin()->first;
  if (n > 2) return std::nullopt;
  auto coeff = [&](std::uint32_t i) { return coeffs.contains(i) ? coeffs.at(i) : BigRat(); };
  const BigRat c0 = coeff(0), c1 = coeff(1), c2 = coeff(2);
  std::vector<BigRat> roots;
  if (n == 1) {
    BigRat root;
    mpq_div(root.get(), c0.get(), c1.get());
    mpq_neg(root.get(), root.get());
    roots.push_back(std::move(root));
  } else if (n == 2) {
    BigRat disc, t;
    mpq_mul(disc.get(), c1.get(), c1.get());
    mpq_mul(t.get(), c2.get(), c0.get());
    mpq_mul_2exp(t.get(), t.get(), 2);
    mpq_sub(disc.get(), disc.get(), t.get());
    if (disc.sign() >= 0) {
      if (!mpz_perfect_square_p(mpq_numref(disc.get())) || !mpz_perfect_square_p(mpq_denref(disc.get()))) return std::nullopt;
      BigRat s;
      mpz_sqrt(mpq_numref(s.get()), mpq_numref(disc.get()));
      mpz_sqrt(mpq_denref(s.get()), mpq_denref(disc.get()));
      mpq_canonicalize(s.get());
      BigRat two_c2;
      mpq_mul_2exp(two_c2.get(), c2.get(), 1);
      BigRat plus, minus;
      mpq_neg(plus.get(), c1.get());
      mpq_add(plus.get(), plus.get(), s.get());
      mpq_div(plus.get(), plus.get(), two_c2.get());
      mpq_neg(minus.get(), c1.get());
      mpq_sub(minus.get(), minus.get(), s.get());
      mpq_div(minus.get(), minus.get(), two_c2.get());
      const bool equal = plus == minus;
      roots.push_back(std::move(plus));
      if (!equal) roots.push_back(std::move(minus));
    }
  }
  IdList out;
  for (const BigRat& rho : roots) {
    const ExprId re = rational_to_expr(pool, rho);
    if (a.is_log)
      out.push_back(linear_solution(pool, ab->first, ab->second, transcendental_func(pool, "exp", re)));
    else if (rho.sign() > 0)
      out.push_back(linear_solution(pool, ab->first, ab->second, transcendental_func(pool, "log", re)));
  }
  return out;
}

}  // namespace

std::string take_transcendental_decline_note() { return std::exchange(transcendental_decline_note(), {}); }

std::expected<std::optional<IdList>, BudgetError> solve_transcendental(const ExprPool& pool, ExprId expr, ExprId x) {
  take_pending_budget_error();
  transcendental_decline_note().clear();
  TranscendentalResult out;
  if (auto t = transcendental_trig(pool, expr, x))
    out = std::move(*t);
  else if (auto l = transcendental_lambert(pool, expr, x))
    out = std::move(*l);
  else
    out = transcendental_kernel(pool, expr, x);
  // A solution may divide only by what is shown non-zero; a divisor that may vanish at some
  // parameter values becomes a hypothesis of the answer, one that is (or may be) 0 in disguise
  // declines the call.
  IdList conditions;
  if (out && !transcendental_divisors_usable(pool, *out, conditions)) out.reset();
  // A walk that stopped answered conservatively; the stop, not that answer, is the report.
  if (auto stop = take_pending_budget_error()) return std::unexpected(std::move(*stop));
  for (ExprId d : conditions) record_side_condition(d);
  return out;
}

}  // namespace talvoro
