// The resultant of two multivariate integer polynomials by evaluation at points modulo word
// primes, interpolation and Chinese remaindering (resultant_eval.cpp), the route of `resultant`
// that the budget and cancellation can stop between its steps; and the polynomial modulo a
// prime that both resultant routes modulo primes use.
//
// Exposes FLINT types: include it only from the poly module's .cpp files.
#pragma once

#include <cstddef>
#include <optional>

#include <flint/nmod_poly.h>

#include "flint/flint_int.hpp"
#include "flint/flint_mpoly.hpp"
#include "poly/multipoly.hpp"

namespace talvoro {

// An owned FLINT polynomial over Z/pZ, for the resultants modulo word primes.
class ResultantNmodPoly {
 public:
  explicit ResultantNmodPoly(ulong p) {
    flint_thread_guard();
    nmod_poly_init(p_, p);
  }
  ~ResultantNmodPoly() { nmod_poly_clear(p_); }
  ResultantNmodPoly(const ResultantNmodPoly&) = delete;
  ResultantNmodPoly& operator=(const ResultantNmodPoly&) = delete;
  nmod_poly_struct* get() noexcept { return p_; }

 private:
  nmod_poly_t p_;
};

// The polynomial of length at most len through the points (xs[i], ys[i]) (distinct xs) modulo
// out's prime, as nmod_poly_interpolate_nmod_vec forms it through the subproduct tree, with a
// checkpoint after every millisecond or so of its products; false after a stop (parked), `out`
// then zero.
bool reseval_interpolate(nmod_poly_struct* out, const ulong* xs, const ulong* ys, slong len);

// The estimated time in nanoseconds of resultant_by_evaluation on p and q (same variable list)
// with respect to the variable at position `var`; none when the route does not apply (a degree
// 0 in that variable, or more than 2^26 points).
std::optional<double> resultant_by_evaluation_cost(const MultiPoly& p, const MultiPoly& q, std::size_t var);

// The terms of Res_var(p, q) over the same variable list (the exponent of `var` 0, vectors
// trimmed); none when the route does not apply, or after a stop or a refused allocation, whose
// budget error is then parked in pending_budget_error_slot.
std::optional<RawTermMap> resultant_by_evaluation(const MultiPoly& p, const MultiPoly& q, std::size_t var);

}  // namespace talvoro
