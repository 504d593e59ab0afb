/*
 * Results are computed as plain polynomials in y and then replaced by their remainder modulo q. A
 * field record has to exist first: its q drives the reductions and inverses, while its dy is read
 * by algfn_derivative alone. Working out dy already multiplies and negates in the field, so q is
 * stored before that. Only algfn_pow polls for a stop, once per squaring.
 */
#include "risch/alg_field.hpp"

#include <utility>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

RatFnPoly algfn_reduce(const AlgFnField& field, const RatFnPoly& a) { return fpoly_divrem_ratfn(a, field.q).rem; }

}  // namespace

AlgFnField algfn_field_new(std::uint64_t n, const RatUniPoly& f) {
  std::vector<RatUniPoly> v(n + 1);
  v[0] = qpoly_scale(f, BigRat::from_i64(-1));
  v[n] = qpoly_one();
  return algfn_generator_derivative(v);
}

AlgFnField algfn_field_without_derivative(std::span<const RatUniPoly> v) {
  AlgFnField field;
  field.q.reserve(v.size());
  for (const RatUniPoly& c : v) field.q.push_back(ratfn_from_qpoly(c));
  field.q = ratfnpoly_trim(std::move(field.q));
  return field;
}

// Differentiating q(x, y) = 0 gives q_x + q_y·y' = 0, hence y' = −q_x/q_y modulo q. For y² = x,
// q_x = −1 and q_y = 2y has the inverse y/(2x), so dy = y/(2x).
AlgFnField algfn_generator_derivative(std::span<const RatUniPoly> v) {
  AlgFnField field = algfn_field_without_derivative(v);
  RatFnPoly qx;
  qx.reserve(field.q.size());
  for (const RatFn& c : field.q) qx.push_back(ratfn_derivative(c));
  RatFnPoly qy;
  for (std::size_t i = 1; i < field.q.size(); ++i)
    qy.push_back(ratfn_mul(ratfn_from_i64(static_cast<std::int64_t>(i)), field.q[i]));
  const RatFnPoly a = algfn_reduce(field, qx);
  const RatFnPoly b = algfn_reduce(field, qy);
  std::optional<RatFnPoly> u = fpoly_invmod_ratfn(b, field.q);
  if (!u) fatal("q is separable (squarefree, char 0): q_y is invertible mod q");
  field.dy = algfn_mul(field, algfn_neg(field, a), *u);
  return field;
}

RatFnPoly algfn_from_i64(const AlgFnField& field, std::int64_t n) {
  return algfn_reduce(field, RatFnPoly{ratfn_from_i64(n)});
}

RatFnPoly algfn_mul(const AlgFnField& field, const RatFnPoly& a, const RatFnPoly& b) {
  return algfn_reduce(field, fpoly_mul_ratfn(a, b));
}

RatFnPoly algfn_neg(const AlgFnField& field, const RatFnPoly& a) {
  return algfn_reduce(field, ratfnpoly_scale(a, ratfn_neg(ratfn_from_i64(1))));
}

std::optional<RatFnPoly> algfn_pow(const AlgFnField& field, const RatFnPoly& a, std::int64_t n) {
  if (n == 0) return algfn_from_i64(field, 1);
  RatFnPoly base = a;
  // |n| without overflow, also for n = −2^63.
  const std::uint64_t e = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (n < 0) {
    std::optional<RatFnPoly> u = fpoly_invmod_ratfn(a, field.q);
    if (!u) return std::nullopt;
    base = std::move(*u);
  }
  // e is not zero here, so the search for its top bit ends. The loop below reads the lower bits:
  // for n = 13 = 1101b, r runs through a, a³, a⁶, a¹³.
  int bit = 63;
  while (((e >> bit) & 1u) == 0) --bit;
  RatFnPoly r = algfn_reduce(field, base);
  for (--bit; bit >= 0; --bit) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    r = algfn_mul(field, r, r);
    if ((e >> bit) & 1u) r = algfn_mul(field, r, base);
  }
  return r;
}

RatFnPoly algfn_add(const AlgFnField& field, const RatFnPoly& a, const RatFnPoly& b) {
  return algfn_reduce(field, fpoly_add_ratfn(a, b));
}

RatFnPoly algfn_from_ratfn(const AlgFnField& field, RatFn r) { return algfn_reduce(field, RatFnPoly{std::move(r)}); }

RatFnPoly algfn_generator() { return RatFnPoly{ratfn_from_i64(0), ratfn_from_i64(1)}; }

RatFnPoly algfn_derivative(const AlgFnField& field, const RatFnPoly& a) {
  RatFnPoly d;
  d.reserve(a.size());
  for (const RatFn& c : a) d.push_back(ratfn_derivative(c));
  RatFnPoly p;
  // The formal derivative by y can stay unreduced, because the product and the sum below reduce.
  for (std::size_t i = 1; i < a.size(); ++i)
    p.push_back(ratfn_mul(ratfn_from_i64(static_cast<std::int64_t>(i)), a[i]));
  return algfn_add(field, d, algfn_mul(field, p, field.dy));
}

// Nothing is reduced here, so both operands have to be reduced already: with y² = x, the forms y²
// and x compare unequal.
bool algfn_eq(const AlgFnField& /*field*/, const RatFnPoly& a, const RatFnPoly& b) {
  return ratfnpoly_trim(a) == ratfnpoly_trim(b);
}

RatFnPoly fpoly_lcm_ratfn(const RatFnPoly& a, const RatFnPoly& b) {
  // Zero operands leave before the division, since the gcd of two zeros is zero and cannot divide.
  if (ratfnpoly_degree(a) < 0) return b;
  if (ratfnpoly_degree(b) < 0) return a;
  const RatFnPoly g = fpoly_gcd_ratfn(a, b);
  return fpoly_divrem_ratfn(fpoly_mul_ratfn(a, b), g).quo;
}

}  // namespace talvoro
