// Q(x): the first storey of the coefficient tower of the holonomic algorithms, with the gcd
// layer under it and the per-thread guard that bounds that gcd work during a q-Zeilberger search.
//
// x is the outer index n for Zeilberger's algorithm, Gosper's algorithm and the products, and q
// for the q-Zeilberger code. A QxFrac is num/den with two RatUniPoly:
//   - normal form: both trimmed, den non-empty and monic, num and den coprime;
//   - zero is [] over [1] (callers test zero by an empty numerator), one is [1] over [1];
//   - the arithmetic keeps the normal form, except that a gcd refused by the armed guard counts
//     as 1: the value then stays exact but may not be in lowest terms.
// Values are plain owned data; no operation shares storage with its operands or reports an
// error (a zero divisor or a vanishing denominator answers none).
//
// The gcds run on FLINT (fmpq_poly and fmpz_poly gcds); conversions happen once per operation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class ExprPool;

// An integer polynomial, constant term first, trimmed (zero is empty). Exists inside the gcds.
using ZxPoly = std::vector<BigInt>;

struct QxFrac {
  RatUniPoly num;
  RatUniPoly den = RatUniPoly::from_i64s({1});

  static QxFrac zero();
  static QxFrac one();
  static QxFrac from_rational(const BigRat& w);
  // p over [1]; p is taken as given (the caller passes a trimmed polynomial).
  static QxFrac from_poly(RatUniPoly p);
  // p/1 normalised by reduce.
  static QxFrac from_poly_reduced(RatUniPoly p);
  // The normal form of p/q with the gcd cancelled; a zero p gives zero; an empty q is left as it is.
  static QxFrac reduce(RatUniPoly p, RatUniPoly q);
  // p/q for coprime p and q: trimmed, q made monic, no gcd. A zero p gives zero; an empty q is
  // left as it is. With the two parts of a value exchanged it forms the reciprocal.
  static QxFrac new_coprime(RatUniPoly p, RatUniPoly q);

  static QxFrac add(const QxFrac& a, const QxFrac& b);
  // reduce(a.num·b.den + b.num·a.den, a.den·b.den).
  static QxFrac add_plain(const QxFrac& a, const QxFrac& b);
  static QxFrac neg(QxFrac a);
  static QxFrac negated(const QxFrac& a);
  static QxFrac sub(const QxFrac& a, const QxFrac& b);
  // a·b with cross-cancellation (the gcd of each numerator with the other denominator first).
  static QxFrac mul(const QxFrac& a, const QxFrac& b);
  // None when b is zero.
  static std::optional<QxFrac> div(const QxFrac& a, const QxFrac& b);
  // None when the denominator vanishes at r.
  static std::optional<BigRat> eval(const QxFrac& a, const BigRat& r);
  // a(x + s).
  static QxFrac shift_x(const QxFrac& a, std::int64_t s);
  // b^s by repeated multiplication: s = 0 gives one; none for a zero b (s ≠ 0) or |s| > 1024.
  static std::optional<QxFrac> pow(const QxFrac& b, std::int64_t s);
  // (slope, intercept) of a polynomial of degree at most 1 over a constant denominator; none
  // otherwise.
  static std::optional<std::pair<BigRat, BigRat>> linear_coeffs(const QxFrac& a);
  // The numerator's expression in v, times the denominator's to the power -1 unless it is 1.
  static ExprId to_expr(const ExprPool& pool, ExprId v, const QxFrac& a);

  bool is_zero() const noexcept { return num.empty(); }
  friend bool operator==(const QxFrac&, const QxFrac&) = default;
};

// --- The gcd layer ---------------------------------------------------------------------------

// The monic gcd of two rational polynomials: gcd(0, q) = monic q, gcd(0, 0) = 0, and 1 when
// one of them is a non-zero constant. Through zx_gcd, so under the guard.
RatUniPoly qx_gcd(const RatUniPoly& p, const RatUniPoly& q);
// L·p as an integer polynomial, L the lcm of p's coefficient denominators.
ZxPoly qx_clear_denominators(const RatUniPoly& p);
// (p/g, q/g) for g = qx_gcd(p, q) when both divisions are exact and g is not constant, else
// copies of p and q.
std::pair<RatUniPoly, RatUniPoly> qx_cancel_common(const RatUniPoly& p, const RatUniPoly& q);
// The gcd of two integer polynomials with a positive leading coefficient (FLINT's
// fmpz_poly_gcd); [1] when the guard refuses the step.
ZxPoly zx_gcd(const ZxPoly& a, const ZxPoly& b);
// A divided by the gcd of its coefficients, the sign making the leading coefficient positive.
ZxPoly zx_primitive_part(const ZxPoly& a);
// Every coefficient times c, trimmed.
ZxPoly zx_scale(const ZxPoly& a, const BigInt& c);
ZxPoly zx_sub(const ZxPoly& a, const ZxPoly& b);
// The exact quotients of every entry by d, trailing zeros removed; none for d = 0 or a remainder.
std::optional<ZxPoly> divide_all_exact(std::span<const BigInt> values, const BigInt& d);
// The sum over the integers of (bit length + 1), saturating.
std::uint64_t operand_size(std::span<const BigInt> values) noexcept;

// --- The guard of the q-Zeilberger search ----------------------------------------------------
//
// Off (the counter absent, the state of every new thread) every guarded step is a no-op. The
// q-Zeilberger search arms it for its duration (QFieldGuardArm). While armed, every guarded
// step counts; the first refusal records a trip, and every later step refuses at once without
// counting, so that all gcds computed afterwards are 1 and the work ends quickly. The trip
// stays until the arming caller takes it.

inline constexpr std::uint64_t kQFieldMaxGuardSteps = 2000000;    // QFIELD_MAX_GUARD_STEPS
inline constexpr std::uint64_t kQFieldMaxOperandBits = 1048576;   // QFIELD_MAX_OPERAND_BITS

struct QFieldOperandTrip {
  std::uint64_t size;
  friend bool operator==(const QFieldOperandTrip&, const QFieldOperandTrip&) = default;
};
struct QFieldStepTrip {
  std::uint64_t count;
  friend bool operator==(const QFieldStepTrip&, const QFieldStepTrip&) = default;
};
// QFIELD_TRIP: empty, a BudgetError met by a guarded step, an operand-size or a step trip.
using QFieldTrip = std::variant<std::monostate, BudgetError, QFieldOperandTrip, QFieldStepTrip>;

// QFIELD_GUARD_COUNTER and QFIELD_TRIP of the calling thread.
std::optional<std::uint64_t>& qfield_guard_counter() noexcept;
QFieldTrip& qfield_trip() noexcept;
bool qfield_tripped() noexcept;
// Moves the trip out, leaving the record empty.
QFieldTrip take_qfield_trip() noexcept;

// One guarded step over operands of `size` (the operand size of their integers): true to go
// on, false after recording a trip (or at once when one is recorded).
bool qfield_guard(std::uint64_t size);
// The entry check of a gcd: the guarded step without the size test.
bool qfield_entry_check();

// Arms the guard for a scope: empties the trip, saves the counter's state and sets it to 0; the
// destructor puts the saved state back (on every path). The trip is taken by the owner.
class QFieldGuardArm {
 public:
  QFieldGuardArm();
  ~QFieldGuardArm();
  QFieldGuardArm(const QFieldGuardArm&) = delete;
  QFieldGuardArm& operator=(const QFieldGuardArm&) = delete;

 private:
  std::optional<std::uint64_t> saved_;
};

// --- Shared operations on Q(x) values and coefficient lists ------------------------------------

// One polynomial per value: the numerators over the common denominator L (lcm of the
// denominators), then made primitive with normalize_integer_content.
std::vector<RatUniPoly> lcm_denominators(std::span<const QxFrac> values);
// Clears every coefficient denominator (times their lcm), divides by the gcd of all integers
// when it exceeds 1, and negates everything when the last non-zero polynomial has a negative
// leading coefficient.
void normalize_integer_content(std::vector<RatUniPoly>& polys);
// Appends c_i·i for i = lo .. hi-1.
void derivative_coefficients(std::span<const BigRat> c, std::size_t lo, std::size_t hi, std::vector<BigRat>& out);
// ((offset + index_i) as a double, sign_i·exp(logmag_i)) for the positions of the shorter list.
std::vector<std::pair<double, double>> signed_values_at(std::span<const std::int64_t> indices,
                                                         std::vector<std::pair<double, std::int32_t>> terms,
                                                         std::int64_t offset);

// Whether the power base^e may be formed, for a base that stores `terms` coefficients of at
// most `bits` bits each, of degree at most `degree` in each of `nvars` variables. The result is
// estimated from above (at most min(C(terms + e − 1, e), (degree·e + 1)^nvars) terms whose
// coefficients grow by a factor e in size); estimates below 1 MiB pass, larger ones are put to
// the allocation check of the budget. A refusal parks its BudgetError on the thread
// (pending_budget_error_slot) and answers false: the readers then refuse the power, and the
// bindings report the parked error.
bool holo_power_allowed(std::uint64_t terms, std::uint64_t degree, std::uint64_t nvars, std::uint64_t bits,
                        std::uint64_t e);

// The rational in lowest terms as "p" or "p/q", with a leading minus sign when negative.
std::string rational_text(const BigRat& r);

}  // namespace talvoro
