/*
 * Turns the verdict on a sum over all integer k into sentences that state what was proved and what
 * was not. An Unknown verdict returns early with its reason embedded, and a Vanishes verdict
 * builds its list from n_min and the window.
 */
#include "holonomic/boundary.hpp"

namespace talvoro {

std::vector<std::string> q_boundary_side_conditions(const QBoundaryVerdict& verdict) {
  if (const auto* u = std::get_if<QBoundaryUnknown>(&verdict))
    return {"no recurrence for the sum follows from this certificate: " + u->reason +
                ". The verified statement is the telescoping identity in k for the summand, and nothing more",
            "q is treated as transcendental: every identity here is an identity in Q(q)"};
  // The early return above has ruled out Unknown, so this get finds the other alternative.
  const auto& v = std::get<QBoundaryVanishes>(verdict);
  std::vector<std::string> out{
      "the summand was proved to have finite support in k and to be finite at every integer k, so the homogeneous "
      "recurrence sum_i a_i(q**n)*S(n+i) = 0 holds for S(n) = sum over all integer k of F(n,k), for every integer "
      "n >= " +
          std::to_string(v.n_min) + " at which the coefficients a_i(q**n) are defined",
      "q is treated as transcendental: this is an identity in Q(q) and does not by itself license specialising q to "
      "a root of unity"};
  // Without a window the support is still finite, but no explicit bounds are stated.
  if (v.window)
    out.push_back("the sum over all integer k is the finite sum over " + v.window->first + " <= k <= " +
                  v.window->second + ", where the summand was proved to vanish outside that window");
  return out;
}

}  // namespace talvoro
