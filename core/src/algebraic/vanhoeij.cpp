// 1/S for S = s·t^v·(1 + a_1·t + a_2·t² + …): (1/s)·t^(−v)·Σ b_k·t^k with b_0 = 1 and
// b_k = −Σ_(j=1..k) a_j·b_(k−j), the recurrence of the reciprocal of a power series, carried to
// the m + 1 coefficients that can fall below the bound N.
#include "algebraic/vanhoeij.hpp"

#include <vector>

#include "integrate/integration_error.hpp"

namespace talvoro {

std::optional<LocalSeries> vanhoeij_step(const LocalSeries& S, std::int64_t N) {
  if (S.empty()) return std::nullopt;
  const std::int64_t v = S.begin()->first;
  BigRat i0;
  mpq_inv(i0.get(), S.begin()->second.get());
  // N + v in 128 bits: both ends of the exponent range are allowed.
  const __int128 nv = static_cast<__int128>(N) + v;
  if (nv <= 0) return LocalSeries{};
  // Past 2^24 coefficients (a quadratic amount of work) the reciprocal is refused like a stop.
  if (nv > (__int128{1} << 24)) return std::nullopt;
  const std::int64_t m = nv > 1 ? static_cast<std::int64_t>(nv) : 1;
  std::vector<BigRat> a(static_cast<std::size_t>(m) + 1), b(static_cast<std::size_t>(m) + 1);
  for (const auto& [e, c] : S) {
    const __int128 k = static_cast<__int128>(e) - v;
    if (k > m) break;
    a[static_cast<std::size_t>(k)] = c * i0;
  }
  a[0] = BigRat::from_i64(1);
  b[0] = BigRat::from_i64(1);
  for (std::int64_t k = 1; k <= m; ++k) {
    if (k % 64 == 0 && !integration_budget_check()) return std::nullopt;
    BigRat acc;
    for (std::int64_t j = 1; j <= k; ++j) {
      if (a[static_cast<std::size_t>(j)].sign() == 0) continue;
      acc = acc + a[static_cast<std::size_t>(j)] * b[static_cast<std::size_t>(k - j)];
    }
    mpq_neg(acc.get(), acc.get());
    b[static_cast<std::size_t>(k)] = std::move(acc);
  }
  LocalSeries out;
  for (std::int64_t k = 0; k <= m; ++k) {
    const __int128 e = static_cast<__int128>(k) - v;
    if (e >= N) break;
    if (b[static_cast<std::size_t>(k)].sign() != 0)
      out.emplace(static_cast<std::int64_t>(e), i0 * b[static_cast<std::size_t>(k)]);
  }
  return out;
}

}  // namespace talvoro
