// The q-Zeilberger coefficient field Q(q)(q^n)(q^k) and the q-hypergeometric term record.
//
// The tower: QxFrac (x = q) is an element of Q(q); QxyFrac (y = q^n) of Q(q)(q^n); QxyPoly is
// a polynomial in z = q^k with QxyFrac coefficients (constant term first, trimmed, zero is the
// empty list), and QxyzFrac a quotient of two of them. Normal form of a QxyzFrac: zero is
// [] / [1]; otherwise den is monic in z and the gcd in z of num and den has been cancelled
// whenever both had z-degree at least 1 and the gcd could be computed; a zero den is left as it
// is. The value is unique in normal form, so equal values have equal representations.
//
// The gcds, lcms and reductions in z clear denominators to Z[q, q^n][q^k] and run FLINT's
// multivariate gcd and exact division; Euclidean division in z (divrem) works over Q(q)(q^n)
// with a checkpoint per step. Failures are never errors: a refused step makes the gcd 1 and
// leaves a value un-cancelled but exact, and its reason stays in QZEIL_FIELD_TRIP (or in the
// QFIELD_TRIP of qx_frac.hpp) until the search reads it.
//
// A q-hypergeometric term (QTerm) is
//   F(n,k) = R(q, q^n, q^k)·z^k·w^n·q^(A·k² + B·n·k + C·n² + D·k + E·n + F₀)
//            ·∏_j ((q^(u_j); q^(d_j))_(v_j))^(e_j)
// with (a; p)_m = ∏_{i<m}(1 − a·p^i) for m ≥ 0 and 1/∏_{i=1}^{−m}(1 − a·p^(−i)) for m < 0.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "holonomic/qx_poly.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// --- Errors of the q-Zeilberger code ----------------------------------------------------------

class QHolonomicError {
 public:
  enum class Kind : std::uint8_t { NotQHypergeometric, SearchExhausted, VerificationFailed, InvalidInput, Unsupported };
  QHolonomicError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return message_; }
  // "q-holonomic: <variant text>: " + the detail.
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Kind kind_;
  std::string message_;
};

QHolonomicError qzeil_shift_overflow_error();  // Unsupported "shift overflow"
QHolonomicError qpochhammer_zero_error();      // NotQHypergeometric "q-Pochhammer factor is identically zero"

// --- Q(q)(q^n)(q^k) ----------------------------------------------------------------------------

struct QxyPoly {
  std::vector<QxyFrac> c;

  static QxyPoly one();
  static QxyPoly constant(QxyFrac u);
  static QxyPoly trim(QxyPoly a);
  static std::int64_t degree(const QxyPoly& a) noexcept;
  static bool is_zero(const QxyPoly& a) noexcept;
  static QxyFrac lead_coeff(const QxyPoly& a);
  static QxyPoly add(const QxyPoly& a, const QxyPoly& b);
  static QxyPoly sub(const QxyPoly& a, const QxyPoly& b);
  static QxyPoly mul(const QxyPoly& a, const QxyPoly& b);
  static QxyPoly scale(const QxyPoly& a, const QxyFrac& u);
  static QxyPoly monic(const QxyPoly& a);
  // Euclidean division over Q(q)(q^n) with a checkpoint and the element ceiling at every step;
  // none for a zero divisor or a stopped step (recorded in QZEIL_FIELD_TRIP).
  static std::optional<std::pair<QxyPoly, QxyPoly>> divrem(const QxyPoly& a, const QxyPoly& b);
  static std::optional<QxyPoly> exquo(const QxyPoly& a, const QxyPoly& b);
  // The monic gcd; zero for two zeros; the constant 1 when the step is refused.
  static QxyPoly gcd(const QxyPoly& a, const QxyPoly& b);
  static QxyPoly lcm(const QxyPoly& a, const QxyPoly& b);
  static QxyPoly shift_n(const QxyPoly& a, std::int64_t s);
  static QxyPoly shift_k(const QxyPoly& a, std::int64_t s);
  static std::optional<QxFrac> eval_at(const QxyPoly& a, std::int64_t n, std::int64_t k);

  friend bool operator==(const QxyPoly&, const QxyPoly&) = default;
};
using QxyzPoly = QxyPoly;

struct QxyzFrac {
  QxyPoly num;
  QxyPoly den = QxyPoly::one();

  static QxyzFrac zero();
  static QxyzFrac one();
  static QxyzFrac from_poly(QxyPoly p);
  static QxyzFrac from_coeff(QxyFrac u);
  static QxyzFrac from_qx(const QxFrac& w);
  static QxyzFrac reduce(QxyPoly num, QxyPoly den);
  static QxyzFrac neg(const QxyzFrac& f);
  static QxyzFrac add(const QxyzFrac& f, const QxyzFrac& g);
  static QxyzFrac sub(const QxyzFrac& f, const QxyzFrac& g);
  static QxyzFrac mul(const QxyzFrac& f, const QxyzFrac& g);
  static std::optional<QxyzFrac> inv(const QxyzFrac& f);
  static std::optional<QxyzFrac> div(const QxyzFrac& f, const QxyzFrac& g);
  static std::optional<QxyzFrac> pow(const QxyzFrac& f, std::int32_t e);
  static QxyzFrac shift_k(const QxyzFrac& f, std::int64_t s);
  static QxyzFrac shift_n(const QxyzFrac& f, std::int64_t s);
  // q^(m + a·n + b·k).
  static QxyzFrac monomial(std::int64_t a, std::int64_t b, std::int64_t m);
  static std::optional<QxFrac> eval(const QxyzFrac& f, std::int64_t n, std::int64_t k);
  // acc ← acc·w for a constant w of Q(q); hands back items unchanged.
  template <class Items>
  static Items mul_assign_const(QxyzFrac& acc, std::pair<Items, QxFrac> step) {
    acc = mul(acc, from_qx(step.second));
    return std::move(step.first);
  }

  bool is_zero() const noexcept { return QxyPoly::is_zero(num); }
  friend bool operator==(const QxyzFrac&, const QxyzFrac&) = default;
};

// The number of rational numbers a coefficient of Q(q)(q^n) stores, and the largest over the
// coefficients of a polynomial in z.
std::uint64_t qxy_size(const QxyFrac& u) noexcept;
std::uint64_t qxy_poly_size(const QxyPoly& a) noexcept;
// The count of stored rationals, the largest degree in any of z, q^n, q, and the mean bits of a
// rational, for the size checks of powers (holo_power_allowed).
void qxyz_power_stats(const QxyzFrac& f, std::uint64_t& count, std::uint64_t& degree, std::uint64_t& bits);

// q^a in Q(q); (q^n)^a in Q(q)(q^n); the constant w of Q(q) in Q(q)(q^n).
QxFrac q_power(std::int64_t a);
QxyFrac qn_power(std::int64_t a);
QxyFrac qzeil_wrap_value(QxFrac w);
// (list', L): L the lcm (as a polynomial in q^n over Q(q)) of the denominators of the non-zero
// entries, each entry times L as a polynomial in q^n.
std::pair<std::vector<QxPoly>, QxyFrac> clear_denominators(std::span<const QxyFrac> list);
inline std::pair<std::vector<QxPoly>, QxyFrac> q_clear_n_denominators(std::span<const QxyFrac> list) {
  return clear_denominators(list);
}

// --- Trips and the checkpoint of the search ---------------------------------------------------

inline constexpr std::uint64_t kQzeilFieldElementCeiling = 6000;  // QZEIL_FIELD_ELEMENT_CEILING

struct QzeilCeilingTrip {
  std::uint64_t size;
  friend bool operator==(const QzeilCeilingTrip&, const QzeilCeilingTrip&) = default;
};
// QZEIL_FIELD_TRIP of the calling thread: empty, a BudgetError, or a ceiling trip.
using QzeilFieldTrip = std::variant<std::monostate, BudgetError, QzeilCeilingTrip>;
QzeilFieldTrip& qzeil_field_trip() noexcept;

// "the q-Zeilberger search was stopped before it finished, and no certificate was found up to
// that point — this is NOT a statement that none exists: " + display + " [" + code + "]".
std::string qzeil_stop_message(const BudgetError& e);
// Parks e in the thread's pending budget-error slot and returns SearchExhausted with the stop
// message.
QHolonomicError qzeil_budget_stop(const BudgetError& e);
// Cancellation, a budget tick and the memory check, then a BudgetError held in QZEIL_FIELD_TRIP
// or QFIELD_TRIP: parked and returned as the stop error; nothing otherwise.
std::optional<QHolonomicError> qzeil_checkpoint();

// The default simplification of an expression, the derivation dropped.
ExprId simplify_id(const ExprPool& pool, ExprId e);
inline ExprId q_simplify_value(const ExprPool& pool, ExprId e) { return simplify_id(pool, e); }

// --- The term record --------------------------------------------------------------------------

inline constexpr std::int64_t kQAffineLimit = 1048576;  // 2^20

// n·n_coeff + k·k_coeff + constant.
struct QAffine {
  std::int64_t n = 0;
  std::int64_t k = 0;
  std::int64_t c = 0;
  friend bool operator==(const QAffine&, const QAffine&) = default;
};

// ((q^u; q^d)_v)^e.
struct QPochFactor {
  QAffine u;
  std::int64_t d = 1;
  QAffine v;
  std::int32_t e = 1;
  friend bool operator==(const QPochFactor&, const QPochFactor&) = default;
};

// The coefficients of k², n·k, n², k, n and 1.
struct QuadExponent {
  BigRat kk, nk, nn, k, n, c;
  friend bool operator==(const QuadExponent&, const QuadExponent&) = default;
};

struct QTerm {
  QxyzFrac prefactor = QxyzFrac::one();
  QxFrac z = QxFrac::one();
  QxFrac w = QxFrac::one();
  std::vector<QPochFactor> factors;
  QuadExponent exponent;
};

struct QTermContext {
  const ExprPool& pool;
  ExprId q, n, k;
};

QTerm qzeil_default_record();
QTerm q_term_mul(const QTerm& a, const QTerm& b);
// 1 − q^u; NotQHypergeometric for u = 0.
std::expected<QxyzFrac, QHolonomicError> qpoch_one_minus(const QAffine& u);
// (q^(u+su); q^d)_(v+sv) / (q^u; q^d)_v, at most 64 explicit factors top and bottom.
std::expected<QxyzFrac, QHolonomicError> qpoch_shift_quotient(const QPochFactor& f, std::int64_t su, std::int64_t sv);
std::expected<QAffine, QHolonomicError> q_exponent_shift_monomial(const BigRat& kq, const BigRat& nq, const BigRat& cq,
                                                                  std::string_view shift);
// F(n, k+1)/F(n, k) and F(n+s, k)/F(n, k).
std::expected<QxyzFrac, QHolonomicError> q_term_k_ratio(const QTerm& t);
std::expected<QxyzFrac, QHolonomicError> q_term_n_ratio(const QTerm& t, std::int64_t s);

}  // namespace talvoro
