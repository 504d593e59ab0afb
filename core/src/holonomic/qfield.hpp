// The bridge between expressions of a pool and the coefficient tower Q(x) ⊂ Q(x)[y] ⊂ Q(x)(y):
// readers of rational functions, integer-affine forms, exact constants and proper
// hypergeometric terms, the shift quotients of such terms, and the builders of expressions from
// tower values.
//
// A proper hypergeometric term is F(x, y) = R(x, y)·z^y·w^x·∏ Γ(a·x + b·y + c)^e with R in
// Q(x)(y), rational bases z, w, integer a, b, rational c and integer e. Zeilberger's algorithm
// and its boundary analysis read it with x = n and y = k.
//
// Everything here is a pure function on the calling thread; the readers' fixed limits (nesting
// 64, integer exponents |e| <= 32, rational powers |e| <= 1024, folded constants of 4096 bits,
// gamma shifts |s| <= 512) bound the work of one call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "holonomic/qx_poly.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::uint32_t kHoloMaxDepth = 64;
inline constexpr std::int64_t kHoloMaxReadExponent = 32;
inline constexpr std::int64_t kHoloMaxRationalPowExponent = 1024;
inline constexpr std::size_t kHoloMaxConstantBits = 4096;
inline constexpr std::int64_t kHoloMaxGammaShift = 512;
// The largest degree in y of a gamma shift quotient raised to its factor's exponent.
inline constexpr std::uint64_t kHoloMaxGammaPowerDegree = 65536;

// A refusal of a reader: the term lies outside the supported class, or a fixed limit was met.
// Zeilberger's error type shows them as E-HOLO-001 and E-HOLO-002; the multi-index telescoping
// as E-HOLO-040 and E-HOLO-041.
enum class TermRefusalKind : std::uint8_t { UnsupportedTerm, LimitExceeded };
struct TermRefusal {
  TermRefusalKind kind;
  std::string message;
};

// a·x + b·y + c with integer a, b and a rational c.
struct AffineForm {
  std::int64_t a = 0;
  std::int64_t b = 0;
  BigRat c;
  static std::optional<AffineForm> from_expr(const ExprPool& pool, ExprId e, ExprId x, ExprId y);
};

// Γ(a·x + b·y + c)^e.
struct GammaFactor {
  std::int64_t a = 0;
  std::int64_t b = 0;
  BigRat c;
  std::int32_t e = 1;
  // The argument as the polynomial (a·x + c) + b·y over Q(x).
  static QxPoly argument(const GammaFactor& g);
  friend bool operator==(const GammaFactor&, const GammaFactor&) = default;
};

struct HyperTerm {
  QxyFrac rational = QxyFrac::one();
  std::vector<GammaFactor> gamma_factors;
  BigRat z = BigRat::from_i64(1);
  BigRat w = BigRat::from_i64(1);

  static std::expected<HyperTerm, TermRefusal> from_expr(const ExprPool& pool, ExprId e, ExprId x, ExprId y,
                                                         std::uint32_t depth);
  static std::expected<HyperTerm, TermRefusal> from_function(const ExprPool& pool, std::string_view name,
                                                             std::span<const ExprId> args, ExprId x, ExprId y);
  static std::optional<HyperTerm> pow(const HyperTerm& t, std::int32_t e);
  // F(x, y+1)/F(x, y).
  static std::expected<QxyFrac, TermRefusal> k_ratio(const HyperTerm& t);
  // F(x+s, y)/F(x, y).
  static std::expected<QxyFrac, TermRefusal> n_shift_ratio(const HyperTerm& t, std::int64_t s);
};

// The exact value of a constant expression (integers, rationals, sums, products, integer powers
// |e| <= 32; every intermediate numerator and denominator within 4096 bits); none otherwise.
std::optional<BigRat> rational_constant_value(const ExprPool& pool, ExprId e, std::uint32_t depth);
// q^e for |e| <= 1024 by repeated multiplication; 0^0 = 1. Refused: |e| > 1024 (limit
// exceeded), a zero base under a negative power (unsupported term).
std::expected<BigRat, TermRefusal> rational_pow_checked(const BigRat& q, std::int64_t e);
// Γ(L + s)/Γ(L) for a linear L in y over Q(x): the rising or falling product of |s| factors.
std::expected<QxyFrac, TermRefusal> gamma_shift_ratio(const QxPoly& l, std::int64_t s);
// The text of p·n + c: "n - 3", "-3", "2*n", "-1*n + 2".
std::string affine_n_display(std::int64_t p, std::int64_t c);

}  // namespace talvoro
