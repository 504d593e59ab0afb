// Sparse polynomials and unreduced fractions over Q in the outer index n and the bound indices
// x_1, …, x_m of multi-sum creative telescoping.
//
// TelPoly: an ordered map from exponent vectors (one unsigned 32-bit exponent per variable;
// variable 0 is n, variable t the t-th bound index) to non-zero rationals, visited in ascending
// lexicographic order of the vectors. No zero coefficient is ever stored; the zero polynomial is
// the empty map and carries no number of variables (operations that need one take it from a
// non-zero operand or an argument). Exponents that would leave 32 bits are outside the model.
//
// TelRatFn: num/den with no normal form and no gcd: sums are (a·d + c·b)/(b·d), products
// (a·c)/(b·d), quotients products with the swapped fraction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

using TelExpVec = std::vector<std::uint32_t>;

struct TelPoly {
  std::map<TelExpVec, BigRat> terms;

  static TelPoly constant(const BigRat& c, std::size_t nvars);
  static TelPoly var(std::size_t i, std::size_t nvars);
  static TelPoly add(const TelPoly& a, const TelPoly& b);
  static TelPoly neg(const TelPoly& a);
  static TelPoly sub(const TelPoly& a, const TelPoly& b) { return add(a, neg(b)); }
  static TelPoly scale(const TelPoly& a, const BigRat& c);
  static TelPoly mul(const TelPoly& a, const TelPoly& b);
  // acc += (the terms of a in [from, to))·b. Coefficients that cancel to zero stay in acc until
  // drop_zeros; a product can so be formed a block of terms at a time.
  using TermIter = std::map<TelExpVec, BigRat>::const_iterator;
  static void add_partial_product(TelPoly& acc, TermIter from, TermIter to, const TelPoly& b);
  static void drop_zeros(TelPoly& a);
  static TelPoly pow(const TelPoly& a, std::uint32_t e);
  static TelPoly substitute(const TelPoly& a, std::size_t i, const TelPoly& v);
  static TelPoly shift(const TelPoly& a, std::size_t i, std::int64_t s);
  static std::optional<BigRat> as_constant(const TelPoly& a);
  // Σ over the terms (ascending) of coefficient·n^e0·x_1^e1·…; the zero polynomial is 0.
  static ExprId to_expr(const TelPoly& a, const ExprPool& pool, ExprId n, std::span<const ExprId> xs, std::size_t m);

  bool is_zero() const noexcept { return terms.empty(); }
  // The number of variables of a non-zero polynomial (0 for zero).
  std::size_t nvars() const noexcept { return terms.empty() ? 0 : terms.begin()->first.size(); }
  // The largest exponent of any single variable (0 for zero).
  std::uint32_t max_exponent() const noexcept;
  friend bool operator==(const TelPoly&, const TelPoly&) = default;
};

struct TelRatFn {
  TelPoly num;
  TelPoly den;

  static TelRatFn from_constant(const BigRat& c, std::size_t nvars);
  static TelRatFn one(std::size_t nvars);
  static TelRatFn add(const TelRatFn& a, const TelRatFn& b);
  static TelRatFn sub(const TelRatFn& a, const TelRatFn& b);
  static TelRatFn mul(const TelRatFn& a, const TelRatFn& b);
  static std::optional<TelRatFn> inv(const TelRatFn& a);
  static std::optional<TelRatFn> div(const TelRatFn& a, const TelRatFn& b);
  static std::optional<TelRatFn> pow(const TelRatFn& a, std::int32_t e);
  // a·d − c·b is the zero polynomial.
  static bool equals(const TelRatFn& a, const TelRatFn& b);
  // num, or num·den^(-1) unless den is exactly the constant 1.
  static ExprId to_expr(const TelRatFn& f, const ExprPool& pool, ExprId n, std::span<const ExprId> xs, std::size_t m);
};

// The names under which the search and the term analysis know these types.
using IndexPoly = TelPoly;
using IndexRatFn = TelRatFn;

// (a_i·b_i)·c_i and (a_i, b_i) for lists of equal length.
std::vector<TelPoly> tel_triple_products(std::span<const TelPoly> a, std::span<const TelPoly> b,
                                         std::span<const TelPoly> c);
std::vector<TelRatFn> tel_pair_up(std::span<const TelPoly> a, std::span<const TelPoly> b);

}  // namespace talvoro
