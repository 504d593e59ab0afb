// Reduction of polynomials modulo a list of polynomials over the rationals: the full normal
// form, its fraction-free variant over the integers that Buchberger's algorithm uses for its
// S-polynomials, and the interreduction that turns a Groebner basis into the reduced one.
//
// The divisors are preprocessed once into a DivisorTable (leading monomial, degree, leading
// coefficient, tail terms and, for fraction-free work, the primitive integer multiple). The
// polynomial under reduction is held in an ordered map keyed by an order key whose plain
// lexicographic order is the monomial order, so its leading term is always the largest key.
// The divisor search rotates: it starts at the divisor that succeeded last.
//
// Every reduction step is a checkpoint (cancellation and the thread's budget); a stop is the
// BudgetError of the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>

#include "groebner/stop.hpp"
#include "kernel/number.hpp"
#include "poly/gbpoly.hpp"

namespace talvoro {

// The order key of a monomial: Lex the exponents; GrLex the total degree, then the exponents;
// GrevLex the total degree, then the bitwise complements of the exponents from the last slot
// back. Keys compare lexicographically exactly as their monomials compare under the order.
using OrderKey = absl::InlinedVector<std::uint32_t, 10>;

// The key of m·v over the shorter of the two lengths (v null: the key of m alone). An exponent
// or total degree beyond 32 bits is the exponent-overflow stop.
OrderKey order_key(MonomialOrder order, const ExpVec& m, const ExpVec* v = nullptr);
ExpVec key_to_monomial(MonomialOrder order, const OrderKey& key);

using RatKeyedPoly = absl::btree_map<OrderKey, BigRat>;
using IntKeyedPoly = absl::btree_map<OrderKey, BigInt>;

// One preprocessed divisor.
struct DivisorEntry {
  bool uniform = true;  // every exponent vector has the leading monomial's length
  std::size_t n = 0;    // length of the leading monomial
  ExpVec leading_monomial;
  std::vector<std::pair<ExpVec, BigRat>> tail;  // the other terms, in stored order
  // The primitive integer multiple of the polynomial, with the sign of its leading
  // coefficient: present only for uniform entries of a fraction-free table.
  std::optional<std::vector<BigInt>> int_tail;
  BigInt int_leading;
  BigRat leading_coeff;
  std::size_t n_vars = 0;
  std::uint32_t degree = 0;
  bool monic = false;

  // The entry of g; absent for the zero polynomial. `integer_form`, when given, is the primitive
  // integer multiple of g already known (leading coefficient first, then the other terms in
  // g's order), taken in place of the one computed from g's rational coefficients.
  static std::optional<DivisorEntry> make(const GbPoly& g, MonomialOrder order, bool fraction_free,
                                          std::vector<BigInt>* integer_form = nullptr);
  GbPoly to_poly() const;
};

struct DivisorTable {
  std::vector<std::optional<DivisorEntry>> entries;
  std::vector<std::size_t> n_vars;
  bool fraction_free = false;
  MonomialOrder order = MonomialOrder::Lex;

  // The table of `basis` with fraction-free forms off.
  static DivisorTable make(const std::vector<GbPoly>& basis, MonomialOrder order);
  void push(const GbPoly& g, std::vector<BigInt>* integer_form = nullptr);
  // Every slot other than the skipped one is empty or a uniform entry of leading length n.
  bool uniform_of_length(std::size_t n, bool skip, std::size_t skip_index) const;
};

// The index of the first divisor of m found from `start` on (rotating), or none. `d` is the
// total degree of m for the graded orders (divisors of higher degree are passed over).
std::optional<std::size_t> find_divisor(const DivisorTable& table, const ExpVec& m, std::uint64_t d,
                                        std::size_t start, bool skip, std::size_t skip_index);

// Full reduction of a key-ordered polynomial; the remainder is collected over n_vars slots.
GbResult<GbPoly> reduce_keyed(RatKeyedPoly p, const DivisorTable& table, std::size_t n_vars, bool skip,
                              std::size_t skip_index);
// The same over the integers by a fraction-free table: the remainder is an integer multiple
// (not necessarily primitive) of the rational one.
GbResult<GbPoly> reduce_fraction_free(IntKeyedPoly p, const DivisorTable& table, std::size_t n_vars, bool skip,
                                      std::size_t skip_index);
// The general path for polynomials whose exponent vectors differ in length.
GbResult<GbPoly> reduce_by_polys(const GbPoly& p, const std::vector<GbPoly>& divisors, MonomialOrder order);

GbResult<GbPoly> normal_form_with_table(const DivisorTable& table, const GbPoly& p, bool skip = false,
                                        std::size_t skip_index = 0);
GbResult<GbPoly> normal_form(const GbPoly& p, const std::vector<GbPoly>& basis, MonomialOrder order);

// One pass in basis order: each element reduced modulo the others (those before it already
// reduced), made monic, and removed when it vanishes. Of a Groebner basis this is the reduced
// Groebner basis.
GbResult<std::vector<GbPoly>> interreduce(std::vector<GbPoly> basis, MonomialOrder order);

// The bytes a divisor table and a list of polynomials hold, about (their integers' limbs and a
// word or two per term): what a stopped computation hands to the release thread.
std::uint64_t divisor_table_bytes(const DivisorTable& table);
std::uint64_t gb_polys_bytes(const std::vector<GbPoly>& polys);
// Tables and bases of this many bytes or more are freed on the release thread when the engine
// that built them returns (budget/release.hpp): a computation stopped among coefficients of
// thousands of digits leaves tens of thousands of GMP integers behind (30 divisors of 12 683
// terms and 700 000 limbs in all took 9 ms to free after the stop).
inline constexpr std::uint64_t kGbReleaseLaterBytes = std::uint64_t{1} << 20;

// p divided by its leading coefficient (zero stays zero), with a checkpoint before each term:
// the remainders of fraction-free reduction carry integers of thousands of digits, and each
// term's quotient by the leading coefficient is a gcd of two of them.
GbResult<GbPoly> make_monic_checked(const GbPoly& p, MonomialOrder order);

// The total degree of a monomial; beyond 32 bits the exponent-overflow stop.
std::uint32_t checked_degree(const ExpVec& e);
// The largest total degree over the terms of p (0 for the zero polynomial).
std::uint32_t checked_total_degree(const GbPoly& p);

}  // namespace talvoro
