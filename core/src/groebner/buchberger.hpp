// Groebner bases over the rationals by Buchberger's algorithm: critical pairs selected by
// sugar, useless pairs discarded by Buchberger's product criterion and the Gebauer–Möller
// criteria, S-polynomials formed and reduced fraction-free over the integers, every new
// element made monic, and the final basis interreduced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "groebner/stop.hpp"
#include "poly/gbpoly.hpp"

namespace talvoro {

struct CriticalPair {
  ExpVec lcm;             // of the two leading monomials, over their common length
  std::size_t i = 0;      // the older element
  std::size_t j = 0;      // the newer element (j > i)
  std::uint32_t sugar = 0;
  std::uint32_t degree = 0;  // total degree of lcm
};

struct PairCandidate {
  ExpVec lcm;
  std::size_t i = 0;
  std::uint32_t ecart = 0;
};

// The heap order of the pair queue: true when `a` is taken after `b`. The greatest pair is
// taken first: smaller sugar, then smaller degree, then the smaller lcm under the monomial
// order, then larger i, then larger j. (Breaking ties of sugar by the lcm, as the normal
// strategy does, keeps the intermediate coefficients of cyclic-6 small; by the indices alone
// they reach a million bits.)
bool critical_pair_less(const CriticalPair& a, const CriticalPair& b, MonomialOrder order) noexcept;

// critical_pair_less as a heap comparator.
struct CriticalPairLess {
  MonomialOrder order;
  bool operator()(const CriticalPair& a, const CriticalPair& b) const noexcept { return critical_pair_less(a, b, order); }
};

// The candidate of older element i with the new element (leading monomial `lm_k`); none when
// the two leading monomials are coprime (the product criterion).
std::optional<PairCandidate> pair_candidate(const std::vector<ExpVec>& leading_monomials,
                                            const std::vector<std::uint32_t>& sugars, const ExpVec& lm_k,
                                            std::size_t i);
// Gebauer–Möller's chain criterion for a queued pair (i, j) when an element with leading
// monomial lm_k arrives.
bool chain_criterion_keeps(const std::vector<ExpVec>& leading_monomials, const ExpVec& lm_k, std::size_t i,
                           std::size_t j);
// Drops queued pairs by the chain criterion and appends the surviving pairs of element k
// (after the M criterion among the candidates).
void update_pairs(const std::vector<ExpVec>& leading_monomials, const std::vector<std::uint32_t>& sugars,
                  std::vector<CriticalPair>& pairs, std::size_t k);

GbPoly s_polynomial(const GbPoly& f, const GbPoly& g, MonomialOrder order);

// The reduced Groebner basis of the ideal of `polys`: inputs first (interreduced, in input
// order), then the added elements in the order they were found. Empty for no non-zero input.
GbResult<std::vector<GbPoly>> groebner_basis(std::vector<GbPoly> polys, MonomialOrder order);

}  // namespace talvoro
