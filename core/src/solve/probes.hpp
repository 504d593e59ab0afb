// Exact and ball probes of the expressions that back-substitution builds.
//
// The candidate solutions are built structurally and never simplified; these probes decide what
// can be decided about them without rewriting: an exact rational value, a structural zero test,
// a value in 192-bit complex ball arithmetic, the value of a polynomial at a point of complex
// balls, and a memoised substitution. A probe never fails: it answers with a value, "no value"
// or false. Back-substitution shares sub-expressions heavily (every root repeats the
// coefficients), so the ball evaluation and the substitution memoise by id; a memo belongs to
// its caller's loop.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "ball/cball.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/gbpoly.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::uint32_t kProbePrecision = 192;

// Why an expression has no ball value: it holds something without one here (a symbol other
// than the imaginary unit and "pi", a function other than the square root, an exponent out of
// range), or a ball operation failed.
enum class CBallStatus : std::uint8_t { Unsupported = 0, Failed = 1 };
using CBallValue = std::expected<CBall, CBallStatus>;
using CBallMemo = absl::flat_hash_map<ExprId, CBallValue>;
using SubstMemo = absl::flat_hash_map<ExprId, ExprId>;
// Position i is the value of ring variable i; an entry may be absent.
using BallPoint = std::vector<std::optional<CBall>>;

// The exact value of numbers under sums, products and powers with Integer exponents from −2^31
// to 2^31 − 1 (0^0 = 1; no value for 0 to a negative power, for floats, symbols and functions,
// and for a power whose size the thread's memory limits refuse).
std::optional<BigRat> solver_rational_value(const ExprPool& pool, ExprId id);

// A zero number, a sum of structurally zero terms (the empty sum too), a positive Integer
// power of one, and sqrt of one. Products are never structurally zero.
bool is_structurally_zero(const ExprPool& pool, ExprId id);

// The value in 192-bit complex balls (i and π included), stored in `memo` under every node
// evaluated.
CBallValue cball_eval(const ExprPool& pool, ExprId id, CBallMemo& memo);

// The 192-bit ball of a rational with an exact zero imaginary part.
CBall cball_of_rational(const BigRat& q);

// p at the point; none when a variable with a positive exponent has no entry or a power fails.
std::optional<CBall> gbpoly_eval_cball(const GbPoly& p, const BallPoint& point);

// Some polynomial has no value at the point, or a value whose real or imaginary part
// certainly differs from zero.
bool point_refutes(std::span<const GbPoly> polys, const BallPoint& point);

// Equal lengths, and every coordinate's real and imaginary differences are below 2^−64 in
// magnitude (their upper bounds computed at 192 bits).
bool points_coincide(std::span<const CBall> p, std::span<const CBall> q);

// id with vars[i] replaced by values[i]; sums and products through the kernel's add and mul,
// powers and functions interned directly, every other node unchanged. Memoised in `memo`,
// which belongs to one set of values.
ExprId subst_values(const ExprPool& pool, ExprId id, std::span<const ExprId> vars, std::span<const ExprId> values,
                    SubstMemo& memo);

}  // namespace talvoro
