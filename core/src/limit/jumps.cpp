// Limits at the jumps of step functions and piecewise expressions.
//
// floor, ceil, round, sign and heaviside are constant between their jumps, and a piecewise
// expression equals one of its branches on each side of a point where its conditions change;
// min, max and abs are piecewise too, with a kink where their branches meet. As x tends to a
// from one side, each such part whose argument has a limit settles: it is eventually one
// constant, or one branch. Replacing it changes the expression nowhere on a punctured
// one-sided neighbourhood of a, so the limit is the limit of the replacement.
//
// Where the argument g of a step function tends to one of its jump points m, the side from
// which it arrives decides: the sign of g − m near a, +1 or −1 when 1/(g − m) tends to +∞ or
// −∞, 0 when g − m vanishes identically. floor(g) is then m for g ≥ m and m − 1 for g < m,
// ceil(g) m for g ≤ m and m + 1 for g > m, round(g) at a half-integer m the neighbouring
// integer on g's side (m itself rounds away from 0), sign(g) that sign and heaviside(g) 1, 0 or
// its value 1/2 at 0. A two-sided limit resolves both sides; where their limits differ, there
// is none.
//
// At ±∞ the same holds for an argument with a finite limit, and sign and heaviside settle also
// when their argument tends to ±∞; floor, ceil and round of an unbounded argument are no
// constants and are left to the other steps.
#include <gmp.h>
#include <mpfr.h>

#include <string_view>

#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include "ball/eval.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "primitive/primitive.hpp"
#include "series/limit_hooks.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

enum class StepPart : std::uint8_t { Floor, Ceil, Round, Sign, Heaviside, Abs, Min, Max, None };

StepPart step_part_of(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Func) return StepPart::None;
  const std::string_view n = pool.func_name(e);
  if (pool.arity(e) == 1) {
    if (n == "floor") return StepPart::Floor;
    if (n == "ceil") return StepPart::Ceil;
    if (n == "round") return StepPart::Round;
    if (n == "sign") return StepPart::Sign;
    if (n == "heaviside") return StepPart::Heaviside;
    if (n == "abs") return StepPart::Abs;
  } else if (pool.arity(e) == 2) {
    if (n == "min") return StepPart::Min;
    if (n == "max") return StepPart::Max;
  }
  return StepPart::None;
}

// e as c·|u| where e is an even root of an even power, (u^(2k))^(1/(2k)), or √ of a positive
// rational q times a square, √(q·u²) = √q·|u|: for a real u it is a branch of u on each side of
// a zero of u, like abs itself (√(x²) − x is 0 above 0 and −2x below it). Nothing otherwise.
struct RootOfPower {
  ExprId u;
  ExprId factor;
};
std::optional<RootOfPower> root_of_even_power(const ExprPool& pool, ExprId e) {
  ExprId b;
  std::int64_t n = 0;
  if (pool.kind(e) == NodeKind::Func && pool.arity(e) == 1 && pool.func_name(e) == "sqrt") {
    b = pool.args(e)[0];
    n = 2;
  } else if (pool.kind(e) == NodeKind::Pow && pool.kind(pool.pow_exp(e)) == NodeKind::Rational) {
    const BigRat& r = pool.rational(pool.pow_exp(e));
    if (!r.numerator().fits_i64() || r.numerator().to_i64() != 1 || !r.denominator().fits_i64()) return std::nullopt;
    n = r.denominator().to_i64();
    b = pool.pow_base(e);
  }
  if (n < 2 || n % 2 != 0 || n > 64) return std::nullopt;
  // The factors of the radicand: one rational q > 0 (for √ only) and u^n, or u·u for n = 2.
  const IdList factors = pool.kind(b) == NodeKind::Mul ? IdList(pool.args(b).begin(), pool.args(b).end()) : IdList{b};
  std::optional<ExprId> q;
  IdList rest;
  for (const ExprId f : factors) {
    if ((pool.kind(f) == NodeKind::Integer || pool.kind(f) == NodeKind::Rational) && !q && n == 2) q = f;
    else rest.push_back(f);
  }
  if (q) {
    const std::optional<BigRat> v = expr_as_rational(pool, *q);
    if (!v || v->sign() <= 0) return std::nullopt;
  }
  // √q as the simplifier writes it: √4 is 2, √8 stays.
  const ExprId root_args[1] = {q ? *q : expr_from_i64(pool, 1)};
  const ExprId factor = q ? simplify(pool.intern_func("sqrt", root_args), pool).value : expr_from_i64(pool, 1);
  if (rest.size() == 1 && pool.kind(rest[0]) == NodeKind::Pow && pool.kind(pool.pow_exp(rest[0])) == NodeKind::Integer &&
      pool.integer(pool.pow_exp(rest[0])).fits_i64() && pool.integer(pool.pow_exp(rest[0])).to_i64() == n)
    return RootOfPower{pool.pow_base(rest[0]), factor};
  if (n == 2 && rest.size() == 2 && rest[0] == rest[1]) return RootOfPower{rest[0], factor};
  return std::nullopt;
}

// The parts that jump; min, max and abs are continuous and are only made explicit when that
// is decided.
bool jumping_part(StepPart k) { return k != StepPart::Abs && k != StepPart::Min && k != StepPart::Max; }

bool holds_step_part(ExprId e, ExprId x, const ExprPool& pool) {
  return any_node(pool, e, [&](ExprId id) {
    return (pool.kind(id) == NodeKind::Piecewise || step_part_of(pool, id) != StepPart::None ||
            root_of_even_power(pool, id).has_value()) &&
           occurs_in(pool, id, x);
  });
}

// min, max and abs are read as branches of real arguments only (abs of a complex number is no
// branch of it): no imaginary unit and no symbol of the complex domain. Beyond that the side
// test itself asks for real limits, whose signs alone decide.
bool real_argument(const ExprPool& pool, ExprId e) { return free_of_complex_parts(pool, e); }

bool integer_valued(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: return true;
    case NodeKind::Symbol: return pool.symbol_domain(e) == Domain::Integer;
    case NodeKind::Add: case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (!integer_valued(pool, c)) return false;
      return true;
    case NodeKind::Pow:
      return pool.kind(pool.pow_exp(e)) == NodeKind::Integer && pool.integer(pool.pow_exp(e)).sign() >= 0 &&
             integer_valued(pool, pool.pow_base(e));
    default: return false;
  }
}

// Where the limit L of a step function's argument lies relative to its jumps.
struct JumpPlace {
  std::optional<ExprId> value;  // L lies between two jumps: the function's constant value there
  std::optional<ExprId> jump;   // L is the jump point m
};

using JumpResult = std::expected<JumpPlace, LimitError>;

// floor(y) for y enclosed strictly between two consecutive integers at some precision: k.
std::optional<BigInt> floor_between_integers(const ExprPool& pool, ExprId y) {
  install_primitive_hooks();
  for (std::uint32_t prec : {128u, 512u}) {
    const auto b = eval_ball(ball_env_new(prec), y, pool);
    if (!b || b->is_nonfinite()) return std::nullopt;
    const BigFloat lo = ball_lower(*b);
    const BigFloat hi = ball_upper(*b);
    // An integer end is an integer in [lo, hi]. The ends that are not integers have fewer integer
    // bits than their precision, so their floors are small to write out.
    if (mpfr_integer_p(lo.get()) || mpfr_integer_p(hi.get())) continue;
    BigInt k, k_hi;
    mpfr_get_z(k.get(), lo.get(), MPFR_RNDD);
    mpfr_get_z(k_hi.get(), hi.get(), MPFR_RNDD);
    // No integer in [lo, hi]: the same floor at both ends.
    if (mpz_cmp(k.get(), k_hi.get()) == 0) return k;
  }
  return std::nullopt;
}

// The jumps of floor and ceil are the integers, those of round the half-integers: y = L − shift
// is tested against the integers.
const char* step_name(StepPart kind) {
  switch (kind) {
    case StepPart::Floor: return "floor";
    case StepPart::Ceil: return "ceil";
    default: return "round";
  }
}

JumpResult place_of(StepPart kind, ExprId l, const ExprPool& pool) {
  const BigRat shift = kind == StepPart::Round ? BigRat::from_i64(1, 2) : BigRat::from_i64(0);
  const ExprId y = simplify(add(pool, {l, rational_to_expr(pool, BigRat::from_i64(-1) * shift)}), pool).value;
  auto value_from_floor = [&](const BigInt& k) {
    // y in (k, k + 1): floor(L) = k, ceil(L) = k + 1, and round(L) = k + 1 (L − 1/2 in (k, k + 1)).
    BigInt v = k;
    if (kind != StepPart::Floor) mpz_add_ui(v.get(), v.get(), 1);
    return JumpPlace{integer_to_expr(pool, std::move(v)), std::nullopt};
  };
  if (integer_valued(pool, y)) return JumpPlace{std::nullopt, l};
  if (pool.kind(y) == NodeKind::Rational) {
    BigInt k;
    mpz_fdiv_q(k.get(), mpq_numref(pool.rational(y).get()), mpq_denref(pool.rational(y).get()));
    return value_from_floor(k);
  }
  IdList symbols;
  collect_free_symbols(pool, y, symbols);
  bool closed = true;
  for (ExprId s : symbols) closed = closed && pool.symbol_name(s) == "pi";
  // A parameter that may or may not put L on a jump: nothing settles it.
  if (!closed)
    return std::unexpected(LimitError::not_computable(fmt::format(
        "the argument of {} tends to {}, which lies on one of its jumps for some values of the parameters and not for "
        "others",
        step_name(kind), limit_text(pool, l))));
  if (auto k = floor_between_integers(pool, y)) return value_from_floor(*k);
  // Enclosures that keep an integer n: L is the jump n + shift only when that is proved.
  const auto b = eval_ball(ball_env_new(512), y, pool);
  if (!b || b->is_nonfinite())
    return std::unexpected(LimitError::not_computable(fmt::format(
        "the argument of {} tends to {}, which could not be placed among its jumps", step_name(kind),
        limit_text(pool, l))));
  if (!float_is_writable_exactly(b->mid.get()))
    return std::unexpected(LimitError::not_computable(fmt::format(
        "the argument of {} tends to {}, too large a number to write out the jump next to it", step_name(kind),
        limit_text(pool, l))));
  BigInt n;
  mpfr_get_z(n.get(), b->mid.get(), MPFR_RNDN);
  const ExprId m = integer_to_expr(pool, std::move(n));
  if (is_zero_value(add(pool, {y, mul(pool, {expr_from_i64(pool, -1), m})}), pool))
    return JumpPlace{std::nullopt, simplify(add(pool, {m, rational_to_expr(pool, shift)}), pool).value};
  return std::unexpected(LimitError::not_computable(fmt::format(
      "the argument of {} tends to {}, which is within rounding of a jump but not proved to be one", step_name(kind),
      limit_text(pool, l))));
}

class JumpResolver {
 public:
  JumpResolver(const ExprPool& pool, ExprId x, ExprId a, LimitDirection d, std::uint32_t depth)
      : pool_(pool), x_(x), a_(a), d_(d), depth_(depth) {}

  std::expected<ExprId, LimitError> resolve(ExprId e) {
    if (!occurs_in(pool_, e, x_)) return e;
    if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    if (auto stop = limit_checkpoint(pool_)) return std::unexpected(*stop);
    auto r = resolve_node(e);
    if (r) memo_.emplace(e, *r);
    return r;
  }

 private:
  std::expected<ExprId, LimitError> sub_limit(ExprId e) const {
    auto r = limit_rec(e, x_, a_, d_, pool_, depth_ + 1);
    if (!r && !r.error().is<LimitError::RefinementDepth>()) {
      const std::string& why = r.error().reason();
      return std::unexpected(LimitError::not_computable(
          fmt::format("the limit of {} inside a step function as {} could not be computed{}{}", limit_text(pool_, e),
                      approach_text(pool_, x_, a_, d_), why.empty() ? "" : ": ", why)));
    }
    return r;
  }

  // The sign h takes on a punctured one-sided neighbourhood of the point: +1, −1, or 0 when it
  // vanishes there identically.
  std::expected<int, LimitError> eventual_sign(ExprId h) const {
    h = simplify(h, pool_).value;
    if (is_zero_value(h, pool_)) return 0;
    auto from_sign = [&](ExprId v) -> std::expected<int, LimitError> {
      const SignVerdict s = sign_under_assumptions(v, pool_);
      if (s == Sign::Positive) return 1;
      if (s == Sign::Negative) return -1;
      if (s == Sign::Zero) return 0;
      note_limit_blocker(pool_, v, x_);
      return std::unexpected(LimitError::not_computable(
          fmt::format("the sign of {}, which decides a step function, is not decided", limit_text(pool_, v))));
    };
    if (!occurs_in(pool_, h, x_)) return from_sign(h);
    const auto l = sub_limit(h);
    if (!l) return std::unexpected(l.error());
    if (is_pos_infinity(*l, pool_)) return 1;
    if (is_neg_infinity(*l, pool_)) return -1;
    if (!is_zero_value(*l, pool_)) return from_sign(*l);
    // h → 0: its side is that of the pole of 1/h.
    const auto r = sub_limit(simplify(pow(pool_, h, expr_from_i64(pool_, -1)), pool_).value);
    if (!r) return std::unexpected(r.error());
    if (is_pos_infinity(*r, pool_)) return 1;
    if (is_neg_infinity(*r, pool_)) return -1;
    return std::unexpected(LimitError::not_computable(fmt::format(
        "{} tends to 0 as {}, and the side from which it does, which decides a step function, is not decided",
        limit_text(pool_, h), approach_text(pool_, x_, a_, d_))));
  }

  std::expected<bool, LimitError> eventually_holds(ExprId c) {
    if (auto stop = limit_checkpoint(pool_)) return std::unexpected(*stop);
    auto unread = [&] {
      return std::unexpected(LimitError::not_computable(
          fmt::format("the condition {} of a piecewise expression is not a comparison that can be settled",
                      limit_text(pool_, c))));
    };
    if (pool_.kind(c) != NodeKind::Predicate) return unread();
    const PredicateKind k = pool_.predicate_kind(c);
    const auto args = pool_.args(c);
    switch (k) {
      case PredicateKind::True: return true;
      case PredicateKind::False: return false;
      case PredicateKind::Not: {
        if (args.size() != 1) return unread();
        auto v = eventually_holds(args[0]);
        if (!v) return v;
        return !*v;
      }
      case PredicateKind::And: case PredicateKind::Or: {
        const bool conj = k == PredicateKind::And;
        for (ExprId p : args) {
          auto v = eventually_holds(p);
          if (!v) return v;
          if (*v != conj) return !conj;
        }
        return conj;
      }
      default: break;
    }
    if (args.size() != 2) return unread();
    auto u = resolve(args[0]);
    if (!u) return std::unexpected(u.error());
    auto w = resolve(args[1]);
    if (!w) return std::unexpected(w.error());
    const auto s = eventual_sign(add(pool_, {*u, mul(pool_, {expr_from_i64(pool_, -1), *w})}));
    if (!s) return std::unexpected(s.error());
    switch (k) {
      case PredicateKind::Lt: return *s < 0;
      case PredicateKind::Le: return *s <= 0;
      case PredicateKind::Gt: return *s > 0;
      case PredicateKind::Ge: return *s >= 0;
      case PredicateKind::Eq: return *s == 0;
      default: return *s != 0;
    }
  }

  std::expected<ExprId, LimitError> resolve_node(ExprId e) {
    const NodeKind k = pool_.kind(e);
    if (k == NodeKind::Piecewise) {
      for (std::size_t i = 0; i < pool_.piecewise_branch_count(e); ++i) {
        auto holds = eventually_holds(pool_.piecewise_condition(e, i));
        if (!holds) return std::unexpected(holds.error());
        if (*holds) return resolve(pool_.piecewise_value(e, i));
      }
      return resolve(pool_.piecewise_default(e));
    }
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return e;
    IdList kids;
    bool changed = false;
    for (ExprId c : pool_.args(e)) {
      auto r = resolve(c);
      if (!r) return r;
      changed = changed || *r != c;
      kids.push_back(*r);
    }
    ExprId node = e;
    if (changed) {
      node = k == NodeKind::Add   ? add(pool_, kids)
             : k == NodeKind::Mul ? mul(pool_, kids)
             : k == NodeKind::Pow ? pow(pool_, kids[0], kids[1])
                                  : pool_.intern(NodeKind::Func, kids, pool_.head(e));
    }
    const StepPart part = step_part_of(pool_, node);
    if (!occurs_in(pool_, node, x_)) return node;
    if (part == StepPart::None) {
      // √(q·u²) and (u^(2k))^(1/(2k)) of a real u are multiples of |u|, settled like abs; one
      // that may not be real stays.
      const std::optional<RootOfPower> r = root_of_even_power(pool_, node);
      if (!r || !real_argument(pool_, r->u)) return node;
      auto settled = settle(StepPart::Abs, node, IdList{r->u});
      if (!settled && settled.error().is<LimitError::NotComputable>()) return node;
      if (!settled) return settled;
      return mul(pool_, {r->factor, *settled});
    }
    auto settled = settle(part, node, kids);
    // A continuous part whose branch is not decided stays as it is.
    if (!settled && !jumping_part(part) && settled.error().is<LimitError::NotComputable>()) return node;
    return settled;
  }

  std::expected<ExprId, LimitError> settle(StepPart part, ExprId node, const IdList& args) {
    const ExprId minus_one = expr_from_i64(pool_, -1);
    if (part == StepPart::Min || part == StepPart::Max) {
      if (!real_argument(pool_, args[0]) || !real_argument(pool_, args[1]))
        return std::unexpected(LimitError::not_computable("min and max of arguments that may not be real"));
      const auto s = eventual_sign(add(pool_, {args[0], mul(pool_, {minus_one, args[1]})}));
      if (!s) return std::unexpected(s.error());
      const bool first = part == StepPart::Max ? *s >= 0 : *s <= 0;
      return first ? args[0] : args[1];
    }
    const ExprId g = args[0];
    if (part == StepPart::Abs) {
      if (!real_argument(pool_, g))
        return std::unexpected(LimitError::not_computable("abs of an argument that may not be real is no branch of it"));
      const auto s = eventual_sign(g);
      if (!s) return std::unexpected(s.error());
      return *s >= 0 ? g : mul(pool_, {minus_one, g});
    }
    if (part == StepPart::Sign || part == StepPart::Heaviside) {
      const auto s = eventual_sign(g);
      if (!s) return std::unexpected(s.error());
      if (part == StepPart::Sign) return expr_from_i64(pool_, *s);
      if (*s == 0) return rational_to_expr(pool_, BigRat::from_i64(1, 2));
      return expr_from_i64(pool_, *s > 0 ? 1 : 0);
    }
    const auto l = sub_limit(g);
    if (!l) return std::unexpected(l.error());
    // Unbounded: no constant, the other steps decide.
    if (is_pos_infinity(*l, pool_) || is_neg_infinity(*l, pool_)) return node;
    const JumpResult place = place_of(part, *l, pool_);
    if (!place) return std::unexpected(place.error());
    if (place->value) return *place->value;
    const ExprId m = *place->jump;
    const auto s = eventual_sign(add(pool_, {g, mul(pool_, {minus_one, m})}));
    if (!s) return std::unexpected(s.error());
    const ExprId half = rational_to_expr(pool_, BigRat::from_i64(1, 2));
    auto shifted = [&](std::int64_t by) { return simplify(add(pool_, {m, expr_from_i64(pool_, by)}), pool_).value; };
    switch (part) {
      case StepPart::Floor: return *s < 0 ? shifted(-1) : m;
      case StepPart::Ceil: return *s > 0 ? shifted(1) : m;
      default: {
        // m = k + 1/2: below it round gives k, above it k + 1, at it the one away from 0.
        const ExprId below = simplify(add(pool_, {m, mul(pool_, {minus_one, half})}), pool_).value;
        const ExprId above = simplify(add(pool_, {m, half}), pool_).value;
        if (*s < 0) return below;
        if (*s > 0) return above;
        const SignVerdict sm = sign_under_assumptions(m, pool_);
        if (sm == Sign::Positive) return above;
        if (sm == Sign::Negative) return below;
        return std::unexpected(LimitError::not_computable(fmt::format(
            "round is taken at the half-integer {}, whose sign (which way it rounds) is not decided",
            limit_text(pool_, m))));
      }
    }
  }

  const ExprPool& pool_;
  ExprId x_, a_;
  LimitDirection d_;
  std::uint32_t depth_;
  absl::flat_hash_map<ExprId, ExprId> memo_;
};

}  // namespace

bool free_of_complex_parts(const ExprPool& pool, ExprId e) {
  if (occurs_in(pool, e, imaginary_unit(pool))) return false;
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  for (ExprId s : symbols)
    if (pool.symbol_domain(s) == Domain::Complex) return false;
  return true;
}

std::expected<std::optional<SettledSides>, LimitError> settle_step_parts(ExprId e, ExprId x, ExprId a,
                                                                         LimitDirection d, const ExprPool& pool,
                                                                         std::uint32_t depth) {
  using Out = std::optional<SettledSides>;
  if (!holds_step_part(e, x, pool)) return Out{};
  const bool infinite = is_pos_infinity(a, pool) || is_neg_infinity(a, pool);
  if (infinite || d != LimitDirection::TwoSided) {
    auto r = JumpResolver(pool, x, a, d, depth).resolve(e);
    if (!r) return std::unexpected(r.error());
    const ExprId s = simplify(*r, pool).value;
    if (*r == e || s == e) return Out{};
    return Out{SettledSides{s, s}};
  }
  auto above = JumpResolver(pool, x, a, LimitDirection::Plus, depth).resolve(e);
  if (!above) return std::unexpected(above.error());
  auto below = JumpResolver(pool, x, a, LimitDirection::Minus, depth).resolve(e);
  if (!below) return std::unexpected(below.error());
  if (*above == e && *below == e) return Out{};
  return Out{SettledSides{simplify(*above, pool).value, simplify(*below, pool).value}};
}

std::expected<std::optional<SettledSides>, LimitError> settle_step_parts_around(ExprId e, ExprId x, ExprId p,
                                                                                const ExprPool& pool) {
  auto& active = active_limit_slot();
  const bool outermost = !active.has_value();
  // The work counted as a limit computation's is (see limit in limit.cpp).
  std::optional<ExprPool::InternTally> tally;
  if (outermost) {
    tally.emplace(pool);
    active = work_nodes(pool);
    limit_start_bytes() = work_bytes(pool);
    limit_pending_budget_error().reset();
    clear_limit_memo();
  }
  // Given back however the call ends, an unwinding refusal included.
  struct Restore {
    std::optional<std::uint64_t>& active;
    bool outermost;
    ~Restore() {
      if (outermost) {
        active.reset();
        clear_limit_memo();
      }
    }
  } restore{active, outermost};
  return settle_step_parts(e, x, p, LimitDirection::TwoSided, pool, 0);
}

namespace {

// The series' view of settle_step_parts_around: sides shown equal come back as one expression.
StepSettling settle_steps_for_series(ExprId e, ExprId x, ExprId p, const ExprPool& pool) {
  auto settled = settle_step_parts_around(e, x, p, pool);
  StepSettling out;
  if (!settled) {
    if (settled.error().is<LimitError::RefinementDepth>()) {
      out.kind = StepSettling::Kind::Stopped;
    } else {
      out.kind = StepSettling::Kind::Unsettled;
      out.reason = settled.error().reason();
    }
    return out;
  }
  if (!*settled) return out;
  out.kind = StepSettling::Kind::Settled;
  out.above = (*settled)->above;
  out.below = (*settled)->below;
  if (out.above != out.below && is_zero_value(add(pool, {out.above, mul(pool, {expr_from_i64(pool, -1), out.below})}), pool))
    out.below = out.above;
  return out;
}

// The series' view of undefined_on_side_by_powers, above the point and then below it.
std::string undefined_side_for_series(ExprId e, ExprId x, ExprId p, const ExprPool& pool) {
  for (const int side : {1, -1})
    if (std::optional<std::string> why = undefined_on_side_by_powers(e, x, p, side, pool, 0)) return std::move(*why);
  return {};
}

}  // namespace

void install_limit_hooks() noexcept {
  set_series_limit_hooks(&settle_steps_for_series, &has_doubtful_denominator);
  set_series_undefined_side_hook(&undefined_side_for_series);
  set_series_divisor_note_hook(&note_expansion_divisor);
  set_series_value_divisors_hook(&note_expansion_value_divisors);
}

bool same_limit_value(ExprId p, ExprId q, const ExprPool& pool) {
  if (p == q) return true;
  if (is_pos_infinity(p, pool) || is_neg_infinity(p, pool) || is_pos_infinity(q, pool) || is_neg_infinity(q, pool))
    return false;
  if (is_zero_value(add(pool, {p, mul(pool, {expr_from_i64(pool, -1), q})}), pool)) return true;
  // Constants whose difference the simplifier leaves standing, 2/√2 and −2/(√2·(−1)^(1/2)·√−1):
  // equal when the real and imaginary parts of the difference are proved 0.
  return complex_constants_equal(pool, p, q) == true;
}

LimitOutcome limit_at_jumps(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool, std::uint32_t depth) {
  const auto settled = settle_step_parts(e, x, a, d, pool, depth);
  if (!settled) return settled.error();
  if (!*settled) return Declined{};
  const auto [above, below] = **settled;
  if (above == below) {
    auto l = limit_rec(above, x, a, d, pool, depth + 1);
    if (!l) return l.error();
    return *l;
  }
  auto la = limit_rec(above, x, a, LimitDirection::Plus, pool, depth + 1);
  if (!la) return la.error();
  auto lb = limit_rec(below, x, a, LimitDirection::Minus, pool, depth + 1);
  if (!lb) return lb.error();
  if (same_limit_value(*la, *lb, pool)) return *la;
  // The one-sided limits differ (or are not shown equal): no two-sided limit is found.
  return differing_sides_error(pool, *la, *lb);
}

}  // namespace talvoro
