#include "solve/transcendental.hpp"

#include <gmp.h>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assume/assumptions.hpp"
#include "assume/real_range.hpp"
#include "assume/structural.hpp"
#include "ball/eval.hpp"
#include "groebner/convert.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "matrix/zero_test.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "series/zero_identity.hpp"
#include "simplify/derivation.hpp"
#include "simplify/engine.hpp"
#include "solve/atoms.hpp"
#include "solve/decompose.hpp"
#include "solve/domains.hpp"
#include "solve/inverse_ranges.hpp"
#include "solve/probes.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

namespace {

// Recursion bound of the structural reality tests of the argument's coefficients.
constexpr int kTranscendentalStructuralDepth = 64;
constexpr std::uint32_t kTranscendentalBallPrecision = 128;

template <class Atom>
void transcendental_dedupe(std::vector<Atom>& atoms) {
  std::vector<Atom> out;
  for (const Atom& a : atoms)
    if (std::none_of(out.begin(), out.end(), [&](const Atom& b) { return b.node == a.node; })) out.push_back(a);
  atoms = std::move(out);
}

// A budget stop or cancellation is parked: what is left to do only answers conservatively, and
// the stop is the report.
bool transcendental_stopped() { return pending_budget_error_slot().has_value(); }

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
  if (transcendental_stopped()) return TranscendentalDivisor::Undecided;
  // A constant whose enclosure excludes 0 is non-zero: in complex balls (numbers, i, π, square
  // roots) or in real balls (other functions of real constants, log 2); a product is non-zero
  // where each factor is.
  CBallMemo memo;
  if (const CBallValue z = cball_eval(pool, d, memo); z && (!ball_contains_f64(z->re, 0.0) || !ball_contains_f64(z->im, 0.0)))
    return TranscendentalDivisor::NonZero;
  if (const std::optional<Ball> b = eval_ball(ball_env_new(kTranscendentalBallPrecision), d, pool);
      b && !b->is_nonfinite() && !ball_contains_f64(*b, 0.0))
    return TranscendentalDivisor::NonZero;
  if (pool.kind(d) == NodeKind::Mul &&
      std::all_of(pool.args(d).begin(), pool.args(d).end(),
                  [&](ExprId f) { return transcendental_divisor(pool, f) == TranscendentalDivisor::NonZero; }))
    return TranscendentalDivisor::NonZero;
  if (coefficient_zero_test(pool, d) != ZeroTest::NonZero) return TranscendentalDivisor::Undecided;
  if (const SignVerdict s = structural_sign(d, pool, 0); s && *s != Sign::Zero) return TranscendentalDivisor::NonZero;
  // Non-zero for every admissible value of its symbols (a² + 1 with a real).
  switch (range_truth(pool, SideCondition{FactKind::NonZero, Domain::Real, d})) {
    case RangeTruth::True: return TranscendentalDivisor::NonZero;
    case RangeTruth::False: return TranscendentalDivisor::Undecided;
    case RangeTruth::Unknown: break;
  }
  if (transcendental_stopped()) return TranscendentalDivisor::Undecided;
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
  // Through the operands, right to left.
  ExprWalk walk(pool, seen);
  return walk.preorder(
      v,
      [&](ExprId e) {
        if (!checkpoint_or_park()) return WalkStep::Stop;
        if (pool.kind(e) == NodeKind::Pow && pool.kind(pool.pow_exp(e)) == NodeKind::Integer &&
            pool.integer(pool.pow_exp(e)).sign() < 0)
          out.push_back(pool.pow_base(e));
        return WalkStep::Enter;
      },
      [&](ExprId e) { return std::views::reverse(walk_children(pool, e, WalkInto::Operands)); });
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

// The plain text of e in simplified form, for the reasons of a decline: the values are built
// structurally and read poorly as they stand.
std::string transcendental_text(const ExprPool& pool, ExprId e) { return fmt_expr(pool, simplify(e, pool).value); }

ExprId transcendental_func(const ExprPool& pool, std::string_view name, ExprId arg) {
  return pool.intern_func(name, std::span<const ExprId>(&arg, 1));
}

// Real by the domains of its symbols, or a constant with a finite real enclosure (log 2).
bool transcendental_is_real(const ExprPool& pool, ExprId e) {
  if (structurally_real(pool, e, kTranscendentalStructuralDepth)) return true;
  if (transcendental_stopped()) return false;
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  if (!symbols.empty()) return false;
  const std::optional<Ball> b = eval_ball(ball_env_new(kTranscendentalBallPrecision), e, pool);
  return b && !b->is_nonfinite();
}

// The unknown and the domain it ranges over.
struct TranscendentalUnknown {
  ExprId x;
  Domain domain;
};

// One principal solution x = (F⁻¹(v) − b)/a of F(a·x + b) = v, with what is known of it before
// its divisors and its domain are checked.
struct TranscendentalCandidate {
  ExprId value;
  InvertibleHead head;
  ExprId a, b, v;
  bool real_argument;        // a and b are real, so a·x + b runs through the reals with x
  PreimageVerdict in_image;  // v ∈ F(ℝ), decided for a real argument and a restricted unknown
  std::vector<SideCondition> conditions;
  // With in_image Yes: what v must satisfy to lie in F(ℝ); together they make the principal
  // solution real.
  std::vector<SideCondition> image_conditions;
};

// The candidates of a method (none: no solution), or why it gives up on an equation it read.
using TranscendentalFound = std::expected<std::vector<TranscendentalCandidate>, std::string>;

// The rational q of a term i·π·q (i·π itself: q = 1), or nothing (also on a stop, parked).
std::optional<BigRat> transcendental_half_turns(const ExprPool& pool, ExprId term) {
  if (pool.kind(term) != NodeKind::Mul) return std::nullopt;
  bool i = false, pi = false;
  BigRat q = BigRat::from_i64(1);
  for (ExprId f : pool.args(term)) {
    if (!checkpoint_or_park()) return std::nullopt;
    if (!i && is_imaginary_unit(pool, f)) {
      i = true;
    } else if (!pi && pool.kind(f) == NodeKind::Symbol && pool.symbol_name(f) == "pi") {
      pi = true;
    } else if (pool.kind(f) == NodeKind::Integer || pool.kind(f) == NodeKind::Rational) {
      q = q * *solver_rational_value(pool, f);
    } else {
      return std::nullopt;
    }
  }
  if (!i || !pi) return std::nullopt;
  return q;
}

// u = e^v, the principal solution of log u = v, with the quarter turns of v taken out:
// e^(w + iπq) = i^(2q)·e^w for q in ½ℤ. log u = −1/2 + iπ then gives u = −e^(−1/2), whose sign
// and reality the domain tests read at once, where an enclosure of e^(−1/2 + iπ) straddles the
// real line and shows nothing. Nothing on a stop, parked for the caller to report.
std::optional<ExprId> transcendental_exp_preimage(const ExprPool& pool, ExprId v) {
  // v as the equation left it is −q·p⁻¹; its simplified form is a sum whose terms show i·π.
  const ExprId sv = simplify(v, pool).value;
  if (transcendental_stopped()) return std::nullopt;
  const std::span<const ExprId> terms = pool.kind(sv) == NodeKind::Add ? pool.args(sv) : std::span<const ExprId>(&sv, 1);
  BigRat q;
  IdList rest;
  for (ExprId term : terms) {
    if (!checkpoint_or_park()) return std::nullopt;
    if (std::optional<BigRat> r = transcendental_half_turns(pool, term)) q = q + *r;
    else rest.push_back(term);
  }
  if (transcendental_stopped()) return std::nullopt;
  const BigRat twice = q * BigRat::from_i64(2);
  if (q.sign() == 0 || !twice.is_integer()) return transcendental_func(pool, "exp", v);
  // i^(2q): the class of 2q modulo 4
  const long k = mpz_fdiv_ui(mpq_numref(twice.get()), 4);
  ExprId out = rest.empty() ? pool.intern_integer(std::int64_t{1})
                            : transcendental_func(pool, "exp", rest.size() == 1 ? rest[0] : add(pool, std::move(rest)));
  if (k == 1 || k == 3) out = mul(pool, {imaginary_unit(pool), out});
  if (k == 2 || k == 3) out = mul(pool, {pool.intern_integer(std::int64_t{-1}), out});
  return out;
}

// F(a·x + b) = v on the principal branch of F⁻¹. A v outside the image of F over the complex
// numbers, or for a real argument and an unknown restricted to the reals outside F(ℝ), leaves no
// solution at all; the text is the reason when whether F⁻¹(v) solves the equation is not
// decided.
std::expected<std::optional<TranscendentalCandidate>, std::string> transcendental_invert(
    const ExprPool& pool, const TranscendentalUnknown& unknown, InvertibleHead head, ExprId a, ExprId b, ExprId v) {
  ComplexPreimage preimage = complex_preimage(pool, head, v);
  if (preimage.verdict == PreimageVerdict::No) return std::nullopt;
  const bool real_argument = transcendental_is_real(pool, a) && transcendental_is_real(pool, b);
  if (preimage.verdict == PreimageVerdict::Unknown) {
    // A real a·x + b runs through the reals with a real x, and F(a·x + b) through F(ℝ): a v
    // outside it leaves no solution, whichever values the principal branch takes off the line.
    if (unknown.domain != Domain::Complex && real_argument &&
        real_preimage(pool, head, v).verdict == PreimageVerdict::No)
      return std::nullopt;
    if (transcendental_stopped()) return std::unexpected(std::string());
    const std::string text = transcendental_text(pool, v);
    return std::unexpected(fmt::format("whether {}({}) solves {}(u) = {} is not decided (the principal branch takes the "
                                       "values v with {})",
                                       principal_inverse_name(head), text, invertible_head_name(head), text,
                                       principal_range_text(head)));
  }
  ComplexPreimage in_image;
  if (unknown.domain != Domain::Complex && real_argument) {
    in_image = real_preimage(pool, head, v);
    if (in_image.verdict == PreimageVerdict::No) return std::nullopt;
  }
  ExprId principal = transcendental_func(pool, principal_inverse_name(head), v);
  if (head == InvertibleHead::Log) {
    const std::optional<ExprId> u = transcendental_exp_preimage(pool, v);
    if (!u) return std::unexpected(std::string());
    principal = *u;
  }
  const ExprId value = linear_solution(pool, a, b, principal);
  return TranscendentalCandidate{value,         head, a, b, v, real_argument, in_image.verdict, std::move(preimage.conditions),
                                 std::move(in_image.conditions)};
}

TranscendentalFound transcendental_found(std::expected<std::optional<TranscendentalCandidate>, std::string> c) {
  if (!c) return std::unexpected(std::move(c.error()));
  std::vector<TranscendentalCandidate> out;
  if (*c) out.push_back(std::move(**c));
  return out;
}

// The one atom that a collector finds in expr (repeats removed), its argument read as a·x + b,
// and expr with the atom replaced by the placeholder; nothing when any of these fails.
template <class Atom>
struct TranscendentalAtomReading {
  Atom atom;
  ExprId a, b;
  ExprId placeholder, replaced;
};

template <class Atom, class Collect>
std::optional<TranscendentalAtomReading<Atom>> transcendental_read_atom(const ExprPool& pool, ExprId expr, ExprId x,
                                                                        Collect collect,
                                                                        std::string_view placeholder) {
  std::vector<Atom> atoms;
  if (!collect(pool, expr, x, atoms)) return std::nullopt;
  transcendental_dedupe(atoms);
  if (atoms.size() != 1) return std::nullopt;
  const auto ab = linear_decompose(pool, atoms[0].arg, x);
  if (!ab) return std::nullopt;
  const ExprId u = transcendental_placeholder(pool, placeholder);
  const auto r = replace_subexpr(pool, expr, atoms[0].node, u);
  if (!r) return std::nullopt;
  return TranscendentalAtomReading<Atom>{atoms[0], ab->first, ab->second, u, *r};
}

// p·F(a·x + b) + q = 0 with F one of the invertible heads: x = (F⁻¹(−q/p) − b)/a.
std::optional<TranscendentalFound> transcendental_inversion(const ExprPool& pool, ExprId expr,
                                                            const TranscendentalUnknown& unknown) {
  const ExprId x = unknown.x;
  const auto t = transcendental_read_atom<InvertibleAtom>(pool, expr, x, collect_invertible_atoms, "__u_trig__");
  if (!t) return std::nullopt;
  const auto pq = linear_coefficients(pool, t->replaced, t->placeholder, 0);
  if (!pq) return std::nullopt;
  const auto [p, q] = *pq;
  if (!is_independent_of(pool, p, x) || !is_independent_of(pool, q, x) || is_literal_zero(pool, p)) return std::nullopt;
  const ExprId v = transcendental_negated_ratio(pool, q, p);
  return transcendental_found(transcendental_invert(pool, unknown, t->atom.head, t->a, t->b, v));
}

// k·(a·x + b)·e^(a·x + b) + q = 0: x = (W₀(−q/k) − b)/a.
std::optional<TranscendentalFound> transcendental_lambert(const ExprPool& pool, ExprId expr,
                                                          const TranscendentalUnknown& unknown) {
  const ExprId x = unknown.x;
  const auto e = transcendental_read_atom<ExpAtom>(pool, expr, x, collect_exp_atoms, "__e_lambert__");
  if (!e || is_literal_zero(pool, e->a)) return std::nullopt;
  const auto pq = linear_coefficients(pool, e->replaced, e->placeholder, 0);
  if (!pq) return std::nullopt;
  const auto [p, q] = *pq;
  if (!is_independent_of(pool, q, x) || depends_on(pool, p, e->placeholder, 0)) return std::nullopt;
  const auto k = constant_multiple_of(pool, p, e->atom.arg, x);
  if (!k || depends_on(pool, *k, x, 0) || is_literal_zero(pool, *k)) return std::nullopt;
  const ExprId v = transcendental_negated_ratio(pool, q, *k);
  return transcendental_found(transcendental_invert(pool, unknown, InvertibleHead::Lambert, e->a, e->b, v));
}

// √(num/den) of a non-negative rational, when numerator and denominator are squares.
std::optional<BigRat> transcendental_rational_sqrt(const BigRat& q) {
  if (!mpz_perfect_square_p(mpq_numref(q.get())) || !mpz_perfect_square_p(mpq_denref(q.get()))) return std::nullopt;
  BigRat s;
  mpz_sqrt(mpq_numref(s.get()), mpq_numref(q.get()));
  mpz_sqrt(mpq_denref(s.get()), mpq_denref(q.get()));
  mpq_canonicalize(s.get());
  return s;
}

// c2·K² + c1·K + c0 = 0 in one exponential or logarithm K of a linear argument, with rational
// coefficients; each root ρ inverted. Roots must be rational, or for a complex solution Gaussian
// rationals. A decline here declines the whole call.
std::optional<TranscendentalFound> transcendental_kernel(const ExprPool& pool, ExprId expr,
                                                         const TranscendentalUnknown& unknown) {
  const ExprId x = unknown.x;
  const auto k = transcendental_read_atom<KernelAtom>(pool, expr, x, collect_exp_log_atoms, "__u_kernel__");
  if (!k) return std::nullopt;
  const ExprId r = k->replaced;
  if (r == x || occurs_in_shallow(pool, r, x, 0) || occurs_in_shallow(pool, r, k->atom.node, 0)) return std::nullopt;
  CoeffMap coeffs;
  if (!accumulate_poly_coeffs(pool, r, k->placeholder, BigRat::from_i64(1), 0, coeffs)) return std::nullopt;
  std::erase_if(coeffs, [](const auto& kv) { return kv.second.sign() == 0; });
  // The zero polynomial holds for every x: no list of principal solutions describes that.
  if (coeffs.empty()) return std::nullopt;
  const std::uint32_t n = coeffs.rbegin()->first;
  if (n > 2) return std::nullopt;
  auto coeff = [&](std::uint32_t i) { return coeffs.contains(i) ? coeffs.at(i) : BigRat(); };
  const BigRat c0 = coeff(0), c1 = coeff(1), c2 = coeff(2);
  const bool real_argument = transcendental_is_real(pool, k->a) && transcendental_is_real(pool, k->b);
  IdList roots;
  if (n == 1) {
    BigRat root;
    mpq_div(root.get(), c0.get(), c1.get());
    mpq_neg(root.get(), root.get());
    roots.push_back(rational_to_expr(pool, std::move(root)));
  } else if (n == 2) {
    BigRat disc, t;
    mpq_mul(disc.get(), c1.get(), c1.get());
    mpq_mul(t.get(), c2.get(), c0.get());
    mpq_mul_2exp(t.get(), t.get(), 2);
    mpq_sub(disc.get(), disc.get(), t.get());
    BigRat two_c2, re;
    mpq_mul_2exp(two_c2.get(), c2.get(), 1);
    mpq_neg(re.get(), c1.get());
    mpq_div(re.get(), re.get(), two_c2.get());
    BigRat magnitude;
    mpq_abs(magnitude.get(), disc.get());
    if (disc.sign() < 0 && unknown.domain != Domain::Complex && real_argument) {
      // The roots are non-real algebraic numbers: e^u of a real u is real, and the logarithm of a
      // real number is real or has imaginary part π, which no algebraic number equals.
    } else {
      const std::optional<BigRat> s = transcendental_rational_sqrt(magnitude);
      if (!s)
        return TranscendentalFound(std::unexpected(
            fmt::format("the roots of its quadratic in {} involve the square root of {}, for which no closed form is "
                        "built",
                        fmt_expr(pool, k->atom.node), fmt_expr(pool, rational_to_expr(pool, disc)))));
      BigRat offset;
      mpq_div(offset.get(), s->get(), two_c2.get());
      if (disc.sign() >= 0) {
        const BigRat plus = re + offset, minus = re - offset;
        roots.push_back(rational_to_expr(pool, plus));
        if (!(plus == minus)) roots.push_back(rational_to_expr(pool, minus));
      } else {
        const ExprId i = imaginary_unit(pool), real_part = rational_to_expr(pool, re);
        for (int sign : {1, -1}) {
          BigRat im = offset;
          if (sign < 0) mpq_neg(im.get(), im.get());
          roots.push_back(add(pool, {real_part, mul(pool, {rational_to_expr(pool, std::move(im)), i})}));
        }
      }
    }
  }
  std::vector<TranscendentalCandidate> out;
  const InvertibleHead head = k->atom.is_log ? InvertibleHead::Log : InvertibleHead::Exp;
  for (ExprId rho : roots) {
    auto c = transcendental_invert(pool, unknown, head, k->a, k->b, rho);
    if (!c) return TranscendentalFound(std::unexpected(std::move(c.error())));
    if (*c) out.push_back(std::move(**c));
  }
  return TranscendentalFound(std::move(out));
}

// The solutions, or whether no x … ; a decision per candidate on the unknown's domain.
enum class TranscendentalKeep : std::uint8_t { Keep, Drop, Refuse };

// Whether dropping a candidate outside the unknown's domain leaves the list of principal
// solutions right, that is, whether no other solution of the equation lies in the domain.
bool transcendental_drop_is_sound(const ExprPool& pool, const TranscendentalCandidate& c, Domain d) {
  if (!c.real_argument) return false;
  // A real argument: F(a·x + b) = v has a real solution only if its principal one is real (the
  // other solutions differ from it by real periods and reflections, or by imaginary ones that
  // the principal branch's strip excludes), and for an F one-to-one on the reals that is the
  // only real one.
  if (d == Domain::Real || injective_on_reals(c.head)) return true;
  // Lindemann–Weierstrass: for a rational u ≠ 0, e^u, sin u, …, log u (u ≠ 1) and u·e^u are
  // transcendental, so with rational a, b and v an integer x can only give the one rational
  // preimage, which is the principal F⁻¹(v).
  if (d == Domain::Integer && solver_rational_value(pool, c.a) && solver_rational_value(pool, c.b) &&
      solver_rational_value(pool, c.v))
    return true;
  return false;
}

// Whether the principal solution x = (F⁻¹(v) − b)/a of a real argument lies in the real domain
// d (Positive, NonNegative or NonZero), decided over the values of v in F(ℝ). For F one-to-one
// and monotone on its real domain, a of known sign and b inside that domain, the membership is
// stated on v: x > 0 ⇔ s·(F⁻¹(v) − b) > 0 ⇔ s·σ·(v − F(b)) > 0 with s the sign of a and σ = +1
// for an increasing F, −1 for a decreasing one (e^(x/2) = v with x > 0: v − 1 > 0); otherwise on
// the value itself.
struct TranscendentalMembership {
  RangeTruth truth;
  SideCondition fact;
  bool on_v;
};

int transcendental_range_sign(const ExprPool& pool, ExprId e) {
  if (range_truth(pool, SideCondition{FactKind::Positive, Domain::Real, e}) == RangeTruth::True) return 1;
  const ExprId minus = mul(pool, {pool.intern_integer(std::int64_t{-1}), e});
  if (range_truth(pool, SideCondition{FactKind::Positive, Domain::Real, minus}) == RangeTruth::True) return -1;
  return 0;
}

// e^b = n^q exactly when b = q·log n with a rational q and a positive rational n (the offset of
// 2^(α·x + β), read as e^((α·x + β)·log 2)): e^(−log 2) = 1/2, which the condition v − 1/2 > 0
// needs as a number to be decided.
std::optional<ExprId> transcendental_exp_of_log(const ExprPool& pool, ExprId b) {
  BigRat q = BigRat::from_i64(1);
  ExprId lg = b;
  if (pool.kind(b) == NodeKind::Mul && pool.arity(b) == 2) {
    const ExprId f0 = pool.args(b)[0], f1 = pool.args(b)[1];
    std::optional<BigRat> c = solver_rational_value(pool, f0);
    lg = f1;
    if (!c) {
      c = solver_rational_value(pool, f1);
      lg = f0;
    }
    if (!c) return std::nullopt;
    q = std::move(*c);
  }
  if (pool.kind(lg) != NodeKind::Func || pool.func_name(lg) != "log" || pool.arity(lg) != 1) return std::nullopt;
  const std::optional<BigRat> n = solver_rational_value(pool, pool.args(lg)[0]);
  if (!n || n->sign() <= 0) return std::nullopt;
  if (q.is_integer() && mpz_cmpabs_ui(mpq_numref(q.get()), 64) <= 0) {
    const long k = mpz_get_si(mpq_numref(q.get()));
    BigRat r;
    mpz_pow_ui(mpq_numref(r.get()), mpq_numref(n->get()), static_cast<unsigned long>(k < 0 ? -k : k));
    mpz_pow_ui(mpq_denref(r.get()), mpq_denref(n->get()), static_cast<unsigned long>(k < 0 ? -k : k));
    if (k < 0) mpq_inv(r.get(), r.get());
    mpq_canonicalize(r.get());
    return rational_to_expr(pool, std::move(r));
  }
  return std::nullopt;
}

// F(b) for b strictly inside the real domain of F, or nothing.
std::optional<ExprId> transcendental_value_at_offset(const ExprPool& pool, InvertibleHead head, ExprId b) {
  const auto positive = [&](ExprId e) {
    return range_truth(pool, SideCondition{FactKind::Positive, Domain::Real, e}) == RangeTruth::True;
  };
  switch (head) {
    case InvertibleHead::Exp: case InvertibleHead::Sinh: case InvertibleHead::Tanh: case InvertibleHead::Atan: break;
    case InvertibleHead::Log:
      if (!positive(b)) return std::nullopt;
      break;
    case InvertibleHead::Asin: case InvertibleHead::Acos: {
      const ExprId one = pool.intern_integer(std::int64_t{1});
      const ExprId minus_b = mul(pool, {pool.intern_integer(std::int64_t{-1}), b});
      if (!positive(add(pool, {one, minus_b})) || !positive(add(pool, {one, b}))) return std::nullopt;
      break;
    }
    default: return std::nullopt;
  }
  // The values at 0 exactly: e⁰ = 1, acos 0 = π/2, 0 for the odd functions.
  if (const auto q = solver_rational_value(pool, b); q && q->sign() == 0) {
    if (head == InvertibleHead::Exp) return pool.intern_integer(std::int64_t{1});
    if (head == InvertibleHead::Acos)
      return mul(pool, {rational_to_expr(pool, BigRat::from_i64(1, 2)), pool.intern_symbol("pi", Domain::Real, true)});
    return pool.intern_integer(std::int64_t{0});
  }
  if (head == InvertibleHead::Exp)
    if (std::optional<ExprId> power = transcendental_exp_of_log(pool, b)) return power;
  return simplify(transcendental_func(pool, invertible_head_name(head), b), pool).value;
}

std::optional<TranscendentalMembership> transcendental_membership_by_range(const ExprPool& pool,
                                                                           const TranscendentalCandidate& c, Domain d) {
  if (!c.real_argument || c.in_image != PreimageVerdict::Yes) return std::nullopt;
  if (d != Domain::Positive && d != Domain::NonNegative && d != Domain::NonZero) return std::nullopt;
  // A v not shown real (log(u) = 1/2 + iπ has the real solution u = −√e, outside the real
  // domain of log) is left to the value itself.
  const std::optional<RealRange> rv = real_range(pool, c.v);
  if (!rv) return std::nullopt;
  std::vector<GivenRange> given;
  if (std::optional<RealRange> within = range_intersection(*rv, real_image_range(pool, c.head)))
    given.push_back(GivenRange{c.v, std::move(*within)});
  const auto fact_on = [&](ExprId e) {
    if (d == Domain::NonZero) return SideCondition{FactKind::NonZero, Domain::Real, e};
    return domain_side_condition(e, d);
  };
  // Where v's range meets F(ℝ) in one rational point p (v = −a² against acos's [0, π]), real
  // solutions exist only where v = p, and the membership is that of the value at v = p, decided
  // exactly: a ball enclosure of 1 − cos 0 never separates it from 0.
  SubsMap at_point;
  if (!given.empty()) {
    const RealRange& w = given.front().range;
    if (!w.lo.infinite && !w.hi.infinite && !w.lo.open && !w.hi.open && w.lo.exact && w.hi.exact &&
        *w.lo.exact == *w.hi.exact)
      at_point.emplace(c.v, rational_to_expr(pool, *w.lo.exact));
  }
  const auto truth_of = [&](const SideCondition& fact) {
    if (!at_point.empty()) {
      if (auto e = subs(pool, fact.expr, at_point); e && *e != fact.expr) {
        const ExprId value = simplify(*e, pool).value;
        IdList symbols;
        collect_free_symbols(pool, value, symbols);
        if (symbols.empty()) return range_truth(pool, SideCondition{fact.kind, fact.domain, value});
      }
    }
    return range_truth_given(pool, fact, given);
  };
  const int sa = transcendental_range_sign(pool, c.a);
  std::optional<ExprId> fb;
  if (sa != 0 && injective_on_reals(c.head)) fb = transcendental_value_at_offset(pool, c.head, c.b);
  if (fb) {
    const int sigma = c.head == InvertibleHead::Acos ? -1 : 1;
    ExprId e = add(pool, {c.v, mul(pool, {pool.intern_integer(std::int64_t{-1}), *fb})});
    if (sa * sigma < 0) e = mul(pool, {pool.intern_integer(std::int64_t{-1}), e});
    const SideCondition fact = fact_on(simplify(e, pool).value);
    return TranscendentalMembership{truth_of(fact), fact, true};
  }
  const SideCondition fact = fact_on(c.value);
  return TranscendentalMembership{truth_of(fact), fact, false};
}

}  // namespace

namespace {

// Whether the principal solution x = (F⁻¹(v) − b)/a lies outside the domain d, for a v that is
// real only where a radicand is not negative (real_part_of_root). The value is real only where
// v is (F(F⁻¹(v)) = v), so it lies in d only on that part, where it is decided with the parameter
// written through b = √w ≥ 0; elsewhere it is not real. sinh(−2x) = 3/4 − 3√(a − 1)/(a² + 1) with
// x > 0: where the root is real, v > 0 and x < 0.
bool transcendental_out_where_real(const ExprPool& pool, const TranscendentalCandidate& c, Domain d) {
  const std::optional<RealPartOfRoot> part = real_part_of_root(pool, c.v);
  if (!part) return false;
  if (part->nowhere) return true;
  TranscendentalCandidate r = c;
  for (ExprId* e : {&r.v, &r.value, &r.a, &r.b}) {
    const std::optional<ExprId> on = on_real_part(pool, *part, *e);
    if (!on) return false;
    *e = *on;
  }
  if (!transcendental_is_real(pool, r.a) || !transcendental_is_real(pool, r.b)) return false;
  const ComplexPreimage image = real_preimage(pool, r.head, r.v);
  if (image.verdict == PreimageVerdict::No) return true;
  r.in_image = image.verdict;
  r.image_conditions = image.conditions;
  if (const auto by_range = transcendental_membership_by_range(pool, r, d); by_range && by_range->truth == RangeTruth::False)
    return true;
  const auto general = value_domain_verdict(pool, r.value, d);
  return general && general->verdict == DomainVerdict::Out;
}

}  // namespace

std::string take_transcendental_decline_note() { return std::exchange(transcendental_decline_note(), {}); }

namespace {

// The candidates that solve the equation, with the conditions they assume; nothing when the call
// declines (the reason in the thread's note); a stop is the error.
std::expected<std::optional<std::pair<IdList, std::vector<SideCondition>>>, BudgetError> transcendental_settle(
    const ExprPool& pool, const TranscendentalUnknown& unknown, std::vector<TranscendentalCandidate> candidates) {
  // A solution may divide only by what is shown non-zero; a divisor that may vanish at some
  // parameter values becomes a hypothesis of the answer, one that is (or may be) 0 in disguise
  // declines the call.
  std::vector<IdList> divisors(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (!transcendental_divisors_usable(pool, IdList{candidates[i].value}, divisors[i])) return std::nullopt;
  const Domain d = unknown.domain;
  auto verdict = [&](ExprId value, Domain in) -> std::expected<DomainDecision, BudgetError> {
    auto r = value_domain_verdict(pool, value, in);
    if (r) return *r;
    if (const BudgetError* stop = r.error().budget_error()) return std::unexpected(*stop);
    return DomainDecision{DomainVerdict::Undecided, value};
  };
  IdList roots;
  std::vector<SideCondition> conditions;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (transcendental_stopped()) return std::nullopt;
    const TranscendentalCandidate& c = candidates[i];
    std::optional<SideCondition> membership;
    // The candidates are complex solutions; the unknown's domain decides which are solutions.
    if (d != Domain::Complex && !(d == Domain::Real && c.in_image == PreimageVerdict::Yes)) {
      // First over the range of v within F(ℝ); what that leaves open by the value itself.
      std::optional<DomainDecision> decision;
      const std::optional<TranscendentalMembership> by_range = transcendental_membership_by_range(pool, c, d);
      if (by_range && by_range->truth == RangeTruth::True) decision = DomainDecision{DomainVerdict::In, c.value};
      if (by_range && by_range->truth == RangeTruth::False) decision = DomainDecision{DomainVerdict::Out, c.value};
      if (by_range && by_range->truth == RangeTruth::Unknown && by_range->on_v) {
        // The membership stated on v (v − 1 > 0 for e^x = v with x > 0) is the hypothesis.
        membership = by_range->fact;
        decision = DomainDecision{DomainVerdict::In, c.value};
      }
      if (!decision) {
        auto general = verdict(c.value, d);
        if (!general) return std::unexpected(std::move(general.error()));
        decision = *general;
      }
      if (decision->verdict == DomainVerdict::Undecided && c.real_argument && c.in_image == PreimageVerdict::Unknown &&
          transcendental_out_where_real(pool, c, d))
        decision = DomainDecision{DomainVerdict::Out, c.value};
      if (decision->verdict == DomainVerdict::Undecided) {
        // For a value with parameters the membership becomes a hypothesis of the answer; for a
        // constant it is a plain fact that was not decided, and no hypothesis stands in for it.
        IdList symbols;
        collect_free_symbols(pool, decision->value, symbols);
        if (symbols.empty()) {
          transcendental_decline_note() =
              fmt::format("whether its principal solution {} = {} lies in the domain of {} ({}) is not decided",
                          fmt_expr(pool, unknown.x), transcendental_text(pool, c.value), fmt_expr(pool, unknown.x),
                          domain_display_name(d));
          return std::nullopt;
        }
        membership = domain_side_condition(decision->value, d);
      }
      if (decision->verdict == DomainVerdict::Out) {
        // Dropping it claims that no other solution lies in the domain either.
        bool sound = transcendental_drop_is_sound(pool, c, d);
        if (!sound && c.real_argument) {
          auto real = verdict(c.value, Domain::Real);
          if (!real) return std::unexpected(std::move(real.error()));
          sound = real->verdict == DomainVerdict::Out;
        }
        if (sound) continue;
        transcendental_decline_note() = fmt::format(
            "its principal solution {} = {} lies outside the domain of {} ({}), and the other solutions of {}(u) = {} "
            "are not examined",
            fmt_expr(pool, unknown.x), transcendental_text(pool, c.value), fmt_expr(pool, unknown.x),
            domain_display_name(d), invertible_head_name(c.head), transcendental_text(pool, c.v));
        return std::nullopt;
      }
    }
    roots.push_back(c.value);
    for (ExprId e : divisors[i]) conditions.push_back(SideCondition{FactKind::NonZero, Domain::Real, e});
    // The conditions on v are stated on its simplified form, which is how they read best; for
    // a real v the complex range's conditions repeat those of the real image.
    for (const std::vector<SideCondition>* list : {&c.image_conditions, &c.conditions})
      for (SideCondition condition : *list) {
        if (transcendental_stopped()) return std::nullopt;
        condition.expr = simplify(condition.expr, pool).value;
        if (std::find(conditions.begin(), conditions.end(), condition) == conditions.end()) conditions.push_back(condition);
      }
    if (membership) conditions.push_back(*membership);
  }
  // In their simplest honest form: none that the others imply (a > 0 beside a − 1 > 0).
  conditions = range_prune_implied(pool, std::move(conditions));
  if (transcendental_stopped()) return std::nullopt;
  return std::pair(std::move(roots), std::move(conditions));
}

}  // namespace

std::expected<std::optional<IdList>, BudgetError> solve_transcendental(const ExprPool& pool, ExprId expr, ExprId x) {
  take_pending_budget_error();
  transcendental_decline_note().clear();
  const TranscendentalUnknown unknown{x, unknown_domain(pool, x)};
  // The closed constants are read as the numbers they are, as the polynomial road reads them:
  // exp(x + √2² − 2) = −a² − (log(−1) − iπ) is exp(x) = −a², which has no real solution, as the
  // sign of −a² shows; taken as written, the value −a² − log(−1) + iπ has no sign that the range
  // tests read, and a solution would be given on conditions that hold for no a. An equation
  // holding a constant that is not defined (log(e^(iπ) + 1), a division by 1 + e^(iπ)) stays as
  // written, for the refusal that names that part.
  if (!undefined_constant_as_written(pool, expr, std::nullopt) && !undefined_constant_as_written(pool, expr, x))
    expr = constants_as_numbers(pool, expr);
  std::optional<TranscendentalFound> found = transcendental_inversion(pool, expr, unknown);
  if (!found) found = transcendental_lambert(pool, expr, unknown);
  if (!found) found = transcendental_kernel(pool, expr, unknown);
  std::optional<std::pair<IdList, std::vector<SideCondition>>> out;
  if (found && !*found) transcendental_decline_note() = std::move(found->error());
  if (found && *found) {
    auto settled = transcendental_settle(pool, unknown, std::move(**found));
    if (!settled) return std::unexpected(std::move(settled.error()));
    out = std::move(*settled);
  }
  // A walk that stopped answered conservatively; the stop, not that answer, is the report.
  if (auto stop = take_pending_budget_error()) return std::unexpected(std::move(*stop));
  if (!out) return std::nullopt;
  for (const SideCondition& c : out->second) record_side_condition(c);
  return std::optional<IdList>(std::move(out->first));
}

}  // namespace talvoro
