// Divisor classes of an imaginary hyperelliptic function field y² = a(x) over Q (deg a =
// 2g + 1), held as reduced Mumford pairs (u, v) on the monic model Y² = A(X), X = c·x,
// Y = c^g·y, c the leading coefficient of a; the group law is Cantor's algorithm.
//
// The pair-level routines (monic_model, mumford_of_place, cantor_add, mumford_negate,
// mumford_mul, qpoly_xgcd) check nothing and serve algebraic integration as well. A reduced pair
// has u monic, deg v < deg u <= g, u | v² − A, and v = 0 when u = 1; it stands for
// Σ (X_i, v(X_i)) − (deg u)·∞ over the roots of u. Reduced pairs are unique, so equal classes
// have equal pairs.
//
// Coefficient sizes grow with every operation; scalar multiples tick the thread's budget, poll
// cancellation and ask the memory budget before each doubling, and report a stop as the
// BudgetError.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "ffield/divisor.hpp"
#include "ffield/function_field.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

struct MonicCurve {
  RatUniPoly poly;  // A(X), monic of degree 2g + 1
  std::uint64_t genus = 0;
};

struct MonicModel {
  RatUniPoly poly;
  BigRat x_scale;  // c
  BigRat y_scale;  // c^g
  std::uint64_t genus = 0;
  MonicCurve curve() const { return MonicCurve{poly, genus}; }
};

struct MumfordPair {
  RatUniPoly u;
  RatUniPoly v;
};

MonicModel monic_model(const FunctionField& field);
// u = X − X0, v = Y0 (zero when Y0 = 0); the point is on the monic model.
MumfordPair mumford_of_place(const BigRat& x0, const BigRat& y0);
// The reduced sum (composition and reduction).
MumfordPair cantor_add(const MonicCurve& curve, const MumfordPair& d1, const MumfordPair& d2);
// (u, (−v) mod u).
MumfordPair mumford_negate(const MumfordPair& d);
// n·D by double-and-add; n = 0 gives the identity (1, 0).
std::expected<MumfordPair, BudgetError> mumford_mul(const MonicCurve& curve, std::uint64_t n, const MumfordPair& d);
struct QpolyXgcd {
  RatUniPoly g, s, t;  // g = s·a + t·b, g monic; all zero for two zero inputs
};
QpolyXgcd qpoly_xgcd(const RatUniPoly& a, const RatUniPoly& b);

class DivisorClass {
 public:
  static std::expected<DivisorClass, FunctionFieldError> identity(const FunctionField& field);
  static std::expected<DivisorClass, FunctionFieldFailure> of(const Divisor& d);
  static std::expected<DivisorClass, FunctionFieldError> add(const DivisorClass& a, const DivisorClass& b);
  DivisorClass neg() const;
  std::expected<DivisorClass, FunctionFieldFailure> mul(const BigInt& n) const;
  // D − (deg D)·∞ for the reduced effective D, in the field's own coordinates.
  std::expected<Divisor, FunctionFieldError> reduced_divisor() const;
  std::uint64_t weight() const noexcept;
  bool is_identity() const noexcept { return weight() == 0; }
  bool eq(const DivisorClass& o) const;
  // "[0]" or "[u = [..], v = [..]]".
  std::string fmt() const;
  // The order: OrderUndecided (no verdict) or InfiniteOrder (a verdict), or a budget stop.
  std::expected<std::uint64_t, FunctionFieldFailure> order() const;
  std::expected<bool, FunctionFieldFailure> is_torsion() const;

  const FunctionField& field() const noexcept { return field_; }
  const RatUniPoly& u() const noexcept { return pair_.u; }
  const RatUniPoly& v() const noexcept { return pair_.v; }

 private:
  DivisorClass(FunctionField f, MumfordPair p) : field_(std::move(f)), pair_(std::move(p)) {}
  FunctionField field_;
  MumfordPair pair_;
};

// (2g − 2)·∞, on the imaginary model.
std::expected<Divisor, FunctionFieldError> canonical_divisor(const FunctionField& field);
// Whether D (of degree 0, on this field) is principal: its class is the identity.
std::expected<bool, FunctionFieldFailure> is_principal(const FunctionField& field, const Divisor& d);

// "[c0, c1, ...]" with rational texts.
std::string rat_list_text(const RatUniPoly& p);

}  // namespace talvoro
