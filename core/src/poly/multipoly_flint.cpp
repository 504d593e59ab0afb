#include "poly/multipoly_flint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include <flint/mpoly.h>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "flint/flint_poly.hpp"
#include "poly/poly_alloc.hpp"

namespace talvoro {

namespace {

// c's value into FLINT's coefficient slot `out`.
void set_fmpz(fmpz* out, const Coeff& c) {
  if (c.is_small()) fmpz_set_si(out, static_cast<slong>(c.small_value()));
  else fmpz_set_mpz(out, c.big_value());
}

// The coefficient of an fmpz: a word copy for the common small values.
Coeff coeff_of(const fmpz* c) {
  if (!COEFF_IS_MPZ(*c)) return Coeff(static_cast<std::int64_t>(*c));
  return Coeff::from_mpz(COEFF_TO_PTR(*c));
}

}  // namespace

FlintMPoly multipoly_terms_to_flint(const MultiPolyTerms& terms, const FlintMPolyCtx& ctx) {
  FlintMPoly out(ctx);
  const std::size_t n = static_cast<std::size_t>(ctx.nvars());
  fmpz_mpoly_struct* p = out.get();
  fmpz_mpoly_fit_length(p, static_cast<slong>(terms.size()), ctx.get());
  std::vector<ulong> exp(n, 0);
  // Pushed from the greatest monomial down: FLINT's lexicographic order keeps its terms
  // descending, so the pushed sequence is already sorted and the normalisation only checks it.
  // A unit per term and per eight limbs of its coefficient, which is allocated and copied
  // ((x + 1)^10000 is 12 MB of them, 10 ms).
  WorkMeter meter;
  for (auto it = terms.rbegin(); it != terms.rend(); ++it) {
    meter.step(static_cast<std::uint32_t>(1 + (it->second.is_small() ? 0 : mpz_size(it->second.big_value()) / 8)));
    const ExpVec& e = it->first;
    const std::size_t k = e.size() < n ? e.size() : n;
    for (std::size_t i = 0; i < k; ++i) exp[i] = e[i];
    for (std::size_t i = k; i < n; ++i) exp[i] = 0;
    _fmpz_mpoly_push_exp_ui(p, exp.data(), ctx.get());
    set_fmpz(p->coeffs + p->length - 1, it->second);
  }
  out.normalize();
  return out;
}

bool multipoly_flint_copy_fits(const MultiPolyTerms& terms, std::size_t nvars) {
  std::uint32_t top = 0;
  double coefficient_bytes = 0;
  for (const auto& [e, c] : terms) {
    for (std::uint32_t v : e) top = std::max(top, v);
    if (!c.is_small()) coefficient_bytes += static_cast<double>(mpz_size(c.big_value())) * 8.0 + 16.0;
  }
  const double field_bits = std::max<unsigned>(8, std::bit_width(top) + 1);
  const double words = std::ceil(static_cast<double>(std::max<std::size_t>(nvars, 1)) * field_bits / 64.0);
  const double bytes = static_cast<double>(terms.size()) * (8.0 * words + 8.0) + coefficient_bytes;
  if (bytes < 1048576.0) return true;
  return allocation_fits(bytes < 1.8e19 ? static_cast<std::uint64_t>(bytes) : ~std::uint64_t{0});
}

std::optional<MultiPolyTerms> flint_mpoly_to_sparse(const FlintMPoly& fp) {
  const fmpz_mpoly_struct* p = fp.get();
  const fmpz_mpoly_ctx_struct* ctx = fp.ctx().get();
  const slong len = p->length;
  const std::size_t n = static_cast<std::size_t>(fp.ctx().nvars());
  const bool small_exponents = p->bits <= FLINT_BITS;
  const slong words = static_cast<slong>(mpoly_words_per_exp(p->bits, ctx->minfo));
  // Monomials of one word with a field per variable, which the loop unpacks by itself.
  const bool one_word = small_exponents && words == 1 && ctx->minfo->ord == ORD_LEX && !ctx->minfo->rev &&
                        n * p->bits <= FLINT_BITS;
  const ulong field_mask = p->bits >= FLINT_BITS ? ~ulong{0} : (ulong{1} << p->bits) - 1;
  std::vector<ulong> exp(n);
  MultiPolyTerms out;
  out.reserve(static_cast<std::size_t>(len));
  // FLINT keeps the terms descending: reading them backwards appends in ascending order.
  for (slong i = len - 1; i >= 0; --i) {
    const fmpz* c = p->coeffs + i;
    if (fmpz_is_zero(c)) continue;
    if (one_word) {
      // Lexicographic order packs the last variable into the lowest field of the word.
      ulong w = p->exps[i];
      for (std::size_t j = n; j-- > 0;) {
        exp[j] = w & field_mask;
        if (j != 0) w >>= p->bits;  // bits < 64 whenever a further field follows
      }
    } else if (small_exponents) {
      mpoly_get_monomial_ui(exp.data(), p->exps + words * i, p->bits, ctx->minfo);
    } else {
      if (!fmpz_mpoly_term_exp_fits_ui(p, i, ctx)) return std::nullopt;
      fmpz_mpoly_get_term_exp_ui(exp.data(), p, i, ctx);
    }
    std::size_t k = n;
    while (k > 0 && exp[k - 1] == 0) --k;
    // Fields of at most 32 bits cannot hold an exponent beyond 32 bits.
    if (p->bits > 32)
      for (std::size_t j = 0; j < k; ++j)
        if (exp[j] > kMaxExponent) return std::nullopt;
    auto& slot = out.append_slot();
    slot.first.assign_narrow(exp.data(), k);
    if (!COEFF_IS_MPZ(*c)) slot.second = Coeff(static_cast<std::int64_t>(*c));
    else slot.second = Coeff::from_mpz(COEFF_TO_PTR(*c));
  }
  return out;
}

// ---------------------------------------------------------------- MultiPoly through FLINT

std::optional<MultiPoly> MultiPoly::divides(const MultiPoly& a, const MultiPoly& b) {
  if (!multipoly_flint_copy_fits(a.terms, a.vars.size()) || !multipoly_flint_copy_fits(b.terms, a.vars.size()))
    return std::nullopt;
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(a.vars.empty() ? 1 : a.vars.size());
  const FlintMPoly fa = multipoly_terms_to_flint(a.terms, ctx);
  const FlintMPoly fb = multipoly_terms_to_flint(b.terms, ctx);
  if (fmpz_mpoly_is_zero(fb.get(), ctx.get())) return std::nullopt;
  auto q = FlintMPoly::divides(fa, fb);
  if (!q) return std::nullopt;
  auto t = flint_mpoly_to_sparse(*q);
  if (!t) return std::nullopt;
  return MultiPoly{a.vars, std::move(*t)};
}

std::optional<FlintPoly> MultiPoly::to_flint_poly(const MultiPoly& p) {
  std::uint64_t degree = 0;
  for (const auto& [e, c] : p.terms) {
    if (e.size() > 1) return std::nullopt;
    if (!e.empty()) degree = e[0] > degree ? e[0] : degree;
  }
  if (!precheck_poly_alloc(degree)) return std::nullopt;
  FlintPoly out;
  if (!p.terms.empty()) fmpz_poly_fit_length(out.get(), static_cast<slong>(degree) + 1);
  for (const auto& [e, c] : p.terms) {
    FlintInt v;
    set_fmpz(v.get(), c);
    fmpz_poly_set_coeff_fmpz(out.get(), e.empty() ? 0 : static_cast<slong>(e[0]), v.get());
  }
  return out;
}

MultiPoly MultiPoly::from_flint_poly(const FlintPoly& q, IdList vars) {
  MultiPoly out{std::move(vars), {}};
  const std::uint64_t len = q.length();
  for (std::uint64_t i = 0; i < len; ++i) {
    const fmpz* c = fmpz_poly_get_coeff_ptr(q.get(), static_cast<slong>(i));
    if (fmpz_is_zero(c)) continue;
    ExpVec e;
    if (i > 0) e.push_back(static_cast<std::uint32_t>(i));
    out.terms.append_sorted(std::move(e), coeff_of(c));
  }
  return out;
}

}  // namespace talvoro
