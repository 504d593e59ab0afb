// The divisors a limit value assumes non-zero.
//
// A method that substitutes the point into a quotient, or reads a value or a leading term off an
// expansion, divides by what the divisors tend to there. When such a quantity holds parameters
// (r in x/(x + r) at 0) and is not proved non-zero, the value found holds only where it is not
// 0: at r = 0, x/(x + r) is 1, not 0. The running computation notes these quantities, and the
// value is reported together with the side conditions D ≠ 0. What a strategy noted is dropped
// again when the strategy declines: only the steps that made the value count.
#include <algorithm>
#include <optional>

#include "assume/assumptions.hpp"
#include "assume/rational_range.hpp"
#include "assume/real_range.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/singular_points.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "limit/sign.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

int region_room_truth(ExprId d, const ExprPool& pool) {
  const std::optional<ExprId> room = positive_part_room(pool, d);
  if (!room) return 0;
  const SignVerdict s = sign_under_assumptions(*room, pool);
  if (s == SignVerdict(Sign::Positive)) return 1;
  if (s == SignVerdict(Sign::Negative) || s == SignVerdict(Sign::Zero)) return -1;
  switch (range_truth(pool, Fact{FactKind::Positive, Domain::Real, *room})) {
    case RangeTruth::True: return 1;
    case RangeTruth::False: return -1;
    case RangeTruth::Unknown: break;
  }
  return 0;
}

std::pair<FactKind, ExprId> side_condition_of_divisor(ExprId d, const ExprPool& pool) {
  if (const std::optional<ExprId> room = positive_part_room(pool, d)) return {FactKind::Positive, *room};
  return {FactKind::NonZero, d};
}

namespace {

struct DivisorRegister {
  const ExprPool* pool = nullptr;
  IdList divisors;
};

DivisorRegister& nz_register() noexcept {
  thread_local DivisorRegister r;
  return r;
}

bool nz_definite(SignVerdict s) { return s == SignVerdict(Sign::Positive) || s == SignVerdict(Sign::Negative); }

// The least the real part of d is for every admissible value of its parameters, as far as its
// structure shows: 1 when it is positive, 0 when it is at least 0, -1 when nothing is known.
// A principal root u^q with 0 < q ≤ 1/2 has its argument in [−π/2, π/2] for any u (and √u is
// such a root), so its real part is at least 0; a sum of such parts with one positive term (or
// a positive multiple of one) has a positive real part: √r + 1 and (r^(1/3) + 2) are not 0 even
// where r < 0 makes the roots complex.
int nz_real_part_floor(ExprId d, const ExprPool& pool, int depth) {
  if (depth <= 0) return -1;
  if (const SignVerdict s = sign_under_assumptions(d, pool)) return *s == Sign::Positive ? 1 : *s == Sign::Zero ? 0 : -1;
  const auto small_root = [&](ExprId q) {
    if (pool.kind(q) != NodeKind::Rational) return false;
    const BigRat& v = pool.rational(q);
    return v.sign() > 0 && compare(v * BigRat::from_i64(2), BigRat::from_i64(1)) <= 0;
  };
  switch (pool.kind(d)) {
    case NodeKind::Pow:
      return small_root(pool.pow_exp(d)) ? 0 : -1;
    case NodeKind::Func:
      return pool.arity(d) == 1 && pool.func_name(d) == "sqrt" ? 0 : -1;
    case NodeKind::Mul: {
      // A positive factor scales the real part and keeps its sign.
      int floor = -1;
      for (ExprId f : pool.args(d)) {
        if (sign_under_assumptions(f, pool) == SignVerdict(Sign::Positive)) continue;
        if (floor != -1) return -1;
        floor = nz_real_part_floor(f, pool, depth - 1);
        if (floor == -1) return -1;
      }
      return floor == -1 ? 1 : floor;
    }
    case NodeKind::Add: {
      int floor = 0;
      for (ExprId t : pool.args(d)) {
        const int f = nz_real_part_floor(t, pool, depth - 1);
        if (f < 0) return -1;
        floor = std::max(floor, f);
      }
      return floor;
    }
    default:
      return -1;
  }
}

// Whether u is no non-positive integer for any admissible value of its parameters: positive, or
// with an imaginary part of one sign.
bool nz_argument_off_nonpositive_integers(ExprId u, const ExprPool& pool) {
  if (sign_under_assumptions(u, pool) == SignVerdict(Sign::Positive)) return true;
  if (range_truth(pool, Fact{FactKind::Positive, Domain::Real, u}) == RangeTruth::True) return true;
  if (occurs_in(pool, u, imaginary_unit(pool)))
    if (const auto parts = constant_real_imaginary(pool, u))
      return nz_definite(sign_under_assumptions(parts->second, pool));
  return false;
}

// Whether d is non-zero for every value of its parameters that their domains and the ambient
// assumptions allow: of one sign, stated non-zero or positive, a complex value with a part of
// one sign, a sum whose real part is positive by its structure, or a product or positive power
// of such factors.
bool nz_proved_nonzero(ExprId d, const ExprPool& pool, int depth = 8) {
  if (depth <= 0) return false;
  if (pool.kind(d) == NodeKind::Symbol && pool.symbol_domain(d) == Domain::NonZero) return true;
  if (nz_definite(sign_under_assumptions(d, pool))) return true;
  if (pool.kind(d) == NodeKind::Add && nz_real_part_floor(d, pool, depth) > 0) return true;
  for (const AmbientFrame& f : ambient_frames()) {
    if (f.pool != &pool) continue;
    for (const Fact& fact : f.facts)
      if (fact.expr == d && (fact.kind == FactKind::NonZero || fact.kind == FactKind::Positive)) return true;
  }
  if (pool.kind(d) == NodeKind::Mul)
    return std::all_of(pool.args(d).begin(), pool.args(d).end(),
                       [&](ExprId f) { return nz_proved_nonzero(f, pool, depth - 1); });
  if (pool.kind(d) == NodeKind::Pow && literal_exponent_sign(pool, pool.pow_exp(d)) > 0)
    return nz_proved_nonzero(pool.pow_base(d), pool, depth - 1);
  // A root is 0 exactly where its radicand is.
  if (pool.kind(d) == NodeKind::Func && pool.arity(d) == 1 &&
      (pool.func_name(d) == "sqrt" || pool.func_name(d) == "cbrt"))
    return nz_proved_nonzero(pool.args(d)[0], pool, depth - 1);
  // 1/Γ(u), the divisor that keeps u off the poles of Γ, ψ and ψ′, is 0 exactly at those poles:
  // it is non-zero for every value where u is positive, or off the real line.
  if (pool.kind(d) == NodeKind::Pow && literal_exponent_sign(pool, pool.pow_exp(d)) < 0 &&
      pool.kind(pool.pow_base(d)) == NodeKind::Func && pool.arity(pool.pow_base(d)) == 1 &&
      pool.func_name(pool.pow_base(d)) == "gamma")
    return nz_argument_off_nonpositive_integers(pool.args(pool.pow_base(d))[0], pool);
  // A reciprocal is 0 nowhere it is defined; where its base is 0 the divisor is noted apart.
  if (pool.kind(d) == NodeKind::Pow && literal_exponent_sign(pool, pool.pow_exp(d)) < 0) return true;
  // A rational function of one parameter whose exact range leaves 0 out (r² − r + 1 ≥ 3/4, where
  // the enclosures of the sign oracle count each r apart).
  const auto rational_nonzero = [&](ExprId u) {
    if (nz_definite(sign_under_assumptions(u, pool))) return true;
    const std::optional<OneParameterRange> r = one_parameter_range(pool, u);
    return r && r->nonzero;
  };
  if (occurs_in(pool, d, imaginary_unit(pool))) {
    if (const auto parts = constant_real_imaginary(pool, d))
      return rational_nonzero(parts->first) || rational_nonzero(parts->second);
    return false;
  }
  return rational_nonzero(d);
}

// The register is kept without removing repeats: a strategy that declines cuts it back to its
// length at the start, and a divisor noted again inside that strategy must not be lost with the
// cut because an earlier note of it (later cut away too) was found first.
void nz_append(ExprId f, const ExprPool& pool) {
  DivisorRegister& r = nz_register();
  if (r.pool != &pool) {
    r.pool = &pool;
    r.divisors.clear();
  }
  r.divisors.push_back(f);
}

// The condition f ≠ 0 that a factor f of a divisor stands for: f with its positive powers, roots
// and modulus peeled (each vanishes with its base; a number is what it is), when it holds
// parameters, is not proved non-zero, and is not 0 in disguise (a quantity that is 0, or may be,
// is a refusal of its own elsewhere; one that is 0 only for some values of the parameters is a
// condition).
std::optional<ExprId> nz_condition_one(ExprId f, const ExprPool& pool) {
  for (int peel = 0; peel < 8; ++peel) {
    if (pool.kind(f) == NodeKind::Pow && literal_exponent_sign(pool, pool.pow_exp(f)) > 0) f = pool.pow_base(f);
    else if (pool.kind(f) == NodeKind::Func && pool.arity(f) == 1 &&
             (pool.func_name(f) == "sqrt" || pool.func_name(f) == "cbrt" || pool.func_name(f) == "abs"))
      f = pool.args(f)[0];
    else
      break;
  }
  IdList symbols;
  collect_free_symbols(pool, f, symbols);
  if (symbols.empty()) return std::nullopt;
  // A region of a singular set, R + |R|, is 0 wherever R ≤ 0, so that it vanishes at generic
  // values too where the region is large (|r + 1| ≥ π/2 for F(r + 1 | 1)): the condition is
  // R > 0, noted as the quantity, none where R is positive for every value of the parameters.
  // Where it is positive for none the value holds nowhere: the application is on its singular
  // set for every value (on_singular_component), a refusal of its own.
  if (positive_part_room(pool, f)) return region_room_truth(f, pool) == 0 ? std::optional<ExprId>(f) : std::nullopt;
  if (nz_proved_nonzero(f, pool)) return std::nullopt;
  // A quantity with no values to test (f(y), an application of a function the library has no
  // values of) may be 0 for some values of its parameters as much as any other: the value holds
  // where it is not.
  // A quantity written with a power of 0 or a division by 0 (1 + r·0⁻², a divisor read at a point
  // where it is not defined) is no such condition: it is undefined, not 0 for some values.
  const ZeroEvidence z = zero_evidence(f, pool);
  if (z == ZeroEvidence::Unevaluated && (has_zero_power_pole(f, pool) || has_zero_division(f, pool)))
    return std::nullopt;
  if (z != ZeroEvidence::NonZero && z != ZeroEvidence::Unevaluated) return std::nullopt;
  return f;
}

void nz_note_one(ExprId f, const ExprPool& pool) {
  if (const auto c = nz_condition_one(f, pool)) nz_append(*c, pool);
}

}  // namespace

namespace {

// The quantities free of x that v divides by, or at whose zeros a function in v is singular:
// the bases of its negative powers, and of powers whose exponent is a number with a real part
// not shown positive (0^i is no value); for a function of one argument, those of the table of
// singular points (kernel/singular_points.hpp): the cosine or sine that tan, sec, cot and csc
// divide by and the hyperbolic ones of tanh, sech, coth and csch, the argument u of log u, Ei,
// Ci and Chi, u − 1 for li u and EllipticK u, u ∓ 1 for atanh u, and 1/Γ(u) for Γ, ψ and ψ′
// (0 exactly at their poles 0, −1, −2, …); for a function of several arguments those of each
// component of its singular set (m − 1 and cos φ for EllipticF(φ | m), 1 − n·sin²φ for
// EllipticPi(n; φ | m)); and with side_points, u for li u, whose sides differ at 0 (li(0⁻) = iπ,
// li(0) = 0): a limit that approaches such a point need not reach the function's value. A value
// log(E) found for log(E + x²) at 0 holds only where E ≠ 0: at E = 0 the limit is −∞; Γ(a) found
// for Γ(x + a) holds only where a is no pole. Parts holding a marker are a working variable's, no
// parameter's.
IdList nz_divisors_of(ExprId v, std::optional<ExprId> x, const ExprPool& pool, bool side_points = true) {
  const auto free_of_x = [&](ExprId n) { return !x || !occurs_in(pool, n, *x); };
  IdList bases;
  any_node(pool, v, [&](ExprId n) {
    if (pool.kind(n) == NodeKind::Pow) {
      const ExprId b = pool.pow_base(n), q = pool.pow_exp(n);
      IdList symbols;
      collect_free_symbols(pool, q, symbols);
      const bool numeric_exponent =
          std::all_of(symbols.begin(), symbols.end(), [&](ExprId s) { return is_imaginary_unit(pool, s); });
      const bool divides = literal_exponent_sign(pool, q) < 0 ||
                           (numeric_exponent && literal_exponent_sign(pool, q) == 0 &&
                            pool.kind(q) != NodeKind::Integer && !real_part_shown_positive(q, pool));
      if (divides && free_of_x(b) && is_marker_free(b, pool)) bases.push_back(b);
    } else if (pool.kind(n) == NodeKind::Func) {
      // The quantities whose zeros are the function's singular points (the table of them), and
      // those of its branch points where the values on the two sides differ (li at 0): a value
      // li(2a − 1) found for li(2a − 1 + x) is no limit at a = 1/2.
      const auto args = pool.args(n);
      for (ExprId u : args)
        if (!free_of_x(u) || !is_marker_free(u, pool)) return false;
      const std::string_view name = pool.func_name(n);
      for (const IdList& component : singular_components(pool, name, args)) {
        if (component.size() == 1) {
          bases.push_back(component[0]);
          continue;
        }
        // A point of a component of several quantities (m − 1 and cos φ for F(φ | m)) needs them
        // all at 0: a constant one that is not 0 keeps the value off it; one that is 0 (cos(π/2))
        // leaves the others; those with parameters are kept off 0 each (more than the point
        // needs where several remain, never less).
        IdList open;
        bool off = false;
        for (ExprId d : component) {
          IdList symbols;
          collect_free_symbols(pool, d, symbols);
          if (std::any_of(symbols.begin(), symbols.end(), [&](ExprId s) { return !is_imaginary_unit(pool, s); })) {
            open.push_back(d);
            continue;
          }
          const ZeroEvidence z = zero_evidence(d, pool);
          if (z == ZeroEvidence::NonZero) {
            off = true;
            break;
          }
        }
        if (!off) bases.insert(bases.end(), open.begin(), open.end());
      }
      // atan2(u, v) with v > 0 for every value of the parameters (a² + 1, e^a) lies off its cut
      // and its origin whatever u is, as it does for a positive number v.
      const bool right_half_plane =
          name == "atan2" && args.size() == 2 &&
          (sign_under_assumptions(args[1], pool) == SignVerdict(Sign::Positive) ||
           range_truth(pool, Fact{FactKind::Positive, Domain::Real, args[1]}) == RangeTruth::True);
      if (side_points && !right_half_plane)
        for (ExprId d : side_value_divisors(pool, name, args)) bases.push_back(d);
    }
    return false;
  });
  return bases;
}

// Whether d holds the variable of the running limit or a working variable of a method ("__…"):
// then it is a function whose own limit the method reads later, no condition of the value.
bool nz_holds_a_variable(ExprId d, const ExprPool& pool) {
  IdList symbols;
  collect_free_symbols(pool, d, symbols);
  const std::optional<LimitQuestion>& q = limit_question();
  for (ExprId s : symbols)
    if ((q && s == q->x) || pool.symbol_name(s).starts_with("__")) return true;
  return false;
}

// The factors of the simplified d, each apart.
IdList nz_factors(ExprId d, const ExprPool& pool) {
  const ExprId v = simplify(d, pool).value;
  if (pool.kind(v) == NodeKind::Mul) return IdList(pool.args(v).begin(), pool.args(v).end());
  return {v};
}

void nz_note_factors(ExprId d, const ExprPool& pool) {
  for (ExprId f : nz_factors(d, pool)) nz_note_one(f, pool);
}

}  // namespace

void note_parameter_divisors(ExprId v, ExprId x, const ExprPool& pool) {
  if (!active_limit_slot()) return;
  IdList symbols;
  collect_free_symbols(pool, v, symbols);
  if (std::none_of(symbols.begin(), symbols.end(), [&](ExprId s) { return s != x; })) return;
  for (ExprId b : nz_divisors_of(v, x, pool)) nz_note_factors(b, pool);
}

void note_expansion_divisor(ExprId d, const ExprPool& pool) {
  if (!active_limit_slot() || !is_marker_free(d, pool)) return;
  IdList symbols;
  collect_free_symbols(pool, d, symbols);
  // Only a coefficient in the parameters alone is a condition of the value: one that holds the
  // variable of the limit (a slower part in an expansion at infinity) or a working variable of a
  // method is a function whose own limit the method reads later.
  if (symbols.empty() || nz_holds_a_variable(d, pool)) return;
  nz_note_factors(d, pool);
}

void note_expansion_value_divisors(ExprId v, const ExprPool& pool) {
  if (!active_limit_slot()) return;
  IdList symbols;
  collect_free_symbols(pool, v, symbols);
  if (symbols.empty()) return;
  // The expansion variable is 0 in v already; what remains beside the parameters is the
  // variable of the limit or a working variable, whose divisors are no conditions.
  for (ExprId b : nz_divisors_of(v, std::nullopt, pool))
    if (!nz_holds_a_variable(b, pool)) nz_note_factors(b, pool);
}

bool nonzero_for_every_parameter_value(ExprId d, const ExprPool& pool) { return nz_proved_nonzero(d, pool); }

bool note_parameter_conditions(std::span<const ExprId> conditions, const ExprPool& pool) {
  if (!active_limit_slot()) return false;
  // Every factor first: none is noted unless all are conditions (or need none).
  for (ExprId d : conditions)
    for (ExprId f : nz_factors(d, pool)) {
      if (nz_proved_nonzero(f, pool)) continue;
      IdList symbols;
      collect_free_symbols(pool, f, symbols);
      if (symbols.empty() || nz_holds_a_variable(f, pool) || zero_evidence(f, pool) != ZeroEvidence::NonZero)
        return false;
    }
  for (ExprId d : conditions) nz_note_factors(d, pool);
  return true;
}

IdList parameter_conditions_of(ExprId v, std::optional<ExprId> x, const ExprPool& pool, bool poles_of_gamma_only) {
  IdList out;
  IdList symbols;
  collect_free_symbols(pool, v, symbols);
  if (std::none_of(symbols.begin(), symbols.end(), [&](ExprId s) { return !x || s != *x; })) return out;
  const auto reciprocal_gamma = [&](ExprId d) {
    return pool.kind(d) == NodeKind::Pow && pool.kind(pool.pow_base(d)) == NodeKind::Func &&
           pool.func_name(pool.pow_base(d)) == "gamma";
  };
  // The points where a function's sides differ are no condition of a part that stands as it is
  // (li(a) in an integrand or a summand is li's value at a): only a limit approaches them.
  for (ExprId b : nz_divisors_of(v, x, pool, false)) {
    if (poles_of_gamma_only && !reciprocal_gamma(b)) continue;
    for (ExprId f : nz_factors(b, pool))
      if (const auto c = nz_condition_one(f, pool); c && std::find(out.begin(), out.end(), *c) == out.end()) {
        // One that the ranges of the parameters keep off 0 is no condition: cos(1/(a² + 2)).
        if (range_truth(pool, Fact{FactKind::NonZero, Domain::Real, *c}) == RangeTruth::True) continue;
        out.push_back(*c);
      }
  }
  return out;
}

std::size_t noted_divisor_count() noexcept { return nz_register().divisors.size(); }

void drop_noted_divisors_after(std::size_t count) noexcept {
  IdList& d = nz_register().divisors;
  if (d.size() > count) d.resize(count);
}

void clear_noted_divisors() noexcept { nz_register().divisors.clear(); }

IdList noted_divisors_since(std::size_t count) {
  const IdList& d = nz_register().divisors;
  IdList out;
  for (std::size_t i = count; i < d.size(); ++i)
    if (std::find(out.begin(), out.end(), d[i]) == out.end()) out.push_back(d[i]);
  return out;
}

void renote_divisors(const IdList& divisors, const ExprPool& pool) {
  for (ExprId f : divisors) nz_append(f, pool);
}

IdList noted_divisors(const ExprPool& pool) {
  const DivisorRegister& r = nz_register();
  if (r.pool != &pool) return {};
  IdList out;
  for (ExprId f : r.divisors)
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  return out;
}

}  // namespace talvoro
