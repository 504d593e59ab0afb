// The order of a divisor class over Q: local orders in the Jacobians over GF(p) for small
// primes of good reduction, one candidate reconstructed from them, then exact confirmation of
// the candidate over Q and descent to the least multiple that kills the class.
//
// Three outcomes: a proven order, the verdict InfiniteOrder, or OrderUndecided (never to be
// read as a verdict); a budget stop is returned as itself.
#include <fmt/format.h>

#include "ffield/mumford.hpp"
#include "ffield/mumford_modp.hpp"

namespace talvoro {

namespace {

constexpr std::uint64_t kOrderLastN = 199;
constexpr std::uint64_t kOrderSearchBound = 200;
constexpr std::size_t kOrderPrimesWanted = 4;
constexpr std::size_t kOrderPrimesNeeded = 2;
constexpr std::uint64_t kOrderConfirmationCap = 10000;

bool order_small_prime(std::uint64_t n) {
  if (n < 2) return false;
  for (std::uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

}  // namespace

std::expected<std::uint64_t, FunctionFieldFailure> DivisorClass::order() const {
  if (qpoly_degree(pair_.u) == 0) return 1;
  const MonicModel model = monic_model(field_);
  const MonicCurve curve = model.curve();
  const std::int64_t n = qpoly_degree(model.poly);
  const std::int64_t du = qpoly_degree(pair_.u);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> local;
  for (std::uint64_t N = 3; N <= kOrderLastN && local.size() < kOrderPrimesWanted; N += 2) {
    if (!order_small_prime(N)) continue;
    auto ap = qpoly_mod_p(model.poly, N);
    if (!ap || static_cast<std::int64_t>(ap->size()) - 1 != n || ap->back() != 1) continue;
    const FpPoly g = fp_poly_gcd_by_divrem(*ap, fp_poly_derivative(*ap, N), N);
    if (g.size() != 1) continue;  // not square-free modulo N (a zero gcd also skips)
    auto up = qpoly_mod_p(pair_.u, N);
    if (!up || static_cast<std::int64_t>(up->size()) - 1 != du || up->back() != 1) continue;
    auto vp = qpoly_mod_p(pair_.v, N);
    if (!vp || static_cast<std::int64_t>(vp->size()) - 1 >= du) continue;
    // The reduction must still be a pair: u | v² − A over GF(N).
    FpPoly diff = fp_poly_mul(*vp, *vp, N);
    diff.resize(std::max(diff.size(), ap->size()), 0);
    for (std::size_t i = 0; i < ap->size(); ++i) diff[i] = diff[i] >= (*ap)[i] ? diff[i] - (*ap)[i] : diff[i] + (N - (*ap)[i]);
    while (!diff.empty() && diff.back() == 0) diff.pop_back();
    if (!fp_poly_divrem(diff, *up, N).second.empty()) continue;
    auto found = class_order_mod_p(FpCurve{*ap, N, curve.genus}, FpMumford{*up, *vp});
    if (!found) return std::unexpected(found.error());
    if (found->found) local.emplace_back(N, found->order);
  }
  if (local.size() < kOrderPrimesNeeded)
    return std::unexpected(FunctionFieldError(FunctionFieldError::OrderUndecided{fmt::format(
        "only {} good prime(s) below {} reduced this class faithfully; at least two are needed to pin the "
        "prime-to-p part of the order",
        local.size(), kOrderSearchBound)}));
  const auto candidate = reconstruct_order(local);
  if (!candidate) return std::unexpected(FunctionFieldError(FunctionFieldError::InfiniteOrder{}));
  if (*candidate < 1 || *candidate > kOrderConfirmationCap)
    return std::unexpected(FunctionFieldError(FunctionFieldError::OrderUndecided{
        fmt::format("the reconstructed candidate order {} is past the exact-confirmation cap of {}", *candidate,
                    kOrderConfirmationCap)}));
  auto t = mumford_mul(curve, *candidate, pair_);
  if (!t) return std::unexpected(t.error());
  if (qpoly_degree(t->u) != 0) return std::unexpected(FunctionFieldError(FunctionFieldError::InfiniteOrder{}));
  // The least divisor of the candidate that kills the class, walking 1, n, 2, n/2, ...
  std::vector<std::uint64_t> divisors;
  for (std::uint64_t m = 1; m * m <= *candidate; ++m)
    if (*candidate % m == 0) {
      divisors.push_back(m);
      if (*candidate / m != m) divisors.push_back(*candidate / m);
    }
  std::uint64_t best = *candidate;
  for (const std::uint64_t r : divisors) {
    if (r >= best) continue;
    auto m = mumford_mul(curve, r, pair_);
    if (!m) return std::unexpected(m.error());
    if (qpoly_degree(m->u) == 0) best = r;
  }
  return best;
}

std::expected<bool, FunctionFieldFailure> DivisorClass::is_torsion() const {
  auto o = order();
  if (o) return true;
  if (const FunctionFieldError* e = o.error().field_error();
      e != nullptr && std::holds_alternative<FunctionFieldError::InfiniteOrder>(e->value()))
    return false;
  return std::unexpected(std::move(o).error());
}

}  // namespace talvoro
