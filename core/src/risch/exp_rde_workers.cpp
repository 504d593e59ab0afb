// The workers of the exponential Risch equation for algebraic coefficients: one radical
// P^(1/n) (n >= 3), square roots of two polynomials (the compositum Q(x)(√p + √q)) and one
// nested square root √(A + √B); and the detection of polynomial radicals with the conversion
// of an expression into the radical field Q(x)(y), y^n = P.
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "budget/poll.hpp"
#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "risch/alg_rde.hpp"
#include "risch/algebraic_generator.hpp"
#include "risch/rational_rde.hpp"
#include "risch/tower_cases.hpp"
#include "risch/tower_convert.hpp"

namespace talvoro {

namespace {

using integ::is_fn1;

// a^n in the field for the exponents an expression may carry: |n| >= 2^32 (−2^63 included) is
// refused rather than worked through.
std::optional<RatFnPoly> wrk_pow(const AlgFnField& field, const RatFnPoly& a, std::int64_t n) {
  if (n <= -(std::int64_t{1} << 32) || n >= (std::int64_t{1} << 32)) return std::nullopt;
  return algfn_pow(field, a, n);
}

bool wrk_same(const RatUniPoly& a, const RatUniPoly& b) { return qpoly_eq(a, b); }

// Index and exponent arithmetic here is done in 64 bits, so a value that does not fit yields none
// and the caller gives up on that radical.
std::optional<std::int64_t> wrk_i64(const BigInt& v) {
  if (!v.fits_i64()) return std::nullopt;
  return v.to_i64();
}

// The failure of a coupled solve as the worker's outcome.
ExpRdeWorkerOutcome wrk_coupled_failure(const AlgRdeResult& r, const std::string& context, const std::string& nonelem) {
  // Only NoSolution turns into a non-elementary verdict, with the text in nonelem. The other kinds
  // say nothing about the integral itself, so they must stay separate from it.
  if (r.kind == AlgRdeResult::Kind::NoSolution) return ExpRdeWorkerOutcome::failed(IntegrationError::non_elementary(nonelem));
  if (r.kind == AlgRdeResult::Kind::Stopped) {
    // A Stopped result carries no reason that is used here, so the budget is polled again to
    // obtain the actual error. If that poll passes, the stop is reported as a cancellation.
    if (auto b = integration_budget_check(); !b) return ExpRdeWorkerOutcome::failed(integration_budget_decline(b.error()));
    return ExpRdeWorkerOutcome::failed(integration_budget_decline(BudgetTimeError(BudgetTimeError::Cancelled{})));
  }
  return ExpRdeWorkerOutcome::failed(rde_undecided_error(r.error, context));
}

// The result assembly shared by the compositum and nested-radical workers.
ExpRdeWorkerOutcome wrk_assemble(const ExpRdeWorkerInput& in, const RatFnPoly& s, ExprId y_expr, std::string_view step) {
  // s holds the solution as coefficients of powers of the generator, s[j] standing for s[j]·y^j,
  // and y_expr must be the expression of that same y. The sum is then multiplied by in.e and in.c,
  // and the step is logged with in.a as its input.
  const ExprPool& pool = in.pool;
  IdList terms;
  for (std::size_t j = 0; j < s.size(); ++j) {
    if (ratfn_is_zero(s[j])) continue;
    const ExprId c = ratfn_to_expr(pool, s[j].num, s[j].den, in.x);
    if (j == 0) terms.push_back(c);
    else terms.push_back(mul(pool, {c, pow(pool, y_expr, expr_from_i64(pool, static_cast<std::int64_t>(j)))}));
  }
  // With every coefficient zero the list is empty and the sum is 0; a single term is used as it
  // is, so add only receives two or more.
  const ExprId sum = terms.empty() ? expr_from_i64(pool, 0) : terms.size() == 1 ? terms[0] : add(pool, terms);
  const ExprId r = mul_unless_one(pool, in.c, mul_unless_one(pool, sum, in.e));
  in.log.push_back(RewriteStep{{}, step, in.a, r});
  return ExpRdeWorkerOutcome::solved(r);
}

// Returns k·η' as a rational function with denominator 1, the coefficient of the unknown in the
// coupled equation z' + k·η'·z = g.
RatFn wrk_k_eta(const ExpRdeWorkerInput& in) {
  return ratfn_new(qpoly_scale(in.eta_prime, BigRat::from_i64(in.k)), qpoly_one());
}

// Gathers (index, radicand) pairs in the order met, duplicates included. The walk holds references
// to the pool and to the caller's vector, so it must not outlive either. A radicand counts only if
// it is a polynomial in x of degree at least 1, so sqrt(2) leaves no entry.
struct PolyRadicalWalk {
  const ExprPool& pool;
  ExprId x;
  std::vector<PolyRadical>& out;
  void push(std::int64_t d, ExprId base) {
    if (auto p = expr_to_qpoly(pool, base, x); p && qpoly_degree(*p) >= 1) out.push_back({d, *p});
  }
  void walk(ExprId e) {
    work_step();
    switch (pool.kind(e)) {
      case NodeKind::Add:
      case NodeKind::Mul:
        for (ExprId c : pool.args(e)) walk(c);
        return;
      case NodeKind::Pow: {
        const ExprId k = pool.pow_exp(e), b = pool.pow_base(e);
        if (pool.kind(k) == NodeKind::Rational) {
          // Only the denominator matters for the index: x^(2/3) and x^(1/3) both record index 3
          // with radicand x, since both lie in the field generated by x^(1/3).
          auto d = wrk_i64(pool.rational(k).denominator());
          if (d && *d > 1) {
            if (auto p = expr_to_qpoly(pool, b, x); p && qpoly_degree(*p) >= 1) {
              out.push_back({*d, *p});
              return;
            }
          }
        }
        // Reached for integer exponents and for fractional powers whose base is no polynomial of
        // positive degree. The base may still contain radicals: (1 + x^(1/3))^2 yields the radical
        // x^(1/3).
        walk(b);
        return;
      }
      case NodeKind::Func:
        if (is_fn1(pool, e, "sqrt")) push(2, pool.args(e)[0]);
        else if (is_fn1(pool, e, "cbrt")) push(3, pool.args(e)[0]);
        return;
      default: return;
    }
  }
};

// Expressions into an algebraic function field: rational functions of x, sums, products and
// integer powers, and the radical powers u^(m/d) (sqrt(u) = u^(1/2), cbrt(u) = u^(1/3)) that the
// caller's callback maps into the field (none for a radical it does not know).
struct AlgebraicConv {
  const ExprPool& pool;
  const AlgFnField& field;
  ExprId x;
  // Receives u^(m/d) as its radicand, numerator and denominator. The numerator may be negative, so
  // the callback has to cope with inverse powers.
  std::function<std::optional<RatFnPoly>(ExprId radicand, std::int64_t m, std::int64_t d)> radical;

  std::optional<RatFnPoly> conv(ExprId e) {
    // Tried first at each level, so a subtree free of radicals is converted whole and the
    // recursion below only handles expressions that are not rational in x.
    if (auto r = expr_to_ratfn(pool, e, x)) return algfn_from_ratfn(field, ratfn_new(r->num, r->den));
    switch (pool.kind(e)) {
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool sum = pool.kind(e) == NodeKind::Add;
        // The accumulator starts at the neutral element, 0 for a sum and 1 for a product. One
        // operand that cannot be converted makes the whole conversion fail, so no partial result
        // escapes.
        RatFnPoly acc = algfn_from_i64(field, sum ? 0 : 1);
        for (ExprId c : pool.args(e)) {
          auto v = conv(c);
          if (!v) return std::nullopt;
          acc = sum ? algfn_add(field, acc, *v) : algfn_mul(field, acc, *v);
        }
        return acc;
      }
      case NodeKind::Pow: {
        const ExprId k = pool.pow_exp(e);
        if (pool.kind(k) == NodeKind::Integer) {
          if (!pool.integer(k).fits_i64()) return std::nullopt;
          auto b = conv(pool.pow_base(e));
          if (!b) return std::nullopt;
          return wrk_pow(field, *b, pool.integer(k).to_i64());
        }
        if (pool.kind(k) == NodeKind::Rational) {
          auto m = wrk_i64(pool.rational(k).numerator()), d = wrk_i64(pool.rational(k).denominator());
          if (!m || !d) return std::nullopt;
          return radical(pool.pow_base(e), *m, *d);
        }
        return std::nullopt;
      }
      case NodeKind::Func:
        if (is_fn1(pool, e, "sqrt")) return radical(pool.args(e)[0], 1, 2);
        if (is_fn1(pool, e, "cbrt")) return radical(pool.args(e)[0], 1, 3);
        return std::nullopt;
      default: return std::nullopt;
    }
  }
};

}  // namespace

void collect_poly_radicals(const ExprPool& pool, ExprId e, ExprId x, std::vector<PolyRadical>& out) {
  PolyRadicalWalk w{pool, x, out};
  w.walk(e);
}

// Repeats of the same radical are accepted, while a different index counts as a different radical:
// x^(1/3) together with x^(1/6) gives none, although both lie in the field of x^(1/6). None also
// results when there is no radical at all.
std::optional<PolyRadical> unique_poly_radical(const ExprPool& pool, ExprId e, ExprId x) {
  std::vector<PolyRadical> all;
  collect_poly_radicals(pool, e, x, all);
  // One radical or none: the first that differs from the first one found ends the search (a sum
  // of 16 000 square roots of distinct radicands compared each with all the distinct ones before
  // it, seconds without a checkpoint).
  std::optional<PolyRadical> kept;
  for (PolyRadical& r : all) {
    if (!kept) kept = PolyRadical{r.index, qpoly_trim(r.radicand)};
    else if (kept->index != r.index || !wrk_same(kept->radicand, r.radicand)) return std::nullopt;
  }
  return kept;
}

// The result lists the coefficients of 1, y, y^2, … with y = P^(1/n), and field must have been
// built from the same n and p. For n = 6, the power P^(2/3) has d = 3 and m = 2, so k = (6/3)·2 =
// 4 and it becomes y^4.
std::optional<RatFnPoly> expr_to_algfn(const ExprPool& pool, ExprId e, std::int64_t n, const RatUniPoly& p,
                                       const AlgFnField& field, ExprId x) {
  AlgebraicConv c{pool, field, x, [&](ExprId u, std::int64_t m, std::int64_t d) -> std::optional<RatFnPoly> {
                    // u^(m/d) = (P^(1/n))^((n/d)·m) when d > 1 divides n and u is P.
                    if (d <= 1 || n % d != 0) return std::nullopt;
                    auto uq = expr_to_qpoly(pool, u, x);
                    if (!uq || !wrk_same(*uq, p)) return std::nullopt;
                    std::int64_t k;
                    // The product can leave the 64-bit range when m is huge; such an exponent is
                    // refused before it reaches wrk_pow.
                    if (__builtin_mul_overflow(n / d, m, &k)) return std::nullopt;
                    return wrk_pow(field, algfn_generator(), k);
                  }};
  return c.conv(e);
}

// Solves z' + k·η'·z = f in Q(x)(y) with y^n = P. Because (y^w)' = (w/n)·(P'/P)·y^w,
// differentiation never mixes powers of y, and the equation splits into n separate ones over Q(x),
// one for each coefficient a_w of f. Declining means the input does not have this shape; failing
// means the shape fits but an equation has no solution or could not be decided.
ExpRdeWorkerOutcome risch_exp_radical_poly(const ExpRdeWorkerInput& in) {
  const ExprPool& pool = in.pool;
  auto rad = unique_poly_radical(pool, in.f, in.x);
  if (!rad || rad->index < 3) return ExpRdeWorkerOutcome::declined();
  const RatUniPoly p = qpoly_trim(rad->radicand);
  if (qpoly_degree(p) < 1) return ExpRdeWorkerOutcome::declined();
  const RatUniPoly pd = qpoly_derivative(p);
  // P must be squarefree. Then y^n − P is irreducible over Q(x) and the powers 1, y, …, y^(n−1)
  // are independent, which the split into components relies on. With P = x^2 and n = 4 it would
  // factor as (y^2 − x)(y^2 + x).
  if (qpoly_degree(qpoly_gcd(p, pd)) >= 1) return ExpRdeWorkerOutcome::declined();
  const std::int64_t n = rad->index;
  const AlgFnField field = algfn_field_new(static_cast<std::uint64_t>(n), p);
  auto el = expr_to_algfn(pool, in.f, n, p, field, in.x);
  if (!el) return ExpRdeWorkerOutcome::declined();
  const RatUniPoly j = qpoly_scale(in.eta_prime, BigRat::from_i64(in.k));
  const ExprId pe = qpoly_to_expr(pool, p, in.x);
  IdList terms;
  for (std::int64_t w = 0; w < n; ++w) {
    // The coefficient vector may be shorter than n, so powers beyond its end are read as zero. A
    // zero right-hand side is solved by z = 0 and adds no term.
    const RatFn aw = static_cast<std::size_t>(w) < el->size() ? (*el)[w] : ratfn_from_i64(0);
    if (ratfn_is_zero(aw)) continue;
    RdeOutcome r;
    // For w = 0 the P'/P term vanishes and the coefficient is the polynomial k·η' alone, which is
    // why a separate solver taking a polynomial is used.
    if (w == 0) {
      r = rational_rde_poly_part(j, aw.num, aw.den);
    } else {
      // The coefficient k·η' + w·P'/(n·P) is put over the common denominator n·P, giving (n·j·P +
      // w·P')/(n·P). With n = 3, P = x, j = 1 and w = 1 that is (3x + 1)/(3x).
      const RatUniPoly fnum = qpoly_add(qpoly_scale(qpoly_mul(j, p), BigRat::from_i64(n)), qpoly_scale(pd, BigRat::from_i64(w)));
      const RatUniPoly fden = qpoly_scale(p, BigRat::from_i64(n));
      r = solve_rational_rde(fnum, fden, aw.num, aw.den);
    }
    // The components are independent, so one equation without a rational solution settles the
    // whole integral and the remaining ones need not be tried.
    if (r.kind == RdeOutcome::Kind::NoSolution)
      return ExpRdeWorkerOutcome::failed(IntegrationError::non_elementary(
          fmt::format("the Risch DE over ℚ(x)({}^(1/{})) for ∫ {} · exp(η)^{} dx has no rational solution", fmt_expr(pool, pe),
                      n, fmt_expr(pool, in.a), in.k)));
    if (r.kind == RdeOutcome::Kind::Failed)
      return ExpRdeWorkerOutcome::failed(rde_undecided_error(
          r.error, fmt::format("the y^{} component of ∫ {} · exp(η)^{} dx", w, fmt_expr(pool, in.a), in.k)));
    const ExprId ze = ratfn_to_expr(pool, r.y.num, r.y.den, in.x);
    if (w == 0) terms.push_back(ze);
    else terms.push_back(mul(pool, {ze, pow(pool, pe, rational_to_expr(pool, BigRat::from_i64(w, n)))}));
  }
  const ExprId sum = terms.empty() ? expr_from_i64(pool, 0) : terms.size() == 1 ? terms[0] : add(pool, terms);
  const ExprId r = mul_unless_one(pool, in.c, mul_unless_one(pool, sum, in.e));
  in.log.push_back(RewriteStep{{}, "risch_exp_radical_poly", in.a, r});
  return ExpRdeWorkerOutcome::solved(r);
}

// Appends the radicands of square roots, duplicates included and untrimmed, so callers must
// normalise before comparing. Unlike collect_poly_radicals it looks for index 2 only.
void collect_poly_sqrt_radicands(const ExprPool& pool, ExprId e, ExprId x, std::vector<RatUniPoly>& out) {
  auto push = [&](ExprId rad) {
    if (auto u = expr_to_qpoly(pool, rad, x); u && qpoly_degree(*u) >= 1) out.push_back(*u);
  };
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e)) collect_poly_sqrt_radicands(pool, c, x, out);
      return;
    case NodeKind::Pow: {
      const ExprId k = pool.pow_exp(e);
      // Any odd numerator leads to the same radicand, so x^(3/2) records x. Other fractional
      // powers such as (x + 1)^(1/4) are not recorded; the callback in risch_exp_compositum_poly
      // later refuses them because d is not 2.
      if (pool.kind(k) == NodeKind::Rational && pool.rational(k).denominator() == BigInt(2)) push(pool.pow_base(e));
      else collect_poly_sqrt_radicands(pool, pool.pow_base(e), x, out);
      return;
    }
    case NodeKind::Func:
      if (is_fn1(pool, e, "sqrt")) push(pool.args(e)[0]);
      return;
    default: return;
  }
}

// Writes √a in powers of y = √a + √b. From y^3 = (a + 3b)√a + (3a + b)√b follows y^3 − (3a + b)·y
// = 2(b − a)√a, hence √a = (y^3 − (3a + b)·y)/(2(b − a)). With a = 1 and b = 4, y = 3 and (27 −
// 21)/6 = 1. The arguments must differ, or d is zero; swapping them gives √b.
RatFnPoly sqrt_in_compositum(const RatUniPoly& a, const RatUniPoly& b) {
  const RatUniPoly d = qpoly_scale(qpoly_sub(b, a), BigRat::from_i64(2));
  const RatUniPoly c1 = qpoly_scale(qpoly_add(qpoly_scale(a, BigRat::from_i64(3)), b), BigRat::from_i64(-1));
  return RatFnPoly{ratfn_from_i64(0), ratfn_new(c1, d), ratfn_from_i64(0), ratfn_new(qpoly_one(), d)};
}

// Works in the field generated by the single element y = √p + √q, so that one coupled solve covers
// √p, √q and their product. Exactly two distinct radicands are required; anything else is
// declined.
ExpRdeWorkerOutcome risch_exp_compositum_poly(const ExpRdeWorkerInput& in) {
  const ExprPool& pool = in.pool;
  std::vector<RatUniPoly> found, kept;
  collect_poly_sqrt_radicands(pool, in.f, in.x, found);
  for (RatUniPoly& r : found) {
    // Trimming comes before the comparison, so that equal polynomials stored with different
    // trailing zeros are not kept as two radicands.
    RatUniPoly t = qpoly_trim(r);
    if (std::none_of(kept.begin(), kept.end(), [&](const RatUniPoly& k) { return k == t; })) kept.push_back(std::move(t));
  }
  if (kept.size() != 2) return ExpRdeWorkerOutcome::declined();
  const RatUniPoly p = kept[0], q = kept[1];
  if (qpoly_trim(qpoly_sub(q, p)).empty()) return ExpRdeWorkerOutcome::declined();
  const RatUniPoly pmq = qpoly_sub(p, q);
  // Coefficients from the constant term upwards of y^4 − 2(p + q)·y^2 + (p − q)^2, which vanishes
  // at √p + √q. Check with p = 1, q = 4, y = 3: 81 − 90 + 9 = 0.
  const std::vector<RatUniPoly> coeffs{qpoly_mul(pmq, pmq), RatUniPoly{}, qpoly_scale(qpoly_add(p, q), BigRat::from_i64(-2)),
                                       RatUniPoly{}, qpoly_one()};
  const AlgFnField field = algfn_generator_derivative(coeffs);
  const RatFnPoly sp = sqrt_in_compositum(p, q), sq = sqrt_in_compositum(q, p);
  AlgebraicConv conv{pool, field, in.x, [&](ExprId u, std::int64_t m, std::int64_t d) -> std::optional<RatFnPoly> {
                     if (d != 2) return std::nullopt;
                     auto uq = expr_to_qpoly(pool, u, in.x);
                     if (!uq) return std::nullopt;
                     // u^(m/2) is the m-th power of the field element for √u, so x^(3/2) becomes
                     // the cube of the element for √x.
                     if (wrk_same(*uq, p)) return wrk_pow(field, sp, m);
                     if (wrk_same(*uq, q)) return wrk_pow(field, sq, m);
                     return std::nullopt;
                   }};
  auto g = conv.conv(in.f);
  if (!g) return ExpRdeWorkerOutcome::declined();
  // In these cases the square roots are dependent and the quartic is reducible over Q(x). For p =
  // x and q = 4x the product is (2x)^2, so √q = 2√p and y has degree 2 only. The solver is told
  // through this flag.
  const bool flag = qpoly_is_perfect_square(p) || qpoly_is_perfect_square(q) || qpoly_is_perfect_square(qpoly_mul(p, q));
  AlgRdeResult r = alg_rde_solve_ratfn_coeff(field, wrk_k_eta(in), *g, flag);
  const std::string ctx = fmt::format("the coupled Risch DE over ℚ(x)(√p+√q) for ∫ {} · exp(η)^{} dx", fmt_expr(pool, in.a), in.k);
  if (r.kind != AlgRdeResult::Kind::Solved) return wrk_coupled_failure(r, ctx, ctx + " has no rational solution");
  // This must be the same y the field was built on, since wrk_assemble puts its powers next to the
  // coefficients of r.z.
  const ExprId y = add(pool, {integ::fn1(pool, "sqrt", qpoly_to_expr(pool, p, in.x)), integ::fn1(pool, "sqrt", qpoly_to_expr(pool, q, in.x))});
  return wrk_assemble(in, r.z, y, "risch_exp_compositum_poly");
}

// Recognises a sum A + √B, with A collected from all the polynomial terms and B a polynomial of
// degree at least 1. For x + 1 + sqrt(x) it returns a = x + 1 and b = x. Both are trimmed, so that
// callers can compare them with ==.
std::optional<NestedRadical> parse_nested_radicand(const ExprPool& pool, ExprId e, ExprId x) {
  if (pool.kind(e) != NodeKind::Add) return std::nullopt;
  RatUniPoly a;
  std::optional<RatUniPoly> b;
  for (ExprId c : pool.args(e)) {
    if (auto cq = expr_to_qpoly(pool, c, x)) {
      a = qpoly_add(a, *cq);
      continue;
    }
    std::optional<ExprId> rad;
    if (is_fn1(pool, c, "sqrt")) rad = pool.args(c)[0];
    else if (pool.kind(c) == NodeKind::Pow && pool.kind(pool.pow_exp(c)) == NodeKind::Rational &&
             pool.rational(pool.pow_exp(c)) == BigRat::from_i64(1, 2))
      rad = pool.pow_base(c);
    // A term that is neither a polynomial nor a plain square root, or a second square root, does
    // not fit the shape and rejects the whole sum.
    if (!rad || b) return std::nullopt;
    auto bq = expr_to_qpoly(pool, *rad, x);
    if (!bq) return std::nullopt;
    b = std::move(*bq);
  }
  if (!b) return std::nullopt;
  const RatUniPoly bt = qpoly_trim(*b);
  if (qpoly_degree(bt) < 1) return std::nullopt;
  // If B is a perfect square, √B is itself a polynomial up to sign and there is no nesting.
  if (qpoly_is_perfect_square(bt)) return std::nullopt;
  return NestedRadical{qpoly_trim(a), bt};
}

// Records each √(A + √B) found and still descends into the radicand, because a nested radical may
// sit deeper. In √(1 + √(x + √x)) the outer radicand does not parse, as its inner one is no
// polynomial, but √(x + √x) is found.
void collect_nested_radicals(const ExprPool& pool, ExprId e, ExprId x, std::vector<NestedRadical>& out) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e)) collect_nested_radicals(pool, c, x, out);
      return;
    case NodeKind::Pow: {
      const ExprId k = pool.pow_exp(e);
      if (pool.kind(k) == NodeKind::Rational && pool.rational(k).denominator() == BigInt(2))
        if (auto r = parse_nested_radicand(pool, pool.pow_base(e), x)) out.push_back(std::move(*r));
      collect_nested_radicals(pool, pool.pow_base(e), x, out);
      return;
    }
    case NodeKind::Func:
      if (is_fn1(pool, e, "sqrt")) {
        if (auto r = parse_nested_radicand(pool, pool.args(e)[0], x)) out.push_back(std::move(*r));
        collect_nested_radicals(pool, pool.args(e)[0], x, out);
      }
      return;
    default: return;
  }
}

// Works in the field of y = √(a + √b), which also contains √b, so f may use the nested root and
// the inner root side by side. All nested roots in f must share the same a and b.
ExpRdeWorkerOutcome risch_exp_nested_radical_poly(const ExpRdeWorkerInput& in) {
  const ExprPool& pool = in.pool;
  std::vector<NestedRadical> found, kept;
  collect_nested_radicals(pool, in.f, in.x, found);
  for (NestedRadical& r : found)
    if (std::none_of(kept.begin(), kept.end(), [&](const NestedRadical& k) { return k.a == r.a && k.b == r.b; }))
      kept.push_back(r);
  if (kept.size() != 1) return ExpRdeWorkerOutcome::declined();
  const RatUniPoly a = kept[0].a, b = kept[0].b;
  const RatUniPoly a2b = qpoly_sub(qpoly_mul(a, a), b);
  // Squaring y^2 − a = √b gives y^4 − 2a·y^2 + (a^2 − b) = 0; the coefficients are listed from the
  // constant term upwards.
  const std::vector<RatUniPoly> coeffs{a2b, RatUniPoly{}, qpoly_scale(a, BigRat::from_i64(-2)), RatUniPoly{}, qpoly_one()};
  const AlgFnField field = algfn_generator_derivative(coeffs);
  const RatFnPoly y_el{ratfn_from_i64(0), ratfn_from_i64(1)};
  // √b is the element y^2 − a, reduced modulo field.q to the form the field operations work with.
  const RatFnPoly sb_el = fpoly_divrem_ratfn(RatFnPoly{ratfn_neg(ratfn_from_qpoly(a)), ratfn_from_i64(0), ratfn_from_i64(1)}, field.q).rem;
  AlgebraicConv conv{pool, field, in.x, [&](ExprId u, std::int64_t m, std::int64_t d) -> std::optional<RatFnPoly> {
                     if (d != 2) return std::nullopt;
                     // The nested radicand is tried first, then the bare b. A square root of any
                     // other radicand returns none, and the worker declines.
                     if (auto nr = parse_nested_radicand(pool, u, in.x); nr && nr->a == a && nr->b == b)
                       return wrk_pow(field, y_el, m);
                     if (auto uq = expr_to_qpoly(pool, u, in.x); uq && wrk_same(*uq, b)) return wrk_pow(field, sb_el, m);
                     return std::nullopt;
                   }};
  auto g = conv.conv(in.f);
  if (!g) return ExpRdeWorkerOutcome::declined();
  // When a^2 − b = c^2 the nested root splits into √((a + c)/2) + √((a − c)/2). With a = x and b =
  // x^2 − 1, c = 1 and the parts are √((x + 1)/2) and √((x − 1)/2).
  const bool flag = qpoly_is_perfect_square(b) || qpoly_is_perfect_square(a2b);
  AlgRdeResult r = alg_rde_solve_ratfn_coeff(field, wrk_k_eta(in), *g, flag);
  const std::string ctx = fmt::format("the coupled Risch DE over ℚ(x)(√(a+√b)) for ∫ {} · exp(η)^{} dx", fmt_expr(pool, in.a), in.k);
  if (r.kind != AlgRdeResult::Kind::Solved) return wrk_coupled_failure(r, ctx, ctx + " has no rational solution");
  const ExprId y = integ::fn1(pool, "sqrt", add(pool, {qpoly_to_expr(pool, a, in.x), integ::fn1(pool, "sqrt", qpoly_to_expr(pool, b, in.x))}));
  return wrk_assemble(in, r.z, y, "risch_exp_nested_radical_poly");
}

}  // namespace talvoro
