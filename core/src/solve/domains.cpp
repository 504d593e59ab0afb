#include "solve/domains.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <absl/container/flat_hash_set.h>

#include <utility>

#include "assume/assumptions.hpp"
#include "assume/radical_membership.hpp"
#include "assume/real_range.hpp"
#include "assume/structural.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "simplify/engine.hpp"
#include "solve/probes.hpp"

namespace talvoro {

namespace {

// Recursion bound of the structural tests (the depth argument of assume/structural.hpp).
constexpr int kDomainStructuralDepth = 64;
// Precision of the real-ball evaluation of closed values with functions other than sqrt.
constexpr std::uint32_t kDomainBallPrecision = 128;

DomainVerdict domain_of_rational(const BigRat& q, Domain d) {
  const int s = q.sign();
  switch (d) {
    case Domain::Real: case Domain::Complex: return DomainVerdict::In;
    case Domain::Integer: return q.is_integer() ? DomainVerdict::In : DomainVerdict::Out;
    case Domain::Positive: return s > 0 ? DomainVerdict::In : DomainVerdict::Out;
    case Domain::NonNegative: return s >= 0 ? DomainVerdict::In : DomainVerdict::Out;
    case Domain::NonZero: return s != 0 ? DomainVerdict::In : DomainVerdict::Out;
  }
  return DomainVerdict::Undecided;
}

// Integers, symbols of the integer domain, and their sums, products and powers with
// non-negative integer exponents.
bool domains_structurally_integer(const ExprPool& pool, ExprId id, int depth) {
  if (depth <= 0) return false;
  switch (pool.kind(id)) {
    case NodeKind::Integer: return true;
    case NodeKind::Symbol: return pool.symbol_domain(id) == Domain::Integer;
    case NodeKind::Add: case NodeKind::Mul:
      for (ExprId c : pool.args(id))
        if (!domains_structurally_integer(pool, c, depth - 1)) return false;
      return true;
    case NodeKind::Pow: {
      const ExprId e = pool.pow_exp(id);
      return pool.kind(e) == NodeKind::Integer && pool.integer(e).sign() >= 0 &&
             domains_structurally_integer(pool, pool.pow_base(id), depth - 1);
    }
    default: return false;
  }
}

// e is real for every admissible value of its symbols: by its structure, or because it has a
// real range (a symbol of the non-zero domain is a real number other than 0).
bool domains_real(const ExprPool& pool, ExprId e) {
  return structurally_real(pool, e, kDomainStructuralDepth) || real_range(pool, e).has_value();
}

// The sign of a real e that is the same for every admissible value of its symbols: by its
// structure, or by its range ((1 + a²)^−1 > 0).
SignVerdict domains_sign(const ExprPool& pool, ExprId e) {
  if (const SignVerdict s = structural_sign(e, pool, 0)) return s;
  if (const std::optional<RealRange> r = real_range(pool, e)) {
    const auto end_sign = [](const RangeEnd& end, int inf) {
      if (end.infinite) return inf;
      return end.exact ? end.exact->sign() : mpfr_sgn(end.bound.get());
    };
    const int lo = end_sign(r->lo, -1), hi = end_sign(r->hi, 1);
    if (lo > 0 || (lo == 0 && r->lo.open)) return Sign::Positive;
    if (hi < 0 || (hi == 0 && r->hi.open)) return Sign::Negative;
  }
  return std::nullopt;
}

// The radicand when id is a square root (sqrt(E) or E^(1/2)).
std::optional<ExprId> domains_sqrt_radicand(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Func && pool.func_name(id) == "sqrt" && pool.arity(id) == 1) return pool.args(id)[0];
  if (pool.kind(id) == NodeKind::Pow && pool.kind(pool.pow_exp(id)) == NodeKind::Rational) {
    const BigRat& q = pool.rational(pool.pow_exp(id));
    if (mpq_cmp_ui(q.get(), 1, 2) == 0) return pool.pow_base(id);
  }
  return std::nullopt;
}

// A term c·sqrt(E), with c a product of structurally real factors of known non-zero sign and E
// structurally real: the sign of c and the radicand. sqrt(E) is then E's root, ≥ 0 for E ≥ 0 and
// i·sqrt(−E) for E < 0, so the term is real of c's sign or purely imaginary with Im of c's sign.
struct DomainsRootTerm {
  Sign coeff_sign;
  ExprId radicand;
};

std::optional<DomainsRootTerm> domains_root_term(const ExprPool& pool, ExprId term) {
  std::span<const ExprId> factors(&term, 1);
  if (pool.kind(term) == NodeKind::Mul) factors = pool.args(term);
  std::optional<ExprId> radicand;
  bool negative = false;
  for (ExprId f : factors) {
    if (std::optional<ExprId> r = domains_sqrt_radicand(pool, f)) {
      if (radicand || !domains_real(pool, *r)) return std::nullopt;
      radicand = r;
      continue;
    }
    if (!domains_real(pool, f)) return std::nullopt;
    const SignVerdict s = domains_sign(pool, f);
    if (!s || *s == Sign::Zero) return std::nullopt;
    negative = negative != (*s == Sign::Negative);
  }
  if (!radicand) return std::nullopt;
  return DomainsRootTerm{negative ? Sign::Negative : Sign::Positive, *radicand};
}

// A value proved ≤ 0, with `strict` set when it is proved < 0: by its structural sign, or as a
// sum (or a single term) of terms that are each < 0 or ≤ 0 (a negative number times
// structurally non-negative factors), as in −1 − a² or −a²; the strict one needs a term < 0.
bool domains_nonpositive(const ExprPool& pool, ExprId e, bool& strict) {
  strict = false;
  // The range over the admissible values of the symbols: 2a − a² − 2 ≤ −1 < 0 for every real a,
  // which no sum of terms of one sign shows.
  if (const std::optional<RealRange> r = real_range(pool, e); r && !r->hi.infinite) {
    const int s = r->hi.exact ? r->hi.exact->sign() : mpfr_sgn(r->hi.bound.get());
    if (s < 0 || (s == 0 && r->hi.open)) {
      strict = true;
      return true;
    }
  }
  if (const SignVerdict s = structural_sign(e, pool, 0)) {
    strict = *s == Sign::Negative;
    return *s != Sign::Positive;
  }
  std::span<const ExprId> terms(&e, 1);
  if (pool.kind(e) == NodeKind::Add) terms = pool.args(e);
  for (ExprId term : terms) {
    if (const SignVerdict s = structural_sign(term, pool, 0)) {
      if (*s == Sign::Positive) return false;
      strict = strict || *s == Sign::Negative;
      continue;
    }
    if (pool.kind(term) != NodeKind::Mul) return false;
    bool negative = false;
    for (ExprId f : pool.args(term)) {
      if (const std::optional<BigRat> q = solver_rational_value(pool, f); q && q->sign() != 0) {
        negative = negative != (q->sign() < 0);
        continue;
      }
      if (!structurally_nonnegative(pool, f, kDomainStructuralDepth)) return false;
    }
    if (!negative) return false;
  }
  return true;
}

// A radicand proved negative.
bool domains_negative(const ExprPool& pool, ExprId e) {
  bool strict = false;
  return domains_nonpositive(pool, e, strict) && strict;
}

// Values r + Σ c_k·sqrt(E_k) that no real domain holds, whatever the parameters: a value proved
// non-real (one root term of a negative radicand beside real terms: its imaginary part is that
// term's, non-zero), or, for Positive and NonNegative, a value whose root terms all have negative
// coefficients and whose real terms are ≤ 0 (< 0 for NonNegative): the imaginary parts of those
// roots add up with one sign, so the value is either non-real or real and ≤ 0 (< 0).
bool domains_structurally_outside(const ExprPool& pool, ExprId v, Domain d) {
  // c·w with real factors c of one sign throughout, (1 + a²)^−1·(−1 + 2·sqrt(−4 − a²)): c·w is
  // real exactly when w is, and for c > 0 positive (non-negative) exactly when w is.
  if (pool.kind(v) == NodeKind::Mul && !domains_root_term(pool, v)) {
    IdList rest;
    bool negative = false;
    for (ExprId f : pool.args(v)) {
      if (const SignVerdict s = domains_sign(pool, f); s && *s != Sign::Zero && domains_real(pool, f)) {
        negative = negative != (*s == Sign::Negative);
        continue;
      }
      rest.push_back(f);
    }
    if (rest.size() == 1) return domains_structurally_outside(pool, rest[0], negative ? Domain::Real : d);
  }
  std::span<const ExprId> terms(&v, 1);
  if (pool.kind(v) == NodeKind::Add) terms = pool.args(v);
  std::vector<DomainsRootTerm> roots;
  std::optional<Sign> real_part = Sign::Zero;  // the sign of the sum of the real terms: ≤ 0 known, or none
  bool all_real_nonpositive = true;
  for (ExprId term : terms) {
    if (std::optional<DomainsRootTerm> r = domains_root_term(pool, term)) {
      roots.push_back(*r);
      continue;
    }
    if (!domains_real(pool, term)) return false;
    const SignVerdict s = domains_sign(pool, term);
    if (!s || *s == Sign::Positive) all_real_nonpositive = false;
    else if (*s == Sign::Negative) real_part = Sign::Negative;
  }
  if (roots.empty()) return false;
  if (roots.size() == 1) {
    if (domains_negative(pool, roots[0].radicand)) return true;
  }
  if (d != Domain::Positive && d != Domain::NonNegative) return false;
  if (!all_real_nonpositive) return false;
  for (const DomainsRootTerm& r : roots)
    if (r.coeff_sign != Sign::Negative) return false;
  return d == Domain::Positive || real_part == Sign::Negative;
}

// A value with parameters: what the symbol domains and the structural signs prove.
DomainVerdict domain_by_structure(const ExprPool& pool, ExprId v, Domain d) {
  if (d != Domain::Complex && domains_structurally_outside(pool, v, d)) return DomainVerdict::Out;
  // The range of v over the admissible values of its symbols: 2·log(1/(a² + 1)) ≤ 0 is never
  // positive, 1/(a² + 1) always is.
  switch (range_truth(pool, domain_side_condition(v, d))) {
    case RangeTruth::True: return DomainVerdict::In;
    case RangeTruth::False: return DomainVerdict::Out;
    case RangeTruth::Unknown: break;
  }
  // A value ≤ 0 for every admissible value of its symbols (−a² with a real) is never positive,
  // one < 0 never non-negative.
  if (bool strict = false; (d == Domain::Positive || d == Domain::NonNegative) && domains_nonpositive(pool, v, strict) &&
                           (d == Domain::Positive || strict))
    return DomainVerdict::Out;
  if (d == Domain::Integer)
    return domains_structurally_integer(pool, v, kDomainStructuralDepth) ? DomainVerdict::In : DomainVerdict::Undecided;
  if (d == Domain::Real)
    return domains_real(pool, v) ? DomainVerdict::In : DomainVerdict::Undecided;
  // A sign verdict is the sign of a real value.
  const SignVerdict s = structural_sign(v, pool, 0);
  switch (d) {
    case Domain::Positive:
      if (!s) return DomainVerdict::Undecided;
      return *s == Sign::Positive ? DomainVerdict::In : DomainVerdict::Out;
    case Domain::NonNegative:
      if (s) return *s == Sign::Negative ? DomainVerdict::Out : DomainVerdict::In;
      return structurally_nonnegative(pool, v, kDomainStructuralDepth) ? DomainVerdict::In : DomainVerdict::Undecided;
    case Domain::NonZero:
      if (!s) return DomainVerdict::Undecided;
      return *s == Sign::Zero ? DomainVerdict::Out : DomainVerdict::In;
    default: return DomainVerdict::Undecided;
  }
}

// A value enclosed by a complex ball: a part that certainly differs from zero makes it non-real
// (every domain but Complex is a set of reals); membership needs an imaginary part that is
// exactly zero.
DomainVerdict domain_of_cball(const CBall& z, Domain d) {
  if (!ball_contains_f64(z.im, 0.0)) return DomainVerdict::Out;
  const DomainVerdict v = real_ball_domain_verdict(z.re, d);
  const bool real = ball_is_exact(z.im) && z.im.mid.is_zero();
  return v == DomainVerdict::In && !real ? DomainVerdict::Undecided : v;
}

}  // namespace

Domain unknown_domain(const ExprPool& pool, ExprId var) {
  return pool.kind(var) == NodeKind::Symbol ? pool.symbol_domain(var) : Domain::Complex;
}

DomainVerdict real_ball_domain_verdict(const Ball& b, Domain d) {
  if (d == Domain::Real || d == Domain::Complex) return DomainVerdict::In;
  if (b.is_nonfinite()) return DomainVerdict::Undecided;
  const BigFloat lo = ball_lower(b), hi = ball_upper(b);
  const int slo = mpfr_sgn(lo.get()), shi = mpfr_sgn(hi.get());
  switch (d) {
    case Domain::Positive:
      if (shi <= 0) return DomainVerdict::Out;
      return slo > 0 ? DomainVerdict::In : DomainVerdict::Undecided;
    case Domain::NonNegative:
      if (shi < 0) return DomainVerdict::Out;
      return slo >= 0 ? DomainVerdict::In : DomainVerdict::Undecided;
    case Domain::NonZero:
      if (slo > 0 || shi < 0) return DomainVerdict::In;
      return slo == 0 && shi == 0 ? DomainVerdict::Out : DomainVerdict::Undecided;
    case Domain::Integer: {
      // The smallest integer not below lo (exact with two more bits: a non-integer lo is below
      // 2^prec in magnitude); none in the ball when it exceeds hi.
      BigFloat c(lo.prec() + 2);
      mpfr_ceil(c.get(), lo.get());
      if (mpfr_cmp(c.get(), hi.get()) > 0) return DomainVerdict::Out;
      return mpfr_equal_p(lo.get(), hi.get()) && mpfr_integer_p(lo.get()) ? DomainVerdict::In : DomainVerdict::Undecided;
    }
    default: return DomainVerdict::In;
  }
}

namespace {

// The square roots below `value` whose arguments are squares of rationals, with those rationals.
std::expected<void, SolverError> domains_rational_roots(const ExprPool& pool, ExprId value, IdList& roots,
                                                        IdList& values) {
  // Through the operands, right to left.
  std::optional<SolverError> stop;
  preorder_walk(
      pool, value,
      [&](ExprId id) {
        if (auto ck = solver_checkpoint(); !ck) {
          stop = std::move(ck.error());
          return WalkStep::Stop;
        }
        if (pool.kind(id) != NodeKind::Func || pool.func_name(id) != "sqrt" || pool.arity(id) != 1) return WalkStep::Enter;
        std::optional<BigRat> q = solver_rational_value(pool, pool.args(id)[0]);
        if (!q || q->sign() < 0 || !mpz_perfect_square_p(mpq_numref(q->get())) || !mpz_perfect_square_p(mpq_denref(q->get())))
          return WalkStep::Enter;
        mpz_sqrt(mpq_numref(q->get()), mpq_numref(q->get()));
        mpz_sqrt(mpq_denref(q->get()), mpq_denref(q->get()));
        roots.push_back(id);
        values.push_back(rational_to_expr(pool, std::move(*q)));
        return WalkStep::Enter;
      },
      [&](ExprId id) { return std::views::reverse(walk_children(pool, id, WalkInto::Operands)); });
  if (stop) return std::unexpected(std::move(*stop));
  return {};
}

}  // namespace

std::expected<std::optional<BigRat>, SolverError> exact_value_through_square_roots(const ExprPool& pool, ExprId value) {
  for (;;) {
    if (std::optional<BigRat> q = solver_rational_value(pool, value)) return q;
    IdList roots, values;
    if (auto r = domains_rational_roots(pool, value, roots, values); !r) return std::unexpected(std::move(r.error()));
    if (roots.empty()) return std::optional<BigRat>();
    SubstMemo memo;
    value = subst_values(pool, value, roots, values, memo);
  }
}

namespace {

// The verdict on the value as given, without rewriting it.
std::expected<DomainVerdict, SolverError> domain_verdict_as_given(const ExprPool& pool, ExprId value, Domain d) {
  auto exact = exact_value_through_square_roots(pool, value);
  if (!exact) return std::unexpected(std::move(exact.error()));
  if (*exact) return domain_of_rational(**exact, d);
  CBallMemo memo;
  const CBallValue z = cball_eval(pool, value, memo);
  if (z) return domain_of_cball(*z, d);
  if (z.error() == CBallStatus::Failed) return DomainVerdict::Undecided;
  // Functions other than the square root: the real enclosure, when the value has one, shows
  // that it is real and where it lies. It is absent for values with parameters.
  take_pending_budget_error();
  const std::optional<Ball> b = eval_ball(ball_env_new(kDomainBallPrecision), value, pool);
  if (std::optional<BudgetError> stop = take_pending_budget_error())
    return std::unexpected(SolverError(SolverError::Stopped{std::move(*stop)}));
  if (b && !b->is_nonfinite()) return real_ball_domain_verdict(*b, d);
  return domain_by_structure(pool, value, d);
}

}  // namespace

std::expected<DomainDecision, SolverError> value_domain_verdict(const ExprPool& pool, ExprId value, Domain d) {
  if (d == Domain::Complex) return DomainDecision{DomainVerdict::In, value};
  auto first = domain_verdict_as_given(pool, value, d);
  if (!first || *first != DomainVerdict::Undecided) {
    if (!first) return std::unexpected(std::move(first.error()));
    return DomainDecision{*first, value};
  }
  // The values are built structurally (sqrt(16)/2, a·(−1)·(−1)); their simplified form may
  // decide, and it is the readable form of a side condition.
  const ExprId simpler = simplify(value, pool).value;
  if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
  if (simpler != value) {
    auto second = domain_verdict_as_given(pool, simpler, d);
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second != DomainVerdict::Undecided) return DomainDecision{*second, simpler};
  }
  // An algebraic value of one parameter: the set of parameter values at which it lies in d,
  // decided exactly. Empty: the value is never in d; the whole domain: always.
  for (ExprId form : {simpler, value}) {
    const std::optional<ParameterSet> set = one_parameter_membership(pool, form, d);
    if (std::optional<BudgetError> stop = take_pending_budget_error())
      return std::unexpected(SolverError(SolverError::Stopped{std::move(*stop)}));
    if (set == ParameterSet::Empty) return DomainDecision{DomainVerdict::Out, simpler};
    if (set == ParameterSet::Whole) return DomainDecision{DomainVerdict::In, simpler};
    if (set || simpler == value) break;
  }
  return DomainDecision{DomainVerdict::Undecided, simpler};
}

bool value_proved_nonpositive(const ExprPool& pool, ExprId value, bool& strict) {
  return domains_nonpositive(pool, value, strict);
}

SideCondition domain_side_condition(ExprId value, Domain d) {
  if (d == Domain::Positive) return SideCondition{FactKind::Positive, Domain::Real, value};
  return SideCondition{FactKind::InDomain, d, value};
}

namespace {

// Whether "u ∈ d" and "w ∈ d", both undecided memberships of two solutions, hold for no common
// value of the parameters: for d Positive, u + w ≤ 0 for every admissible value (x = a and
// x = −a of x² = a², x = (a − 1)/2 and x = (−1 − a)/2 of (2x + 1)² = a², whose sums are 0 and
// −1) leaves no value where both are > 0; for d NonNegative, u + w < 0 likewise.
bool memberships_exclude_each_other(const ExprPool& pool, ExprId u, ExprId w, Domain d) {
  if (d != Domain::Positive && d != Domain::NonNegative) return false;
  const ExprId sum = simplify(add(pool, {u, w}), pool).value;
  bool strict = false;
  if (!domains_nonpositive(pool, sum, strict)) return false;
  return d == Domain::Positive || strict;
}

}  // namespace

std::expected<std::optional<std::vector<IdList>>, SolverError> filter_solutions_by_domain(
    const ExprPool& pool, std::vector<IdList> tuples, std::span<const ExprId> vars) {
  std::vector<Domain> domains;
  bool restricted = false;
  for (ExprId v : vars) {
    domains.push_back(unknown_domain(pool, v));
    restricted = restricted || domains.back() != Domain::Complex;
  }
  if (!restricted) return tuples;
  struct Pending {
    std::size_t tuple;
    std::size_t unknown;
    ExprId value;
  };
  std::vector<IdList> kept;
  std::vector<Pending> pending;
  for (IdList& t : tuples) {
    if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    std::vector<Pending> mine;
    bool out = false;
    for (std::size_t i = 0; i < t.size() && i < domains.size() && !out; ++i) {
      auto decision = value_domain_verdict(pool, t[i], domains[i]);
      if (!decision) return std::unexpected(std::move(decision.error()));
      if (decision->verdict == DomainVerdict::Out) out = true;
      if (decision->verdict == DomainVerdict::Undecided) mine.push_back(Pending{kept.size(), i, decision->value});
    }
    if (out) continue;
    pending.insert(pending.end(), mine.begin(), mine.end());
    kept.push_back(std::move(t));
  }
  // The recorded memberships must all hold at once. Where two solutions lie in the domain for
  // disjoint sets of parameter values, no list of solutions under one conjunction of conditions
  // states the answer: the caller answers otherwise (by the ideal, which claims no membership).
  for (std::size_t i = 0; i < pending.size(); ++i) {
    for (std::size_t j = i + 1; j < pending.size(); ++j) {
      if (pending[i].tuple == pending[j].tuple || pending[i].unknown != pending[j].unknown) continue;
      if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
      if (memberships_exclude_each_other(pool, pending[i].value, pending[j].value, domains[pending[i].unknown]))
        return std::optional<std::vector<IdList>>();
    }
  }
  for (const Pending& c : pending) record_side_condition(domain_side_condition(c.value, domains[c.unknown]));
  return std::optional<std::vector<IdList>>(std::move(kept));
}

}  // namespace talvoro
