// Taylor models: a polynomial with ball coefficients in the normalised box variables plus a
// remainder ball.
//
// A box variable i with interval [lo_i, hi_i] is written x_i = c_i + r_i t_i with t_i in
// [-1, 1] (c_i and r_i come from the evaluation domain). A TaylorModel m of a function f means:
// for every t in [-1, 1]^nvars, f(x(t)) lies in  sum_k coeffs[k] t^k + rem.
//
// Exponent vectors have exactly `nvars` unsigned entries and are ordered entry by entry (the
// first differing entry decides). The range of a monomial t^k over the normalised box is {1}
// when k = 0, [0, 1] when every entry is even, and [-1, 1] otherwise; range bounding and
// truncation rely only on these three cases. Coefficients whose ball is zero are kept.
//
// Products truncate at the smaller order of their operands; the dropped terms and the cross
// terms of the remainders are bounded into the result's remainder. Nothing here fails except
// division, abs and the univariate integral; overflow or NaN spreads into the balls (a
// non-finite ball is the whole line) and the rules detect it with tm_check_finite.
//
// Models are plain values: they own their map and balls, and operations return new models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>

#include "ball/ball.hpp"
#include "validated/error.hpp"

namespace talvoro {

using ExpVector = absl::InlinedVector<std::uint32_t, 4>;

struct TaylorModel {
  std::size_t nvars;
  std::size_t order;
  absl::btree_map<ExpVector, Ball> coeffs;
  Ball rem;
  std::uint32_t prec;
};

using TmResult = std::expected<TaylorModel, ValidatedError>;

// --- construction ------------------------------------------------------------------------------

// No coefficients, remainder 0 +/- 0 at p.
TaylorModel tm_zero(std::size_t nvars, std::size_t order, std::uint32_t p);
// The constant model c (at the zero exponent vector), exact zero remainder.
TaylorModel tm_constant(Ball c, std::size_t nvars, std::size_t order, std::uint32_t p);
// Box coordinate i: ball_from_float(c) + ball_from_float(r) t_i; with order 0 the linear term
// goes into the remainder as ball_symmetric(r).
TaylorModel tm_variable(std::size_t i, mpfr_srcptr c, mpfr_srcptr r, std::size_t nvars, std::size_t order,
                        std::uint32_t p);
// A copy of x with c added to its constant coefficient (inserted when absent).
TaylorModel tm_add_ball(const TaylorModel& x, const Ball& c);
// A copy of x with every coefficient and the remainder multiplied by c.
TaylorModel tm_scale(const TaylorModel& x, const Ball& c);

// --- arithmetic ----------------------------------------------------------------------------------

// Coefficientwise sum and remainder sum; a's shape. No truncation.
TaylorModel tm_add(const TaylorModel& a, const TaylorModel& b);
TaylorModel tm_neg(const TaylorModel& a);
TaylorModel tm_sub(const TaylorModel& a, const TaylorModel& b);
// The product truncated to min(a.order, b.order) at max(a.prec, b.prec).
TaylorModel tm_mul(const TaylorModel& a, const TaylorModel& b);
// a^n by square and multiply from the lowest bit; a^0 is the constant 1.
TaylorModel tm_powu(const TaylorModel& a, std::uint32_t n);

// The enclosure of the polynomial part over [-1, 1]^nvars (remainder not included).
Ball tm_poly_range(const TaylorModel& a);
// tm_poly_range(a) + a.rem: the range of the modelled functions over the box.
Ball tm_enclosure(const TaylorModel& a);
// EnclosureNotFinite(label) when any coefficient or the remainder is not finite.
std::expected<void, ValidatedError> tm_check_finite(const TaylorModel& a, std::string_view label);
// (x0, a - x0) with x0 the exact midpoint of the constant coefficient (0 when absent).
std::pair<BigFloat, TaylorModel> tm_split(const TaylorModel& a);
// a, or -a, when the enclosure has one sign; refused when it straddles or touches zero.
TmResult tm_abs(const TaylorModel& a);
// The integral of a one-variable model over t in [-1, 1].
std::expected<Ball, ValidatedError> integrate_normalized_1d(const TaylorModel& a);

// Horner's scheme sum_{k=0..N} coeffs[k] u^k in model arithmetic (N = u.order), its remainder
// widened by ball_symmetric(bound). Fewer than N + 1 coefficients is a fatal assertion.
TaylorModel tm_compose_series(const TaylorModel& u, std::span<const Ball> coeffs, mpfr_srcptr bound);

}  // namespace talvoro
