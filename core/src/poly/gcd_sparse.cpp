#include "poly/gcd_sparse.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_poly.h>

#include "budget/budget.hpp"
#include "budget/release.hpp"
#include "flint/binomial_gcd.hpp"
#include "flint/factor_binomial.hpp"
#include "flint/flint_cost.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/gcd_unbalanced.hpp"
#include "flint/mpoly_gcd_primes.hpp"
#include "kernel/error.hpp"
#include "poly/gcd_images.hpp"
#include "poly/multipoly_flint.hpp"
#include "poly/poly_alloc.hpp"
#include "poly/exponent.hpp"

namespace talvoro {

static_assert(StructuredError<SparseGcdError>);

std::string SparseGcdError::message() const {
  if (std::holds_alternative<IncompatibleVariables>(v_)) return "polynomials have incompatible variable lists";
  if (const auto* e = std::get_if<SparseInterpError>(&v_)) return "interpolation step failed: " + e->message();
  return "CRT lifting failed: " + std::get<ModularError>(v_).message();
}

std::string_view SparseGcdError::code() const noexcept {
  if (std::holds_alternative<IncompatibleVariables>(v_)) return "E-INTERP-010";
  if (std::holds_alternative<SparseInterpError>(v_)) return "E-INTERP-011";
  return "E-INTERP-012";
}

std::optional<std::string_view> SparseGcdError::remediation() const noexcept {
  if (std::holds_alternative<IncompatibleVariables>(v_))
    return "ensure both polynomials share the same variable list in the same order";
  if (std::holds_alternative<SparseInterpError>(v_)) return "retry with a larger term_bound, degree_bound, or a different seed";
  return "provide more primes or use a larger prime product threshold";
}

// c·x2^e[1]···xn^e[n−1] mod p at the point (x2, …, xn); variables past the point count as 0.
std::uint64_t fp_term_at(std::uint64_t c, const ExpVec& e, std::span<const std::uint64_t> point, std::uint64_t p) {
  std::uint64_t t = c % p;
  for (std::size_t j = 1; j < e.size(); ++j) {
    if (e[j] == 0) continue;
    const std::uint64_t v = j - 1 < point.size() ? point[j - 1] : 0;
    t = fp_mul(t, fp_pow(v % p, e[j], p), p);
  }
  return t;
}

FpPoly fp_sparse_eval(const MultiPolyFp& poly, std::span<const std::uint64_t> point) {
  const std::uint64_t p = poly.modulus;
  std::size_t d = 0;
  for (const auto& [e, c] : poly.terms) d = std::max<std::size_t>(d, e.empty() ? 0 : e[0]);
  FpPoly out(poly.terms.empty() ? 1 : d + 1, 0);
  for (const auto& [e, c] : poly.terms) {
    const std::uint64_t t = fp_term_at(c, e, point, p);
    const std::size_t k = e.empty() ? 0 : e[0];
    out[k] = fp_add(out[k], t, p);
  }
  return fp_poly_trim(std::move(out));
}

InterpOracle gcd_image_coefficient(const MultiPolyFp& f_p, const MultiPolyFp& g_p, std::uint64_t p, std::size_t k) {
  return [&f_p, &g_p, p, k](std::span<const std::uint64_t> point) -> std::uint64_t {
    const FpPoly h = fp_poly_gcd(fp_sparse_eval(f_p, point), fp_sparse_eval(g_p, point), p);
    return k < h.size() ? h[k] : 0;
  };
}

namespace {

constexpr std::uint64_t kFlintDegree = 1'048'576;
constexpr int kExtraPrimes = 4;
// Primes whose interpolation may fail before the failure is reported.
constexpr int kImageAttempts = 6;
// The first prime tried is at least this large. The oracle's univariate gcd at a point is wrong
// when the two evaluated inputs happen to share another root there, which happens with
// probability about deg²/p: with primes near 2T or D, as small as the interpolation allows,
// most interpolations of dense-ish inputs fail. Above 2^30 such points are rare and the
// verification of the interpolation catches them; fewer primes are needed for the bound, too.
constexpr std::uint64_t kMinPrime = std::uint64_t{1} << 30;
// A variable of this degree or more in either operand is tall: no dense form in it is written,
// neither FLINT's (its gcd deflates and writes the operands densely in one variable) nor the
// oracle's univariate images. Such operands take the route of tall_gcd below.
constexpr std::uint32_t kTallDegree = 65536;
// The term bound of the gcds that route takes on its own (contents, leading coefficients),
// for which the caller gave none: it never binds Zippel's skeletons, which grow variable by
// variable from dense interpolations, and keeps 2T below the word primes used.
constexpr std::uint64_t kOpenTermBound = std::uint64_t{1} << 20;
// A degree in x1 from which the modular algorithm's dense images in x1 (a univariate gcd of
// that length at every sampled point) weigh more than FLINT's gcd, which chooses its own main
// variables.
constexpr std::uint32_t kHighFirstDegree = 256;
// The main variable of a Kronecker plan is written densely at each point in the operand of its
// lower degree: up to this degree (the univariate gcds are admitted by their estimates).
constexpr std::uint32_t kKroneckerMainDegree = std::uint32_t{1} << 22;
// Primes one run of the tall route may take without a verified candidate.
constexpr int kTallPrimes = 48;

using TermMap = std::map<ExpVec, BigInt>;

TermMap to_map(const MultiPolyTerms& t) {
  TermMap out;
  for (const auto& [e, c] : t) out.emplace_hint(out.end(), e, c.to_bigint());
  return out;
}

MultiPoly normalized(MultiPoly p) {
  p = MultiPoly::primitive_part(p);
  if (!p.terms.empty() && p.terms.rbegin()->second.sign() < 0) p = MultiPoly::neg(std::move(p));
  return p;
}

// The coefficients of p as a polynomial in its first variable: x1-exponent → polynomial in
// x2 … xn (the first entry of every vector set to 0).
std::map<std::uint32_t, MultiPoly> x1_coefficients(const MultiPoly& p) {
  std::map<std::uint32_t, MultiPoly> out;
  for (const auto& [e, c] : p.terms) {
    const std::uint32_t k = e.empty() ? 0 : e[0];
    ExpVec rest = e;
    if (!rest.empty()) rest[0] = 0;
    trim_exponents(rest);
    auto [it, inserted] = out.try_emplace(k, MultiPoly{p.vars, {}});
    it->second.terms.emplace(std::move(rest), c);
  }
  return out;
}

// The gcd of p's coefficients in x1 (a polynomial in x2 … xn, primitive over Z, positive at
// its greatest monomial); absent when FLINT fails.
std::optional<MultiPoly> x1_content(const MultiPoly& p) {
  std::optional<MultiPoly> g;
  for (auto& [k, c] : x1_coefficients(p)) {
    if (!g) {
      g = normalized(c);
    } else {
      g = MultiPoly::gcd(*g, c);
      if (!g) return std::nullopt;
      *g = normalized(std::move(*g));
    }
    if (g->terms.size() == 1 && g->terms.begin()->first.empty()) break;  // the constant 1
  }
  return g;
}

std::expected<MultiPoly, SparseGcdError> gcd_of_list(std::vector<MultiPoly> list, std::uint64_t seed);

// The content of p in its first variable, as x1_content gives it, by the tall route's gcds: FLINT's
// where its estimate admits it, the sparse route otherwise. The coefficients of a candidate or
// of a divisor on the tall route can be tall themselves, where FLINT's gcd of them runs unpolled
// for seconds. A budget stop is the error.
std::expected<MultiPoly, SparseGcdError> x1_content_checked(const MultiPoly& p) {
  std::vector<MultiPoly> list;
  for (auto& [k, c] : x1_coefficients(p)) list.push_back(std::move(c));
  return gcd_of_list(std::move(list), 0);
}

MultiPoly x1_leading_coefficient(const MultiPoly& p) { return std::prev(x1_coefficients(p).end())->second; }

BigInt abs_sum(const MultiPolyTerms& t) {
  BigInt s;
  for (const auto& [e, c] : t) {
    const CoeffView v(c);
    if (c.sign() >= 0) mpz_add(s.get(), s.get(), v.get());
    else mpz_sub(s.get(), s.get(), v.get());
  }
  return s;
}

// The value of a polynomial in x2 … xn over F_p at a point of x2 … xn.
std::uint64_t eval_fp(const MultiPolyFp& poly, std::span<const std::uint64_t> point) {
  const FpPoly v = fp_sparse_eval(poly, point);
  return v[0];  // poly has no x1
}

// The error a budget stop ends this computation with: the stop itself is parked on the
// thread, where the binding looks first.
SparseGcdError parked(const BudgetError& e) {
  pending_budget_error_slot() = e;
  return SparseGcdError(SparseInterpError::roots_not_found());
}

// A checkpoint of the tall route: the stop, parked, or nothing.
std::optional<SparseGcdError> tall_poll() {
  if (!interp_checkpoint()) return SparseGcdError(SparseInterpError::roots_not_found());
  return std::nullopt;
}

// A refused size check (kept in the refused-allocation slot) as a budget stop, or an ordinary
// failure when nothing was refused.
SparseGcdError refusal_or_failure() {
  if (auto r = take_refused_allocation()) return parked(*r);
  return SparseGcdError(ModularError::reconstruction_failed());
}

bool is_one(const MultiPoly& p) {
  if (p.terms.size() != 1 || !p.terms.begin()->first.empty()) return false;
  const Coeff& c = p.terms.begin()->second;
  return c.is_small() && c.small_value() == 1;
}

// Whether h, of degree at least 1 in x1 and primitive as a polynomial in x1, divides p: the
// pseudo-remainder of p by h in x1 vanishes exactly when h divides p over Q(x2 … xn), hence
// over Z[x2 … xn] (Gauss's lemma). It takes products of coefficients only, in
// deg_x1(p) − deg_x1(h) + 1 steps, where an exact division could write a quotient as long as
// a tall degree in another variable before it finds a remainder.
std::expected<bool, SparseGcdError> pseudo_remainder_vanishes(const MultiPoly& p, const MultiPoly& h) {
  const auto coefficients = [](const MultiPoly& q) {
    std::vector<MultiPoly> out;
    for (auto& [k, c] : x1_coefficients(q)) {
      while (out.size() < k) out.push_back(MultiPoly{q.vars, {}});
      out.push_back(std::move(c));
    }
    return out;
  };
  std::vector<MultiPoly> r = coefficients(p);
  const std::vector<MultiPoly> hc = coefficients(h);
  if (hc.size() < 2) return hc.size() == 1 && is_one(hc[0]);
  const std::size_t dh = hc.size() - 1;
  const MultiPoly& lc = hc.back();
  // A leading coefficient ±1 divides exactly: no power of it multiplies the remainder.
  const bool unit = lc.terms.size() == 1 && lc.terms.begin()->first.empty() && lc.terms.begin()->second.is_small() &&
                    (lc.terms.begin()->second.small_value() == 1 || lc.terms.begin()->second.small_value() == -1);
  const bool negative = unit && lc.terms.begin()->second.small_value() == -1;
  while (r.size() > dh) {
    if (auto stop = tall_poll()) return std::unexpected(*stop);
    MultiPoly top = std::move(r.back());
    r.pop_back();
    if (top.is_zero()) continue;
    const std::size_t k = r.size() - dh;
    if (negative) top = MultiPoly::neg(std::move(top));
    if (!unit) {
      for (MultiPoly& c : r) {
        if (c.is_zero()) continue;
        auto m = MultiPoly::mul(lc, c);
        if (!m) return std::unexpected(refusal_or_failure());
        c = std::move(*m);
      }
    }
    for (std::size_t j = 0; j < dh; ++j) {
      if (hc[j].is_zero()) continue;
      auto m = MultiPoly::mul(top, hc[j]);
      if (!m) return std::unexpected(refusal_or_failure());
      r[j + k] = MultiPoly::sub(std::move(r[j + k]), std::move(*m));
    }
  }
  for (const MultiPoly& c : r)
    if (!c.is_zero()) return false;
  return true;
}

std::vector<std::uint32_t> variable_degrees(const MultiPoly& p) {
  std::vector<std::uint32_t> d(p.vars.size(), 0);
  for (const auto& [e, c] : p.terms)
    for (std::size_t i = 0; i < e.size() && i < d.size(); ++i) d[i] = std::max(d[i], e[i]);
  return d;
}

bool has_tall(const std::vector<std::uint32_t>& degrees) {
  return std::any_of(degrees.begin(), degrees.end(), [](std::uint32_t d) { return d >= kTallDegree; });
}

// p over its variables in the order `order`: position i of the result holds variable order[i].
MultiPoly with_variable_order(const MultiPoly& p, const std::vector<std::size_t>& order) {
  MultiPoly out;
  for (std::size_t i : order) out.vars.push_back(p.vars[i]);
  std::vector<std::pair<ExpVec, Coeff>> terms;
  terms.reserve(p.terms.size());
  for (const auto& [e, c] : p.terms) {
    ExpVec k;
    for (std::size_t i : order) k.push_back(i < e.size() ? e[i] : 0);
    trim_exponents(k);
    terms.emplace_back(std::move(k), c);
  }
  std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.terms.reserve(terms.size());
  for (auto& [k, c] : terms) out.terms.append_sorted(std::move(k), std::move(c));
  return out;
}

std::vector<std::size_t> inverse_order(const std::vector<std::size_t>& order) {
  std::vector<std::size_t> inv(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) inv[order[i]] = i;
  return inv;
}

// The degree of p in its first variable.
std::uint32_t variable_degrees_of_first(const MultiPoly& p) {
  std::uint32_t d = 0;
  for (const auto& [e, c] : p.terms)
    if (!e.empty()) d = std::max(d, e[0]);
  return d;
}

// The coefficients of p as a polynomial in the variables marked `outer`: those positions set to
// 0, over p's variable list.
std::vector<MultiPoly> coefficients_in(const MultiPoly& p, const std::vector<bool>& outer) {
  std::map<ExpVec, std::vector<std::pair<ExpVec, Coeff>>> groups;
  for (const auto& [e, c] : p.terms) {
    ExpVec key, rest;
    for (std::size_t i = 0; i < e.size(); ++i) {
      key.push_back(outer[i] ? e[i] : 0);
      rest.push_back(outer[i] ? 0 : e[i]);
    }
    trim_exponents(key);
    trim_exponents(rest);
    groups[key].emplace_back(std::move(rest), c);
  }
  std::vector<MultiPoly> out;
  for (auto& [key, terms] : groups) {
    std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    MultiPoly q{p.vars, {}};
    for (auto& [k, c] : terms) q.terms.append_sorted(std::move(k), std::move(c));
    out.push_back(std::move(q));
  }
  return out;
}

// The terms of p, a polynomial in the variable at position `var` only, with FLINT coefficients.
SparseUniTerms univariate_terms(const MultiPoly& p, std::size_t var) {
  SparseUniTerms out;
  for (const auto& [e, c] : p.terms) {
    FlintInt v;
    if (c.is_small()) fmpz_set_si(v.get(), static_cast<slong>(c.small_value()));
    else fmpz_set_mpz(v.get(), c.big_value());
    out.emplace_back(var < e.size() ? e[var] : 0, std::move(v));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

FlintPoly dense_of(const SparseUniTerms& terms) {
  FlintPoly out;
  fmpz_poly_fit_length(out.get(), static_cast<slong>(terms.back().first) + 1);
  for (const auto& [e, c] : terms) fmpz_poly_set_coeff_fmpz(out.get(), static_cast<slong>(e), c.get());
  return out;
}

// Whether d, of low degree in the one variable u that it holds, divides a, a polynomial in u
// alone of any degree: the remainder of a modulo d term by term (x^e mod d by repeated
// squaring, sparse_remainder_vanishes), a few products of d's length for each term of a, where
// the sparse division from the top writes quotient terms (up to deg a of them) before it can
// refute or give up. Nothing where this does not apply, where the remainder would not be cheap
// (its work, terms(a)·log2(deg a)·deg(d)², past kShortRemainderWork), or where it is not
// decided over Z (lc(d) ≠ ±1, or powers that grow): the caller's other routes then decide.
constexpr double kShortRemainderWork = 4e6;

std::expected<std::optional<bool>, SparseGcdError> short_divisor_remainder(const MultiPoly& a, const MultiPoly& d) {
  if (d.terms.size() < 2 || a.terms.empty()) return std::optional<bool>();
  const std::vector<std::uint32_t> dd = variable_degrees(d), da = variable_degrees(a);
  std::optional<std::size_t> u;
  for (std::size_t i = 0; i < dd.size(); ++i) {
    if (dd[i] == 0) continue;
    if (u) return std::optional<bool>();
    u = i;
  }
  if (!u) return std::optional<bool>();
  for (std::size_t i = 0; i < da.size(); ++i)
    if (i != *u && da[i] != 0) return std::optional<bool>();
  if (da[*u] < dd[*u]) return std::optional<bool>(false);
  const double degree = static_cast<double>(dd[*u]);
  const double work = static_cast<double>(a.terms.size()) * (std::log2(static_cast<double>(da[*u]) + 1.0) + 1.0) * degree * degree;
  if (work > kShortRemainderWork) return std::optional<bool>();
  auto vanishes = sparse_remainder_vanishes(univariate_terms(a, *u), dense_of(univariate_terms(d, *u)));
  if (!vanishes) return std::unexpected(parked(vanishes.error()));
  return *vanishes;
}

std::expected<bool, SparseGcdError> divides_checked(const MultiPoly& p, const MultiPoly& h);
std::expected<std::optional<bool>, SparseGcdError> bounded_divides(const MultiPoly& a, const MultiPoly& d,
                                                                   double max_work);
// The work (word products) of the sparse division that divides_checked tries where every
// variable of the divisor is tall in the dividend; polled at every quotient term.
constexpr double kTallDivisionWork = 4e7;

// Whether the primitive h, every variable of which is tall in p, divides p: a monomial by its
// exponents; a polynomial in one variable u by the remainders of p's coefficients (with respect
// to the other variables) modulo h, each reduced term by term (sparse_remainder_vanishes, over
// Q when the powers grow). False when h has several variables: it is then not proved.
std::expected<bool, SparseGcdError> divides_in_tall_variables(const MultiPoly& p, const MultiPoly& h) {
  if (h.terms.size() == 1) {
    const ExpVec& m = h.terms.begin()->first;
    for (const auto& [e, c] : p.terms)
      for (std::size_t i = 0; i < m.size(); ++i)
        if ((i < e.size() ? e[i] : 0) < m[i]) return false;
    return true;
  }
  const std::vector<std::uint32_t> hd = variable_degrees(h), pd = variable_degrees(p);
  std::optional<std::size_t> u;
  for (std::size_t i = 0; i < hd.size(); ++i) {
    if (hd[i] == 0) continue;
    if (u) return false;
    u = i;
  }
  std::vector<bool> others(pd.size(), false);
  bool several = false;
  for (std::size_t i = 0; i < pd.size(); ++i) {
    others[i] = i != *u && pd[i] > 0;
    several = several || others[i];
  }
  if (several) {
    for (const MultiPoly& c : coefficients_in(p, others)) {
      auto ok = divides_checked(c, h);
      if (!ok || !*ok) return ok;
    }
    return true;
  }
  const SparseUniTerms terms = univariate_terms(p, *u);
  const FlintPoly dense = dense_of(univariate_terms(h, *u));
  auto vanishes = sparse_remainder_vanishes(terms, dense);
  if (!vanishes) return std::unexpected(parked(vanishes.error()));
  if (*vanishes) return **vanishes;
  // Powers that grow (a root of h off the unit circle, or lc(h) ≠ ±1): the exact remainder over Q.
  auto exact = sparse_remainder_vanishes_over_q(terms, dense);
  if (!exact) return std::unexpected(parked(exact.error()));
  return *exact;
}

// Whether h divides p, where p may have a tall degree in some variables and h has none: the
// pseudo-remainder in a variable w in which h has a positive degree and p a low one, for the
// primitive part of h in w (Gauss's lemma); the content of h in w, free of w, must divide
// every coefficient of p in w, checked the same way on fewer variables. False also when no
// such variable exists: h is then not proved to divide p.
std::expected<bool, SparseGcdError> divides_checked(const MultiPoly& p, const MultiPoly& h) {
  if (auto stop = tall_poll()) return std::unexpected(*stop);
  if (p.is_zero()) return true;
  const BigInt hc = MultiPoly::integer_content(h);
  if (!mpz_divisible_p(MultiPoly::integer_content(p).get(), hc.get())) return false;
  const MultiPoly hp = MultiPoly::primitive_part(h);
  const std::vector<std::uint32_t> hd = variable_degrees(hp), pd = variable_degrees(p);
  std::optional<std::size_t> w;
  bool any = false;
  for (std::size_t i = 0; i < hd.size(); ++i) {
    any = any || hd[i] > 0;
    if (hd[i] > 0 && pd[i] < kTallDegree && (!w || pd[i] < pd[*w])) w = i;
  }
  if (!any) return true;  // ±1
  if (!w) {
    // Tall in p wherever h has a degree: no pseudo-remainder is short. The sparse division,
    // bounded in its work, proves or refutes most (a quotient of a few terms takes a few
    // products of h); what it leaves open goes variable by variable.
    auto quick = short_divisor_remainder(p, hp);
    if (!quick) return std::unexpected(quick.error());
    if (*quick) return **quick;
    auto bounded = bounded_divides(p, hp, kTallDivisionWork);
    if (!bounded) return std::unexpected(bounded.error());
    if (*bounded) return **bounded;
    return divides_in_tall_variables(p, hp);
  }
  std::vector<std::size_t> order{*w};
  for (std::size_t i = 0; i < hd.size(); ++i)
    if (i != *w) order.push_back(i);
  const MultiPoly pw = with_variable_order(p, order), hw = with_variable_order(hp, order);
  auto content = x1_content_checked(hw);
  if (!content) {
    if (pending_budget_error_slot()) return std::unexpected(content.error());
    return false;
  }
  MultiPoly primitive = hw;
  if (!is_one(*content)) {
    auto q = MultiPoly::divides(hw, *content);
    if (!q) return false;
    primitive = std::move(*q);
  }
  if (variable_degrees_of_first(primitive) > 0) {
    auto ok = pseudo_remainder_vanishes(pw, primitive);
    if (!ok || !*ok) return ok;
  }
  if (!is_one(*content)) {
    for (auto& [k, c] : x1_coefficients(pw)) {
      auto ok = divides_checked(c, *content);
      if (!ok || !*ok) return ok;
    }
  }
  return true;
}

// ---------------------------------------------------------------- structure before algorithms
//
// Steps that settle a gcd from the operands' shape, in time linear in their terms (or bounded
// in advance), whatever their degrees: x^8192·y against x·y^2768896 is the monomial x·y^8192,
// and f against f·(z + 6) is f, however tall a variable of f is.

// The least exponent of every variable over p's terms (the monomial content of p), and p
// divided by it; the quotient is absent when the content is 1 (p itself is the quotient, and a
// copy of it, 12 000 terms of 9 000 bits, would be 15 ms unpolled).
std::pair<ExpVec, std::optional<MultiPoly>> split_monomial_content(const MultiPoly& p) {
  ExpVec low;
  bool first = true;
  for (const auto& [e, c] : p.terms) {
    if (first) {
      low = e;
      first = false;
      continue;
    }
    if (e.size() < low.size()) low.resize(e.size());
    for (std::size_t i = 0; i < low.size(); ++i) low[i] = std::min(low[i], e[i]);
  }
  trim_exponents(low);
  if (low.empty()) return {low, std::nullopt};
  MultiPoly out{p.vars, {}};
  out.terms.reserve(p.terms.size());
  // Lowering every vector by the same amounts keeps the lexicographic order of the terms.
  for (const auto& [e, c] : p.terms) {
    ExpVec v = e;
    for (std::size_t i = 0; i < low.size(); ++i) v[i] -= low[i];
    trim_exponents(v);
    out.terms.append_sorted(std::move(v), c);
  }
  return {low, std::move(out)};
}

// p times the monomial m.
MultiPoly times_monomial(MultiPoly p, const ExpVec& m) {
  if (m.empty()) return p;
  MultiPoly out{p.vars, {}};
  out.terms.reserve(p.terms.size());
  for (const auto& [e, c] : p.terms) {
    ExpVec v = e;
    if (v.size() < m.size()) v.resize(m.size(), 0);
    for (std::size_t i = 0; i < m.size(); ++i) v[i] += m[i];  // each at most the operands' degree
    out.terms.append_sorted(std::move(v), c);
  }
  return out;
}

// Whether a and b are integer multiples of one polynomial: the same monomials, coefficients in
// one ratio.
bool proportional(const MultiPoly& a, const MultiPoly& b) {
  if (a.terms.size() != b.terms.size()) return false;
  const BigInt ca = a.terms.begin()->second.to_bigint(), cb = b.terms.begin()->second.to_bigint();
  BigInt l, r;
  for (auto i = a.terms.begin(), j = b.terms.begin(); i != a.terms.end(); ++i, ++j) {
    if (!(i->first == j->first)) return false;
    // a_i·b_0 = b_i·a_0.
    mpz_mul(l.get(), CoeffView(i->second).get(), cb.get());
    mpz_mul(r.get(), CoeffView(j->second).get(), ca.get());
    if (mpz_cmp(l.get(), r.get()) != 0) return false;
  }
  return true;
}

// Whether the primitive d divides a over Z, by sparse division in lexicographic order (the
// greatest remaining term divided by d's greatest term), with a checkpoint at every quotient
// term. A quotient of a by d has degree deg_v a − deg_v d in every variable v and its terms lie
// in that box, so a quotient term outside it, an exponent that does not divide, or a
// coefficient that does not divide (the quotient by a primitive divisor is integral, Gauss's
// lemma) proves that d does not divide a. Undecided (nothing) once the work passes `max_work`
// word products (each quotient term costs |d| products of its coefficient's words: a division
// that does not come out exact can grow its coefficients a word every few terms); a budget stop
// is the error.
std::expected<std::optional<bool>, SparseGcdError> bounded_divides(const MultiPoly& a, const MultiPoly& d,
                                                                   double max_work) {
  const std::vector<std::uint32_t> da = variable_degrees(a), dd = variable_degrees(d);
  for (std::size_t v = 0; v < da.size(); ++v)
    if (dd[v] > da[v]) return std::optional<bool>(false);
  // The least terms multiply as well: the quotient's least term times d's is a's.
  const ExpVec& la = a.terms.begin()->first;
  const ExpVec& ld = d.terms.begin()->first;
  for (std::size_t v = 0; v < ld.size(); ++v)
    if ((v < la.size() ? la[v] : 0) < ld[v]) return std::optional<bool>(false);
  if (!mpz_divisible_p(CoeffView(a.terms.begin()->second).get(), CoeffView(d.terms.begin()->second).get()))
    return std::optional<bool>(false);
  TermMap rest = to_map(a.terms);
  const ExpVec& top = d.terms.rbegin()->first;
  const CoeffView lead(d.terms.rbegin()->second);
  const std::size_t width = da.size();
  double produced = 0;
  BigInt q, t;
  ExpVec qe, e;
  while (!rest.empty()) {
    if (auto stop = tall_poll()) return std::unexpected(*stop);
    const auto it = std::prev(rest.end());
    produced += static_cast<double>(d.terms.size()) * (1.0 + static_cast<double>(mpz_size(it->second.get())));
    if (produced > max_work) return std::optional<bool>();
    const ExpVec& re = it->first;
    qe.clear();
    for (std::size_t v = 0; v < width; ++v) {
      const std::uint32_t r = v < re.size() ? re[v] : 0, s = v < top.size() ? top[v] : 0;
      if (r < s || r - s > da[v] - dd[v]) return std::optional<bool>(false);
      qe.push_back(r - s);
    }
    trim_exponents(qe);
    if (!mpz_divisible_p(it->second.get(), lead.get())) return std::optional<bool>(false);
    mpz_divexact(q.get(), it->second.get(), lead.get());
    for (const auto& [de, dc] : d.terms) {
      e.clear();
      for (std::size_t v = 0; v < width; ++v) e.push_back((v < de.size() ? de[v] : 0) + (v < qe.size() ? qe[v] : 0));
      trim_exponents(e);
      mpz_mul(t.get(), CoeffView(dc).get(), q.get());
      auto [slot, inserted] = rest.try_emplace(e);
      mpz_sub(slot->second.get(), slot->second.get(), t.get());
      if (slot->second.is_zero()) rest.erase(slot);
    }
  }
  return std::optional<bool>(true);
}

// The work of bounded_divides(a, d) that is spent before it gives up, in word products.
constexpr double kStructuralDivisionWork = 4e6;

// The variable v and degree a of a binomial c1·x_v^a + c0 (c0, c1 ≠ 0, a ≥ 1); nothing for any
// other polynomial.
std::optional<std::pair<std::size_t, std::uint32_t>> univariate_binomial(const MultiPoly& p) {
  if (p.terms.size() != 2) return std::nullopt;
  for (std::uint32_t k : p.terms.begin()->first)
    if (k != 0) return std::nullopt;
  std::optional<std::pair<std::size_t, std::uint32_t>> out;
  const ExpVec& e = p.terms.rbegin()->first;
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i] == 0) continue;
    if (out) return std::nullopt;
    out = std::pair{i, e[i]};
  }
  return out;
}

// The primitive gcd of two binomials c1·x^a + c0 and d1·x^b + d0 in one and the same variable:
// gcd(x^a − r, x^b − s) over Q with r = −c0/c1, s = −d0/d1 in closed form (binomial_pair_gcd),
// x^g − n/d written d·x^g − n; nothing when f and g are not two such binomials. Nothing is
// written densely, whatever the degrees.
std::optional<MultiPoly> binomial_pair_primitive_gcd(const MultiPoly& f, const MultiPoly& g) {
  const auto bf = univariate_binomial(f), bg = univariate_binomial(g);
  if (!bf || !bg || bf->first != bg->first) return std::nullopt;
  const auto ratio = [](const MultiPoly& p) {
    BigRat q(p.terms.begin()->second.to_bigint());
    BigRat lead(p.terms.rbegin()->second.to_bigint());
    mpq_div(q.get(), q.get(), lead.get());
    mpq_neg(q.get(), q.get());
    return q;
  };
  const auto h = binomial_pair_gcd(bf->second, ratio(f), bg->second, ratio(g));
  if (!h) return MultiPoly::constant(f.vars, 1);
  MultiPoly out{f.vars, {}};
  BigInt n, d;
  mpz_neg(n.get(), mpq_numref(h->root.get()));
  mpz_set(d.get(), mpq_denref(h->root.get()));
  if (!n.is_zero()) out.terms.append_sorted(ExpVec{}, Coeff(n));
  ExpVec e(bf->first + 1, 0);
  e[bf->first] = static_cast<std::uint32_t>(h->degree);
  out.terms.append_sorted(std::move(e), Coeff(d));
  return out;
}

}  // namespace

SparseDivision divide_univariate_sparse(const MultiPoly& a, const MultiPoly& b) {
  using O = SparseDivision::Outcome;
  SparseDivision out{O::NotApplicable, MultiPoly{a.vars, {}}};
  if (!MultiPoly::same_vars(a, b) || b.terms.empty()) return out;
  // The one variable v of b (b not constant), and both in it alone, as exponent → coefficient.
  std::optional<std::size_t> var;
  for (const auto& [e, c] : b.terms)
    for (std::size_t i = 0; i < e.size(); ++i)
      if (e[i] != 0) {
        if (var && *var != i) return out;
        var = i;
      }
  if (!var) return out;
  const std::size_t v = *var;
  const auto in_v = [&](const MultiPoly& p, std::map<std::uint64_t, BigInt>& into) {
    for (const auto& [e, c] : p.terms) {
      for (std::size_t i = 0; i < e.size(); ++i)
        if (i != v && e[i] != 0) return false;
      into.emplace_hint(into.end(), v < e.size() ? e[v] : 0, c.to_bigint());
    }
    return true;
  };
  std::map<std::uint64_t, BigInt> rest, divisor;
  if (!in_v(a, rest) || !in_v(b, divisor)) return out;
  const std::uint64_t g = divisor.rbegin()->first;
  const BigInt lead = divisor.rbegin()->second;
  divisor.erase(std::prev(divisor.end()));
  // The quotient's terms lie at exponents up to deg a − deg b; by a binomial x^g + c each term
  // x^k of a gives at most ⌊k/g⌋ + 1 of them. A quotient may have far fewer (x^g·(x + 1) / (x + 1)
  // has one term): that bound is admitted against the memory only once the quotient has reached
  // 2^20 terms, and the memory held so far every 2^16 terms.
  double bound = rest.empty() ? 0.0 : static_cast<double>(rest.rbegin()->first) + 1.0;
  if (divisor.size() == 1) {
    double by_terms = 0;
    for (const auto& [k, c] : rest) by_terms += static_cast<double>(k / g) + 1.0;
    bound = std::min(bound, by_terms);
  }
  constexpr std::size_t kLongQuotient = std::size_t{1} << 20;
  const double term_bytes = 64.0;
  // Division from the top: the greatest remaining term c·x^k gives the quotient term
  // (c/lead)·x^(k − g), and its product with the rest of b is taken off. A checkpoint every 256
  // quotient terms (a stop is parked). The quotient is kept in chunks of 2^16 terms, its
  // coefficients as Coeff, in place while they fit a word: a quotient of millions of terms is
  // never moved to grow (one vector's doubling copies it whole and touches as many new pages)
  // and is a few dozen blocks to free when a stop ends the division, not an allocation per term
  // (x^(2^26) − 1 by x − 1, stopped after 3·10^6 terms: 40 to 70 ms freeing them, and 38 ms in
  // one doubling).
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  std::vector<std::vector<std::pair<std::uint64_t, Coeff>>> chunks;
  std::size_t count = 0;
  // At a stop the chunks go to the release thread: millions of quotient terms (46 blocks of
  // 2^16 terms for x^(2^26) − 1 by x^1000 − 1) took 14 to 22 ms to destroy on the return, after
  // the last checkpoint.
  const auto stopped = [&] {
    release_later(std::move(chunks), static_cast<std::uint64_t>(count) * sizeof(chunks[0][0]));
    out.outcome = O::Stopped;
    return std::move(out);
  };
  BigInt q, t;
  while (!rest.empty()) {
    if (count % 256 == 255 && !checkpoint_or_park()) return stopped();
    if (count % 65536 == 65535) {
      const double held = static_cast<double>(count + rest.size()) * term_bytes;
      const double admitted = count + 1 >= kLongQuotient ? std::max(held, bound * term_bytes) : held;
      if (!allocation_fits(static_cast<std::uint64_t>(std::min(admitted, 1e18)))) return stopped();
    }
    const auto top = std::prev(rest.end());
    const std::uint64_t k = top->first;
    if (k < g || !mpz_divisible_p(top->second.get(), lead.get())) {
      out.outcome = O::Inexact;
      return out;
    }
    mpz_divexact(q.get(), top->second.get(), lead.get());
    rest.erase(top);
    for (const auto& [j, c] : divisor) {
      mpz_mul(t.get(), q.get(), c.get());
      auto [slot, inserted] = rest.try_emplace(k - g + j);
      mpz_sub(slot->second.get(), slot->second.get(), t.get());
      if (slot->second.is_zero()) rest.erase(slot);
    }
    if (count % kChunk == 0)
      chunks.emplace_back().reserve(std::min<std::size_t>(kChunk, static_cast<std::size_t>(std::min(bound, 1e18)) + 1));
    chunks.back().emplace_back(k - g, Coeff::from_mpz(q.get()));
    ++count;
  }
  // The terms in ascending order, a checkpoint per chunk.
  out.quotient.terms.reserve(count);
  for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) {
    if (!checkpoint_or_park()) return stopped();
    for (auto it = chunk->rbegin(); it != chunk->rend(); ++it) {
      ExpVec e(v + 1, 0);
      e[v] = static_cast<std::uint32_t>(it->first);
      trim_exponents(e);
      out.quotient.terms.append_sorted(std::move(e), std::move(it->second));
    }
    chunk->clear();
    chunk->shrink_to_fit();
  }
  out.outcome = O::Exact;
  return out;
}

namespace {

// The primitive gcd of b = b1·x^n + b0, irreducible over Q by Capelli's test, and a polynomial a
// in x alone: b when b divides a, else 1 (an irreducible b shares nothing less with anything).
// b divides a when a ≡ 0 modulo b, taken term by term: x^e ≡ (−b0/b1)^⌊e/n⌋·x^(e mod n). Nothing
// when the operands are not of that shape, when b is not proved irreducible, or when the powers
// of b0/b1 would pass 2^22 bits (a of a degree far above n); a budget stop is the error.
std::expected<std::optional<MultiPoly>, SparseGcdError> irreducible_binomial_gcd(const MultiPoly& a, const MultiPoly& b) {
  const auto bb = univariate_binomial(b);
  if (!bb) return std::optional<MultiPoly>();
  const std::size_t v = bb->first;
  const std::uint64_t n = bb->second;
  BigInt b0 = b.terms.begin()->second.to_bigint(), b1 = b.terms.rbegin()->second.to_bigint(), g;
  mpz_gcd(g.get(), b0.get(), b1.get());
  mpz_divexact(b0.get(), b0.get(), g.get());
  mpz_divexact(b1.get(), b1.get(), g.get());
  if (b1.sign() < 0) {
    mpz_neg(b0.get(), b0.get());
    mpz_neg(b1.get(), b1.get());
  }
  std::uint64_t top = 0;
  for (const auto& [e, c] : a.terms) {
    for (std::size_t i = 0; i < e.size(); ++i)
      if (i != v && e[i] != 0) return std::optional<MultiPoly>();
    top = std::max<std::uint64_t>(top, v < e.size() ? e[v] : 0);
  }
  // (−b0)^q·b1^(Q − q) has about Q·(log2|b0| + log2|b1|) bits: none for b = ±(x^n ± 1).
  const double bits = static_cast<double>(top / n) * static_cast<double>(b0.bit_length() + b1.bit_length() - 2);
  if (bits > 4194304.0 || !binomial_is_irreducible(b1, b0, n)) return std::optional<MultiPoly>();
  // Σ c·(−b0)^q·b1^(Q − q)·x^(e mod n) over b1^Q, Q the greatest ⌊e/n⌋: integers throughout.
  const std::uint64_t most = top / n;
  std::map<std::uint64_t, BigInt> rest;
  BigInt t, u, minus_b0;
  mpz_neg(minus_b0.get(), b0.get());
  for (const auto& [e, c] : a.terms) {
    if (auto stop = tall_poll()) return std::unexpected(*stop);
    const std::uint64_t k = v < e.size() ? e[v] : 0;
    mpz_pow_ui(t.get(), minus_b0.get(), k / n);
    mpz_pow_ui(u.get(), b1.get(), most - k / n);
    mpz_mul(t.get(), t.get(), u.get());
    mpz_mul(t.get(), t.get(), c.to_bigint().get());
    auto [slot, inserted] = rest.try_emplace(k % n);
    mpz_add(slot->second.get(), slot->second.get(), t.get());
    if (slot->second.is_zero()) rest.erase(slot);
  }
  return std::optional<MultiPoly>(rest.empty() ? MultiPoly::primitive_part(b) : MultiPoly::constant(a.vars, 1));
}

// The primitive gcd of f and g (neither zero), positive at its greatest monomial, when their
// structure settles it: the monomial content min(x^a, x^b) of both taken out, a monomial
// operand, two binomials in one variable, operands that are multiples of one polynomial, and an
// operand that divides the other. Nothing when none of these applies; a budget stop is the error.
std::optional<std::size_t> only_variable(const MultiPoly& f, const MultiPoly& g);
std::expected<MultiPoly, SparseGcdError> inner_gcd(const MultiPoly& a, const MultiPoly& b, std::uint64_t seed);

// p = B·C with B a primitive polynomial in x_v alone (not constant, positive leading coefficient)
// and C free of x_v (not constant): every coefficient of p with respect to the other variables is
// an integer multiple of one polynomial B in x_v. Nothing when p is not such a product.
std::optional<std::pair<MultiPoly, MultiPoly>> separable_split(const MultiPoly& p, std::size_t v) {
  using Row = std::vector<std::pair<std::uint32_t, BigInt>>;  // (exponent of x_v, coefficient)
  std::map<std::vector<std::uint32_t>, Row> groups;
  for (const auto& [e, c] : p.terms) {
    std::vector<std::uint32_t> key(e.begin(), e.end());
    const std::uint32_t k = v < key.size() ? key[v] : 0;
    if (v < key.size()) key[v] = 0;
    while (!key.empty() && key.back() == 0) key.pop_back();
    groups[key].emplace_back(k, c.to_bigint());
  }
  if (groups.size() < 2) return std::nullopt;
  for (auto& [key, row] : groups) std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // B: the first group made primitive, its leading coefficient positive.
  Row b = groups.begin()->second;
  if (b.size() < 2 && b.front().first == 0) return std::nullopt;
  BigInt content;
  for (const auto& [k, c] : b) mpz_gcd(content.get(), content.get(), c.get());
  if (b.back().second.sign() < 0) mpz_neg(content.get(), content.get());
  for (auto& [k, c] : b) mpz_divexact(c.get(), c.get(), content.get());
  MultiPoly bp{p.vars, {}}, cp{p.vars, {}};
  BigInt r, t;
  for (const auto& [key, row] : groups) {
    if (row.size() != b.size()) return std::nullopt;
    if (!mpz_divisible_p(row.front().second.get(), b.front().second.get())) return std::nullopt;
    mpz_divexact(r.get(), row.front().second.get(), b.front().second.get());
    for (std::size_t i = 0; i < row.size(); ++i) {
      mpz_mul(t.get(), r.get(), b[i].second.get());
      if (row[i].first != b[i].first || mpz_cmp(t.get(), row[i].second.get()) != 0) return std::nullopt;
    }
    ExpVec e(key.begin(), key.end());
    cp.terms.emplace(std::move(e), Coeff(r));
  }
  for (const auto& [k, c] : b) {
    ExpVec e(v + 1, 0);
    e[v] = k;
    trim_exponents(e);
    bp.terms.emplace(std::move(e), Coeff(c));
  }
  return std::pair{std::move(bp), std::move(cp)};
}

// The primitive gcd of f = B_f(x_v)·C_f and g = B_g(x_v)·C_g for a variable x_v of huge degree in
// either, C_f and C_g free of x_v ((y^a − 1)·C against (y^b − 1)·C with C in x and z): the
// irreducible factors of such a product are those of B (in x_v alone) and of C (free of x_v), so
// gcd(f, g) = gcd(B_f, B_g)·gcd(C_f, C_g), each gcd of one part alone. Nothing when f or g is no
// such product; a budget stop is the error.
std::expected<std::optional<MultiPoly>, SparseGcdError> separable_gcd(const MultiPoly& f, const MultiPoly& g) {
  const std::vector<std::uint32_t> df = variable_degrees(f), dg = variable_degrees(g);
  for (std::size_t v = 0; v < df.size(); ++v) {
    if (std::max(df[v], dg[v]) < kTallDegree) continue;
    auto sf = separable_split(f, v);
    if (!sf) continue;
    auto sg = separable_split(g, v);
    if (!sg) continue;
    auto hb = inner_gcd(sf->first, sg->first, 0);
    if (!hb) return std::unexpected(hb.error());
    auto hc = inner_gcd(sf->second, sg->second, 0);
    if (!hc) return std::unexpected(hc.error());
    auto product = MultiPoly::mul(*hb, *hc);
    if (!product) return std::unexpected(refusal_or_failure());
    return std::optional<MultiPoly>(std::move(*product));
  }
  return std::optional<MultiPoly>();
}
bool unit_binomial(const MultiPoly& p);
std::expected<MultiPoly, SparseGcdError> tall_univariate(const MultiPoly& f, const MultiPoly& g, std::size_t var);

constexpr double kCheapCoprimeProofSeconds = 0.01;

// Whether a tall operand and a short one in one variable (neither a binomial) are proved coprime
// by one prime: the long one reduced modulo the short one term by term (sparse_reduction_coprime).
// A fraction in lowest terms is the common case of cancellation, and this settles it before any
// division of the long operand by the short one is tried. False when not proved, or not of that
// shape; a budget stop is the error.
std::expected<bool, SparseGcdError> tall_short_coprime(const MultiPoly& f, const MultiPoly& g) {
  const auto v = only_variable(f, g);
  if (!v || f.terms.size() <= 2 || g.terms.size() <= 2) return false;
  const SparseUniTerms tf = univariate_terms(f, *v), tg = univariate_terms(g, *v);
  const bool f_long = tf.back().first >= tg.back().first;
  const SparseUniTerms& l = f_long ? tf : tg;
  const SparseUniTerms& s = f_long ? tg : tf;
  // Only where the reduction is cheap beside what it may save (a short operand of low degree):
  // a common factor makes the proof fail, and its time is then lost.
  if (l.back().first < kTallDegree || s.back().first >= 4096 ||
      sparse_reduction_seconds(l, s.back().first) > kCheapCoprimeProofSeconds)
    return false;
  auto coprime = sparse_reduction_coprime(l, dense_of(s));
  if (!coprime) return std::unexpected(parked(coprime.error()));
  return *coprime;
}

// The primitive gcd of f and g in the one variable of both, each a binomial times a cofactor of
// low degree in that variable ((y^a + 1)·(y + 2) against (y^b − 1)·(y + 2)), one of them tall:
// from the binomials' closed form and gcds of the cofactors (cofactor_binomial_primitive_gcd),
// where FLINT's gcd of the dense operands took seconds. Nothing when they are not of that shape;
// a budget stop is the error.
std::expected<std::optional<MultiPoly>, SparseGcdError> cofactor_binomial_gcd(const MultiPoly& f, const MultiPoly& g) {
  const auto v = only_variable(f, g);
  if (!v || (!has_tall_variable(f) && !has_tall_variable(g))) return std::optional<MultiPoly>();
  auto h = cofactor_binomial_primitive_gcd(univariate_terms(f, *v), univariate_terms(g, *v));
  if (!h) return std::unexpected(parked(h.error()));
  if (!*h) return std::optional<MultiPoly>();
  MultiPoly out{f.vars, {}};
  for (const auto& [k, c] : **h) {
    ExpVec e(*v + 1, 0);
    e[*v] = static_cast<std::uint32_t>(k);
    trim_exponents(e);
    out.terms.append_sorted(std::move(e), Coeff(fmpz_to_integer(c.get())));
  }
  return std::optional<MultiPoly>(std::move(out));
}

std::expected<std::optional<MultiPoly>, SparseGcdError> structural_gcd(const MultiPoly& f, const MultiPoly& g) {
  const auto [mf, lowered_f] = split_monomial_content(f);
  const auto [mg, lowered_g] = split_monomial_content(g);
  const MultiPoly& rf = lowered_f ? *lowered_f : f;
  const MultiPoly& rg = lowered_g ? *lowered_g : g;
  // x_v divides neither rf nor rg, so the gcd's power of each x_v is the lesser of the two.
  ExpVec m;
  for (std::size_t i = 0; i < std::min(mf.size(), mg.size()); ++i) m.push_back(std::min(mf[i], mg[i]));
  trim_exponents(m);
  const auto answer = [&](const MultiPoly& h) { return std::optional<MultiPoly>(times_monomial(normalized(h), m)); };
  if (rf.terms.size() == 1 || rg.terms.size() == 1) return answer(MultiPoly::constant(f.vars, 1));
  if (auto h = binomial_pair_primitive_gcd(rf, rg)) return answer(*h);
  for (int k = 0; k < 2; ++k) {
    auto h = k == 0 ? irreducible_binomial_gcd(rf, rg) : irreducible_binomial_gcd(rg, rf);
    if (!h) return std::unexpected(h.error());
    if (*h) return answer(**h);
  }
  if (proportional(rf, rg)) return answer(rf);
  if (auto h = cofactor_binomial_gcd(rf, rg); !h) return std::unexpected(h.error());
  else if (*h) return answer(**h);
  if (auto coprime = tall_short_coprime(rf, rg); !coprime) return std::unexpected(coprime.error());
  else if (*coprime) return answer(MultiPoly::constant(f.vars, 1));
  if (auto h = separable_gcd(rf, rg); !h) return std::unexpected(h.error());
  else if (*h) return answer(**h);
  // A binomial ±(x^n ± 1) in the one variable of both, one of them tall: Euclid's steps by
  // binomials reduce the other term by term (x^e ≡ ±x^(e mod n)), where a division of the tall
  // operand would only give up.
  if (const auto v = only_variable(rf, rg);
      v && (unit_binomial(rf) || unit_binomial(rg)) && (has_tall_variable(rf) || has_tall_variable(rg))) {
    auto h = tall_univariate(rf, rg, *v);
    if (!h) return std::unexpected(h.error());
    return answer(*h);
  }
  // One operand dividing the other, the one of fewer terms tried first.
  const bool f_first = rf.terms.size() <= rg.terms.size();
  for (int k = 0; k < 2; ++k) {
    const MultiPoly& d = (k == 0) == f_first ? rf : rg;
    const MultiPoly& a = (k == 0) == f_first ? rg : rf;
    const MultiPoly pd = MultiPoly::primitive_part(d);
    auto quick = short_divisor_remainder(a, pd);
    if (!quick) return std::unexpected(quick.error());
    if (*quick) {
      if (**quick) return answer(pd);
      continue;
    }
    auto ok = bounded_divides(a, pd, kStructuralDivisionWork);
    if (!ok) return std::unexpected(ok.error());
    if (*ok && **ok) return answer(pd);
  }
  return std::optional<MultiPoly>();
}

// ---------------------------------------------------------------- FLINT's gcd, admitted
//
// FLINT's multivariate gcd is one call that polls nothing. It takes the monomial content out,
// deflates every variable by the gcd of its exponent differences (x^16807 − 1 against
// x^823543 − 1 becomes u − 1 against u^49 − 1), and then works with dense images in one or more
// of the deflated variables: Brown's algorithm densely in all of them, Zippel's and Hensel's
// algorithms densely in their main variables. Its cost is estimated by the dense box of the
// deflated degrees: about 2 µs per cell for dense operands with word-sized coefficients
// (measured 0.6 to 2 µs on dense gcds of 600 to 10^5 cells in one to three variables), and
// 0.06 µs per cell for sparse ones, which it interpolates (0.025 to 0.2 µs measured on binomials
// of degree 8 192 to 140 817 times small factors in three variables), but in one or two
// variables never below 1 µs per coefficient of the longest, in which its images are dense
// (Brown's algorithm on two variables, one of them of degree 1, takes that: 0.25 s at degree
// 268 538), nor below the half-gcds of those images where the operands are dense in it: one per
// value of the other variable's span, about 2.5·10⁻⁸·n·log2(n)² s each for length n, times the
// share of the n exponents that the operands hold (dense operands of degree 20 000 in x against
// y^30000 + x + 1 took 0.25–0.4 s, twenty times the first floor; the binomial above holds three
// of its exponents, and its remainder sequences end in a few steps); its memory by the dense
// images of its longest deflated variable. The seconds are those of the reference machine:
// flint_speed_ratio() rescales them where they are admitted.
//
// Those figures choose the route. A call admitted against a wall budget must not outlast it,
// and for sparse operands in two variables or more they are no bound: quotients of binomials in
// a monomial, c·v^i·(m^A − r) against c·v^j·(m^B − s), keep every deflated image's remainder
// sequence long, and FLINT's gcd of boxes of 5·10^4 to 10^6 cells took 20 to 50 times the
// figure (a box of 999 × 999 estimated 0.06 s, taken 3 s; 238 × 238, 3.4 ms and 25 ms; modulo
// one prime, Zippel's and Hensel's algorithms up to 200 times). The budgeted figure is Brown's
// work over the box: every cell of the box outside the longest variable an image whose gcd is a
// half-gcd of that variable's length, 2.5·10⁻⁸·n·log2(n)² s, which held those runs (and the
// prime-by-prime route below runs Brown's algorithm); never below the figure above.

struct FlintGcdEstimate {
  double seconds = 0;
  double budgeted = 0;  // the bound against a wall budget (the same as `seconds` in one variable)
  double bytes = 0;
  std::uint64_t longest = 0;  // the largest deflated span of a variable
  std::size_t present = 0;    // variables either operand holds
};

FlintGcdEstimate flint_gcd_estimate(const MultiPoly& f, const MultiPoly& g) {
  const std::size_t n = f.vars.size();
  std::vector<std::uint32_t> lo_f(n, ~0u), lo_g(n, ~0u), hi_f(n, 0), hi_g(n, 0);
  std::vector<std::uint64_t> stride(n, 0);
  const auto scan = [&](const MultiPoly& p, std::vector<std::uint32_t>& lo, std::vector<std::uint32_t>& hi) {
    for (const auto& [e, c] : p.terms)
      for (std::size_t v = 0; v < n; ++v) {
        const std::uint32_t x = v < e.size() ? e[v] : 0;
        lo[v] = std::min(lo[v], x);
        hi[v] = std::max(hi[v], x);
      }
    for (const auto& [e, c] : p.terms)
      for (std::size_t v = 0; v < n; ++v) stride[v] = std::gcd(stride[v], std::uint64_t{v < e.size() ? e[v] : 0u} - lo[v]);
  };
  scan(f, lo_f, hi_f);
  scan(g, lo_g, hi_g);
  double bits = 1;
  for (const MultiPoly* p : {&f, &g})
    for (const auto& [e, c] : p->terms)
      bits = std::max(bits, static_cast<double>(mpz_sizeinbase(CoeffView(c).get(), 2)));
  FlintGcdEstimate out;
  double box = 1;
  std::size_t longest_var = 0;
  for (std::size_t v = 0; v < n; ++v) {
    if (hi_f[v] == 0 && hi_g[v] == 0) continue;
    ++out.present;
    const std::uint64_t step = std::max<std::uint64_t>(stride[v], 1);
    const std::uint64_t span = std::max((hi_f[v] - lo_f[v]) / step, (hi_g[v] - lo_g[v]) / step);
    if (span >= out.longest) longest_var = v;
    out.longest = std::max(out.longest, span);
    box *= static_cast<double>(span) + 1.0;
  }
  const double words = bits / 64.0 + 1.0;
  const double density = std::min(1.0, 4.0 * static_cast<double>(f.terms.size() + g.terms.size()) / (2.0 * box));
  double floor = 0.0;
  if (out.present <= 2) {
    // The exponents of the longest variable that the operands hold, deflated, counted once.
    std::vector<std::uint32_t> held;
    for (const MultiPoly* p : {&f, &g})
      for (const auto& [e, c] : p->terms) held.push_back(longest_var < e.size() ? e[longest_var] : 0);
    std::sort(held.begin(), held.end());
    const double distinct = static_cast<double>(std::unique(held.begin(), held.end()) - held.begin());
    const double length = static_cast<double>(out.longest) + 1.0;
    const double lg = std::log2(length + 1.0);
    const double images = box / length;
    floor = std::max(1e-6 * length, 2.5e-8 * length * lg * lg * images * std::min(1.0, distinct / length));
  }
  out.seconds = std::max((6e-8 + 2e-6 * density) * box, floor) * words + 1e-5;
  out.budgeted = out.seconds;
  if (out.present >= 2) {
    const double lg = std::log2(static_cast<double>(out.longest) + 2.0);
    out.budgeted = std::max(out.seconds, 2.5e-8 * box * lg * lg * words + 1e-5);
  }
  out.bytes = 32.0 * (static_cast<double>(out.longest) + 1.0) * (8.0 * words + 16.0);
  return out;
}

// The budgeted figure at this machine's speed, as a wall estimate.
std::chrono::nanoseconds budgeted_flint_gcd_time(const FlintGcdEstimate& est) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::min(est.budgeted * flint_speed_ratio(), 3.0e9)));
}

// Without a wall budget, FLINT's gcd of operands with a tall deflated variable is taken first
// only when its estimate is below this; the sparse route otherwise, FLINT as its fallback.
constexpr double kUnbudgetedTallFlintSeconds = 10.0;

// FLINT's gcd of operands in two variables or more is not taken first, budget or not, when it is
// estimated above this: the sparse route goes first (the tall route, with Kronecker images),
// FLINT as its fallback. Such estimates come from large boxes of deflated degrees, high degrees
// in two variables at once or a tall one, where FLINT's dense images run for seconds to minutes
// (x^32768 − 5y^10000 + 1 times small factors in x and in y: more than ten minutes; x^6634 + …
// times x^(2^17) − 1 against small factors in x and y: 0.4 s) while the sparse route's points
// follow the terms of the gcd (0.2 s and 10 ms).
constexpr double kSparseFirstSeconds = 0.05;

bool sparse_route_first(const FlintGcdEstimate& est) { return est.present >= 2 && est.seconds > kSparseFirstSeconds; }

// Operands in several variables of which one is tall take the sparse route first from this
// estimate on, by the deflated span FLINT writes densely: its images are then one call of
// tens of milliseconds that no budget stops, where the sparse route's points follow the gcd's
// terms and poll ((x^8192 + 1)·(z + 2)·c against (x^65536 − 1)·(z + 9)·c for a small c in x and y:
// 36–42 ms in FLINT, estimated 16 ms; 5 ms by the sparse route). FLINT stays the sparse
// route's last resort.
constexpr double kTallSparseFirstSeconds = 0.004;

bool tall_sparse_route_first(const FlintGcdEstimate& est) {
  return est.present >= 2 && est.longest >= kTallDegree && est.seconds > kTallSparseFirstSeconds;
}

// Operands in one variable of a long deflated span go to FLINT through MultiPoly::gcd, whose
// admission writes them densely and times them as FLINT's univariate gcd runs: the heuristic
// gcd first, then one prime's remainder sequence. The box estimate above, a microsecond per
// coefficient, is no estimate of those (x·(2 − 3x)·(x^56256 + 1) against x·(3x − 2)·(x^415279 − 1):
// 0.44 s at the reference speed, 0.06 s taken), and is not asked of them.
bool admitted_by_univariate_gcd(const FlintGcdEstimate& est) { return est.present == 1 && est.longest + 1 >= kTallDegree; }

// Whether FLINT's gcd of f and g is admitted now: its memory, and its time against the wall
// budget left (without a wall budget always for operands of no tall deflated variable, as
// FLINT's own gcd would answer, and for tall ones when the estimate is small); never ahead of
// the sparse route where that goes first. The refusal, when one was met, beside false.
std::pair<bool, std::optional<BudgetError>> admit_flint_gcd(const MultiPoly& f, const MultiPoly& g) {
  const FlintGcdEstimate est = flint_gcd_estimate(f, g);
  if (est.bytes >= 1048576.0) {
    if (auto room = check_allocation(est.bytes >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(est.bytes));
        !room)
      return {false, room.error()};
  }
  if (sparse_route_first(est) || tall_sparse_route_first(est)) return {false, std::nullopt};
  const std::optional<BudgetFrame> frame = budget_frame_snapshot();
  if (frame && frame->wall_limit && !admitted_by_univariate_gcd(est)) {
    if (auto time = admit_measured_call(budgeted_flint_gcd_time(est)); !time) return {false, BudgetError(time.error())};
    return {true, std::nullopt};
  }
  if (est.longest >= kTallDegree && est.seconds > kUnbudgetedTallFlintSeconds) return {false, std::nullopt};
  return {true, std::nullopt};
}

// Operands in several variables with a long variable v: FLINT's gcd takes their contents in
// Z[v] first, gcds of univariate polynomials as long as the span of v, one call that polls
// nothing ((x^4096 + 1)·(z + 2)·c against (x^32768 − 1)·(z + 9)·c for a small c in x and y:
// 18 ms, of which its heuristic gcds of the contents are four fifths, estimated 8 ms). When a
// coefficient of each operand with respect to the other variables is a binomial ±(x^n ± 1)
// times a monomial and an integer, the contents are Euclid's steps by binomials instead, term
// by term and polled (tall_univariate), and
//   gcd(f, g) = gcd(cont f, cont g) · gcd(f / cont f, g / cont g),
// the second gcd that of the primitive parts, which are short in v. Taken under a wall budget
// for spans from kContentSplitSpan on and FLINT estimates from kContentSplitSeconds on, for
// operands of at most kContentSplitTerms terms together (their coefficients are grouped in one
// pass that polls nothing).
// FLINT's estimated seconds of a multivariate gcd past which a budgeted call takes it one prime
// at a time (mpoly_gcd_by_primes).
constexpr double kGcdByPrimesSeconds = 0.002;
constexpr std::uint64_t kContentSplitSpan = 1024;
constexpr double kContentSplitSeconds = 5e-4;
constexpr std::size_t kContentSplitTerms = 4096;

// The content of p in Z[v] (primitive, normalised), folded from a coefficient of p that is a
// unit binomial once its monomial content is divided out; absent when p has none.
std::expected<std::optional<MultiPoly>, SparseGcdError> binomial_content(const MultiPoly& p, std::size_t v) {
  std::vector<bool> outer(p.vars.size(), true);
  outer[v] = false;
  std::vector<MultiPoly> list = coefficients_in(p, outer);
  const auto binomial = std::find_if(list.begin(), list.end(), [](const MultiPoly& c) {
    const auto [m, lowered] = split_monomial_content(c);
    return unit_binomial(lowered ? *lowered : c);
  });
  if (binomial == list.end()) return std::optional<MultiPoly>();
  std::iter_swap(list.begin(), binomial);
  MultiPoly acc = normalized(list.front());
  for (std::size_t i = 1; i < list.size() && !is_one(acc); ++i) {
    if (auto stop = tall_poll()) return std::unexpected(*stop);
    if (list[i].terms.size() == 1 && list[i].terms.begin()->first.empty()) return MultiPoly::constant(p.vars, 1);
    auto h = tall_univariate(acc, list[i], v);
    if (!h) return std::unexpected(h.error());
    acc = normalized(std::move(*h));
  }
  return std::optional<MultiPoly>(std::move(acc));
}

std::optional<MultiPoly> admitted_flint_gcd(const MultiPoly& f, const MultiPoly& g, std::optional<BudgetError>& refusal);

// The gcd by contents in Z[v] as above; absent where it does not apply or fails (a budget stop
// then met again by the caller's next poll).
std::optional<MultiPoly> content_split_gcd(const MultiPoly& f, const MultiPoly& g, std::optional<BudgetError>& refusal,
                                           bool& stopped) {
  if (f.terms.size() + g.terms.size() > kContentSplitTerms) return std::nullopt;
  const FlintGcdEstimate est = flint_gcd_estimate(f, g);
  if (est.present < 2 || est.longest < kContentSplitSpan || est.seconds * flint_speed_ratio() < kContentSplitSeconds)
    return std::nullopt;
  const std::optional<BudgetFrame> frame = budget_frame_snapshot();
  if (!frame || !frame->wall_limit) return std::nullopt;
  // The variable of the longest span (the first of them).
  const std::vector<std::uint32_t> df = variable_degrees(f), dg = variable_degrees(g);
  std::size_t v = 0;
  for (std::size_t u = 1; u < df.size(); ++u)
    if (std::max(df[u], dg[u]) > std::max(df[v], dg[v])) v = u;
  if (df[v] == 0 || dg[v] == 0) return std::nullopt;
  // A failure after work began: a budget stop, or FLINT's gcd after all.
  const auto failed = [&]() -> std::optional<MultiPoly> {
    stopped = tall_poll().has_value();
    return std::nullopt;
  };
  auto cf = binomial_content(f, v);
  if (!cf) return failed();
  if (!*cf) return std::nullopt;
  auto cg = binomial_content(g, v);
  if (!cg) return failed();
  if (!*cg) return std::nullopt;
  if (is_one(**cf) && is_one(**cg)) return std::nullopt;
  auto pf = MultiPoly::divides(f, **cf), pg = MultiPoly::divides(g, **cg);
  if (!pf || !pg) return failed();
  MultiPoly common = MultiPoly::constant(f.vars, 1);
  if (!is_one(**cf) && !is_one(**cg)) {
    auto h = tall_univariate(**cf, **cg, v);
    if (!h) return failed();
    common = normalized(std::move(*h));
  }
  if (tall_poll()) return failed();
  auto rest = admitted_flint_gcd(*pf, *pg, refusal);
  if (!rest) return failed();
  auto product = MultiPoly::mul(common, *rest);
  if (!product) return failed();
  return normalized(std::move(*product));
}

// FLINT's gcd of f and g when admitted, primitive and normalised; nothing when it is not
// admitted or fails (its refusal then kept in `refusal`). Operands of one variable go through
// MultiPoly::gcd, whose admission knows FLINT's dense univariate gcd and first tries to prove
// them coprime modulo a prime; operands of several, admitted above, straight to FLINT.
std::optional<MultiPoly> admitted_flint_gcd(const MultiPoly& f, const MultiPoly& g, std::optional<BudgetError>& refusal) {
  bool stopped = false;
  if (auto h = content_split_gcd(f, g, refusal, stopped)) return h;
  if (stopped) return std::nullopt;
  auto [admitted, why] = admit_flint_gcd(f, g);
  if (!admitted) {
    if (why) refusal = why;
    return std::nullopt;
  }
  if (const FlintGcdEstimate est = flint_gcd_estimate(f, g); est.present > 1) {
    const std::size_t n = f.vars.size();
    if (!multipoly_flint_copy_fits(f.terms, n) || !multipoly_flint_copy_fits(g.terms, n)) {
      if (auto r = take_refused_allocation()) refusal = r;
      return std::nullopt;
    }
    const FlintMPolyCtx ctx = FlintMPolyCtx::make(n == 0 ? 1 : n);
    const FlintMPoly ff = multipoly_terms_to_flint(f.terms, ctx), fg = multipoly_terms_to_flint(g.terms, ctx);
    FlintMPoly out(ctx);
    // Under a wall budget a gcd that FLINT would take milliseconds over goes one prime at a
    // time, with a checkpoint between primes; the answer is the same.
    bool taken = false;
    if (const std::optional<BudgetFrame> frame = budget_frame_snapshot();
        frame && frame->wall_limit && est.budgeted * flint_speed_ratio() >= kGcdByPrimesSeconds) {
      auto h = mpoly_gcd_by_primes(ff, fg);
      if (!h) return std::nullopt;  // a stop, which the caller's next checkpoint meets again
      if (*h) {
        out = std::move(**h);
        taken = true;
      }
    }
    if (!taken && !fmpz_mpoly_gcd(out.get(), ff.get(), fg.get(), ctx.get())) return std::nullopt;
    auto t = flint_mpoly_to_sparse(out);
    if (!t) return std::nullopt;
    return normalized(MultiPoly{f.vars, std::move(*t)});
  }
  auto h = MultiPoly::gcd(f, g);
  if (auto r = take_refused_allocation()) refusal = r;
  if (!h) return std::nullopt;
  return normalized(std::move(*h));
}

struct Image {
  MultiPolyFp poly;
  std::uint64_t prime;
};

// What a run of the modular algorithm is told beyond its inputs.
struct EngineOptions {
  // The degree bound of the gcd in each of x2 … xn, before the degree of γ is added, and the
  // largest of them (the caller's bound, which also sets the first prime tried).
  std::vector<std::uint32_t> tail_bounds;
  std::uint32_t degree_bound = 0;
  // γ, when the caller has computed it (a gcd that FLINT would write densely).
  std::optional<MultiPoly> gamma;
  // Inputs of tall degree in some variable (tall_gcd): the coefficient bound comes from the
  // operand of lower total degree, a candidate is tried as soon as two successive lifts agree,
  // it is checked by pseudo-remainders (divides_checked), never by a division whose quotient
  // could be as long as the tall degree, and an operand of tall degree in x1 is reduced modulo
  // the other at each point.
  bool tall = false;
  // Images by Kronecker substitution and Ben-Or/Tiwari (poly/gcd_images.hpp) instead of Zippel's
  // variable-by-variable interpolation, when the degree bounds of x2 … xn (γ's degrees added)
  // leave a range of exponents below 2^62: no variable is then sampled densely, however high its
  // degree, and the points taken follow the terms of the gcd.
  bool kronecker = false;
};

// The sparse modular algorithm proper. The candidate is lifted from the images, made primitive
// in x1 and checked by division; nothing when no candidate divides both within the extra
// primes. Its inputs are primitive in x1 (no common factor in x2 … xn), except on the tall
// route, where the candidate is the gcd of their primitive parts all the same.
class ModularGcd {
 public:
  ModularGcd(const MultiPoly& f, const MultiPoly& g, std::uint64_t term_bound, EngineOptions options,
             std::uint64_t seed)
      : f_(f), g_(g), seed_(seed), tall_(options.tall), fmap_(to_map(f.terms)), gmap_(to_map(g.terms)) {
    const std::size_t n = f.vars.size();
    // γ = gcd(lc_x1(f), lc_x1(g)): the leading coefficient of the gcd divides it, so γ times
    // the monic gcd at a point is the value of a polynomial with integer coefficients.
    const MultiPoly lf = x1_leading_coefficient(f), lg = x1_leading_coefficient(g);
    if (options.gamma) {
      gamma_ = std::move(*options.gamma);
    } else {
      // (FLINT's gcd keeps the gcd of the integer contents: lc(gcd) divides γ over the integers.)
      auto gamma = MultiPoly::gcd(lf, lg);
      gamma_ = gamma ? std::move(*gamma) : MultiPoly::constant(f.vars, 1);
    }
    gamma_map_ = to_map(gamma_.terms);
    lf_map_ = to_map(lf.terms);
    lg_map_ = to_map(lg.terms);
    // The scaled gcd has at most |γ| times the terms and deg γ more degree in each variable
    // (the largest degree of γ in any variable, or on the tall route its degree in each).
    std::vector<std::uint64_t> gamma_degree(n, 0);
    std::uint64_t extra_degree = 0;
    for (const auto& [e, c] : gamma_.terms) {
      for (std::size_t i = 1; i < e.size(); ++i) {
        extra_degree = std::max<std::uint64_t>(extra_degree, e[i]);
        gamma_degree[i] = std::max<std::uint64_t>(gamma_degree[i], e[i]);
      }
    }
    const unsigned __int128 t = static_cast<unsigned __int128>(term_bound) * std::max<std::size_t>(gamma_.terms.size(), 1);
    term_bound_ = t > 0x3FFFFFFFFFFFFFFFull ? 0x3FFFFFFFFFFFFFFFull : static_cast<std::uint64_t>(t);
    const auto narrow = [](std::uint64_t d) { return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d); };
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint64_t b = i - 1 < options.tail_bounds.size() ? options.tail_bounds[i - 1] : 0;
      tail_bounds_.push_back(narrow(b + (tall_ ? gamma_degree[i] : extra_degree)));
    }
    degree_bound_ = narrow(std::uint64_t{options.degree_bound} + extra_degree);
    if (tall_) {
      // The gcd divides either operand: the bound of the one of lower total degree holds. Of two
      // operands of tall total degree neither bound can be reached; successive lifts decide.
      const bool f_lower = MultiPoly::total_degree(f) <= MultiPoly::total_degree(g);
      const std::uint64_t lower = std::min(MultiPoly::total_degree(f), MultiPoly::total_degree(g));
      if (lower < kTallDegree) bound_ = mignotte_bound_of_terms(f_lower ? fmap_ : gmap_);
      else unbounded_ = true;
    } else {
      BigInt bf = mignotte_bound_of_terms(fmap_), bg = mignotte_bound_of_terms(gmap_);
      bound_ = compare(bf, bg) >= 0 ? bf : bg;
    }
    mpz_mul_2exp(bound_.get(), bound_.get(), 1);
    mpz_mul(bound_.get(), bound_.get(), abs_sum(gamma_.terms).get());
    mpz_mul(content_product_.get(), MultiPoly::integer_content(f).get(), MultiPoly::integer_content(g).get());
    tail_vars_.assign(f.vars.begin() + (n > 0 ? 1 : 0), f.vars.end());
    if (tall_ && n > 1) {
      // The operand of higher degree in x1, when it is tall there, is reduced modulo the other at
      // each point; the other is written densely (a Kronecker plan may take a main variable
      // that is tall in both).
      const std::uint32_t df1 = variable_degrees_of_first(f), dg1 = variable_degrees_of_first(g);
      if (std::max(df1, dg1) >= kTallDegree) {
        long_f_ = df1 >= dg1;
        long_g_ = !long_f_;
      }
    }
    if (options.kronecker && n > 1) {
      if (const auto span = kronecker_span(tail_bounds_)) {
        kronecker_ = true;
        span_ = *span;
      }
    }
  }

  // Whether the images are Kronecker images (the options asked for them and the bounds allow).
  bool kronecker() const { return kronecker_; }

  std::expected<std::optional<MultiPoly>, SparseGcdError> run() {
    std::uint64_t candidate = std::max<std::uint64_t>(2 * term_bound_ + 2, std::uint64_t{degree_bound_} + 2);
    candidate = std::max(candidate, kMinPrime);
    // The exponents of a Kronecker image are read modulo p − 1.
    if (kronecker_) candidate = std::max(candidate, span_ + 2);
    BigInt modulus(1L);
    std::int64_t best_degree = -2;  // the x1-degree of the kept images
    int extra = -1;                 // primes added after the first lift
    int failed_images = 0;          // primes whose interpolation failed
    int tall_primes = 0;            // images kept on the tall route
    for (; candidate != 0; ++candidate) {
      if (!interp_checkpoint()) return std::unexpected(SparseGcdError(SparseInterpError::roots_not_found()));
      const std::uint64_t p = candidate;
      if (kronecker_ && !kronecker_prime_suits(p, span_)) continue;
      if (p < 1'000'004) {
        if (!is_prime_u64(p) || std::find(taken_.begin(), taken_.end(), p) != taken_.end()) continue;
        if (!content_product_.is_zero() && mpz_divisible_ui_p(content_product_.get(), p)) continue;
      }
      auto fp = reduce_terms_mod_p(f_.vars, fmap_, p);
      auto gp = reduce_terms_mod_p(f_.vars, gmap_, p);
      if (!fp || !gp || fp->terms.empty() || gp->terms.empty()) continue;
      taken_.push_back(p);
      // A prime that kills a leading coefficient in x1 (or γ) cannot give an image of the gcd.
      auto lfp = reduce_terms_mod_p(f_.vars, lf_map_, p);
      auto lgp = reduce_terms_mod_p(f_.vars, lg_map_, p);
      auto gammap = reduce_terms_mod_p(f_.vars, gamma_map_, p);
      if (lfp->terms.empty() || lgp->terms.empty() || gammap->terms.empty()) continue;

      auto image = image_mod(*fp, *gp, *gammap, p);
      if (!image) {
        // A failed interpolation at one prime (its random points collided, or met points
        // where the oracle's univariate gcd is too large) says nothing about the next prime:
        // new points are tried there, a bounded number of times. A budget stop ends at once.
        if (pending_budget_error_slot() || ++failed_images >= kImageAttempts) return std::unexpected(image.error());
        continue;
      }
      const std::int64_t degree = image->second;
      // Images of larger degree in x1 come from unlucky primes; a smaller degree shows that
      // every image kept so far was unlucky.
      if (best_degree != -2 && degree > best_degree) continue;
      if (degree < best_degree || best_degree == -2) {
        images_.clear();
        modulus = BigInt(1L);
        best_degree = degree;
        extra = -1;
        last_candidate_.reset();
      }
      images_.push_back({std::move(image->first), p});
      mpz_mul_ui(modulus.get(), modulus.get(), p);
      if (tall_) {
        auto done = tall_step(modulus, extra);
        if (!done) return std::unexpected(done.error());
        if (done->first) return std::move(done->second);
        if (++tall_primes >= kTallPrimes) return std::optional<MultiPoly>{};
        continue;
      }
      if (compare(modulus, bound_) <= 0) continue;

      auto lifted = lift();
      if (!lifted) return std::unexpected(SparseGcdError(lifted.error()));
      if (*lifted) return lifted;
      if (++extra >= kExtraPrimes) return std::optional<MultiPoly>{};
    }
    return std::optional<MultiPoly>{};
  }

 private:
  // The monic gcd in x1 of the two images at a point of x2 … xn (FLINT's half-gcd). An operand
  // of tall degree in x1 (the tall route lets one be) is reduced modulo the other, short one,
  // never written; where the short one vanishes the answer is [0], an unlucky point whose value
  // the interpolation's checks reject.
  FpPoly univariate_gcd(const MultiPolyFp& fp, const MultiPolyFp& gp, std::span<const std::uint64_t> point) {
    return nmod_image_gcd(fp, gp, point, long_f_, long_g_);
  }

  // The image modulo p (γ times the gcd made monic in x1) and its degree in x1.
  std::expected<std::pair<MultiPolyFp, std::int64_t>, SparseGcdError> image_mod(const MultiPolyFp& fp,
                                                                                const MultiPolyFp& gp,
                                                                                const MultiPolyFp& gammap,
                                                                                std::uint64_t p) {
    const std::size_t n = f_.vars.size();
    if (kronecker_ && n > 1) {
      KroneckerImageRequest request;
      request.f = &fp;
      request.g = &gp;
      request.gamma = &gammap;
      request.tail_bounds = tail_bounds_;
      request.long_f = long_f_;
      request.long_g = long_g_;
      request.max_terms = term_bound_;
      request.seed = seed_;
      auto image = kronecker_gcd_image(request);
      if (!image) return std::unexpected(SparseGcdError(SparseInterpError::roots_not_found()));
      return std::move(*image);
    }
    std::uint64_t s = (p * 0x9E3779B97F4A7C15ull) ^ (p + seed_);
    if (s == 0) s = 0xDEADBEEFCAFEBABEull;
    // The degree in x1 at two random points: a point where the leading coefficients vanish
    // shows a smaller degree, never a larger one.
    std::int64_t degree = -1;
    for (int probe = 0; probe < 2; ++probe) {
      const std::vector<std::uint64_t> point = random_nonzero_residues(s, n > 0 ? n - 1 : 0, p);
      degree = std::max(degree, fp_poly_degree(univariate_gcd(fp, gp, point)));
    }
    // A univariate gcd refused by its estimate parks the stop.
    if (pending_budget_error_slot()) return std::unexpected(SparseGcdError(SparseInterpError::roots_not_found()));
    MultiPolyFp image;
    image.vars = f_.vars;
    image.modulus = p;
    if (n <= 1) {
      const FpPoly h = univariate_gcd(fp, gp, {});
      const std::uint64_t gamma = eval_fp(gammap, {});
      for (std::size_t i = 0; i < h.size(); ++i) {
        const std::uint64_t c = fp_mul(h[i], gamma, p);
        if (c == 0) continue;
        ExpVec e;
        if (i > 0) e.push_back(static_cast<std::uint32_t>(i));
        image.terms.emplace(std::move(e), c);
      }
      return std::pair{std::move(image), fp_poly_degree(h)};
    }
    for (std::int64_t i = 0; i <= std::max<std::int64_t>(degree, 0); ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      const InterpOracle monic = [&, k](std::span<const std::uint64_t> point) -> std::uint64_t {
        const FpPoly h = univariate_gcd(fp, gp, point);
        return k < h.size() ? h[k] : 0;
      };
      const InterpOracle scaled = [&](std::span<const std::uint64_t> point) {
        return fp_mul(monic(point), eval_fp(gammap, point), p);
      };
      auto coeff = zippel_interpolate_bounded(scaled, tail_vars_, term_bound_, tail_bounds_, p,
                                              p + seed_ + 1 + static_cast<std::uint64_t>(i));
      if (!coeff) return std::unexpected(SparseGcdError(coeff.error()));
      for (const auto& [e, c] : coeff->terms) {
        ExpVec key;
        key.push_back(static_cast<std::uint32_t>(i));
        for (std::uint32_t x : e) key.push_back(x);
        trim_exponents(key);
        image.terms.emplace(std::move(key), c);
      }
    }
    return std::pair{std::move(image), degree};
  }

  // The candidate from the images kept: lifted, made primitive in x1 and normalised; nothing
  // when the lift is zero or its content cannot be taken.
  std::expected<std::optional<MultiPoly>, ModularError> candidate() {
    std::vector<ModularImage> images;
    for (const Image& im : images_) images.push_back({im.poly, im.prime});
    auto lifted = lift_crt(images);
    if (!lifted) return std::unexpected(lifted.error());
    MultiPoly h{f_.vars, MultiPolyTerms(lifted->terms.begin(), lifted->terms.end())};
    if (h.is_zero()) return std::optional<MultiPoly>{};
    // Remove γ/lc(gcd): the content of h in x1.
    if (f_.vars.size() > 1) {
      // On the tall route by the route's own gcds, which are admitted or polled (a stop is
      // seen at the next prime's checkpoint).
      std::optional<MultiPoly> c;
      if (tall_) {
        if (auto checked = x1_content_checked(h)) c = std::move(*checked);
      } else {
        c = x1_content(h);
      }
      if (!c) return std::optional<MultiPoly>{};
      if (!(c->terms.size() == 1 && c->terms.begin()->first.empty())) {
        auto q = MultiPoly::divides(h, *c);
        if (!q) return std::optional<MultiPoly>{};
        h = std::move(*q);
      }
    }
    return std::optional<MultiPoly>{normalized(std::move(h))};
  }

  // The candidate from the images kept, or nothing when it does not divide both inputs.
  std::expected<std::optional<MultiPoly>, ModularError> lift() {
    auto h = candidate();
    if (!h || !*h) return h;
    if (!MultiPoly::divides(f_, **h) || !MultiPoly::divides(g_, **h)) return std::optional<MultiPoly>{};
    return h;
  }

  // One image more on the tall route: the candidate is checked when it equals the one before
  // (the images agree on it) or when the product of the primes has passed the bound; (true,
  // the gcd) once one divides both inputs, (false, nothing) to go on.
  using TallStep = std::pair<bool, std::optional<MultiPoly>>;
  std::expected<TallStep, SparseGcdError> tall_step(const BigInt& modulus, int& extra) {
    const auto go_on = TallStep{false, std::nullopt};
    auto h = candidate();
    if (!h) return std::unexpected(SparseGcdError(h.error()));
    if (!*h) return go_on;
    const bool repeated = last_candidate_ && (*h)->terms == last_candidate_->terms;
    const bool beyond = !unbounded_ && compare(modulus, bound_) > 0;
    last_candidate_ = **h;
    if (!repeated && !beyond) return go_on;
    if (!(checked_ && (*h)->terms == checked_->terms)) {
      auto ok = divides_both(**h);
      if (!ok) return std::unexpected(ok.error());
      checked_ = **h;
      if (*ok) return TallStep{true, std::move(*h)};
    }
    if (beyond && ++extra >= kExtraPrimes) return TallStep{true, std::nullopt};
    return go_on;
  }

  std::expected<bool, SparseGcdError> divides_both(const MultiPoly& h) {
    auto a = divides_checked(f_, h);
    if (!a || !*a) return a;
    return divides_checked(g_, h);
  }

  const MultiPoly& f_;
  const MultiPoly& g_;
  std::uint64_t seed_;
  bool tall_ = false;
  bool unbounded_ = false;  // no coefficient bound is reachable (tall route)
  bool long_f_ = false, long_g_ = false;  // an operand of tall degree in x1 (tall route)
  bool kronecker_ = false;                // Kronecker images
  std::uint64_t span_ = 0;                // their range of exponents
  TermMap fmap_, gmap_, gamma_map_, lf_map_, lg_map_;
  MultiPoly gamma_;
  std::uint64_t term_bound_ = 0;
  std::uint32_t degree_bound_ = 0;
  std::vector<std::uint32_t> tail_bounds_;
  std::optional<MultiPoly> last_candidate_, checked_;
  BigInt bound_;
  BigInt content_product_;
  IdList tail_vars_;
  std::vector<std::uint64_t> taken_;
  std::vector<Image> images_;
};

// ---------------------------------------------------------------- the tall route
//
// Operands with a tall variable (degree kTallDegree or more, x^(10^9) + 1 say) are never written
// densely in it. The gcd is free of any variable that only one operand holds, so it is the gcd
// of the coefficients with respect to those variables. Otherwise the main variable x1 of the
// modular algorithm is one of low degree in both operands: the tall variables are evaluated at
// points of F_p by repeated squaring, the gcd has a low degree in them (at most their degree in
// the other operand), and the contents and γ are gcds of fewer variables, taken by the same
// route. In one variable, the long operand is reduced modulo the short one term by term
// (flint/gcd_unbalanced.hpp). Where every route needs a dense form, FLINT's gcd admits or
// refuses it, and a refusal is the budget error that names its size.

struct UserBounds {
  std::uint64_t term_bound;
  std::uint32_t degree_bound;
};

std::expected<MultiPoly, SparseGcdError> tall_gcd(const MultiPoly& f, const MultiPoly& g, std::optional<UserBounds> user,
                                                  std::uint64_t seed);

// FLINT's gcd, primitive and normalised, or its refusal (parked) or failure: the last resort of
// the sparse route. FLINT's gcd is one call that polls nothing: its memory (the dense images of
// its longest deflated variable, as admit_flint_gcd counts it) must fit, and under a wall budget
// its estimated time the time left.
std::expected<MultiPoly, SparseGcdError> flint_gcd_or_refusal(const MultiPoly& f, const MultiPoly& g) {
  const FlintGcdEstimate est = flint_gcd_estimate(f, g);
  if (est.present > 1 && est.bytes >= 1048576.0) {
    if (auto room = check_allocation(est.bytes >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(est.bytes));
        !room)
      return std::unexpected(parked(room.error()));
  }
  const std::optional<BudgetFrame> frame = budget_frame_snapshot();
  if (frame && frame->wall_limit && !admitted_by_univariate_gcd(est)) {
    if (auto time = admit_measured_call(budgeted_flint_gcd_time(est)); !time)
      return std::unexpected(parked(BudgetError(time.error())));
  }
  if (auto h = MultiPoly::gcd(f, g)) return normalized(std::move(*h));
  return std::unexpected(refusal_or_failure());
}

// The gcds the tall route takes on its own (contents, γ), primitive and normalised: FLINT's
// when no variable is tall, else by the tall route without the caller's bounds.
std::expected<MultiPoly, SparseGcdError> inner_gcd(const MultiPoly& a, const MultiPoly& b, std::uint64_t seed) {
  if (a.is_zero()) return normalized(b);
  if (b.is_zero()) return normalized(a);
  if (auto stop = tall_poll()) return std::unexpected(*stop);
  // FLINT's gcd where it goes first and its estimate fits the wall time left; else the sparse
  // route, which polls the budget, with FLINT's admission (or refusal) as its last resort. Its
  // estimate of sparse operands can be a hundred times their time (leading coefficients of a
  // few terms and degrees of thousands in two variables: 0.4 s estimated, milliseconds taken).
  if (!has_tall(variable_degrees(a)) && !has_tall(variable_degrees(b))) {
    const FlintGcdEstimate est = flint_gcd_estimate(a, b);
    if (!sparse_route_first(est)) {
      const std::optional<BudgetFrame> frame = budget_frame_snapshot();
      const bool fits = !frame || !frame->wall_limit || admit_measured_call(budgeted_flint_gcd_time(est)).has_value();
      if (fits) return flint_gcd_or_refusal(a, b);
    }
  }
  return tall_gcd(a, b, std::nullopt, seed);
}

// The primitive gcd of a list of polynomials over one variable list, folded from the one of
// lowest degree and fewest terms, and ended as soon as it is 1.
std::expected<MultiPoly, SparseGcdError> gcd_of_list(std::vector<MultiPoly> list, std::uint64_t seed) {
  const auto size = [](const MultiPoly& p) {
    const auto d = variable_degrees(p);
    return std::pair{d.empty() ? 0u : *std::max_element(d.begin(), d.end()), p.terms.size()};
  };
  std::sort(list.begin(), list.end(), [&](const MultiPoly& a, const MultiPoly& b) { return size(a) < size(b); });
  MultiPoly acc = normalized(list.front());
  for (std::size_t i = 1; i < list.size() && !is_one(acc); ++i) {
    auto h = inner_gcd(acc, list[i], seed);
    if (!h) return h;
    acc = std::move(*h);
  }
  return acc;
}

// The terms of t divided by the power of x that divides it (t not zero).
SparseUniTerms without_power_of_x(SparseUniTerms t) {
  const std::uint64_t v = t.front().first;
  for (auto& [e, c] : t) e -= v;
  return t;
}

// Whether t (at least two terms, t(0) ≠ 0) is ±(x^n ± 1) times an integer: a binomial whose two
// coefficients have one absolute value.
bool is_unit_binomial(const SparseUniTerms& t) {
  return t.size() == 2 && fmpz_cmpabs(t.front().second.get(), t.back().second.get()) == 0;
}

// a mod (x^n + σ) for the binomial b = c·(x^n + σ), σ = ±1, term by term: x^e ≡ (−σ)^⌊e/n⌋·x^(e mod n).
// The terms ascending, zeros dropped; each term a checkpoint (a stop parked).
std::expected<SparseUniTerms, SparseGcdError> binomial_remainder(const SparseUniTerms& a, const SparseUniTerms& b) {
  const std::uint64_t n = b.back().first;
  const bool same_sign = fmpz_sgn(b.front().second.get()) == fmpz_sgn(b.back().second.get());  // σ = +1
  std::map<std::uint64_t, FlintInt> sum;
  for (const auto& [e, c] : a) {
    if (auto stop = tall_poll()) return std::unexpected(*stop);
    FlintInt& slot = sum[e % n];
    // x^n ≡ −σ: the sign flips for every n taken out when σ = +1.
    if (same_sign && (e / n) % 2 == 1) fmpz_sub(slot.get(), slot.get(), c.get());
    else fmpz_add(slot.get(), slot.get(), c.get());
  }
  SparseUniTerms out;
  for (auto& [e, c] : sum)
    if (!fmpz_is_zero(c.get())) out.emplace_back(e, std::move(c));
  return out;
}

// The dense route of two long operands writes both densely (about 10 ns a coefficient, paging
// the memory in) and takes at least one division of the longer by the other modulo a prime
// (FLINT's Newton division, 1.2·10⁻⁸·n·log2 n seconds at the reference speed) before any
// remainder sequence: that much is admitted against the wall time left before the writing
// begins. (x^59506076 + 1)·(2x + 8) against (x^10629754 − 1)·(2x + 8) spent 0.7 s writing its
// contents densely before the gcd's own estimate refused 27 s.
std::optional<SparseGcdError> admit_dense_univariate(std::uint64_t long_length, std::uint64_t short_length) {
  const double n = static_cast<double>(long_length), m = static_cast<double>(short_length);
  const double seconds = 1e-8 * (n + m) + 1.2e-8 * n * std::log2(n + 2.0) * flint_speed_ratio();
  const auto estimate =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(seconds, 3.0e9)));
  if (auto time = admit_measured_call(estimate); !time) return parked(BudgetError(time.error()));
  return std::nullopt;
}

// The one variable that f and g hold, when both hold it and neither holds another.
std::optional<std::size_t> only_variable(const MultiPoly& f, const MultiPoly& g) {
  const std::vector<std::uint32_t> df = variable_degrees(f), dg = variable_degrees(g);
  std::optional<std::size_t> out;
  for (std::size_t v = 0; v < df.size(); ++v) {
    if (df[v] == 0 && dg[v] == 0) continue;
    if (out || df[v] == 0 || dg[v] == 0) return std::nullopt;
    out = v;
  }
  return out;
}

// Whether p has two terms whose coefficients have one absolute value.
bool unit_binomial(const MultiPoly& p) {
  if (p.terms.size() != 2) return false;
  const Coeff& a = p.terms.begin()->second;
  const Coeff& b = std::next(p.terms.begin())->second;
  return a == b || a == Coeff::product(b, Coeff(-1));
}

// The gcd of f and g, polynomials in the variable at position `var` only, one of them tall.
std::expected<MultiPoly, SparseGcdError> tall_univariate(const MultiPoly& f, const MultiPoly& g, std::size_t var) {
  const SparseUniTerms tf = univariate_terms(f, var), tg = univariate_terms(g, var);
  // gcd(f, g) = x^shift · gcd(f / x^v(f), g / x^v(g)); the rest is taken on the latter.
  const std::uint64_t shift = std::min(tf.front().first, tg.front().first);
  SparseUniTerms a = without_power_of_x(tf), b = without_power_of_x(tg);
  // The gcd over Z as a MultiPoly in the variable `var`.
  const auto in_var = [&](const fmpz_poly_struct* h, std::uint64_t by) {
    MultiPoly out{f.vars, {}};
    for (slong i = 0; i < h->length; ++i) {
      const fmpz* c = h->coeffs + i;
      if (fmpz_is_zero(c)) continue;
      ExpVec e(var + 1, 0);
      e[var] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) + by);
      trim_exponents(e);
      out.terms.append_sorted(std::move(e), Coeff(fmpz_to_integer(c)));
    }
    return normalized(std::move(out));
  };
  const auto sparse_in_var = [&](const SparseUniTerms& h) {
    MultiPoly out{f.vars, {}};
    for (const auto& [i, c] : h) {
      ExpVec e(var + 1, 0);
      e[var] = static_cast<std::uint32_t>(i + shift);
      trim_exponents(e);
      out.terms.append_sorted(std::move(e), Coeff(fmpz_to_integer(c.get())));
    }
    return normalized(std::move(out));
  };
  // Euclid's steps by a binomial ±(x^n ± 1) (times an integer), which reduce the other operand
  // term by term without writing anything densely: gcd(x^a ± 1, x^b ± 1) follows Euclid's
  // algorithm on the exponents a and b. The operand of lower degree is the divisor; the steps
  // go on while it is such a binomial. Neither operand is divisible by x here, nor is a remainder
  // once its power of x is divided out (the binomial does not vanish at 0).
  for (;;) {
    if (a.size() == 1 || b.size() == 1) {
      // A monomial is a unit once x is divided out: the gcd is x^shift.
      SparseUniTerms one;
      one.emplace_back(0, FlintInt());
      fmpz_one(one.back().second.get());
      return sparse_in_var(one);
    }
    if (a.back().first < b.back().first) std::swap(a, b);
    if (!is_unit_binomial(b)) break;
    auto r = binomial_remainder(a, b);
    if (!r) return std::unexpected(r.error());
    if (r->empty()) return sparse_in_var(b);
    a = std::move(b);
    b = without_power_of_x(std::move(*r));
  }
  if (auto h = cofactor_binomial_primitive_gcd(a, b); !h) return std::unexpected(parked(h.error()));
  else if (*h) return sparse_in_var(**h);
  const SparseUniTerms& long_terms = a;
  const SparseUniTerms& short_terms = b;
  if (short_terms.back().first < kTallDegree) {
    // The long operand reduced modulo the short one; a common factor is proved by exact
    // remainders, never by writing the long one densely.
    auto h = sparse_dense_primitive_gcd(long_terms, dense_of(short_terms));
    if (!h) return std::unexpected(parked(h.error()));
    if (*h) return in_var((*h)->get(), shift);
  }
  // Both long: the dense gcd, with the operands written densely when that fits and the writing
  // and a first division are admitted by their time.
  if (precheck_poly_alloc(long_terms.back().first + 1)) {
    if (auto stop = admit_dense_univariate(long_terms.back().first + 1, short_terms.back().first + 1)) {
      return std::unexpected(*stop);
    }
    auto h = gcd_unbalanced_checked(dense_of(long_terms), dense_of(short_terms));
    if (!h) return std::unexpected(parked(h.error()));
    return in_var(h->get(), shift);
  }
  return flint_gcd_or_refusal(f, g);
}

// The main variable and the order of the others for the modular algorithm on tall operands
// (over the same variables): the main variable has a low degree in one operand at least (the
// other is then reduced modulo it at each point). Degree bounds of the gcd in the others: their
// lower degree in the two operands, within the caller's bound for its x2 … xn. When the bounds
// (doubled, for the degrees γ may add) leave a Kronecker range below 2^62, the images are
// Kronecker images, whose number of points follows the terms of the gcd and not the bounds; the
// main variable is then the one of the cheapest univariate gcd at a point. Otherwise every
// other variable must have a low degree in one operand, and the candidate of least work is
// taken: oracle calls (the degree of the gcd in it times the samples of the others) times the
// cost of a call (the univariate gcd, or the reduction of the long operand term by term, and
// the evaluation of every term).
struct TallPlan {
  std::vector<std::size_t> order;
  std::vector<std::uint32_t> tail_bounds;
  bool kronecker = false;
};

std::optional<TallPlan> plan_tall(const std::vector<std::uint32_t>& df, const std::vector<std::uint32_t>& dg,
                                  std::optional<UserBounds> user, double terms) {
  const std::size_t n = df.size();
  std::optional<TallPlan> best;
  double best_cost = 0;
  for (std::size_t v = 0; v < n; ++v) {
    const std::uint32_t low = std::min(df[v], dg[v]), high = std::max(df[v], dg[v]);
    if (low == 0 || low >= kKroneckerMainDegree) continue;
    std::vector<std::pair<std::uint32_t, std::size_t>> tail;
    double samples = 0;
    bool feasible = true;
    for (std::size_t u = 0; u < n; ++u) {
      if (u == v) continue;
      std::uint32_t m = std::min(df[u], dg[u]);
      if (user && u != 0) m = std::min(m, user->degree_bound);
      feasible = feasible && m < kTallDegree;
      tail.emplace_back(m, u);
      samples += static_cast<double>(m) + 1.0;
    }
    std::vector<std::uint32_t> doubled;
    for (const auto& [m, u] : tail) doubled.push_back(m > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * m);
    const bool kronecker = kronecker_span(doubled).has_value();
    if (!kronecker && (!feasible || low >= kTallDegree)) continue;
    // A univariate gcd of degree d by half-gcds, about d·log2(d)² word operations; the
    // reduction of a long operand, log2 of its degree products modulo the short one per term.
    const double lg = std::log2(static_cast<double>(low) + 2.0);
    const double call = high < kTallDegree
                            ? (high + 1.0) * std::pow(std::log2(static_cast<double>(high) + 2.0), 2.0)
                            : terms * (std::log2(static_cast<double>(high)) + 1.0) * (low + 1.0) * lg + (low + 1.0) * lg * lg;
    // Kronecker plans first (their points do not grow with the degrees), then the least work.
    const double cost = kronecker ? call + terms : (low + 1.0) * samples * (call + terms);
    if (best && (best->kronecker && !kronecker)) continue;
    if (best && best->kronecker == kronecker && cost >= best_cost) continue;
    // The variable of the largest bound first: Zippel's first variable may take Ben-Or/Tiwari.
    std::stable_sort(tail.begin(), tail.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    TallPlan plan;
    plan.kronecker = kronecker;
    plan.order.push_back(v);
    for (const auto& [m, u] : tail) {
      plan.order.push_back(u);
      plan.tail_bounds.push_back(m);
    }
    best = std::move(plan);
    best_cost = cost;
  }
  return best;
}

std::expected<MultiPoly, SparseGcdError> tall_gcd(const MultiPoly& f, const MultiPoly& g, std::optional<UserBounds> user,
                                                  std::uint64_t seed) {
  // Tall operands in one variable, one of them a binomial ±(x^n ± 1) up to an integer and a
  // power of x: Euclid's steps by binomials, term by term, before the sparse division of the
  // structural steps and FLINT's dense gcd ((y^3450847 + 1)·c against (y^4956283 + 1)·c:
  // contents of 2.5 s in FLINT's heuristic gcd; y^91149911 − 1 against y^2142402 − 1: 0.6 s of
  // sparse division that does not come out).
  if (const auto one = only_variable(f, g); one && (has_tall_variable(f) || has_tall_variable(g)) &&
                                              (unit_binomial(f) || unit_binomial(g)))
    return tall_univariate(f, g, *one);
  if (auto settled = structural_gcd(f, g); !settled) return std::unexpected(settled.error());
  else if (*settled) return std::move(**settled);
  // FLINT's gcd when its estimate admits it: after deflation the operands may not be tall at
  // all, or small enough in every variable for its dense images.
  {
    std::optional<BudgetError> refusal;
    if (auto h = admitted_flint_gcd(f, g, refusal)) return std::move(*h);
    if (auto stop = tall_poll()) return std::unexpected(*stop);
  }
  const std::size_t n = f.vars.size();
  const std::vector<std::uint32_t> df = variable_degrees(f), dg = variable_degrees(g);
  // Variables of one operand only: the gcd is free of them, so it divides every coefficient of
  // that operand with respect to them, and the gcd of all those coefficients is the gcd.
  std::vector<bool> f_only(n), g_only(n);
  bool one_sided = false;
  for (std::size_t v = 0; v < n; ++v) {
    f_only[v] = df[v] > 0 && dg[v] == 0;
    g_only[v] = dg[v] > 0 && df[v] == 0;
    one_sided = one_sided || f_only[v] || g_only[v];
  }
  if (one_sided) {
    std::vector<MultiPoly> list = coefficients_in(f, f_only);
    for (MultiPoly& c : coefficients_in(g, g_only)) list.push_back(std::move(c));
    return gcd_of_list(std::move(list), seed);
  }
  std::vector<std::size_t> present;
  for (std::size_t v = 0; v < n; ++v)
    if (df[v] > 0) present.push_back(v);
  if (present.empty()) return MultiPoly::constant(f.vars, 1);
  if (present.size() == 1) return tall_univariate(f, g, present.front());
  const auto plan = plan_tall(df, dg, user, static_cast<double>(f.terms.size() + g.terms.size()));
  if (!plan) return flint_gcd_or_refusal(f, g);
  const MultiPoly pf = with_variable_order(f, plan->order), pg = with_variable_order(g, plan->order);
  // gcd = gcd(cont f, cont g) · gcd(pp f, pp g), contents in Z[x2 … xn].
  std::vector<MultiPoly> coefficients;
  for (auto& [k, c] : x1_coefficients(pf)) coefficients.push_back(std::move(c));
  for (auto& [k, c] : x1_coefficients(pg)) coefficients.push_back(std::move(c));
  auto content = gcd_of_list(std::move(coefficients), seed);
  if (!content) return content;
  // γ = gcd(lc f, lc g) with the gcd of their integer contents.
  const MultiPoly lf = x1_leading_coefficient(pf), lg = x1_leading_coefficient(pg);
  auto gamma = inner_gcd(lf, lg, seed);
  if (!gamma) return gamma;
  BigInt integer_gcd;
  mpz_gcd(integer_gcd.get(), MultiPoly::integer_content(lf).get(), MultiPoly::integer_content(lg).get());
  auto scaled_gamma = MultiPoly::mul(MultiPoly::constant_integer(pf.vars, integer_gcd), *gamma);
  if (!scaled_gamma) return std::unexpected(refusal_or_failure());
  // The images are γ·gcd: every other variable's bound grows by its degree in γ. Zippel's
  // interpolation samples each densely up to that bound; Kronecker images need the range of
  // their exponents to stay below 2^62.
  const std::vector<std::uint32_t> gamma_degrees = variable_degrees(*scaled_gamma);
  std::vector<std::uint32_t> scaled_bounds;
  bool dense_fits = true;
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint64_t b = std::uint64_t{plan->tail_bounds[i - 1]} + gamma_degrees[i];
    dense_fits = dense_fits && b < kTallDegree;
    scaled_bounds.push_back(b > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(b));
  }
  const bool kronecker = plan->kronecker && kronecker_span(scaled_bounds).has_value();
  if (!kronecker && !dense_fits) return flint_gcd_or_refusal(f, g);
  EngineOptions options;
  options.kronecker = kronecker;
  options.tail_bounds = plan->tail_bounds;
  const auto& bounds = plan->tail_bounds;
  options.degree_bound = bounds.empty() ? 0 : *std::max_element(bounds.begin(), bounds.end());
  options.gamma = std::move(*scaled_gamma);
  options.tall = true;
  ModularGcd engine(pf, pg, user ? user->term_bound : kOpenTermBound, std::move(options), seed);
  auto r = engine.run();
  if (!r && pending_budget_error_slot()) return std::unexpected(r.error());
  if (!r || !*r) {
    // No image or no candidate that divides. The caller's bounds are a hint: a gcd of more
    // terms, or of a higher degree in a tall variable than they allow, has no image under
    // them (its Kronecker exponents leave the range they set), so the route runs again
    // without them. Without them, FLINT's gcd is the last resort, admitted or refused.
    if (user) return tall_gcd(f, g, std::nullopt, seed);
    return flint_gcd_or_refusal(f, g);
  }
  auto product = MultiPoly::mul(*content, **r);
  if (!product) return std::unexpected(refusal_or_failure());
  return normalized(with_variable_order(*product, inverse_order(plan->order)));
}

// The modular algorithm's time, roughly: per prime (two at least) and per coefficient in x1 of
// the gcd, Zippel's interpolation of up to term_bound terms asks for about term_bound·(degree
// bound + 1) points per further variable, and each point evaluates both operands and takes
// their gcd in x1 densely (a Euclidean remainder sequence, quadratic in the degree).
double modular_gcd_seconds(const MultiPoly& f, const MultiPoly& g, std::uint64_t term_bound, std::uint32_t degree_bound) {
  const double df = variable_degrees_of_first(f), dg = variable_degrees_of_first(g);
  const double n = static_cast<double>(f.vars.size());
  const double calls = n <= 1 ? 2.0
                              : 2.0 * (std::min(df, dg) + 1.0) * std::max<double>(static_cast<double>(term_bound), 1.0) *
                                    (static_cast<double>(degree_bound) + 1.0) * (n - 1.0);
  const double per_call = 3e-9 * (df + dg + 2.0) * (df + dg + 2.0) +
                          2e-8 * static_cast<double>(f.terms.size() + g.terms.size()) * n;
  return calls * per_call;
}

}  // namespace

std::expected<MultiPoly, SparseGcdError> sparse_gcd(const MultiPoly& f, const MultiPoly& g, std::uint64_t term_bound,
                                                    std::uint32_t degree_bound, std::uint64_t seed) {
  pending_budget_error_slot().reset();
  if (!MultiPoly::same_vars(f, g)) return std::unexpected(SparseGcdError(SparseGcdError::IncompatibleVariables{}));
  if (f.is_zero()) return g;
  if (g.is_zero()) return f;
  // Refused size checks of FLINT's gcd and of products are kept for the tall route, which
  // reports them as the budget errors they are.
  RefusedAllocationScope refusals;
  if (auto settled = structural_gcd(f, g); !settled) return std::unexpected(settled.error());
  else if (*settled) return std::move(**settled);
  // Tall operands, and operands whose dense images would be large (FLINT's estimate), take the
  // sparse route.
  if (has_tall(variable_degrees(f)) || has_tall(variable_degrees(g)) || sparse_route_first(flint_gcd_estimate(f, g)))
    return tall_gcd(f, g, UserBounds{term_bound, degree_bound}, seed);
  // The modular algorithm writes both operands densely in x1 at every point it samples: of a
  // high degree in x1 it can take hours where FLINT's gcd, which deflates, interpolates and
  // picks its own main variables, takes milliseconds. For such operands FLINT's is taken when
  // it is estimated ten times cheaper and admitted; the modular algorithm, which polls the
  // budget, otherwise.
  if (const double engine = modular_gcd_seconds(f, g, term_bound, degree_bound);
      std::max(variable_degrees_of_first(f), variable_degrees_of_first(g)) >= kHighFirstDegree && engine > 1e-2 &&
      engine > 10.0 * flint_gcd_estimate(f, g).seconds) {
    std::optional<BudgetError> refusal;
    if (auto h = admitted_flint_gcd(f, g, refusal)) return std::move(*h);
    if (auto stop = tall_poll()) return std::unexpected(*stop);
  }

  auto flint_answer = [&]() -> std::optional<MultiPoly> {
    auto h = MultiPoly::gcd(f, g);
    if (!h) return std::nullopt;
    return normalized(std::move(*h));
  };
  const std::uint64_t df = MultiPoly::total_degree(f), dg = MultiPoly::total_degree(g);
  if (df > kFlintDegree || dg > kFlintDegree) {
    if (auto h = flint_answer()) return std::move(*h);
  }

  // gcd(f, g) = gcd(cont f, cont g) · gcd(pp f, pp g), contents taken in Z[x2 … xn].
  MultiPoly common = MultiPoly::constant(f.vars, 1);
  const MultiPoly* pf = &f;
  const MultiPoly* pg = &g;
  MultiPoly ppf, ppg;
  if (f.vars.size() > 1) {
    auto cf = x1_content(f), cg = x1_content(g);
    auto cfg = cf && cg ? MultiPoly::gcd(*cf, *cg) : std::nullopt;
    auto qf = cf ? MultiPoly::divides(f, *cf) : std::nullopt;
    auto qg = cg ? MultiPoly::divides(g, *cg) : std::nullopt;
    if (!cfg || !qf || !qg) {
      if (auto h = flint_answer()) return std::move(*h);
      return std::unexpected(SparseGcdError(ModularError::reconstruction_failed()));
    }
    common = normalized(std::move(*cfg));
    ppf = std::move(*qf);
    ppg = std::move(*qg);
    pf = &ppf;
    pg = &ppg;
  }

  EngineOptions options;
  options.tail_bounds.assign(f.vars.size() > 1 ? f.vars.size() - 1 : 0, degree_bound);
  options.degree_bound = degree_bound;
  ModularGcd engine(*pf, *pg, term_bound, std::move(options), seed);
  auto r = engine.run();
  if (!r && pending_budget_error_slot()) return std::unexpected(r.error());
  if (r && *r) {
    auto product = MultiPoly::mul(common, **r);
    if (product) return normalized(std::move(*product));
  }
  // No image within the caller's bounds (a gcd of more terms or a higher degree than they
  // allow), or no candidate that divides both inputs: FLINT's gcd is the answer, admitted by
  // its estimate or refused with the budget's error.
  return flint_gcd_or_refusal(f, g);
}

bool has_tall_variable(const MultiPoly& p) { return has_tall(variable_degrees(p)); }

bool flint_gcd_is_small(const MultiPoly& f, const MultiPoly& g) {
  constexpr double kSmallGcdSeconds = 1e-3;
  const FlintGcdEstimate est = flint_gcd_estimate(f, g);
  return est.longest < kTallDegree && est.budgeted < kSmallGcdSeconds;
}

std::expected<MultiPoly, SparseGcdError> multipoly_gcd(const MultiPoly& f, const MultiPoly& g) {
  pending_budget_error_slot().reset();
  if (!MultiPoly::same_vars(f, g) || f.is_zero() || g.is_zero())
    return std::unexpected(SparseGcdError(SparseGcdError::IncompatibleVariables{}));
  RefusedAllocationScope refusals;
  BigInt content;
  mpz_gcd(content.get(), MultiPoly::integer_content(f).get(), MultiPoly::integer_content(g).get());
  const auto with_content = [&](const MultiPoly& h) -> std::expected<MultiPoly, SparseGcdError> {
    auto out = MultiPoly::mul(MultiPoly::constant_integer(f.vars, content), h);
    if (!out) return std::unexpected(refusal_or_failure());
    return std::move(*out);
  };
  if (auto settled = structural_gcd(f, g); !settled) return std::unexpected(settled.error());
  else if (*settled) return with_content(**settled);
  // FLINT's gcd when admitted, as MultiPoly::gcd gives it; else the sparse route, which writes
  // no dense form of a tall variable and polls the budget, with FLINT's refusal as the answer
  // when that route fails too.
  std::optional<BudgetError> refusal;
  if (auto h = admitted_flint_gcd(f, g, refusal)) return with_content(*h);
  if (auto stop = tall_poll()) return std::unexpected(*stop);
  auto h = tall_gcd(f, g, std::nullopt, 0);
  if (h) return with_content(*h);
  if (!pending_budget_error_slot() && refusal) return std::unexpected(parked(*refusal));
  return h;
}

std::expected<MultiPoly, SparseGcdError> gcd_without_dense_forms(const MultiPoly& f, const MultiPoly& g) {
  pending_budget_error_slot().reset();
  if (!MultiPoly::same_vars(f, g) || f.is_zero() || g.is_zero())
    return std::unexpected(SparseGcdError(SparseGcdError::IncompatibleVariables{}));
  RefusedAllocationScope refusals;
  auto h = tall_gcd(f, g, std::nullopt, 0);
  if (!h) return h;
  BigInt content;
  mpz_gcd(content.get(), MultiPoly::integer_content(f).get(), MultiPoly::integer_content(g).get());
  auto out = MultiPoly::mul(MultiPoly::constant_integer(f.vars, content), *h);
  if (!out) return std::unexpected(refusal_or_failure());
  return std::move(*out);
}

}  // namespace talvoro
