/*
 * Computes modulo a prime p on 64-bit words and on dense polynomials, then builds root finding,
 * discrete logarithms, linear solving and interpolation on top. Word addition and subtraction
 * expect operands already below p, since they correct by at most one multiple of it. Polynomial
 * division, which needs an inverse of the leading coefficient, carries mulmod, powmod, gcd and the
 * root search. The long loops poll interp_checkpoint and give up with an empty, absent or false
 * result, so only the parked error tells a stop from a mathematical failure.
 */
#include "poly/fp_arith.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

void check_modulus(std::uint64_t p) {
  if (p == 0) fatal("F_p arithmetic: modulus 0");
}

using u128 = unsigned __int128;
using i128 = __int128;

bool is_zero_poly(const FpPoly& a) {
  for (std::uint64_t c : a)
    if (c != 0) return false;
  return true;
}

}  // namespace

// The slot is tested first, so an error that is already parked is kept and no further checkpoint
// runs.
bool interp_checkpoint(std::source_location where) {
  // A stop parked earlier in the same computation (by a check here, or by a failing oracle)
  // ends every later loop at once.
  return !pending_budget_error_slot() && checkpoint_or_park(where);
}

bool interp_allocation(std::uint64_t bytes) {
  if (auto ok = check_allocation(bytes); !ok) {
    // Parking the refusal also makes every later interp_checkpoint on this thread fail until the
    // slot is cleared.
    pending_budget_error_slot() = ok.error();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- words

std::uint64_t fp_mul(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  check_modulus(p);
  // The product of two words fits in 128 bits and the remainder is below p, so the cast loses
  // nothing, even for unreduced a and b.
  return static_cast<std::uint64_t>(static_cast<u128>(a) * b % p);
}

std::uint64_t fp_add(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  const std::uint64_t s = a + b;
  // The sum can wrap past 2^64 when p is large, which s < a detects; subtracting p then wraps back
  // to the right residue. With p = 7, 5 + 4 = 9 gives 2.
  return (s < a || s >= p) ? s - p : s;
}

// With both operands below p, a + (p - b) stays below p and cannot overflow: for p = 7, 2 - 5 is 2
// + 2 = 4.
std::uint64_t fp_sub(std::uint64_t a, std::uint64_t b, std::uint64_t p) { return a >= b ? a - b : a + (p - b); }

std::uint64_t fp_pow(std::uint64_t base, std::uint64_t exponent, std::uint64_t p) {
  check_modulus(p);
  // Reducing the 1 keeps the result in range for p = 1, where it is 0.
  std::uint64_t result = 1 % p;
  base %= p;
  while (exponent != 0) {
    // Binary powering: base holds the original base to the power 2^k at bit k, so exponent 5
    // (binary 101) multiplies in the first and the fourth power.
    if (exponent & 1) result = fp_mul(result, base, p);
    base = fp_mul(base, base, p);
    exponent >>= 1;
  }
  return result;
}

std::uint64_t fp_inv(std::uint64_t a, std::uint64_t p) {
  check_modulus(p);
  // Modulo p, r0 = s0·a and r1 = s1·a hold throughout. For a = 3, p = 7, r1 runs through 7, 3, 1
  // and s1 through 0, 1, -2; the result is 5, and 3·5 = 15 = 1 modulo 7. The signed 128-bit type
  // holds any word as well as the negative coefficients.
  i128 r0 = a, r1 = p, s0 = 1, s1 = 0;
  while (true) {
    if (r1 == 0) break;  // a = 0: no inverse, s1 stays 0
    const i128 q = r0 / r1;
    const i128 r2 = r0 - q * r1;
    // Leaving before the shift keeps s1 paired with the last non-zero remainder, the gcd.
    if (r2 == 0) break;
    r0 = r1;
    r1 = r2;
    const i128 s2 = s0 - q * s1;
    s0 = s1;
    s1 = s2;
  }
  i128 m = s1 % static_cast<i128>(p);
  // The C++ remainder takes the sign of the dividend, so a negative coefficient has to be lifted
  // into [0, p).
  if (m < 0) m += p;
  return static_cast<std::uint64_t>(m);
}

// ---------------------------------------------------------------- random draws

std::uint64_t xorshift64(std::uint64_t& x) {
  // The state must start non-zero: zero maps to itself, and random_nonzero_residues would then
  // draw without end. A non-zero state stays non-zero, as each shift-and-xor is invertible.
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

std::vector<std::uint64_t> random_nonzero_residues(std::uint64_t& state, std::size_t n, std::uint64_t p) {
  std::vector<std::uint64_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (p == 0) {
      xorshift64(state);
      check_modulus(p);
    }
    do {
      xorshift64(state);
    } while (state % p == 0);
    out.push_back(state % p);
  }
  return out;
}

std::vector<std::uint64_t> random_residues(std::uint64_t& state, std::size_t n, std::uint64_t p) {
  std::vector<std::uint64_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    xorshift64(state);
    check_modulus(p);
    out.push_back(state % p);
  }
  return out;
}

// Factors p - 1 by trial division, then takes the first g for which g^((p-1)/q) differs from 1 for
// every prime factor q. For p = 7 the factors are 2 and 3; g = 2 fails because 2^3 = 1, and g = 3
// passes with 3^3 = 6 and 3^2 = 2.
std::uint64_t primitive_root(std::uint64_t p) {
  check_modulus(p);
  if (p == 2) return 1;
  if (p == 3) return 2;
  std::vector<std::uint64_t> factors;
  std::uint64_t m = p - 1;
  // Comparing with m / j avoids the overflow of j·j, and the bound shrinks as factors are divided
  // out of m.
  for (std::uint64_t j = 2; j <= m / j; ++j) {
    if (m % j != 0) continue;
    factors.push_back(j);
    while (m % j == 0) m /= j;
  }
  // What is left above 1 has no divisor up to its square root, so it is itself a prime factor.
  if (m > 1) factors.push_back(m);
  for (std::uint64_t g = 2; g < p; ++g) {
    bool generator = true;
    for (std::uint64_t q : factors) {
      if (fp_pow(g, (p - 1) / q, p) == 1) {
        generator = false;
        break;
      }
    }
    if (generator) return g;
  }
  fatal("primitive_root: no root found for prime " + std::to_string(p));
}

// ---------------------------------------------------------------- dense polynomials

std::int64_t fp_poly_degree(const FpPoly& a) {
  for (std::size_t i = a.size(); i > 0; --i)
    if (a[i - 1] != 0) return static_cast<std::int64_t>(i - 1);
  return -1;
}

FpPoly fp_poly_trim(FpPoly a) {
  while (a.size() > 1 && a.back() == 0) a.pop_back();
  // Keeping at least one coefficient lets the other routines call back() and index 0 without a
  // test for emptiness.
  if (a.empty()) a.push_back(0);
  return a;
}

FpPoly fp_poly_monic(const FpPoly& a, std::uint64_t p) {
  check_modulus(p);
  FpPoly t = fp_poly_trim(a);
  // The zero polynomial has no leading coefficient to invert and is returned as it is.
  if (t.back() == 0) return t;
  const std::uint64_t inv = fp_inv(t.back(), p);
  for (std::uint64_t& c : t) c = fp_mul(c, inv, p);
  return t;
}

// Cancels the leading term of the remainder until its degree falls below that of b. For x² + 1 by
// 2x + 1 modulo 5 the inverse of 2 is 3; the quotient terms are 3x and then 1, and the remainder
// is 0.
std::optional<std::pair<FpPoly, FpPoly>> fp_poly_long_div(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  check_modulus(p);
  FpPoly r = fp_poly_trim(a);
  const FpPoly d = fp_poly_trim(b);
  const std::int64_t db = fp_poly_degree(d);
  if (db < 0) return std::nullopt;
  const std::uint64_t c = fp_inv(d.back(), p);
  const std::int64_t da = fp_poly_degree(r);
  FpPoly q(da >= db ? static_cast<std::size_t>(da - db + 1) : 1, 0);
  std::int64_t dr = da;
  while (dr >= 0 && dr >= db) {
    const std::uint64_t t = fp_mul(r[static_cast<std::size_t>(dr)], c, p);
    const std::size_t s = static_cast<std::size_t>(dr - db);
    q[s] = fp_add(q[s], t, p);
    // The top term cancels exactly because t times the leading coefficient of d is r[dr]. The loop
    // ends only because of this, so the coefficients must be reduced and the leading one
    // invertible.
    for (std::size_t i = 0; i < d.size(); ++i) r[s + i] = fp_sub(r[s + i], fp_mul(t, d[i], p), p);
    r = fp_poly_trim(std::move(r));
    dr = fp_poly_degree(r);
  }
  return std::pair{fp_poly_trim(std::move(q)), fp_poly_trim(std::move(r))};
}

FpPoly fp_poly_mulmod(const FpPoly& a, const FpPoly& b, const FpPoly& m, std::uint64_t p) {
  check_modulus(p);
  const std::int64_t da = fp_poly_degree(a), db = fp_poly_degree(b);
  FpPoly prod;
  if (da < 0 || db < 0) {
    prod = {0};
  } else {
    // Sized by degree rather than by length, so zeros at the top of the inputs cost nothing.
    prod.assign(static_cast<std::size_t>(da + db + 1), 0);
    for (std::int64_t i = 0; i <= da; ++i) {
      if (a[static_cast<std::size_t>(i)] == 0) continue;
      for (std::int64_t j = 0; j <= db; ++j) {
        auto& slot = prod[static_cast<std::size_t>(i + j)];
        slot = fp_add(slot, fp_mul(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(j)], p), p);
      }
    }
  }
  auto qr = fp_poly_long_div(prod, m, p);
  if (!qr) return {0};
  return std::move(qr->second);
}

FpPoly fp_poly_powmod(const FpPoly& base, std::uint64_t exponent, const FpPoly& m, std::uint64_t p) {
  check_modulus(p);
  const FpPoly mod = fp_poly_trim(m);
  if (fp_poly_degree(mod) < 0) return {0};
  FpPoly result{1};
  auto qr = fp_poly_long_div(base, mod, p);
  FpPoly b = qr ? std::move(qr->second) : FpPoly{0};
  // The result [1] must itself be reduced when the modulus is a constant.
  if (exponent == 0) return {1};
  while (exponent != 0) {
    // A non-zero exponent has a top bit, so the result passes through at least one reduction,
    // which turns it into [0] for a constant modulus.
    if (exponent & 1) result = fp_poly_mulmod(result, b, mod, p);
    exponent >>= 1;
    // The square after the last bit would go unused, so it is skipped.
    if (exponent != 0) b = fp_poly_mulmod(b, b, mod, p);
  }
  return result;
}

FpPoly fp_poly_gcd(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  check_modulus(p);
  FpPoly x = fp_poly_trim(a), y = fp_poly_trim(b);
  while (fp_poly_degree(y) >= 0) {
    // The loop condition guarantees a non-zero divisor, so the division has a value to
    // dereference.
    FpPoly r = std::move(fp_poly_long_div(x, y, p)->second);
    x = std::move(y);
    y = std::move(r);
  }
  if (fp_poly_degree(x) < 0) return {0};
  return fp_poly_monic(x, p);
}

// Splits f by a random polynomial a: at a root r of f, a(r)^((p-1)/2) is 0, 1 or -1, so the gcds
// of f with that power minus 1 and plus 1 gather different roots. Each proper factor found is
// solved recursively, and the degrees fall at every level.
bool fp_poly_roots(const FpPoly& poly, std::uint64_t p, std::uint64_t& state, std::vector<std::uint64_t>& roots) {
  check_modulus(p);
  const FpPoly f = fp_poly_monic(poly, p);
  const std::int64_t d = fp_poly_degree(f);
  // A constant, the zero polynomial included, appends nothing and counts as success.
  if (d <= 0) return true;
  if (d == 1) {
    // The root of x + f[0] is -f[0]; zero is kept apart because p - 0 would lie outside [0, p).
    roots.push_back(f[0] == 0 ? 0 : p - f[0]);
    return true;
  }
  const std::size_t du = static_cast<std::size_t>(d);
  for (int attempt = 0; attempt < 256; ++attempt) {
    if (!interp_checkpoint()) return false;
    FpPoly a = random_residues(state, du, p);
    // An all-zero draw cannot separate any roots, so it is replaced by one non-zero coefficient at
    // a random position.
    if (is_zero_poly(a)) {
      const std::uint64_t v = random_nonzero_residues(state, 1, p)[0];
      xorshift64(state);
      a[state % du] = v;
    }
    a = fp_poly_trim(std::move(a));
    // For p = 2 the exponent is 0 and both shifted powers become zero, so no attempt splits f and
    // the exhaustive search decides.
    const FpPoly g = fp_poly_powmod(a, (p - 1) / 2, f, p);
    FpPoly gm = g, gp = g;
    gm[0] = fp_sub(gm[0] % p, 1 % p, p);
    gp[0] = fp_add(gp[0] % p, 1 % p, p);
    for (const FpPoly* side : {&gm, &gp}) {
      const FpPoly h = fp_poly_gcd(f, fp_poly_trim(*side), p);
      const std::int64_t dh = fp_poly_degree(h);
      // A gcd of 1 or of f itself separates nothing; the other side or a new draw is tried.
      if (dh <= 0 || dh >= d) continue;
      auto qr = fp_poly_long_div(f, h, p);
      if (fp_poly_degree(qr->second) >= 0) continue;
      // On false, `roots` may already hold part of the answer.
      if (!fp_poly_roots(h, p, state, roots)) return false;
      return fp_poly_roots(fp_poly_monic(qr->first, p), p, state, roots);
    }
  }
  // A factor without roots may never split: x² + 1 modulo 7 exhausts the attempts, then the scan
  // of 7 residues appends nothing and returns true. The product is formed in 128 bits because it
  // can exceed a word.
  if (static_cast<u128>(p) * static_cast<u128>(d) > 2'500'000) return false;
  for (std::uint64_t r = 0; r < p; ++r) {
    if ((r & 4095) == 0 && !interp_checkpoint()) return false;
    std::uint64_t value = 0, power = 1;
    for (std::uint64_t c : f) {
      value = fp_add(value, fp_mul(c, power, p), p);
      power = fp_mul(power, r, p);
    }
    if (value == 0) roots.push_back(r);
  }
  return true;
}

std::optional<std::uint64_t> discrete_log(std::uint64_t g, std::uint64_t y, std::uint64_t p) {
  check_modulus(p);
  if (p == 1) fatal("discrete_log: p - 1 = 0");
  if (y == 0) return std::nullopt;
  const double root = std::ceil(std::sqrt(static_cast<double>(p - 1)));
  const std::uint64_t c = root >= 18446744073709551615.0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(root);
  // Exponents are written e = i·m + j with i and j up to c. For p = 11, g = 2, y = 9, m is 5: the
  // table holds 1, 2, 4, 8, 5, and the first giant step turns 9 into 2, so i = 1, j = 1 and e = 6.
  const std::uint64_t m = c + 1;
  // About 32 bytes per table entry, asked of the budget before the table grows that large.
  if (!interp_allocation(m > (~std::uint64_t{0}) / 32 ? ~std::uint64_t{0} : m * 32)) return std::nullopt;
  absl::flat_hash_map<std::uint64_t, std::uint64_t> table;
  table.reserve(static_cast<std::size_t>(m));
  std::uint64_t gj = 1 % p;
  for (std::uint64_t j = 0; j <= c; ++j) {
    if ((j & 4095) == 0 && !interp_checkpoint()) return std::nullopt;
    table.insert_or_assign(gj, j);
    gj = fp_mul(gj, g, p);
  }
  const std::uint64_t giant = fp_inv(fp_pow(g, m, p), p);
  std::uint64_t gamma = y % p;
  for (std::uint64_t i = 0; i <= c; ++i) {
    if ((i & 4095) == 0 && !interp_checkpoint()) return std::nullopt;
    if (auto it = table.find(gamma); it != table.end()) {
      // For p near 2^64 the sum i·m + j can pass a word, hence the 128 bits. Reducing by p - 1
      // keeps the power, since g^(p-1) = 1 for a prime p.
      const std::uint64_t e = static_cast<std::uint64_t>((static_cast<u128>(it->second) + static_cast<u128>(i) * m) % (p - 1));
      if (fp_pow(g, e, p) == y % p) return e;
    }
    gamma = fp_mul(gamma, giant, p);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint64_t>> fp_gauss_jordan(std::vector<std::vector<std::uint64_t>> rows,
                                                          std::vector<std::uint64_t> rhs, std::uint64_t p) {
  check_modulus(p);
  const std::size_t n = rows.size();
  // Column i is cleared in every other row, above and below, so the matrix ends as the identity
  // and rhs as the solution without back substitution.
  for (std::size_t i = 0; i < n; ++i) {
    if (!interp_checkpoint()) return std::nullopt;
    std::size_t j = i;
    while (j < n && rows[j][i] == 0) ++j;
    if (j == n) return std::nullopt;
    std::swap(rows[i], rows[j]);
    // The right-hand side follows each row swap, or the equations would be mixed up.
    std::swap(rhs[i], rhs[j]);
    const std::uint64_t inv = fp_inv(rows[i][i], p);
    for (std::size_t k = i; k < n; ++k) rows[i][k] = fp_mul(rows[i][k], inv, p);
    rhs[i] = fp_mul(rhs[i], inv, p);
    for (std::size_t l = 0; l < n; ++l) {
      if (l == i) continue;
      // Copied because the loop below overwrites rows[l][i] at its first step.
      const std::uint64_t f = rows[l][i];
      if (f == 0) continue;
      for (std::size_t k = i; k < n; ++k) rows[l][k] = fp_sub(rows[l][k], fp_mul(f, rows[i][k], p), p);
      rhs[l] = fp_sub(rhs[l], fp_mul(f, rhs[i], p), p);
    }
  }
  return rhs;
}

FpTermList fp_dense_interpolate(const std::vector<std::uint64_t>& values, std::uint64_t p) {
  check_modulus(p);
  const std::size_t n = values.size();
  // The nodes 1 … n coincide modulo p when n > p: the Vandermonde system is singular.
  if (n == 0 || static_cast<u128>(n) > p) return {};
  std::vector<std::uint64_t> nodes(n);
  // For n = p the last node is p itself, reduced to 0 and still distinct from the others.
  for (std::size_t i = 0; i < n; ++i) nodes[i] = static_cast<std::uint64_t>((static_cast<u128>(i) + 1) % p);
  return fp_dense_interpolate_at(nodes, values, p);
}

FpTermList fp_dense_interpolate_at(const std::vector<std::uint64_t>& nodes, const std::vector<std::uint64_t>& values,
                                   std::uint64_t p) {
  check_modulus(p);
  const std::size_t n = values.size();
  FpTermList out;
  if (n == 0 || nodes.size() != n) return out;
  // The unique polynomial of degree below n through (nodes[i], values[i]), by Newton's divided
  // differences and the expansion of the Newton form: O(n²) instead of eliminating the
  // Vandermonde matrix, with the same coefficients.
  auto node = [&](std::size_t i) { return nodes[i] % p; };
  std::vector<std::uint64_t> dd(values.begin(), values.end());
  for (std::uint64_t& v : dd) v %= p;
  for (std::size_t j = 1; j < n; ++j) {
    if ((j & 255) == 0 && !interp_checkpoint()) return out;
    // Going downwards leaves dd[i - 1] at the previous order while dd[i] is replaced. Values 1, 4,
    // 9 at nodes 1, 2, 3 modulo 11 become 1, 3, 5 and then 1, 3, 1. As j is at least 1, the
    // unsigned i cannot wrap.
    for (std::size_t i = n - 1; i >= j; --i) {
      const std::uint64_t denom = fp_sub(node(i), node(i - j), p);
      if (denom == 0) return FpTermList{};  // two nodes coincide
      dd[i] = fp_mul(fp_sub(dd[i], dd[i - 1], p), fp_inv(denom, p), p);
    }
  }
  // Horner on the Newton form: c = dd[n-1]; c = c·(x − x_k) + dd[k] for k = n−2 … 0.
  std::vector<std::uint64_t> c{dd[n - 1]};
  for (std::size_t k = n - 1; k-- > 0;) {
    if ((k & 255) == 0 && !interp_checkpoint()) return FpTermList{};
    const std::uint64_t xk = node(k);
    std::vector<std::uint64_t> next(c.size() + 1, 0);
    // Multiplies c by x - xk: each coefficient moves up one place and is taken xk times from its
    // own. With the differences 1, 3, 1 above, c goes from [1] to [1, 1] to [0, 0, 1], which is
    // x².
    for (std::size_t i = 0; i < c.size(); ++i) {
      next[i + 1] = fp_add(next[i + 1], c[i], p);
      next[i] = fp_sub(next[i], fp_mul(c[i], xk, p), p);
    }
    next[0] = fp_add(next[0], dd[k], p);
    c = std::move(next);
  }
  // The terms come out in ascending exponent, and a zero polynomial gives an empty list, the same
  // answer as a failure.
  for (std::size_t k = 0; k < n; ++k)
    if (c[k] != 0) out.emplace_back(c[k], static_cast<std::uint32_t>(k));
  return out;
}

}  // namespace talvoro
