// The reciprocal of a truncated Laurent series.
#pragma once

#include <cstdint>
#include <optional>

#include "algebraic/residues.hpp"

namespace talvoro {

// The terms of 1/S with exponents below N; nothing for the zero series, the empty series when
// no term of the reciprocal lies below N. Nothing also when the work is refused: more than 2^24
// coefficients (N plus the lowest exponent), or a budget stop or cancellation (polled every 64
// coefficients).
std::optional<LocalSeries> vanhoeij_step(const LocalSeries& S, std::int64_t N);

}  // namespace talvoro
