#include "poly/cancel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "flint/flint_cost.hpp"
#include "flint/flint_poly.hpp"
#include "flint/gcd_checked.hpp"
#include "poly/gcd_sparse.hpp"

namespace talvoro {

namespace {

bool is_constant_one(const MultiPoly& p) {
  return p.terms.size() == 1 && p.terms.begin()->first.empty() && p.terms.begin()->second.is_one();
}

// The gcd of a and b (b not zero) for the cancellation: FLINT's at once when its dense images
// are small; otherwise, and for an operand of huge degree or a binomial, the gcd that
// MultiPoly.gcd answers — settled by structure first (binomials in one variable by Euclid's
// algorithm on their exponents, an irreducible binomial by its remainder, a divisor of the other
// operand), FLINT's when its estimate admits it, else the sparse route, which polls the budget.
// FLINT's gcd is one call that polls nothing, and the size of its dense images is the product of
// the deflated degrees: c·((xy)^8192 − 1) against c·((xy)^1000 − 1) for c = −14 − x²y³ is a box
// of 4098 × 8196 cells in which it runs for tens of seconds, while the sparse route answers in
// milliseconds. Absent when no gcd came: a budget stop is then parked on the thread, a refused
// size kept in the refused-allocation slot.
std::optional<MultiPoly> common_factor_gcd(const MultiPoly& a, const MultiPoly& b) {
  if (a.terms.empty()) return std::nullopt;
  const bool structured = has_tall_variable(a) || has_tall_variable(b) || a.terms.size() == 2 || b.terms.size() == 2;
  if (!structured && flint_gcd_is_small(a, b)) return MultiPoly::gcd(a, b);
  auto h = multipoly_gcd(a, b);
  if (!h) return std::nullopt;
  return std::move(*h);
}

// Whether a gcd that came back absent was ended by the budget (a parked stop, a refused size).
bool gcd_ended_by_budget() { return pending_budget_error_slot().has_value() || refused_allocation(); }

// The gcd of a and b when some variable occurs in a but not in b: a common factor is free of
// those variables, so it divides every coefficient of a with respect to them, and
// gcd(a, b) = gcd(b, c₁, c₂, …) over those coefficients. They are taken shortest first and the
// chain stops at a constant, so a short coefficient settles the gcd without FLINT ever seeing a
// and b together: over (x, exp(x^500)), (exp(x^500) + x^(10^6)) / (x + 1) has the coefficient 1
// of exp(x^500), where FLINT's gcd of the pair would be estimated as dense in x, 10^6
// coefficients long. `applies` is false when every variable of a occurs in b; `gcd` is absent
// when a gcd of the chain is (common_factor_gcd).
struct CancelContentGcd {
  bool applies = false;
  std::optional<MultiPoly> gcd;
};

CancelContentGcd cancel_gcd_over_coefficients(const MultiPoly& a, const MultiPoly& b) {
  const std::size_t nv = a.vars.size();
  std::vector<bool> in_a(nv, false), in_b(nv, false);
  for (const auto& [e, c] : a.terms)
    for (std::size_t i = 0; i < e.size(); ++i) in_a[i] = in_a[i] || e[i] != 0;
  for (const auto& [e, c] : b.terms)
    for (std::size_t i = 0; i < e.size(); ++i) in_b[i] = in_b[i] || e[i] != 0;
  std::vector<std::size_t> own;
  for (std::size_t i = 0; i < nv; ++i)
    if (in_a[i] && !in_b[i]) own.push_back(i);
  CancelContentGcd out;
  if (own.empty()) return out;
  out.applies = true;
  // The coefficients of a with respect to the variables `own`: terms grouped by their exponents
  // there, those exponents set to 0 (which keeps each group's terms in order).
  std::map<std::vector<std::uint32_t>, MultiPolyTerms> groups;
  WorkMeter meter;
  for (const auto& [e, c] : a.terms) {
    meter.step(static_cast<std::uint32_t>(1 + (c.is_small() ? 0 : mpz_size(CoeffView(c).get()) / 8)));
    std::vector<std::uint32_t> key;
    ExpVec rest = e;
    for (std::size_t i : own) {
      key.push_back(i < e.size() ? e[i] : 0);
      if (i < rest.size()) rest[i] = 0;
    }
    while (!rest.empty() && rest.back() == 0) rest.pop_back();
    groups[key].append_sorted(std::move(rest), c);
  }
  std::vector<const MultiPolyTerms*> coefficients;
  for (const auto& [key, t] : groups) coefficients.push_back(&t);
  std::stable_sort(coefficients.begin(), coefficients.end(),
                   [](const MultiPolyTerms* x, const MultiPolyTerms* y) { return x->size() < y->size(); });
  MultiPoly g = b;
  for (const MultiPolyTerms* c : coefficients) {
    std::optional<MultiPoly> next = common_factor_gcd(MultiPoly{a.vars, *c}, g);
    if (!next) return out;
    g = std::move(*next);
    // A constant: no common factor of positive degree (the common integer content is already
    // out, so the constant stands for 1).
    if (g.terms.size() == 1 && g.terms.begin()->first.empty()) {
      g = MultiPoly::constant(a.vars, 1);
      break;
    }
  }
  out.gcd = std::move(g);
  return out;
}

// The univariate operands' degree in their one variable: the quotient a/h has at most
// deg a − deg h + 1 terms, and by a binomial of degree g each term x^e of a gives at most
// ⌊e/g⌋ + 1 of them. Nothing for operands in several variables.
std::optional<double> quotient_term_bound(const MultiPoly& a, const MultiPoly& h) {
  if (a.vars.size() != 1 || a.terms.empty() || h.terms.empty()) return std::nullopt;
  const auto deg = [](const ExpVec& e) -> double { return e.empty() ? 0.0 : static_cast<double>(e[0]); };
  const double da = deg(a.terms.rbegin()->first), dh = deg(h.terms.rbegin()->first);
  if (dh > da) return 0.0;
  double bound = da - dh + 1.0;
  if (h.terms.size() == 2 && dh > 0) {
    double by_terms = 0;
    for (const auto& [e, c] : a.terms) by_terms += std::floor(deg(e) / dh) + 1.0;
    bound = std::min(bound, by_terms);
  }
  return bound;
}

// The longest that FLINT's division of a quotient may run unpolled under a budget, in seconds.
constexpr double kLongestUnpolledQuotient = 0.01;

// a / h for the common factor h, exactly; nothing when h does not divide a. FLINT's division
// polls nothing: in one variable, by a binomial h or for a sparse a of huge degree, it is taken
// only when the quotient's greatest size (quotient_term_bound) is admitted as FLINT's other
// unpolled calls are (admit_flint_call: its memory, and an upper estimate at this machine's speed
// within the bound every budgeted call keeps). Quotients of 2·10^5 to 1.6·10^6 terms by binomials
// and by binomials times cubics took 2.2·10⁻⁷ s a term (the conversion back included) where the
// speed ratio read about 4: 5·10⁻⁸ s a term at the reference speed, with a spread of 3. (Taken
// at 50 ns a term on any machine, a quotient of 1.7·10^6 terms was admitted under 100 ms and ran
// 0.24 s.) That is for coefficients of one word: FLINT's division costs about 5 times as much a
// term when they take two words to a few, and 8 times at 16 ((c·x^(3·2^17) − c)/(x^3 − 1) took
// 100 to 190 ns a term for c = 1, 500 to 880 ns for c of 65 to 201 bits, 1.1 to 1.4 µs for 1 001
// bits): the estimate is multiplied by 5 + L/4 for the most limbs L of a coefficient of a and h
// when one is not of a word (a 20 ms budget stopped after 250 ms of such a division).
// Otherwise the sparse division term by term with
// checkpoints, whose quotient has the terms it needs and not that bound ((x^(2^26) − 1)/(x^32 − 1)
// has 2^21 terms, x^(10^9)·(x + 1)/(x + 1) one). A stop or a refusal of the quotient's memory
// ends the cancellation with the budget's error.
std::expected<std::optional<MultiPoly>, ConversionError> exact_quotient(const MultiPoly& a, const MultiPoly& h) {
  const std::uint32_t degree = MultiPoly::total_degree(a);
  const bool sparse_shape = h.terms.size() == 2 || (degree >= (std::uint32_t{1} << 16) && a.terms.size() < degree / 16);
  if (const auto bound = quotient_term_bound(a, h); sparse_shape && bound && *bound > 65536.0) {
    std::size_t limbs = 0;
    for (const MultiPoly* p : {&a, &h})
      for (const auto& [e, c] : p->terms)
        if (!c.is_small()) limbs = std::max<std::size_t>(limbs, mpz_size(c.big_value()));
    FlintCallEstimate estimate;
    estimate.seconds = 5e-8 * *bound * (limbs == 0 ? 1.0 : 5.0 + static_cast<double>(limbs) / 4.0);
    estimate.spread = 3.0;
    estimate.bytes = std::min(*bound * 64.0, 1e18);
    // Under a budget a quotient whose FLINT division would run unpolled for more than a few
    // milliseconds at this machine's speed is taken in the stepped division as well: a budget's
    // stop comes at a checkpoint, and FLINT's one call has none (2^21 quotient terms by x^32 − 1
    // ran 180 ms between two checkpoints where it was admitted under a 500 ms budget).
    const bool long_unpolled =
        is_budget_active() && estimate.seconds * flint_speed_ratio() > kLongestUnpolledQuotient;
    const bool admitted = !long_unpolled && admit_flint_call(estimate).has_value();
    if (!admitted) {
      SparseDivision by_terms = divide_univariate_sparse(a, h);
      switch (by_terms.outcome) {
        case SparseDivision::Outcome::Exact: return std::optional<MultiPoly>(std::move(by_terms.quotient));
        case SparseDivision::Outcome::Inexact: return std::optional<MultiPoly>();
        case SparseDivision::Outcome::Stopped: return std::unexpected(ConversionError::degree_too_large());
        case SparseDivision::Outcome::NotApplicable: break;
      }
    }
  }
  return MultiPoly::divides(a, h);
}

}  // namespace

std::expected<std::pair<MultiPoly, MultiPoly>, ConversionError> cancel_common_factor(MultiPoly n, MultiPoly d) {
  if (d.terms.empty()) return std::unexpected(ConversionError::denominator_is_zero());
  // Over the denominator 1 every fraction is in lowest terms already; the gcds below would only
  // copy the numerator into FLINT twice to find that out.
  if (is_constant_one(d)) return std::pair{std::move(n), std::move(d)};

  // The common integer content first, so that FLINT's gcd works on smaller coefficients.
  BigInt g;
  mpz_gcd(g.get(), MultiPoly::integer_content(n).get(), MultiPoly::integer_content(d).get());
  if (mpz_cmp_ui(g.get(), 1) > 0) {
    n = MultiPoly::div_exact_integer(n, g);
    d = MultiPoly::div_exact_integer(d, g);
  }

  // A gcd refused by its size or time check (FLINT's gcd of a sparse x^(10^9) + 1 is dense)
  // ends the cancellation: a fraction left unreduced would pass for one in lowest terms. The
  // scope keeps the refusal for the caller's scope.
  RefusedAllocationScope refusals;
  bool reduced = false;
  CancelContentGcd by_coefficients = cancel_gcd_over_coefficients(n, d);
  if (!by_coefficients.applies) by_coefficients = cancel_gcd_over_coefficients(d, n);
  std::optional<MultiPoly> common =
      by_coefficients.applies ? std::move(by_coefficients.gcd) : common_factor_gcd(n, d);
  if (!common && gcd_ended_by_budget()) return std::unexpected(ConversionError::degree_too_large());
  // The gcd and each quotient are one FLINT call each, of milliseconds for operands of a few
  // thousand terms: a checkpoint between them, a stop parked as at the conversion's others.
  if (!checkpoint_or_park()) return std::unexpected(ConversionError::degree_too_large());
  if (common && !is_constant_one(*common)) {
    auto nq = exact_quotient(n, *common);
    if (!nq) return std::unexpected(nq.error());
    if (!checkpoint_or_park()) return std::unexpected(ConversionError::degree_too_large());
    auto dq = exact_quotient(d, *common);
    if (!dq) return std::unexpected(dq.error());
    if (*nq && *dq) {
      n = std::move(**nq);
      d = std::move(**dq);
      reduced = true;
    }
  }
  if (!reduced && !(common && is_constant_one(*common))) {
    // The multivariate route gave nothing (a zero numerator, a FLINT failure) or a gcd that did
    // not divide: polynomials in the first variable alone get FLINT's univariate gcd. (A gcd of
    // 1 is final: FLINT's gcds are exact.)
    auto u = MultiPoly::to_flint_poly(n);
    auto v = u ? MultiPoly::to_flint_poly(d) : std::nullopt;
    if (u && v) {
      auto h = gcd_checked(*u, *v);
      if (!h) {
        note_refused_allocation(h.error());
        return std::unexpected(ConversionError::degree_too_large());
      }
      if (h->degree() > 0) {
        n = MultiPoly::from_flint_poly(FlintPoly::divide(*u, *h), std::move(n.vars));
        d = MultiPoly::from_flint_poly(FlintPoly::divide(*v, *h), std::move(d.vars));
      }
    }
  }

  if (!d.terms.empty() && d.terms.rbegin()->second.sign() < 0) {
    n = MultiPoly::neg(std::move(n));
    d = MultiPoly::neg(std::move(d));
  }
  return std::pair{std::move(n), std::move(d)};
}

std::expected<std::pair<MultiPoly, MultiPoly>, ConversionError> cancel_polynomial_fraction(const ExprPool& pool,
                                                                                           ExprId numerator,
                                                                                           ExprId denominator,
                                                                                           IdList vars) {
  auto n = MultiPoly::from_expr(pool, numerator, vars);
  if (!n) return std::unexpected(n.error());
  auto d = MultiPoly::from_expr(pool, denominator, std::move(vars));
  if (!d) return std::unexpected(d.error());
  return cancel_common_factor(std::move(*n), std::move(*d));
}

}  // namespace talvoro
