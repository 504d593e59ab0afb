// The small helpers of the recursive limit evaluator (limit/limit.cpp), which its strategies at
// points off the real axis (limit/complex_point.cpp) and its entry (limit/entry.cpp) share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "limit/limit.hpp"

namespace talvoro {

using Result = std::expected<ExprId, LimitError>;

ExprId lim_simplified(ExprId e, const ExprPool& pool);
ExprId integer(const ExprPool& pool, std::int64_t v);
// name(a).
ExprId fn1(const ExprPool& pool, std::string_view name, ExprId a);
// e with x replaced by v; e itself on a stop.
ExprId substitute(ExprId e, ExprId x, ExprId v, const ExprPool& pool);
// Whether e is the integer v.
bool is_int(const ExprPool& pool, ExprId e, std::int64_t v);
bool infinite(ExprId a, const ExprPool& pool);
// No symbol but π and the imaginary unit occurs in v.
bool is_number_value(ExprId v, const ExprPool& pool);
bool growth_exceeded(const ExprPool& pool);
// The guards every recursive step passes: cancellation and the budget park their stop; the
// growth cap parks nothing. All three end the computation as RefinementDepth.
std::optional<LimitError> guards(const ExprPool& pool);
LimitOutcome from_result(Result r);
bool is_value(const LimitOutcome& o);
// A product of moduli and positive constants, and of powers of them: not negative for any
// complex x, so that its roots are real too.
bool limit_modulus_product(ExprId e, ExprId x, const ExprPool& pool, int depth);
// The argument u of exp (or of c^u) without its terms q·log(w), q free of x.
ExprId limit_exponent_without_logarithms(ExprId u, ExprId x, const ExprPool& pool);
// e with every exp(q·log w + r), q free of x, written as w^q·exp(r).
ExprId limit_logarithms_out_of_exponentials(ExprId e, ExprId x, const ExprPool& pool);
// e with the logarithms of numbers and the powers of numbers written over common bases.
ExprId limit_logarithms_over_common_bases(ExprId e, ExprId x, const ExprPool& pool);

}  // namespace talvoro
