#include "ode/dae_incidence.hpp"

#include "groebner/dae.hpp"

namespace talvoro {

bool occurs_below(const ExprPool& pool, ExprId e, ExprId x) {
  // A node never lies below itself: below e, x occurs exactly when it occurs in e and is not e.
  return e != x && dae_occurs(pool, e, x);
}

bool equation_involves_pair(const ExprPool& pool, ExprId e, const DaeVariablePair& pair) {
  if (pair.v == e) return true;
  if (occurs_below(pool, e, pair.v)) return true;
  if (pair.dv == e) return true;
  return occurs_below(pool, e, pair.dv);
}

}  // namespace talvoro
