#include "flint/flint_cost.hpp"
#include "flint/flint_poly.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include <flint/fmpz_poly_factor.h>

#include "budget/budget.hpp"
#include "budget/memory.hpp"
#include "budget/release.hpp"
#include "flint/factor_binomial.hpp"
#include "flint/factor_checked.hpp"
#include "flint/gcd_checked.hpp"
#include "flint/power_recurrence.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

// A polynomial's coefficients, taken whole from a FlintPoly (the struct moved in, not copied),
// freed by the release thread.
struct FlintPolyRelease final : PendingRelease {
  fmpz_poly_struct p;
  explicit FlintPolyRelease(const fmpz_poly_struct& taken) noexcept : p(taken) {}
  ~FlintPolyRelease() override { fmpz_poly_clear(&p); }
};

}  // namespace

void FlintPoly::release_or_clear(fmpz_poly_struct* p) noexcept {
  if (budget_wall_spent()) {
    if (auto* item = new (std::nothrow) FlintPolyRelease(*p)) {
      // The storage now belongs to the item: the struct is left empty, without clearing.
      fmpz_poly_init(p);
      release_later(std::unique_ptr<PendingRelease>(item), static_cast<std::uint64_t>(item->p.alloc) * 8);
    }
  }
  fmpz_poly_clear(p);
}

namespace {

// The largest coefficient index FLINT can address: lengths are signed words, and FLINT's own
// arithmetic on them must not overflow.
constexpr std::uint64_t kMaxCoefficientIndex = (std::uint64_t{1} << 60) - 1;

void check_coefficient_index(std::uint64_t i) {
  if (i >= kMaxCoefficientIndex)
    fatal("coefficient index " + std::to_string(i) + " is past the largest addressable polynomial length");
}

// The size test of a result estimated at `bytes` bytes: free below 1 MiB, else the budget
// decides, for the result alone or, for the coefficients that a multiplication forms, for the
// peak of the multiplication (check_product_allocation; a refusal is kept in the thread's
// refused-allocation slot); beyond 2^38 bytes a machine whose physical memory is unknown
// refuses outright.
bool allocation_acceptable(double bytes, bool product) {
  if (bytes < 1048576.0) return true;
  if (bytes > 274877906944.0 && !probe_physical_memory()) return false;
  const std::uint64_t request = bytes >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                 : static_cast<std::uint64_t>(bytes);
  return product ? product_allocation_fits(request) : check_allocation(request).has_value();
}

}  // namespace

FlintPoly FlintPoly::from_i64s(std::span<const std::int64_t> coefficients) {
  FlintPoly out;
  if (coefficients.empty()) return out;
  check_coefficient_index(coefficients.size() - 1);
  fmpz_poly_fit_length(out.p_, static_cast<slong>(coefficients.size()));
  for (std::size_t i = 0; i < coefficients.size(); ++i)
    fmpz_poly_set_coeff_si(out.p_, static_cast<slong>(i), coefficients[i]);
  return out;
}

FlintPoly FlintPoly::from_integers(std::span<const BigInt> coefficients) {
  FlintPoly out;
  if (coefficients.empty()) return out;
  check_coefficient_index(coefficients.size() - 1);
  fmpz_poly_fit_length(out.p_, static_cast<slong>(coefficients.size()));
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    const FlintInt c = integer_to_fmpz(coefficients[i]);
    fmpz_poly_set_coeff_fmpz(out.p_, static_cast<slong>(i), c.get());
  }
  return out;
}

BigInt FlintPoly::coefficient(std::uint64_t i) const {
  if (i >= length()) return BigInt();
  return fmpz_to_integer(fmpz_poly_get_coeff_ptr(p_, static_cast<slong>(i)));
}

FlintInt FlintPoly::coefficient_fmpz(std::uint64_t i) const {
  FlintInt out;
  if (i < length()) fmpz_set(out.get(), fmpz_poly_get_coeff_ptr(p_, static_cast<slong>(i)));
  return out;
}

BigInt FlintPoly::leading_coefficient() const {
  return is_zero() ? BigInt() : coefficient(length() - 1);
}

FlintInt FlintPoly::leading_coefficient_fmpz() const {
  return is_zero() ? FlintInt() : coefficient_fmpz(length() - 1);
}

void FlintPoly::set_coefficient(std::uint64_t i, const BigInt& c) {
  check_coefficient_index(i);
  const FlintInt v = integer_to_fmpz(c);
  fmpz_poly_set_coeff_fmpz(p_, static_cast<slong>(i), v.get());
}

void FlintPoly::set_coefficient(std::uint64_t i, const fmpz* c) {
  check_coefficient_index(i);
  fmpz_poly_set_coeff_fmpz(p_, static_cast<slong>(i), c);
}

std::optional<FlintPoly> FlintPoly::try_pow(std::uint32_t n) const {
  const std::int64_t d = degree();
  if (d >= 0 && n >= 2) {
    // Estimate the result before FLINT allocates it: T terms (at most the dense length f, at
    // most the number C(n + t - 1, t - 1) of monomials of a t-term power) of at most n·log2(S)
    // bits each, S the sum of the absolute values of the coefficients.
    const slong len = fmpz_poly_length(p_);
    std::uint64_t t = 0;
    FlintInt sum;
    for (slong i = 0; i < len; ++i) {
      const fmpz* c = fmpz_poly_get_coeff_ptr(p_, i);
      if (fmpz_is_zero(c)) continue;
      ++t;
      if (fmpz_sgn(c) < 0) fmpz_sub(sum.get(), sum.get(), c);
      else fmpz_add(sum.get(), sum.get(), c);
    }
    const BigInt s = fmpz_to_integer(sum.get());
    const double f = static_cast<double>(d) * static_cast<double>(n) + 1.0;
    double terms = 1.0;
    if (t >= 2) {
      for (std::uint64_t i = 1; i < t; ++i) {
        terms *= (static_cast<double>(n) + static_cast<double>(i)) / static_cast<double>(i);
        if (terms >= f) {
          terms = f;
          break;
        }
      }
    }
    const double bits = static_cast<double>(n) * integer_log2(s);
    if (bits > 2147483648.0) return std::nullopt;
    const double coefficient_bytes = std::max(terms, 1.0) * (std::ceil(bits / 64.0) * 8.0 + 8.0);
    if (!allocation_acceptable(coefficient_bytes, true)) return std::nullopt;
    const double array_bytes = std::max(f, 1.0) * 8.0;
    if (!allocation_acceptable(array_bytes, false)) return std::nullopt;
  }

  FlintPoly out;
  if (n >= 2 && d > 0) {
    // c·x^D: the power is c^n·x^(D·n), without FLINT's general power.
    const auto ud = static_cast<std::uint64_t>(d);
    const bool fits = ud <= std::numeric_limits<std::uint64_t>::max() / n;
    bool monomial = fits;
    for (std::int64_t i = 0; monomial && i < d; ++i) monomial = fmpz_is_zero(fmpz_poly_get_coeff_ptr(p_, i)) != 0;
    if (monomial) {
      FlintInt c;
      fmpz_pow_ui(c.get(), fmpz_poly_get_coeff_ptr(p_, d), n);
      out.set_coefficient(ud * n, c.get());
      return out;
    }
  }
  // A base of low degree (in a power of x) by the recurrence of the coefficients of a power,
  // which polls the budget as it goes; FLINT's power by squarings otherwise.
  if (!fmpz_poly_pow_by_recurrence(out.p_, p_, n)) fmpz_poly_pow(out.p_, p_, n);
  return out;
}

FlintPoly FlintPoly::pow(std::uint32_t n) const {
  std::optional<FlintPoly> r = try_pow(n);
  if (!r)
    fatal("FlintPoly::pow: the result of raising a degree-" + std::to_string(degree()) + " polynomial to the power " +
          std::to_string(n) + " would not fit in memory (E-POLY-004)");
  return std::move(*r);
}

int compare_flint_poly(const FlintPoly& a, const FlintPoly& b) noexcept {
  const slong la = fmpz_poly_length(a.get());
  const slong lb = fmpz_poly_length(b.get());
  if (la != lb) return la < lb ? -1 : 1;
  for (slong i = la - 1; i >= 0; --i) {
    const int c = fmpz_cmp(fmpz_poly_get_coeff_ptr(a.get(), i), fmpz_poly_get_coeff_ptr(b.get(), i));
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

std::optional<FlintPolyFactorization> FlintPoly::factor() const {
  if (is_zero()) return std::nullopt;
  // The binomial route writes its cyclotomic factors densely, and the factoriser's first steps
  // (content, deflation, squarefree part) pass over every coefficient, all without a
  // checkpoint: about 22 ns per coefficient on the reference machine (x^(10^7) − 1 in 0.22 s),
  // taken half as large again, admitted at this machine's speed for a polynomial of a million
  // coefficients or more.
  if (const slong len = p_->length; len >= (slong{1} << 20)) {
    if (auto time = admit_reference_seconds(3e-8 * static_cast<double>(len)); !time) {
      const BudgetError e(time.error());
      note_refused_allocation(e);
      pending_budget_error_slot() = e;
      return std::nullopt;
    }
  }
  FlintPolyFactorization out;
  if (std::optional<FlintPolyFactorization> binomial = factor_binomial(*this)) {
    out = std::move(*binomial);
  } else {
    PolyFactorList list;
    if (auto done = factor_fmpz_poly_checked(list.f, p_); !done) {
      note_refused_allocation(done.error());
      pending_budget_error_slot() = done.error();
      return std::nullopt;
    }
    fmpz_poly_factor_get_fmpz(out.content.get(), list.f);
    out.factors.reserve(static_cast<std::size_t>(list.count()));
    for (slong i = 0; i < list.count(); ++i)
      out.factors.emplace_back(list.factor(i), static_cast<std::uint32_t>(list.f->exp[i]));
  }
  std::stable_sort(out.factors.begin(), out.factors.end(), [](const auto& x, const auto& y) {
    const int c = compare_flint_poly(x.first, y.first);
    return c != 0 ? c < 0 : x.second < y.second;
  });
  return out;
}

FlintPolyPseudoDivision FlintPoly::pseudo_divrem(const FlintPoly& a, const FlintPoly& b) {
  if (b.is_zero()) fatal("attempt to pseudo-divide a FlintPoly by the zero polynomial");
  FlintPolyPseudoDivision out;
  ulong d = 0;
  fmpz_poly_pseudo_divrem(out.quotient.p_, out.remainder.p_, &d, a.p_, b.p_);
  out.d = d;
  return out;
}

FlintPoly FlintPoly::divide(const FlintPoly& a, const FlintPoly& b) {
  if (b.is_zero()) fatal("attempt to divide a FlintPoly by the zero polynomial");
  FlintPoly out;
  fmpz_poly_div(out.p_, a.p_, b.p_);
  return out;
}

FlintPoly FlintPoly::gcd(const FlintPoly& a, const FlintPoly& b) {
  FlintPoly out;
  fmpz_poly_gcd(out.p_, a.p_, b.p_);
  return out;
}

FlintPoly FlintPoly::derivative() const {
  FlintPoly out;
  fmpz_poly_derivative(out.p_, p_);
  return out;
}

BigRat FlintPoly::eval_rational(const BigRat& r) const {
  BigRat acc;
  const slong len = fmpz_poly_length(p_);
  if (len == 0) return acc;
  mpq_set_z(acc.get(), leading_coefficient().get());
  BigRat c;
  for (slong i = len - 2; i >= 0; --i) {
    mpq_mul(acc.get(), acc.get(), r.get());
    fmpz_get_mpz(mpq_numref(c.get()), fmpz_poly_get_coeff_ptr(p_, i));
    mpz_set_ui(mpq_denref(c.get()), 1);
    mpq_add(acc.get(), acc.get(), c.get());
  }
  return acc;
}

std::string FlintPoly::to_string() const {
  char* text = fmpz_poly_get_str_pretty(p_, "x");
  if (text == nullptr) return "0";
  std::string out(text);
  flint_free(text);
  // FLINT writes ASCII only (digits, signs, '*', '^', the variable name we gave).
  return out;
}

UniPoly FlintPoly::squarefree_part(const UniPoly& u) {
  if (u.poly.degree() <= 0) return u;
  FlintPoly p = u.poly;
  for (;;) {
    const FlintPoly d = p.derivative();
    if (d.is_zero()) break;
    const FlintPoly g = gcd(p, d);
    if (g.degree() < 1) break;
    p = divide(p, g);
  }
  return UniPoly{std::move(p), u.var};
}

std::expected<UniPoly, BudgetError> FlintPoly::squarefree_part_checked(const UniPoly& u) {
  if (u.poly.degree() <= 0) return u;
  FlintPoly p = u.poly;
  for (;;) {
    const FlintPoly d = p.derivative();
    if (d.is_zero()) break;
    auto g = gcd_checked(p, d);
    if (!g) return std::unexpected(g.error());
    if (g->degree() < 1) break;
    auto q = divide_exact_checked(p, *g);
    if (!q) return std::unexpected(q.error());
    p = std::move(*q);
  }
  return UniPoly{std::move(p), u.var};
}

std::expected<UniPolyFactorization, FactorError> FlintPoly::factor_with_content(const UniPoly& u) {
  if (u.is_zero()) return std::unexpected(FactorError::Kind::ZeroPolynomial);
  std::optional<FlintPolyFactorization> f = u.poly.factor();
  if (!f) return std::unexpected(FactorError::Kind::FlintFailure);
  UniPolyFactorization out;
  out.content = fmpz_to_integer(f->content.get());
  out.factors.reserve(f->factors.size());
  for (auto& [factor, e] : f->factors) out.factors.emplace_back(UniPoly{std::move(factor), u.var}, e);
  return out;
}

std::optional<UniPoly> UniPoly::gcd(const UniPoly& a, const UniPoly& b) {
  if (a.var != b.var) return std::nullopt;
  return UniPoly{FlintPoly::gcd(a.poly, b.poly), a.var};
}

std::optional<UniPolyPseudoDivision> UniPoly::pseudo_divrem(const UniPoly& a, const UniPoly& b) {
  if (a.var != b.var) return std::nullopt;
  FlintPolyPseudoDivision r = FlintPoly::pseudo_divrem(a.poly, b.poly);
  return UniPolyPseudoDivision{UniPoly{std::move(r.quotient), a.var}, UniPoly{std::move(r.remainder), a.var}, r.d};
}

}  // namespace talvoro
