#include "flint/flint_mpoly.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include <flint/fmpz_poly_factor.h>

#include "budget/budget.hpp"
#include "budget/release.hpp"
#include "flint/factor_binomial.hpp"
#include "flint/factor_checked.hpp"
#include "flint/factor_sparse_univariate.hpp"
#include "flint/gcd_checked.hpp"
#include "flint/mpoly_mend.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

// The bytes of a dense polynomial of 2^26 one-word coefficients.
constexpr std::uint64_t kDenseCopyCeiling = std::uint64_t{8} << 26;

[[noreturn]] void factor_exponent_overflow() {
  fatal("polynomial exponent overflow: an exponent or total degree exceeds u32::MAX (E-POLY-004); refusing to "
        "wrap it");
}

fmpz_mpoly_struct* new_mpoly(const FlintMPolyCtx& ctx) {
  flint_thread_guard();
  auto* p = new fmpz_mpoly_struct;
  fmpz_mpoly_init(p, ctx.get());
  return p;
}

}  // namespace

// ---------------------------------------------------------------- contexts

FlintMPolyCtx::Record::Record(std::uint64_t vars) : n(vars) {
  flint_thread_guard();
  fmpz_mpoly_ctx_init(ctx, static_cast<slong>(vars), ORD_LEX);
}

FlintMPolyCtx::Record::~Record() { fmpz_mpoly_ctx_clear(ctx); }

FlintMPolyCtx FlintMPolyCtx::make(std::uint64_t n) { return FlintMPolyCtx(std::make_shared<Record>(n)); }

// ---------------------------------------------------------------- polynomials

// The deleter has no context of its own: FlintMPoly clears the polynomial in its context before
// the pointer is released, so the deleter only frees the struct.
void FlintMPoly::Deleter::operator()(fmpz_mpoly_struct* p) const noexcept { delete p; }

FlintMPoly::FlintMPoly(FlintMPolyCtx ctx) : ctx_(std::move(ctx)), p_(new_mpoly(ctx_)) {}

FlintMPoly::FlintMPoly(const FlintMPoly& o) : ctx_(o.ctx_), p_(new_mpoly(ctx_)) {
  fmpz_mpoly_set(p_.get(), o.p_.get(), ctx_.get());
}

FlintMPoly& FlintMPoly::operator=(const FlintMPoly& o) {
  if (this != &o) *this = FlintMPoly(o);
  return *this;
}

FlintMPoly& FlintMPoly::operator=(FlintMPoly&& o) noexcept {
  if (this != &o) {
    if (p_) {
      mend_after_unwind(p_.get());
      fmpz_mpoly_clear(p_.get(), ctx_.get());
    }
    p_.reset();
    ctx_ = o.ctx_;
    p_ = std::move(o.p_);
  }
  return *this;
}

namespace {

// A polynomial of stopped work, cleared by the release thread (with its context, which it keeps
// alive).
struct FlintMPolyRelease final : PendingRelease {
  FlintMPolyCtx ctx;
  fmpz_mpoly_struct p;
  FlintMPolyRelease(FlintMPolyCtx c, const fmpz_mpoly_struct& q) noexcept : ctx(std::move(c)), p(q) {}
  ~FlintMPolyRelease() override { fmpz_mpoly_clear(&p, ctx.get()); }
};

// From this many terms, a polynomial destroyed once its thread's budget has run out goes to the
// release thread: the unwinding of a stopped elimination destroys products of millions of terms,
// each integer put on this thread's list of free integers and freed again when the work ends.
constexpr slong kReleasedTerms = slong{1} << 15;

}  // namespace

FlintMPoly::~FlintMPoly() {
  if (!p_) return;
  mend_after_unwind(p_.get());
  if (p_->length >= kReleasedTerms && budget_wall_spent()) [[unlikely]] {
    const auto bytes = static_cast<std::uint64_t>(p_->length) * 32;
    if (auto* item = new (std::nothrow) FlintMPolyRelease(ctx_, *p_)) {
      // The struct's storage now belongs to the item: this one is left empty, without clearing.
      fmpz_mpoly_init(p_.get(), ctx_.get());
      release_later(std::unique_ptr<PendingRelease>(item), bytes);
    }
  }
  fmpz_mpoly_clear(p_.get(), ctx_.get());
}

void FlintMPoly::normalize() {
  // Terms pushed in order, distinct and non-zero (the usual case) need no sort: one linear
  // check instead of the radix sort.
  if (fmpz_mpoly_is_canonical(p_.get(), ctx_.get())) return;
  fmpz_mpoly_sort_terms(p_.get(), ctx_.get());
  fmpz_mpoly_combine_like_terms(p_.get(), ctx_.get());
}

FlintMPoly FlintMPoly::mul(const FlintMPoly& a, const FlintMPoly& b) {
  FlintMPoly out(a.ctx_);
  fmpz_mpoly_mul(out.get(), a.get(), b.get(), a.ctx_.get());
  return out;
}

FlintMPoly FlintMPoly::sub(const FlintMPoly& a, const FlintMPoly& b) {
  FlintMPoly out(a.ctx_);
  fmpz_mpoly_sub(out.get(), a.get(), b.get(), a.ctx_.get());
  return out;
}

std::optional<FlintMPoly> FlintMPoly::gcd(const FlintMPoly& a, const FlintMPoly& b) {
  auto g = mpoly_gcd_checked(a, b);
  if (!g) {
    note_refused_allocation(g.error());
    return std::nullopt;
  }
  return std::move(*g);
}

std::optional<FlintMPoly> FlintMPoly::divides(const FlintMPoly& a, const FlintMPoly& b) {
  FlintMPoly out(a.ctx_);
  if (!fmpz_mpoly_divides(out.get(), a.get(), b.get(), a.ctx_.get())) return std::nullopt;
  return out;
}

std::optional<FlintMPoly> FlintMPoly::resultant(const FlintMPoly& a, const FlintMPoly& b, std::int64_t var) {
  FlintMPoly out(a.ctx_);
  if (!fmpz_mpoly_resultant(out.get(), a.get(), b.get(), static_cast<slong>(var), a.ctx_.get())) return std::nullopt;
  return out;
}

std::optional<FlintMPoly> FlintMPoly::pow(const FlintMPoly& a, std::uint64_t n) {
  FlintMPoly out(a.ctx_);
  if (!fmpz_mpoly_pow_ui(out.get(), a.get(), static_cast<ulong>(n), a.ctx_.get())) return std::nullopt;
  return out;
}

std::optional<RawTermMap> FlintMPoly::terms() const {
  const slong len = fmpz_mpoly_length(p_.get(), ctx_.get());
  const std::size_t n = static_cast<std::size_t>(ctx_.nvars());
  RawTermMap out;
  std::vector<ulong> exp(n);
  FlintInt c;
  // FLINT keeps the terms in descending order; reading them backwards gives the map's
  // ascending order, so every insertion goes at the end.
  for (slong i = len - 1; i >= 0; --i) {
    if (!fmpz_mpoly_term_exp_fits_ui(p_.get(), i, ctx_.get())) return std::nullopt;
    fmpz_mpoly_get_term_coeff_fmpz(c.get(), p_.get(), i, ctx_.get());
    if (fmpz_is_zero(c.get())) continue;
    fmpz_mpoly_get_term_exp_ui(exp.data(), p_.get(), i, ctx_.get());
    std::size_t k = n;
    while (k > 0 && exp[k - 1] == 0) --k;
    RawExpVec key(exp.begin(), exp.begin() + static_cast<std::ptrdiff_t>(k));
    out.insert_or_assign(out.end(), std::move(key), fmpz_to_integer(c.get()));
  }
  return out;
}

// ---------------------------------------------------------------- factorisations

FlintMPolyFactor::FlintMPolyFactor(FlintMPolyCtx ctx) : ctx_(std::move(ctx)), f_(new fmpz_mpoly_factor_struct) {
  flint_thread_guard();
  fmpz_mpoly_factor_init(f_.get(), ctx_.get());
}

FlintMPolyFactor::~FlintMPolyFactor() {
  mend_after_unwind(f_.get());
  fmpz_mpoly_factor_clear(f_.get(), ctx_.get());
}

bool FlintMPolyFactor::factor(const FlintMPoly& p) {
  const fmpz_mpoly_ctx_struct* ctx = ctx_.get();
  // A polynomial in one variable (or a constant) takes the checkpointed univariate route; its
  // factors come back as polynomials of this context, in the same normal form (the content with
  // the sign in the constant, each factor of positive leading coefficient).
  fmpz_one(f_->constant);
  for (slong var = 0; var < static_cast<slong>(ctx_.nvars()); ++var) {
    if (fmpz_mpoly_is_fmpz_poly(p.get(), var, ctx) == 0) continue;
    return append_univariate(p, var, 1);
  }
  return factor_large(p, 1);
}

bool FlintMPolyFactor::append_univariate(const FlintMPoly& q, slong var, ulong mult) {
  const fmpz_mpoly_ctx_struct* ctx = ctx_.get();
  // The terms of q as a polynomial in `var`, factored without a dense copy wherever the factors
  // are known (factor_sparse_univariate.hpp): x^(10^9) + 1 splits into ten factors of at most
  // five terms, x^(2^25) − 2 is irreducible by Capelli's criterion, (x^N + 1)^2 deflates to
  // (t + 1)^2. Every factor comes as Ψ(x^s).
  std::vector<SparseUnivariateTerm> terms;
  terms.reserve(static_cast<std::size_t>(fmpz_mpoly_length(q.get(), ctx)));
  for (slong i = 0; i < fmpz_mpoly_length(q.get(), ctx); ++i) {
    if (!fmpz_mpoly_term_exp_fits_ui(q.get(), i, ctx)) {
      note_refused_allocation(BudgetError(BudgetError::ResultTooLarge{~std::uint64_t{0}, kDenseCopyCeiling}));
      pending_budget_error_slot() = BudgetError(BudgetError::ResultTooLarge{~std::uint64_t{0}, kDenseCopyCeiling});
      return false;
    }
    SparseUnivariateTerm t{fmpz_mpoly_get_term_var_exp_ui(q.get(), i, var, ctx), {}};
    fmpz_mpoly_get_term_coeff_fmpz(t.coefficient.get(), q.get(), i, ctx);
    terms.push_back(std::move(t));
  }
  std::optional<SparseUnivariateFactorization> split = factor_sparse_univariate(std::move(terms));
  if (!split) return false;
  scale_constant(split->content.get(), mult);
  std::vector<ulong> exps(ctx_.nvars(), 0);
  FlintMPoly g(ctx_);
  if (split->k > 0) {
    exps[static_cast<std::size_t>(var)] = 1;
    fmpz_mpoly_zero(g.get(), ctx);
    fmpz_mpoly_push_term_ui_ui(g.get(), 1, exps.data(), ctx);
    append(g, split->k * mult);
  }
  for (const SparseUnivariateFactor& f : split->factors) {
    fmpz_mpoly_zero(g.get(), ctx);
    const fmpz_poly_struct* base = f.base.get();
    for (slong i = base->length; i-- > 0;) {
      if (fmpz_is_zero(base->coeffs + i)) continue;
      exps[static_cast<std::size_t>(var)] = static_cast<ulong>(i) * f.stride;
      fmpz_mpoly_push_term_fmpz_ui(g.get(), base->coeffs + i, exps.data(), ctx);
    }
    fmpz_mpoly_sort_terms(g.get(), ctx);
    append(g, f.multiplicity * mult);
  }
  return true;
}

bool FlintMPolyFactor::append_flint(const FlintMPoly& q, ulong mult) {
  const fmpz_mpoly_ctx_struct* ctx = ctx_.get();
  fmpz_mpoly_factor_t part;
  fmpz_mpoly_factor_init(part, ctx);
  const bool ok = fmpz_mpoly_factor(part, q.get(), ctx) != 0 && fmpz_is_one(part->constant_den);
  if (ok) {
    scale_constant(part->constant, mult);
    for (slong i = 0; i < part->num; ++i) {
      fmpz_mpoly_factor_append_ui(f_.get(), part->poly + i, fmpz_get_ui(part->exp + i) * mult, ctx);
    }
  }
  fmpz_mpoly_factor_clear(part, ctx);
  return ok;
}

void FlintMPolyFactor::append(const FlintMPoly& base, ulong e) {
  fmpz_mpoly_factor_append_ui(f_.get(), base.get(), e, ctx_.get());
}

void FlintMPolyFactor::scale_constant(const fmpz* c, ulong mult) {
  FlintInt power;
  fmpz_pow_ui(power.get(), c, mult);
  fmpz_mul(f_->constant, f_->constant, power.get());
}

std::uint64_t FlintMPolyFactor::length() const noexcept {
  const slong n = fmpz_mpoly_factor_length(f_.get(), ctx_.get());
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

FlintMPoly FlintMPolyFactor::base(std::uint64_t i) const {
  if (i >= length())
    fatal("factor index " + std::to_string(i) + " out of range (len " + std::to_string(length()) + ")");
  FlintMPoly out(ctx_);
  fmpz_mpoly_factor_get_base(out.get(), f_.get(), static_cast<slong>(i), ctx_.get());
  return out;
}

std::int64_t FlintMPolyFactor::exponent(std::uint64_t i) const {
  if (i >= length())
    fatal("factor index " + std::to_string(i) + " out of range (len " + std::to_string(length()) + ")");
  return fmpz_mpoly_factor_get_exp_si(f_.get(), static_cast<slong>(i), ctx_.get());
}

namespace {

struct FactorRecord {
  std::uint64_t index;
  RawTermMap terms;
  unsigned __int128 total_degree;
  std::int64_t exponent;
};

unsigned __int128 total_degree(const RawTermMap& t) {
  unsigned __int128 best = 0;
  for (const auto& [e, c] : t) {
    unsigned __int128 s = 0;
    for (std::uint64_t x : e) s += x;
    best = std::max(best, s);
  }
  return best;
}

// The coefficients of a and b over the union of their monomials, from the greatest monomial
// down; <0, 0, >0 as a's sequence is smaller, equal, greater.
int compare_coefficients(const RawTermMap& a, const RawTermMap& b) {
  auto ia = a.rbegin();
  auto ib = b.rbegin();
  const BigInt zero;
  while (ia != a.rend() || ib != b.rend()) {
    int c;
    if (ib == b.rend() || (ia != a.rend() && ib->first < ia->first)) {
      c = compare(ia->second, zero);  // only in a
      ++ia;
    } else if (ia == a.rend() || ia->first < ib->first) {
      c = compare(zero, ib->second);  // only in b
      ++ib;
    } else {
      c = compare(ia->second, ib->second);
      ++ia;
      ++ib;
    }
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace

std::vector<std::uint64_t> FlintMPolyFactor::canonical_order() const {
  const std::uint64_t n = length();
  std::vector<std::uint64_t> identity(n);
  for (std::uint64_t i = 0; i < n; ++i) identity[i] = i;

  std::vector<FactorRecord> records;
  records.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    auto t = base(i).terms();
    if (!t) return identity;
    records.push_back({i, std::move(*t), 0, 0});
  }
  for (FactorRecord& r : records) {
    r.exponent = exponent(r.index);
    if (r.exponent > static_cast<std::int64_t>(0xFFFFFFFFll)) factor_exponent_overflow();
    r.total_degree = total_degree(r.terms);
  }
  // Any stable sort gives the same order; the keys decide completely up to equal records.
  std::stable_sort(records.begin(), records.end(), [](const FactorRecord& a, const FactorRecord& b) {
    if (a.total_degree != b.total_degree) return a.total_degree < b.total_degree;
    if (const int c = compare_coefficients(a.terms, b.terms); c != 0) return c < 0;
    return a.exponent < b.exponent;
  });
  std::vector<std::uint64_t> out;
  out.reserve(n);
  for (const FactorRecord& r : records) out.push_back(r.index);
  return out;
}

}  // namespace talvoro
