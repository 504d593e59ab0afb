// The generic dense polynomial routines over a coefficient field, written once for every
// element type E that has a FieldElemOps<E> specialisation (zero, one, is_zero, add, sub, mul,
// inverse). Included only by the .cpp files that instantiate them (field_poly.cpp for RatFn,
// texpr.cpp for TExpr); the instances are the named functions of field_poly.hpp and texpr.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/fatal.hpp"

namespace talvoro::detail {

// Left without a definition, so using a routine with an element type that has no specialisation
// fails to compile.
template <class E>
struct FieldElemOps;  // specialised by each element type

// Length without the zeros at the top, so {1, 0, 0} gives 1 and an all-zero vector gives 0.
// Trimming, degree and division build on it, which is how they accept operands that are not
// canonical.
template <class E>
std::size_t fpoly_effective_length(const std::vector<E>& p) {
  std::size_t n = p.size();
  while (n > 0 && FieldElemOps<E>::is_zero(p[n - 1])) --n;
  return n;
}

template <class E>
void fpoly_trim_in_place(std::vector<E>& p) {
  p.resize(fpoly_effective_length(p));
}

// The cast comes before the subtraction, so the zero polynomial gives -1 instead of wrapping round
// as an unsigned value.
template <class E>
std::int64_t fpoly_degree_of(const std::vector<E>& p) {
  return static_cast<std::int64_t>(fpoly_effective_length(p)) - 1;
}

// Fills with Ops::zero(), so nothing is assumed about what a default-constructed E stands for.
template <class E>
std::vector<E> fpoly_zeros(std::size_t n) {
  std::vector<E> r;
  r.reserve(n);
  for (std::size_t i = 0; i < n; ++i) r.push_back(FieldElemOps<E>::zero());
  return r;
}

template <class E>
std::vector<E> fpoly_add_generic(const std::vector<E>& a, const std::vector<E>& b) {
  using Ops = FieldElemOps<E>;
  std::vector<E> r = fpoly_zeros<E>(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = Ops::add(r[i], a[i]);
  for (std::size_t i = 0; i < b.size(); ++i) r[i] = Ops::add(r[i], b[i]);
  // Top terms can cancel even between canonical operands: (t + 1) + (-t + 2) must come back as the
  // single coefficient 3.
  fpoly_trim_in_place(r);
  return r;
}

template <class E>
std::vector<E> fpoly_sub_generic(const std::vector<E>& a, const std::vector<E>& b) {
  using Ops = FieldElemOps<E>;
  std::vector<E> r = fpoly_zeros<E>(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = Ops::add(r[i], a[i]);
  for (std::size_t i = 0; i < b.size(); ++i) r[i] = Ops::sub(r[i], b[i]);
  fpoly_trim_in_place(r);
  return r;
}

template <class E>
std::vector<E> fpoly_mul_generic(const std::vector<E>& a, const std::vector<E>& b) {
  using Ops = FieldElemOps<E>;
  // Also keeps the length a.size() + b.size() - 1 from wrapping when both are empty.
  if (a.empty() || b.empty()) return {};
  std::vector<E> r = fpoly_zeros<E>(a.size() + b.size() - 1);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Ops::is_zero(a[i])) continue;  // y^n - f has only two rows of products
    for (std::size_t j = 0; j < b.size(); ++j) r[i + j] = Ops::add(r[i + j], Ops::mul(a[i], b[j]));
  }
  fpoly_trim_in_place(r);
  return r;
}

template <class E>
std::vector<E> fpoly_scale_generic(const std::vector<E>& p, const E& c) {
  using Ops = FieldElemOps<E>;
  if (p.empty() || Ops::is_zero(c)) return {};
  std::vector<E> r;
  r.reserve(p.size());
  for (const E& e : p) r.push_back(Ops::mul(e, c));
  fpoly_trim_in_place(r);
  return r;
}

// Long division from the top, returning (quotient, remainder) with the remainder shorter than b.
// For t^2 + 1 by t + 1 the first step has c = 1, k = 1 and leaves -t + 1, the second has c = -1, k
// = 0 and leaves 2, so the quotient is t - 1 and the remainder 2.
template <class E>
std::pair<std::vector<E>, std::vector<E>> fpoly_divrem_generic(const std::vector<E>& a, const std::vector<E>& b) {
  using Ops = FieldElemOps<E>;
  const std::size_t nb = fpoly_effective_length(b);
  if (nb == 0) fatal("fpoly_divrem: division by the zero polynomial");
  const std::size_t d = nb - 1;
  std::optional<E> inv = Ops::inverse(b[d]);
  if (!inv) fatal("leading coefficient of a field element is invertible");
  std::vector<E> r(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(fpoly_effective_length(a)));
  if (r.empty() || r.size() - 1 < d) return {{}, std::move(r)};
  std::vector<E> q = fpoly_zeros<E>(r.size() - d);
  while (!r.empty()) {
    const std::size_t m = r.size() - 1;
    if (m < d) break;
    E c = Ops::mul(r[m], *inv);
    const std::size_t k = m - d;
    q[k] = Ops::add(q[k], c);
    // The term j = d cancels r[m], and the trim then shortens r. Termination rests on is_zero
    // recognising that cancelled coefficient as zero.
    for (std::size_t j = 0; j < nb; ++j) r[k + j] = Ops::sub(r[k + j], Ops::mul(c, b[j]));
    fpoly_trim_in_place(r);
  }
  fpoly_trim_in_place(q);
  return {std::move(q), std::move(r)};
}

template <class E>
struct FpolyXgcdResult {
  std::vector<E> g, s, t;
};

// Keeps r0 = s0·a + t0·b and r1 = s1·a + t1·b through each round, while the degree of r1 falls
// until it is zero and r0 is a gcd. For a = t and b = t + 1 the loop ends with r0 = -1, s0 = 1, t0
// = -1, and scaling by -1 gives 1 = -1·t + 1·(t + 1).
template <class E>
FpolyXgcdResult<E> fpoly_xgcd_generic(const std::vector<E>& a, const std::vector<E>& b) {
  using Ops = FieldElemOps<E>;
  std::vector<E> r0(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(fpoly_effective_length(a)));
  std::vector<E> r1(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(fpoly_effective_length(b)));
  std::vector<E> s0{Ops::one()}, s1, t0, t1{Ops::one()};
  while (!r1.empty()) {
    auto [q, r] = fpoly_divrem_generic(r0, r1);
    // The quotient was taken from the old pair, so the remainders can shift now; s and t must then
    // shift with this same q or the identity is lost.
    r0 = std::exchange(r1, std::move(r));
    std::vector<E> s2 = fpoly_sub_generic(s0, fpoly_mul_generic(q, s1));
    s0 = std::exchange(s1, std::move(s2));
    std::vector<E> t2 = fpoly_sub_generic(t0, fpoly_mul_generic(q, t1));
    t0 = std::exchange(t1, std::move(t2));
  }
  // Happens just when both operands are zero, where there is no leading coefficient to invert.
  if (r0.empty()) return {{}, std::move(s0), std::move(t0)};
  std::optional<E> inv = Ops::inverse(r0.back());
  if (!inv) fatal("nonzero leading coefficient of a field element is invertible");
  // One factor scales all three, so g = s·a + t·b still holds once g is monic.
  return {fpoly_scale_generic(r0, *inv), fpoly_scale_generic(s0, *inv), fpoly_scale_generic(t0, *inv)};
}

template <class E>
std::optional<std::vector<E>> fpoly_invmod_generic(const std::vector<E>& a, const std::vector<E>& m) {
  FpolyXgcdResult<E> x = fpoly_xgcd_generic(a, m);
  if (x.g.size() != 1) return std::nullopt;  // g zero or of positive degree
  // Here s·a is 1 modulo m, and the remainder gives the reduced representative. A non-zero
  // constant m leaves the empty polynomial.
  return fpoly_divrem_generic(x.s, m).second;
}

}  // namespace talvoro::detail
