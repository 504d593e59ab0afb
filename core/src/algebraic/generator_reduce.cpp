// One reduction attempt of the generator substitution: f(x) dx becomes h(t) dt for t = g(x), a
// generator of the linear argument u = a + b·x.
//
// dx = dt/g′(x); the generator's own function of u becomes an expression in t (sin(u) → t for
// Sin, sin(u) → t·cos(u) for Tan, ...); what remains of x must be even powers of the companion
// function (cos for Sin and Tan, ...), which the Pythagorean identity writes in t. A single
// square root of the result is normalised to A·sqrt(B)/D with B squarefree, and the reduction
// is checked in magnitude against the input on the sample grid: the sign of a rewritten root
// may differ on intervals, which the caller repairs.
#include <array>
#include <cmath>

#include "algebraic/generator_subst.hpp"
#include "algebraic/integral_basis.hpp"
#include "algebraic/subst.hpp"
#include "integrate/build.hpp"
#include "integrate/gate.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/ratfn.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using integ::int_node;

// How the replaced function of u is written: t itself, t times the companion function of u, or
// 1/t.
enum class GenReplacement : std::uint8_t { T, TimesCompanion, Reciprocal, None };

// One factor name(u)^exponent of g′(x).
struct GenFactor {
  std::string_view name;
  std::int64_t exponent;
};

// One row of the table of generators.
struct GenKindRow {
  std::string_view function;  // g is function(u), or its reciprocal
  bool reciprocal;
  int sign;                   // g′(x) = sign·b·Π factor(u)^exponent
  std::array<GenFactor, 2> factors;
  std::size_t factor_count;
  std::string_view replaced;  // the function of u that becomes an expression in t
  GenReplacement replacement;
  std::string_view companion;  // empty for Exp
};

// gen_row indexes this table by the numeric value of GeneratorKind, so the rows must stay in the
// order of the enumerators. The second row reads: g = 1/tan(u), g′ = −b·sin(u)^−2, and cos(u)
// becomes t·sin(u), with sin as the companion left to eliminate.
const GenKindRow kGenKinds[] = {
    {"tan", false, +1, {{{"cos", -2}, {}}}, 1, "sin", GenReplacement::TimesCompanion, "cos"},
    {"tan", true, -1, {{{"sin", -2}, {}}}, 1, "cos", GenReplacement::TimesCompanion, "sin"},
    {"sin", false, +1, {{{"cos", 1}, {}}}, 1, "sin", GenReplacement::T, "cos"},
    {"sin", true, -1, {{{"cos", 1}, {"sin", -2}}}, 2, "sin", GenReplacement::Reciprocal, "cos"},
    {"cos", false, -1, {{{"sin", 1}, {}}}, 1, "cos", GenReplacement::T, "sin"},
    {"cos", true, +1, {{{"sin", 1}, {"cos", -2}}}, 2, "cos", GenReplacement::Reciprocal, "sin"},
    {"tanh", false, +1, {{{"cosh", -2}, {}}}, 1, "sinh", GenReplacement::TimesCompanion, "cosh"},
    {"tanh", true, -1, {{{"sinh", -2}, {}}}, 1, "cosh", GenReplacement::TimesCompanion, "sinh"},
    {"sinh", false, +1, {{{"cosh", 1}, {}}}, 1, "sinh", GenReplacement::T, "cosh"},
    {"sinh", true, -1, {{{"cosh", 1}, {"sinh", -2}}}, 2, "sinh", GenReplacement::Reciprocal, "cosh"},
    {"cosh", false, +1, {{{"sinh", 1}, {}}}, 1, "cosh", GenReplacement::T, "sinh"},
    {"cosh", true, -1, {{{"sinh", 1}, {"cosh", -2}}}, 2, "cosh", GenReplacement::Reciprocal, "sinh"},
    {"exp", false, +1, {{{"exp", 1}, {}}}, 1, "exp", GenReplacement::T, ""},
};

const GenKindRow& gen_row(GeneratorKind kind) { return kGenKinds[static_cast<std::size_t>(kind)]; }

ExprId gen_fn(const ExprPool& pool, std::string_view name, ExprId u) { return pool.intern_func(name, std::array{u}); }

ExprId gen_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// The argument must be the very node u; cos(2u) is not the companion when cos(u) is. An empty
// companion name makes this false for the exponential.
bool gen_is_companion(const ExprPool& pool, ExprId e, ExprId u, const GenKindRow& row) {
  return !row.companion.empty() && pool.kind(e) == NodeKind::Func && pool.arity(e) == 1 && pool.args(e)[0] == u &&
         pool.func_name(e) == row.companion;
}

bool gen_fits_i32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The square-root radicands of h in t, first occurrences in pre-order.
void gen_collect_sqrt_radicands(const ExprPool& pool, ExprId e, ExprId t, IdList& out) {
  // Roots of constants such as sqrt(2) are ignored, since they need no normalisation, and a
  // radicand met twice counts once.
  const auto note = [&](ExprId r) {
    if (occurs_in(pool, r, t) && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  };
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId a : pool.args(e)) gen_collect_sqrt_radicands(pool, a, t, out);
      return;
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      // Half-integer powers count as square roots too: R^(3/2) and R^(−1/2) both record R.
      if (pool.kind(ex) == NodeKind::Rational && mpz_cmp_ui(mpq_denref(pool.rational(ex).get()), 2) == 0)
        note(pool.pow_base(e));
      // The base is searched as well, so a root nested inside another is recorded as a second
      // radicand, which try_generator then declines.
      gen_collect_sqrt_radicands(pool, pool.pow_base(e), t, out);
      return;
    }
    case NodeKind::Func:
      if (pool.func_name(e) == "sqrt" && pool.arity(e) == 1) note(pool.args(e)[0]);
      for (ExprId a : pool.args(e)) gen_collect_sqrt_radicands(pool, a, t, out);
      return;
    default: return;
  }
}

// Carries h on to try_generator: 0 leaves it unchanged because the root is already normal, 1 holds
// the rewritten h with its sign data, and 2 means declined.
struct GenSqrtNormal {
  std::uint8_t status;  // 0, 1 or 2 as in GeneratorReduction
  ExprId h, branch_ratio, sign_polynomial;
};

// The square-root normalisation of the single radicand R of h: R = c·A²·B/D² over D, so
// sqrt(R) = ±A·sqrt(c·B)/D.
GenSqrtNormal gen_normalise_root(const ExprPool& pool, ExprId h, ExprId R, ExprId t) {
  const GenSqrtNormal declined{2, h, 0, 0};
  auto r = expr_to_ratfn(pool, R, t);
  if (!r) return declined;
  RatUniPoly N = qpoly_trim(std::move(r->num)), D = qpoly_trim(std::move(r->den));
  const RatUniPoly G = qpoly_gcd(N, D);
  if (qpoly_degree(G) >= 1) {
    N = qpoly_quo(N, G);
    D = qpoly_quo(D, G);
  }
  if (qpoly_is_zero(N) || qpoly_is_zero(D)) return declined;
  // sqrt(N/D) = ±sqrt(N·D)/D, so only the polynomial P = N·D has to be split into a square and a
  // squarefree part.
  const RatUniPoly P = qpoly_trim(qpoly_mul(N, D));
  if (qpoly_is_zero(P)) return declined;
  const std::vector<RatUniPoly> parts = squarefree_parts(P);
  RatUniPoly A = qpoly_one(), B = qpoly_one();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // parts[i] holds the factors of multiplicity i + 1. With m = 5, A takes p² and B takes p, and
    // A²·B gives back p⁵.
    const std::uint32_t m = static_cast<std::uint32_t>(i + 1);
    if (m / 2 > 0) A = qpoly_mul(A, qpoly_pow(parts[i], m / 2));
    if (m % 2 == 1) B = qpoly_mul(B, parts[i]);
  }
  const RatUniPoly A2B = qpoly_trim(qpoly_mul(qpoly_mul(A, A), B));
  BigRat c;
  // The ratio of leading coefficients restores the constant that the squarefree parts may have
  // lost. It is put into B, under the root, so neither its sign nor its square root has to be
  // dealt with here.
  mpq_div(c.get(), P[P.size() - 1].get(), A2B[A2B.size() - 1].get());
  B = qpoly_scale(B, c);
  // An exact check of the factorisation; a mismatch declines rather than passing a wrong radicand
  // on.
  if (!qpoly_eq(qpoly_trim(qpoly_mul(qpoly_mul(A, A), B)), P)) return declined;
  const bool A_one = A.size() == 1 && A[0].is_one();
  const bool D_one = D.size() == 1 && D[0].is_one();
  // With A and D both 1, the radicand already equals B, so h can stay as it is.
  if (A_one && D_one) return GenSqrtNormal{0, h, 0, 0};
  const ExprId Ae = qpoly_to_expr(pool, A, t), Be = qpoly_to_expr(pool, B, t), De = qpoly_to_expr(pool, D, t);
  // W equals sqrt(R) only up to sign. For R = t²·(1 − t), W = t·sqrt(1 − t); at t = −1 sqrt(R) is
  // √2 while W is −√2.
  const ExprId W = mul(pool, {Ae, gen_fn(pool, "sqrt", Be), integ::recip(pool, De)});
  const ExprId hn = gen_simp(pool, replace_sqrt_radical(pool, h, R, W));
  // W/sqrt(R) is ±1 where both are real and nonzero. Its sign is that of A/D, hence of the
  // polynomial A·D returned beside it, whose sign changes mark where the ratio flips.
  const ExprId ratio = gen_simp(pool, mul(pool, {integ::recip(pool, gen_fn(pool, "sqrt", R)), W}));
  return GenSqrtNormal{1, hn, ratio, gen_simp(pool, mul(pool, {Ae, De}))};
}

// |f(p)| against |g′(p)·h(g(p))| on the grid; at least six agreeing points.
bool gen_consistent(const ExprPool& pool, ExprId f, ExprId x, ExprId g, ExprId g1, ExprId h, ExprId t) {
  std::size_t agree = 0;
  for (double p : sample_grid()) {
    const auto fv = gate_eval_f64(pool, f, x, p), gv = gate_eval_f64(pool, g, x, p), g1v = gate_eval_f64(pool, g1, x, p);
    if (!fv || !gv || !g1v) continue;
    // h is evaluated at t = g(p), the same point carried through the substitution.
    const auto hv = gate_eval_f64(pool, h, t, *gv);
    if (!hv) continue;
    // Points where f is not finite or nearly vanishes are skipped; close to zero the tolerance
    // would let almost any small value agree.
    if (!std::isfinite(*fv) || std::fabs(*fv) < 1e-9) continue;
    const double S = *g1v * *hv;
    if (!std::isfinite(S)) continue;
    // A single disagreement rejects the reduction. The tolerance is relative for large values and
    // absolute for small ones: 3e-6 at |f| = 2.
    if (std::fabs(std::fabs(*fv) - std::fabs(S)) > 1e-6 * (std::fabs(*fv) + 1)) return false;
    ++agree;
  }
  return agree >= 6;
}

}  // namespace

// A negative direction gives dx/dt = 1/g′ by inverting the constant and negating the exponents.
// For Tan with b = 2, +1 yields 2·cos(u)^−2 and −1 yields (1/2)·cos(u)².
ExprId generator_derivative(const ExprPool& pool, GeneratorKind kind, ExprId u, const BigRat& b, int direction) {
  const GenKindRow& row = gen_row(kind);
  // The slope b ends up in a denominator when the direction is negative, so zero stops here,
  // before mpq_inv.
  if (b.sign() == 0) fatal("division by zero");
  BigRat c = row.sign < 0 ? BigRat::from_i64(-1) * b : b;
  if (direction < 0) mpq_inv(c.get(), c.get());
  IdList fs{rational_to_expr(pool, c)};
  for (std::size_t i = 0; i < row.factor_count; ++i) {
    const std::int64_t e = direction < 0 ? -row.factors[i].exponent : row.factors[i].exponent;
    const ExprId fn = gen_fn(pool, row.factors[i].name, u);
    fs.push_back(e == 1 ? fn : pow(pool, fn, int_node(pool, e)));
  }
  return mul(pool, std::move(fs));
}

// The square of the companion in terms of t. With t = tan(u), cos² = 1/(1 + t²); with t =
// 1/sin(u), sin = 1/t and so cos² = 1 − t^−2. Exp has no companion and gives nullopt, so callers
// must exclude it before dereferencing.
std::optional<ExprId> companion_square(const ExprPool& pool, GeneratorKind kind, ExprId t) {
  const ExprId one = int_node(pool, 1), m1 = int_node(pool, -1);
  const ExprId t2 = pow(pool, t, int_node(pool, 2)), tm2 = pow(pool, t, int_node(pool, -2));
  switch (kind) {
    case GeneratorKind::Tan:
    case GeneratorKind::ReciprocalTan: return integ::recip(pool, add(pool, {one, t2}));
    case GeneratorKind::Sin:
    case GeneratorKind::Cos: return add(pool, {one, mul(pool, {m1, t2})});
    case GeneratorKind::ReciprocalSin:
    case GeneratorKind::ReciprocalCos: return add(pool, {one, mul(pool, {m1, tm2})});
    case GeneratorKind::Tanh: return integ::recip(pool, add(pool, {one, mul(pool, {m1, t2})}));
    case GeneratorKind::ReciprocalTanh: return integ::recip(pool, add(pool, {t2, m1}));
    case GeneratorKind::Sinh: return add(pool, {one, t2});
    case GeneratorKind::ReciprocalSinh: return add(pool, {one, tm2});
    case GeneratorKind::Cosh: return add(pool, {t2, m1});
    case GeneratorKind::ReciprocalCosh: return add(pool, {tm2, m1});
    case GeneratorKind::Exp: return std::nullopt;
  }
  return std::nullopt;
}

// Rewrites exp(e0 + k·u) as exp(u)^k·exp(e0), so that one substitution of exp(u) reaches every
// such factor. With u = 1 + 2x, exp(5 + 4x) has k = 4/2 = 2 and e0 = 5 − 2·1 = 3, giving
// exp(u)²·exp(3).
ExprId align_exponentials(const ExprPool& pool, ExprId e, ExprId x, ExprId u, const BigRat& a, const BigRat& b) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList args;
      for (ExprId o : pool.args(e)) args.push_back(align_exponentials(pool, o, x, u, a, b));
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    case NodeKind::Pow:
      return pow(pool, align_exponentials(pool, pool.pow_base(e), x, u, a, b),
                 align_exponentials(pool, pool.pow_exp(e), x, u, a, b));
    case NodeKind::Func: {
      if (pool.func_name(e) == "exp" && pool.arity(e) == 1) {
        const ExprId v = pool.args(e)[0];
        if (v == u || !occurs_in(pool, v, x)) return e;
        auto q = expr_to_qpoly(pool, v, x);
        // Size 2 means the exponent is exactly linear in x; other exponents are left alone.
        if (!q || q->size() != 2) return e;
        BigRat k;
        mpq_div(k.get(), (*q)[1].get(), b.get());
        // A fractional k would need a root of exp(u). Such an exponential stays in x, and
        // eliminate_variable later refuses it.
        if (!k.is_integer() || !mpz_fits_sint_p(mpq_numref(k.get()))) return e;
        const ExprId p = pow(pool, gen_fn(pool, "exp", u), int_node(pool, mpz_get_si(mpq_numref(k.get()))));
        const BigRat e0 = (*q)[0] - k * a;
        if (e0.sign() == 0) return p;
        return mul(pool, {p, gen_fn(pool, "exp", rational_to_expr(pool, e0))});
      }
      IdList args;
      for (ExprId o : pool.args(e)) args.push_back(align_exponentials(pool, o, x, u, a, b));
      return pool.intern_func(pool.func_name(e), args);
    }
    default: return e;
  }
}

// Rebuilds e with x gone, or returns nullopt as soon as one piece cannot be expressed in t. Parts
// without x pass through unchanged.
std::optional<ExprId> eliminate_variable(const ExprPool& pool, ExprId e, ExprId x, ExprId u, GeneratorKind kind,
                                         ExprId t) {
  if (e == x) return std::nullopt;
  if (!occurs_in(pool, e, x)) return e;
  const GenKindRow& row = gen_row(kind);
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList args;
      for (ExprId o : pool.args(e)) {
        auto r = eliminate_variable(pool, o, x, u, kind, t);
        if (!r) return std::nullopt;
        args.push_back(*r);
      }
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    case NodeKind::Pow: {
      const ExprId base = pool.pow_base(e), ex = pool.pow_exp(e);
      if (occurs_in(pool, ex, x)) return std::nullopt;
      if (kind != GeneratorKind::Exp && gen_is_companion(pool, base, u, row)) {
        // The exponent must evaluate to an even integer, because t determines the square of the
        // companion but not its sign. Under Sin, cos(u)⁴ becomes (1 − t²)².
        auto n = eval_small_int(pool, ex, 8);
        if (!n || *n % 2 != 0 || !gen_fits_i32(*n / 2)) return std::nullopt;
        return pow(pool, *companion_square(pool, kind, t), int_node(pool, *n / 2));
      }
      // An integer power of a product is spread over its factors, so that (t·cos(u))² reaches the
      // companion case as cos(u)². Recursing into the base instead would meet a bare cos(u) and
      // decline.
      if (pool.kind(base) == NodeKind::Mul) {
        if (auto n = eval_small_int(pool, ex, 8)) {
          if (!gen_fits_i32(*n)) return std::nullopt;
          IdList fs;
          for (ExprId phi : pool.args(base)) {
            auto r = eliminate_variable(pool, pow(pool, phi, int_node(pool, *n)), x, u, kind, t);
            if (!r) return std::nullopt;
            fs.push_back(*r);
          }
          return mul(pool, std::move(fs));
        }
      }
      auto b = eliminate_variable(pool, base, x, u, kind, t);
      if (!b) return std::nullopt;
      return pow(pool, *b, ex);
    }
    case NodeKind::Func: {
      // A bare companion is a first power, odd, and so has no form in t alone.
      if (gen_is_companion(pool, e, u, row)) return std::nullopt;
      const std::string_view name = pool.func_name(e);
      if (name != "abs" && name != "sqrt" && name != "cbrt") return std::nullopt;
      IdList args;
      for (ExprId o : pool.args(e)) {
        auto r = eliminate_variable(pool, o, x, u, kind, t);
        if (!r) return std::nullopt;
        args.push_back(*r);
      }
      return pool.intern_func(name, args);
    }
    default: return std::nullopt;
  }
}

// Matches R by node id, so R must be the radicand exactly as it occurs in e. R^(3/2) becomes W³
// and R^(−1/2) becomes W^−1. W is inserted without being searched, so the root inside it stays.
ExprId replace_sqrt_radical(const ExprPool& pool, ExprId e, ExprId R, ExprId W) {
  switch (pool.kind(e)) {
    case NodeKind::Func: {
      if (pool.func_name(e) == "sqrt" && pool.arity(e) == 1 && pool.args(e)[0] == R) return W;
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(replace_sqrt_radical(pool, a, R, W));
      return pool.intern_func(pool.func_name(e), args);
    }
    case NodeKind::Pow: {
      const ExprId base = pool.pow_base(e), ex = pool.pow_exp(e);
      if (base == R && pool.kind(ex) == NodeKind::Rational) {
        const BigRat& q = pool.rational(ex);
        if (mpz_cmp_ui(mpq_denref(q.get()), 2) == 0 && mpz_fits_sint_p(mpq_numref(q.get())))
          return pow(pool, W, int_node(pool, mpz_get_si(mpq_numref(q.get()))));
      }
      return pow(pool, replace_sqrt_radical(pool, base, R, W), ex);
    }
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(replace_sqrt_radical(pool, a, R, W));
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    default: return e;
  }
}

// h0 is the form that gets transformed, while f is what the result is checked against. A refusal
// leaves status, reduced_integrand and generator as constructed; they are filled in once the check
// has passed, so read the other fields only on success.
GeneratorReduction try_generator(const ExprPool& pool, ExprId h0, ExprId f, ExprId x, ExprId u, const BigRat& b,
                                 GeneratorKind kind, ExprId t) {
  const GenKindRow& row = gen_row(kind);
  GeneratorReduction out;
  const ExprId fn = gen_fn(pool, row.function, u);
  const ExprId g = row.reciprocal ? integ::recip(pool, fn) : fn;
  const ExprId g1 = generator_derivative(pool, kind, u, b, +1);
  // Alignment needs the constant term a of u to split off the part of each exponent that is not a
  // multiple of u.
  if (kind == GeneratorKind::Exp) {
    auto q = expr_to_qpoly(pool, u, x);
    const BigRat a = q && !q->empty() ? (*q)[0] : BigRat();
    h0 = align_exponentials(pool, h0, x, u, a, b);
  }
  // Multiplying by dx/dt comes before the elimination because it can even out companion powers:
  // with u = x and Sin, sin²·cos becomes sin²·cos·cos^−1 = sin², which then turns into t².
  const ExprId M = gen_simp(pool, mul(pool, {h0, generator_derivative(pool, kind, u, b, -1)}));
  ExprId replacement = t;
  if (row.replacement == GenReplacement::TimesCompanion) replacement = mul(pool, {t, gen_fn(pool, row.companion, u)});
  else if (row.replacement == GenReplacement::Reciprocal) replacement = integ::recip(pool, t);
  SubsMap map;
  map.emplace(gen_fn(pool, row.replaced, u), replacement);
  auto Qs = subs(pool, M, map);
  if (!Qs) return out;
  // Simplified again so that companion powers brought in by the replacement can merge with those
  // already there before their parity is tested.
  const ExprId Q = gen_simp(pool, *Qs);
  auto R0 = eliminate_variable(pool, Q, x, u, kind, t);
  if (!R0) return out;
  ExprId h = gen_simp(pool, *R0);
  if (occurs_in(pool, h, x)) return out;
  IdList radicands;
  gen_collect_sqrt_radicands(pool, h, t, radicands);
  // The normal form holds one root, so two different radicands are declined even if each could be
  // normalised by itself.
  if (radicands.size() > 1) return out;
  std::uint8_t status = 0;
  if (radicands.size() == 1) {
    GenSqrtNormal n = gen_normalise_root(pool, h, radicands[0], t);
    if (n.status == 2) return out;
    status = n.status;
    h = n.h;
    if (status == 1) {
      // The caller needs these to undo a sign flip, since the comparison below looks at magnitudes
      // and cannot see one.
      out.branch_ratio = n.branch_ratio;
      out.sign_polynomial = n.sign_polynomial;
      out.radical_rewritten = true;
    }
  }
  // Checking against f and not h0 makes the test cover the whole chain: alignment, replacement,
  // elimination and root rewriting.
  if (!gen_consistent(pool, f, x, g, g1, h, t)) return out;
  out.status = status;
  out.reduced_integrand = h;
  out.generator = g;
  return out;
}

}  // namespace talvoro
