// Integral bases of y^n = f, read off the squarefree decomposition of f and checked exactly: an
// element is integral over Q[x] exactly when the coefficients of its characteristic polynomial
// over Q(x) are polynomials, and those come from the traces of its powers by Newton's
// identities.
#include "algebraic/integral_basis.hpp"

#include "integrate/integration_error.hpp"
#include "risch/field_poly.hpp"

namespace talvoro {

namespace {

bool ibasis_is_polynomial(const RatFn& r) { return r.den.size() == 1; }

// A cancellation poll and budget tick; false to stop.
bool ibasis_go_on() { return integration_budget_check().has_value(); }

}  // namespace

std::vector<RatUniPoly> squarefree_parts(const RatUniPoly& f0) {
  const RatUniPoly f = qpoly_trim(f0);
  std::vector<RatUniPoly> out;
  if (qpoly_degree(f) < 1) return out;
  RatUniPoly c = qpoly_gcd(f, qpoly_derivative(f));
  RatUniPoly w = qpoly_quo(f, c);
  while (true) {
    const RatUniPoly y = qpoly_gcd(w, c);
    out.push_back(qpoly_trim(qpoly_quo(w, y)));
    if (qpoly_degree(c) < 1) break;
    c = qpoly_quo(c, y);
    w = y;
    if (qpoly_degree(w) < 1) break;
  }
  return out;
}

RatFn algfn_trace(const AlgFnField& field, const RatFnPoly& w) {
  const std::size_t N = field.q.empty() ? 0 : field.q.size() - 1;
  RatFn tr = ratfn_from_i64(0);
  RatFnPoly yj = algfn_from_i64(field, 1);
  const RatFnPoly y = algfn_generator();
  for (std::size_t j = 0; j < N; ++j) {
    const RatFnPoly p = algfn_mul(field, w, yj);
    if (p.size() > j) tr = ratfn_add(tr, p[j]);
    yj = algfn_mul(field, yj, y);
  }
  return tr;
}

namespace {

bool ibasis_integral_in(const AlgFnField& field, const RatFnPoly& w) {
  const std::size_t N = field.q.empty() ? 0 : field.q.size() - 1;
  std::vector<RatFn> s(N + 1, ratfn_from_i64(0));
  RatFnPoly power = algfn_from_i64(field, 1);
  for (std::size_t j = 1; j <= N; ++j) {
    if (!ibasis_go_on()) return false;
    power = algfn_mul(field, power, w);
    s[j] = algfn_trace(field, power);
  }
  std::vector<RatFn> e(N + 1, ratfn_from_i64(0));
  e[0] = ratfn_from_i64(1);
  for (std::size_t k = 1; k <= N; ++k) {
    RatFn acc = ratfn_from_i64(0);
    for (std::size_t i = 1; i <= k; ++i) {
      const RatFn term = ratfn_mul(e[k - i], s[i]);
      acc = i % 2 == 1 ? ratfn_add(acc, term) : ratfn_sub(acc, term);
    }
    e[k] = ratfn_div(acc, ratfn_from_i64(static_cast<std::int64_t>(k)));
    if (!ratfn_is_zero(e[k]) && !ibasis_is_polynomial(e[k])) return false;
  }
  return true;
}

}  // namespace

bool is_integral_element(std::span<const RatUniPoly> curve, const RatFnPoly& w) {
  return ibasis_integral_in(algfn_field_without_derivative(curve), w);
}

std::optional<std::vector<RatFnPoly>> integral_basis(std::uint64_t n, const RatUniPoly& f) {
  if (n < 2 || qpoly_is_zero(qpoly_trim(f))) return std::nullopt;
  std::vector<RatUniPoly> curve(n + 1);
  curve[0] = qpoly_scale(qpoly_trim(f), BigRat::from_i64(-1));
  curve[n] = qpoly_one();
  const std::vector<RatUniPoly> parts = squarefree_parts(f);
  // Products and traces need no y'.
  const AlgFnField field = algfn_field_without_derivative(curve);
  std::vector<RatFnPoly> basis;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!ibasis_go_on()) return std::nullopt;
    RatUniPoly d = qpoly_one();
    for (std::size_t k = 1; k <= parts.size(); ++k) {
      const std::uint64_t times = (k * i) / n;
      for (std::uint64_t j = 0; j < times; ++j) d = qpoly_mul(d, parts[k - 1]);
    }
    // y^i itself is integral (y is a root of the monic y^n − f); a proper denominator is checked.
    const bool proper = qpoly_degree(d) > 0;
    RatFnPoly element(i, ratfn_from_i64(0));
    element.push_back(ratfn_new(qpoly_one(), std::move(d)));
    if (proper && !ibasis_integral_in(field, element)) return std::nullopt;
    basis.push_back(std::move(element));
  }
  return basis;
}

}  // namespace talvoro
