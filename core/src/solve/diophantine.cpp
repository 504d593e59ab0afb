// The Diophantine entry: conversion, classification and linear equations; the result and error
// types and the shared integer routines.
#include "solve/diophantine.hpp"

#include <gmp.h>

#include <utility>

#include "groebner/convert.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "groebner/stop.hpp"

namespace talvoro {

namespace {

// Wraps the reason as an UnsupportedShape error. It converts to a DiophantineOutcome, so callers
// can return it directly.
std::unexpected<DiophantineError> dioph_unsupported(std::string text) {
  return std::unexpected(DiophantineError(DiophantineError::UnsupportedShape{std::move(text)}));
}

ExprId dioph_int(const ExprPool& pool, const BigInt& v) { return pool.intern_integer(v.get()); }

// The Integer domain matters: domains_structurally_integer accepts sums and products of integers
// and such symbols, so x(t) and y(t) are recognised as integers.
ExprId dioph_parameter(const ExprPool& pool) { return pool.intern_symbol("_t", Domain::Integer, true); }

// The coefficient of x^i·y^j (0 when absent), as an integer.
BigInt dioph_coef(const GbPoly& p, std::uint32_t i, std::uint32_t j) {
  // Taking only the numerator is exact because the coefficients are integers by now: diophantine()
  // refuses any other before classifying, and a direct caller of classify_and_solve_diophantine
  // must ensure the same.
  auto it = p.terms.find(ExpVec{i, j});
  return it == p.terms.end() ? BigInt() : it->second.numerator();
}

// Solves a·x + b·y + c = 0 from one Bézout pair scaled to −c. For 3x + 5y − 1 = 0 the loop ends
// with s0 = 2, t0 = −1 (3·2 − 5 = 1), k = 1, and the family is x = 2 + 5t, y = −1 − 3t.
DiophantineOutcome dioph_linear(const ExprPool& pool, const BigInt& a, const BigInt& b, const BigInt& c) {
  if (a.is_zero() && b.is_zero()) {
    // A constant equation: no pair solves c = 0 for c ≠ 0, every pair solves 0 = 0.
    if (!c.is_zero()) return DiophantineResult{DiophantineResult::NoSolution{}};
    return dioph_unsupported("the equation is identically zero: every integer pair solves it");
  }
  // g is positive here because a and b are not both zero, so the divisions by g below are defined.
  // A solution exists exactly when g divides −c: 2x + 4y − 3 = 0 has g = 2 and remainder 1, hence
  // none.
  BigInt g;
  mpz_gcd(g.get(), a.get(), b.get());
  BigInt minus_c, rem;
  mpz_neg(minus_c.get(), c.get());
  mpz_fdiv_r(rem.get(), minus_c.get(), g.get());
  if (!rem.is_zero()) return DiophantineResult{DiophantineResult::NoSolution{}};
  // Extended Euclid with truncating division: a·s0 + b·t0 = r0, |r0| = g.
  BigInt r0 = a, r1 = b, s0(1L), s1(0L), t0(0L), t1(1L), q, tmp;
  // Each pass keeps a·s0 + b·t0 = r0 and a·s1 + b·t1 = r1. The new remainder is formed in tmp
  // before r0 is overwritten, and tmp is copied rather than moved because the next product writes
  // into it again.
  while (!r1.is_zero()) {
    if (auto stop = gb_checkpoint(); !stop) return std::unexpected(DiophantineError(DiophantineError::Stopped{stop.error()}));
    mpz_tdiv_q(q.get(), r0.get(), r1.get());
    mpz_mul(tmp.get(), q.get(), r1.get());
    mpz_sub(tmp.get(), r0.get(), tmp.get());
    r0 = std::move(r1);
    r1 = tmp;
    mpz_mul(tmp.get(), q.get(), s1.get());
    mpz_sub(tmp.get(), s0.get(), tmp.get());
    s0 = std::move(s1);
    s1 = tmp;
    mpz_mul(tmp.get(), q.get(), t1.get());
    mpz_sub(tmp.get(), t0.get(), tmp.get());
    t0 = std::move(t1);
    t1 = tmp;
  }
  // Truncating division can leave the last remainder negative, while g is positive. Flipping both
  // cofactors restores a·s0 + b·t0 = g: for a = −3, b = 0 the loop never runs, r0 = −3, and s0
  // goes from 1 to −1.
  if (r0.sign() < 0) {
    mpz_neg(s0.get(), s0.get());
    mpz_neg(t0.get(), t0.get());
  }
  BigInt ap, bp, k;
  mpz_divexact(ap.get(), a.get(), g.get());
  mpz_divexact(bp.get(), b.get(), g.get());
  mpz_divexact(k.get(), minus_c.get(), g.get());
  // Moving x by b/g and y by −a/g leaves a·x + b·y unchanged. Dividing by g first is what makes
  // the family complete, as steps of b and −a would skip solutions when g > 1.
  const ExprId t = dioph_parameter(pool);
  BigInt xs, ys;
  mpz_mul(xs.get(), s0.get(), k.get());
  mpz_mul(ys.get(), t0.get(), k.get());
  const ExprId x = add(pool, {dioph_int(pool, xs), mul(pool, {dioph_int(pool, bp), t})});
  const ExprId y = add(pool, {dioph_int(pool, ys), mul(pool, {pool.intern_integer(std::int64_t{-1}), dioph_int(pool, ap), t})});
  return DiophantineResult{DiophantineResult::ParametricLinear{{x, y}, t}};
}

// Pairs of a Pell result given as (X, Y) are put in the order of the variables.
void dioph_reorder(DiophantineResult& r) {
  if (auto* f = std::get_if<DiophantineResult::PellFundamental>(&r.value)) std::swap(f->x0, f->y0);
  if (auto* g = std::get_if<DiophantineResult::PellGeneralized>(&r.value)) {
    std::swap(g->x0, g->y0);
    std::swap(g->ux, g->uy);
  }
}

// Handles A·x² + C·y² + F = 0 only, and picks the solver by the signs of A and C.
DiophantineOutcome dioph_quadratic(const ExprPool& pool, const GbPoly& p) {
  const BigInt A = dioph_coef(p, 2, 0), B = dioph_coef(p, 1, 1), C = dioph_coef(p, 0, 2);
  const BigInt D = dioph_coef(p, 1, 0), E = dioph_coef(p, 0, 1), F = dioph_coef(p, 0, 0);
  if (!D.is_zero() || !E.is_zero() || !B.is_zero())
    return dioph_unsupported("quadratic with linear or xy terms is not implemented");
  // The common factor is removed so that the solvers see the smallest equivalent equation: 4x² −
  // 8y² − 4 = 0 becomes x² − 2y² − 1 = 0. The gcd is not negative, so the signs tested below are
  // those of the input.
  const BigInt g = gcd3(A, C, F);
  BigInt a, c, f;
  mpz_divexact(a.get(), A.get(), g.get());
  mpz_divexact(c.get(), C.get(), g.get());
  mpz_divexact(f.get(), F.get(), g.get());
  // Exactly one square is present, as in x² − 4 = 0.
  if (a.is_zero() != c.is_zero()) return dioph_unsupported("unrecognized binary quadratic shape");
  if (a.sign() == c.sign()) {
    if (a != c) return dioph_unsupported("x² and y² must have equal coefficients for the ellipse case");
    BigInt abs_a;
    mpz_abs(abs_a.get(), a.get());
    // Here a = c, so x² + y² = −f/a must be an integer. 2x² + 2y² − 5 = 0 fails this, since 2 does
    // not divide 5.
    if (!mpz_divisible_p(f.get(), abs_a.get())) return DiophantineResult{DiophantineResult::NoSolution{}};
    BigInt n;
    // Dividing by the signed a handles both signs: −x² − y² + 5 = 0 has a = −1, f = 5 and gives n
    // = 5. A negative n is passed on as it is.
    mpz_divexact(n.get(), f.get(), a.get());
    mpz_neg(n.get(), n.get());
    return solve_sum_of_two_squares(pool, n);
  }
  // lead·X² − Dv·Y² = N with X the variable whose square has the positive coefficient.
  const bool x_leads = a.sign() > 0;
  const BigInt lead = x_leads ? a : c;
  BigInt dv, n;
  mpz_abs(dv.get(), (x_leads ? c : a).get());
  mpz_neg(n.get(), f.get());
  if (n.is_zero()) {
    const ExprId t = dioph_parameter(pool);
    BigInt r;
    std::optional<std::pair<ExprId, ExprId>> xy;  // (X, Y)
    if (mpz_cmp_ui(lead.get(), 1) == 0 && mpz_perfect_square_p(dv.get())) {
      mpz_sqrt(r.get(), dv.get());
      xy.emplace(mul(pool, {dioph_int(pool, r), t}), t);
    } else if (mpz_cmp_ui(dv.get(), 1) == 0 && mpz_perfect_square_p(lead.get())) {
      mpz_sqrt(r.get(), lead.get());
      xy.emplace(t, mul(pool, {dioph_int(pool, r), t}));
    }
    if (!xy) {
      const ExprId zero = pool.intern_integer(std::int64_t{0});
      return DiophantineResult{DiophantineResult::FinitePoints{{IdList{zero, zero}}}};
    }
    IdList values = x_leads ? IdList{xy->first, xy->second} : IdList{xy->second, xy->first};
    return DiophantineResult{DiophantineResult::ParametricLinear{std::move(values), t}};
  }
  auto r = solve_pell_type(pool, lead, dv, n);
  if (r && !x_leads) dioph_reorder(*r);
  return r;
}

}  // namespace

std::string_view DiophantineResult::kind() const noexcept {
  // The cases follow the order of the alternatives in the variant, so reordering those in the
  // header silently changes the names.
  switch (value.index()) {
    case 0: return "parametric_linear";
    case 1: return "finite";
    case 2: return "pell_fundamental";
    case 3: return "pell_generalized";
    default: return "no_solution";
  }
}

// Lets a caller tell an interrupted computation from a refused equation; null for every error but
// Stopped. The pointer refers into this object and lives no longer than it.
const BudgetError* DiophantineError::budget_error() const noexcept {
  if (const auto* s = std::get_if<Stopped>(&v_)) return &s->error;
  return nullptr;
}

std::string DiophantineError::message() const {
  // The indices follow the order in DiophantineError::Variant, here and in code() and
  // remediation(). After a reordering std::get would throw, which ends the program in the two
  // noexcept functions. A stop reports the budget error's own text.
  switch (v_.index()) {
    case 0: return "diophantine: " + std::get<InvalidEquation>(v_).text;
    case 1: return "diophantine: coefficients must be rational integers";
    case 2: return "diophantine: unsupported: " + std::get<UnsupportedShape>(v_).text;
    case 3: return "diophantine: no integer solution";
    default: return std::get<Stopped>(v_).error.message();
  }
}

std::string_view DiophantineError::code() const noexcept {
  switch (v_.index()) {
    case 0: return "E-DIOPH-001";
    case 1: return "E-DIOPH-002";
    case 2: return "E-DIOPH-003";
    case 3: return "E-DIOPH-004";
    default: return std::get<Stopped>(v_).error.code();
  }
}

std::optional<std::string_view> DiophantineError::remediation() const noexcept {
  switch (v_.index()) {
    case 0: return "pass a single polynomial equation in the listed symbols with integer/rational coefficients";
    case 1: return "rewrite so all coefficients are integers (no fractional parameters)";
    case 2:
      return "supported: linear two-variable, x²+y²=n, x²−D·y²=N (no xy term); huge integers may need a smaller "
             "instance";
    case 3: return "check divisibility for linear equations; for quadratics verify solvability over ℤ";
    default: return std::get<Stopped>(v_).error.remediation();
  }
}

// The result is 0 only when all three are 0, so a caller that divides by it must rule that case
// out.
BigInt gcd3(const BigInt& a, const BigInt& b, const BigInt& c) {
  BigInt g;
  mpz_gcd(g.get(), a.get(), b.get());
  mpz_gcd(g.get(), g.get(), c.get());
  return g;
}

std::optional<BigInt> exact_div(const BigInt& n, const BigInt& d) {
  // mpz_divexact gives a meaningful quotient only when the division is exact, so divisibility is
  // tested first: 12 and 4 give 3, 7 and 2 give nothing.
  if (!mpz_divisible_p(n.get(), d.get())) return std::nullopt;
  BigInt q;
  mpz_divexact(q.get(), n.get(), d.get());
  return q;
}

bool is_perfect_square(const BigInt& n) { return n.sign() >= 0 && mpz_perfect_square_p(n.get()) != 0; }

bool is_probable_prime(const BigInt& n) {
  if (mpz_cmp_ui(n.get(), 1) <= 0) return false;
  // 2 and 3 are accepted before the parity test, which would otherwise reject 2.
  if (mpz_cmp_ui(n.get(), 3) <= 0) return true;
  if (mpz_even_p(n.get())) return false;
  return mpz_probab_prime_p(n.get(), 40) != 0;
}

// Dispatches on total degree, so x·y counts as degree 2. A constant or zero polynomial goes to
// dioph_linear, which handles a = b = 0 itself.
DiophantineOutcome classify_and_solve_diophantine(const ExprPool& pool, const GbPoly& poly) {
  std::uint64_t maxdeg = 0;
  for (const auto& [e, c] : poly.terms) maxdeg = std::max(maxdeg, std::uint64_t{e[0]} + e[1]);
  if (maxdeg > 2) return dioph_unsupported("degree > 2 is not supported");
  if (maxdeg <= 1) return dioph_linear(pool, dioph_coef(poly, 1, 0), dioph_coef(poly, 0, 1), dioph_coef(poly, 0, 0));
  return dioph_quadratic(pool, poly);
}

// The order of vars fixes the exponent positions in the polynomial and so the order of the values
// in the result. Everything past the checks here assumes two variables and integer coefficients.
DiophantineOutcome diophantine(const ExprPool& pool, ExprId equation, std::span<const ExprId> vars) {
  if (vars.size() != 2) return dioph_unsupported("exactly two variables are required");
  auto p = expr_to_gbpoly_vars(pool, equation, vars);
  if (!p) {
    // A stop during conversion is kept apart from a malformed equation, so that budget_error()
    // still reports it.
    if (p.error().stop) return std::unexpected(DiophantineError(DiophantineError::Stopped{*p.error().stop}));
    return std::unexpected(DiophantineError(DiophantineError::InvalidEquation{p.error().display()}));
  }
  // Denominators are not cleared here: a single fractional coefficient refuses the equation.
  for (const auto& [e, c] : p->terms)
    if (!c.is_integer()) return std::unexpected(DiophantineError(DiophantineError::NonIntegerCoefficient{}));
  return classify_and_solve_diophantine(pool, *p);
}

}  // namespace talvoro
