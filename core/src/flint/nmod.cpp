#include "flint/nmod.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

struct NmodPoly {
  nmod_poly_t p;
  explicit NmodPoly(std::uint64_t modulus) {
    TALVORO_ASSERT(modulus != 0, "an nmod polynomial needs a non-zero modulus");
    flint_thread_guard();
    nmod_poly_init(p, modulus);
  }
  ~NmodPoly() { nmod_poly_clear(p); }
  NmodPoly(const NmodPoly&) = delete;
  NmodPoly& operator=(const NmodPoly&) = delete;
};

struct NmodFactorList {
  nmod_poly_factor_t f;
  NmodFactorList() { flint_thread_guard(); nmod_poly_factor_init(f); }
  ~NmodFactorList() { nmod_poly_factor_clear(f); }
  NmodFactorList(const NmodFactorList&) = delete;
  NmodFactorList& operator=(const NmodFactorList&) = delete;

  // Factor i as its residues, constant term first.
  std::vector<std::uint64_t> factor(slong i, std::uint64_t modulus) const {
    if (i < 0 || i >= f->num)
      fatal("factor index " + std::to_string(i) + " out of range (len " + std::to_string(f->num) + ")");
    NmodPoly g(modulus);
    nmod_poly_factor_get_poly(g.p, f, i);
    std::vector<std::uint64_t> out(static_cast<std::size_t>(nmod_poly_length(g.p)));
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = nmod_poly_get_coeff_ui(g.p, static_cast<slong>(k));
    return out;
  }
};

bool factor_before(const std::pair<std::vector<std::uint64_t>, std::uint32_t>& a,
                   const std::pair<std::vector<std::uint64_t>, std::uint32_t>& b) {
  if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
  for (std::size_t k = a.first.size(); k-- > 0;)
    if (a.first[k] != b.first[k]) return a.first[k] < b.first[k];
  return a.second < b.second;
}

// Degrees up to which FLINT's factoriser runs as one call (a few milliseconds). Above it, under
// a budget, the distinct-degree split below runs in checkpointed steps; it is several times
// slower than FLINT's baby-step giant-step split, which therefore does the work when no budget
// is pushed.
constexpr std::size_t kNmodOneCallDegree = 256;

// Splits the monic squarefree `sqfree` by degree (Cantor and Zassenhaus): with h = x^(p^i) mod g,
// gcd(h − x, g) is the product of the irreducible factors of degree i of g; it is split by
// FLINT's equal-degree factoriser and divided out. The gcds are taken for blocks of steps at
// once, on the product of the h − x (Shoup), and a block is gone through step by step only when
// its gcd is not 1. Each Frobenius step is a checkpoint. The irreducible factors go to `out`
// with multiplicity e. False after a parked budget stop.
bool nmod_split_squarefree(const nmod_poly_struct* sqfree, slong e, std::uint64_t p, NmodFactorList& out) {
  constexpr slong kGcdBlock = 32;
  NmodPoly g(p), ginv(p), h(p), h0(p), t(p), acc(p), x(p);
  nmod_poly_set(g.p, sqfree);
  nmod_poly_set_coeff_ui(x.p, 1, 1);
  // The inverse of the reversed modulus, for the reductions of powmod and mulmod.
  auto set_inverse = [&] {
    nmod_poly_reverse(ginv.p, g.p, nmod_poly_length(g.p));
    nmod_poly_inv_series(ginv.p, ginv.p, nmod_poly_length(g.p));
  };
  // h ← h^p mod g, one checkpoint.
  auto frobenius = [&] {
    if (!checkpoint_or_park()) return false;
    nmod_poly_powmod_ui_binexp_preinv(h.p, h.p, p, g.p, ginv.p);
    return true;
  };
  if (nmod_poly_degree(g.p) >= 2) {
    set_inverse();
    nmod_poly_set(h.p, x.p);
  }
  slong i = 1;  // h = x^(p^(i-1)) mod g
  while (2 * i <= nmod_poly_degree(g.p)) {
    const slong block = std::min<slong>(kGcdBlock, nmod_poly_degree(g.p) / 2 - i + 1);
    nmod_poly_set(h0.p, h.p);
    nmod_poly_one(acc.p);
    for (slong k = 0; k < block; ++k) {
      if (!frobenius()) return false;
      nmod_poly_sub(t.p, h.p, x.p);
      nmod_poly_mulmod_preinv(acc.p, acc.p, t.p, g.p, ginv.p);
    }
    nmod_poly_gcd(t.p, acc.p, g.p);
    if (nmod_poly_degree(t.p) <= 0) {
      i += block;
      continue;
    }
    // Some degree in [i, i + block) occurs: the block again, one gcd per step.
    nmod_poly_set(h.p, h0.p);
    for (slong k = 0; k < block && 2 * i <= nmod_poly_degree(g.p); ++k, ++i) {
      if (!frobenius()) return false;
      nmod_poly_sub(t.p, h.p, x.p);
      nmod_poly_gcd(t.p, t.p, g.p);
      if (nmod_poly_degree(t.p) <= 0) continue;
      NmodFactorList part;
      nmod_poly_factor_equal_deg(part.f, t.p, i);
      for (slong m = 0; m < part.f->num; ++m) nmod_poly_factor_insert(out.f, part.f->p + m, e);
      nmod_poly_div(g.p, g.p, t.p);
      if (nmod_poly_degree(g.p) < 2) break;
      nmod_poly_rem(h.p, h.p, g.p);
      set_inverse();
    }
  }
  // What is left has no factor of degree at most half its own: it is irreducible.
  if (nmod_poly_degree(g.p) > 0) nmod_poly_factor_insert(out.f, g.p, e);
  return true;
}

}  // namespace

std::expected<ModularFactorization, FactorError> factor_univariate_mod_p(std::span<const std::int64_t> coefficients,
                                                                         std::uint64_t p) {
  pending_budget_error_slot().reset();
  if (p < 2 || n_is_prime(p) == 0) return std::unexpected(FactorError::invalid_modulus());
  std::vector<std::uint64_t> residues(coefficients.size());
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    const std::int64_t c = coefficients[i];
    // The least non-negative residue, computed without overflow for every signed word.
    const std::uint64_t magnitude = c < 0 ? ~static_cast<std::uint64_t>(c) + 1 : static_cast<std::uint64_t>(c);
    const std::uint64_t r = magnitude % p;
    residues[i] = (c < 0 && r != 0) ? p - r : r;
  }
  std::size_t d = residues.size();
  while (d > 0 && residues[d - 1] == 0) --d;
  if (d == 0) return std::unexpected(FactorError::zero_polynomial());
  --d;
  const std::uint64_t bytes = d + 1 > std::numeric_limits<std::uint64_t>::max() / 128
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : 128 * (d + 1);
  if (auto room = check_allocation(bytes); !room) {
    pending_budget_error_slot() = room.error();
    return std::unexpected(FactorError::flint_failure());
  }

  ModularFactorization out;
  out.unit = residues[d];
  out.modulus = p;
  {
    NmodPoly poly(p);
    nmod_poly_fit_length(poly.p, static_cast<slong>(d + 1));
    for (std::size_t i = 0; i <= d; ++i) nmod_poly_set_coeff_ui(poly.p, static_cast<slong>(i), residues[i]);
    NmodFactorList list;
    if (d <= kNmodOneCallDegree || !is_budget_active()) {
      nmod_poly_factor(list.f, poly.p);
    } else {
      nmod_poly_make_monic(poly.p, poly.p);
      NmodFactorList squarefree;
      nmod_poly_factor_squarefree(squarefree.f, poly.p);
      for (slong k = 0; k < squarefree.f->num; ++k)
        if (!nmod_split_squarefree(squarefree.f->p + k, squarefree.f->exp[k], p, list))
          return std::unexpected(FactorError::flint_failure());
    }
    for (slong i = 0; i < list.f->num; ++i)
      out.factors.emplace_back(list.factor(i, p), static_cast<std::uint32_t>(list.f->exp[i]));
  }
  std::stable_sort(out.factors.begin(), out.factors.end(), factor_before);
  return out;
}

}  // namespace talvoro
