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
    nmod_poly_factor(list.f, poly.p);
    for (slong i = 0; i < list.f->num; ++i)
      out.factors.emplace_back(list.factor(i, p), static_cast<std::uint32_t>(list.f->exp[i]));
  }
  std::stable_sort(out.factors.begin(), out.factors.end(), factor_before);
  return out;
}

}  // namespace talvoro
