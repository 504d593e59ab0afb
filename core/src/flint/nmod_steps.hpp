// The steps of the checkpointed factoriser modulo a word-size prime (nmod.cpp), for callers
// that need them one at a time: the factorisation over the integers compares the degree
// patterns of several primes before it splits the factors of the one it keeps.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <cstdint>
#include <vector>

#include <flint/flint.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>

#include "flint/flint_int.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

// An owned polynomial modulo a word-size prime (non-zero modulus).
struct NmodPoly {
  nmod_poly_t p;
  explicit NmodPoly(std::uint64_t modulus) {
    TALVORO_ASSERT(modulus != 0, "an nmod polynomial needs a non-zero modulus");
    flint_thread_guard();
    nmod_poly_init(p, modulus);
  }
  ~NmodPoly() {
    if (p->alloc >= kReleasedLength) [[unlikely]] release_or_clear(p);
    else nmod_poly_clear(p);
  }
  NmodPoly(const NmodPoly&) = delete;
  NmodPoly& operator=(const NmodPoly&) = delete;

  // From this many words, a polynomial destroyed once its thread's budget has run out goes to the
  // release thread: the unmapping of its pages is about 1 ms per 8 MB, and the unwinding of a
  // stopped remainder sequence of degree 10^6 gives back several such arrays.
  static constexpr slong kReleasedLength = slong{1} << 17;
  // Hands q to the release thread when the budget is spent, else clears it.
  static void release_or_clear(nmod_poly_struct* q) noexcept;
};

// An owned list of factors modulo a prime.
struct NmodFactorList {
  nmod_poly_factor_t f;
  NmodFactorList() { flint_thread_guard(); nmod_poly_factor_init(f); }
  ~NmodFactorList() { nmod_poly_factor_clear(f); }
  NmodFactorList(const NmodFactorList&) = delete;
  NmodFactorList& operator=(const NmodFactorList&) = delete;

  // Factor i as its residues, constant term first; an index out of range is fatal.
  std::vector<std::uint64_t> factor(slong i, std::uint64_t modulus) const;
};

// g ← the monic gcd of x and y (0 when both are 0), in half-gcd steps of a few milliseconds with
// a checkpoint between any two; false after a stop, whose budget error is parked
// (checkpoint_or_park). g may alias x or y.
bool nmod_gcd_checked(nmod_poly_struct* g, const nmod_poly_struct* x, const nmod_poly_struct* y);

// (q, r) ← the quotient and remainder of a by b (b non-zero; q may be null), a long quotient in
// halves from the top with a checkpoint at each; false after a stop, whose budget error is
// parked. q and r may alias a or b.
bool nmod_divrem_checked(nmod_poly_struct* q, nmod_poly_struct* r, const nmod_poly_struct* a,
                         const nmod_poly_struct* b);

// Bytes the distinct-degree split holds for a polynomial of degree n (baby and giant steps,
// interval products and a √n·n matrix of powers).
double nmod_distinct_degree_bytes(std::uint64_t n);

// Splits the squarefree `sqfree` (degree at least 1) by the degrees of its irreducible factors
// (Kaltofen and Shoup): each part, monic, is appended to `parts` with multiplicity 1, and the
// degree of its irreducible factors to `degrees`. Every product modulo the polynomial is a
// checkpoint; false after a stop, whose budget error is parked (checkpoint_or_park).
bool nmod_distinct_degree_split(nmod_poly_factor_struct* parts, std::vector<slong>& degrees,
                                const nmod_poly_struct* sqfree);

// Splits the monic `pol`, a product of distinct irreducible factors of degree d, into them
// (Cantor and Zassenhaus), appended to `out` with multiplicity 1; checkpoints and stops as above.
bool nmod_equal_degree_split(nmod_poly_factor_struct* out, const nmod_poly_struct* pol, slong d,
                             flint_rand_struct* state);

}  // namespace talvoro
