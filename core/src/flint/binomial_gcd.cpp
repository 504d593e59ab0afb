#include "flint/binomial_gcd.hpp"

#include <numeric>

namespace talvoro {

namespace {

// The exact k-th root of the integer n ≥ 0, or nothing. A root of n ≥ 2 is at least 2, so k
// beyond the bit length of n leaves none: no root is taken then.
std::optional<BigInt> exact_root(const BigInt& n, std::uint64_t k) {
  if (mpz_cmp_ui(n.get(), 1) <= 0) return n;
  if (k >= mpz_sizeinbase(n.get(), 2)) return std::nullopt;
  BigInt out;
  if (mpz_root(out.get(), n.get(), static_cast<unsigned long>(k)) == 0) return std::nullopt;
  return out;
}

// Whether n^k = m for integers n, m ≥ 0 and k ≥ 1. For n ≥ 2 the power has at least
// k·(bits(n) − 1) + 1 bits, so a power too long for m is never formed, and one that is formed
// has at most about twice the bits of m.
bool power_equals(const BigInt& n, std::uint64_t k, const BigInt& m) {
  if (mpz_cmp_ui(n.get(), 1) <= 0) return mpz_cmp(n.get(), m.get()) == 0;
  const std::uint64_t bn = mpz_sizeinbase(n.get(), 2), bm = mpz_sizeinbase(m.get(), 2);
  if (k > bm || (bn - 1) * k + 1 > bm) return false;
  BigInt p;
  mpz_pow_ui(p.get(), n.get(), static_cast<unsigned long>(k));
  return mpz_cmp(p.get(), m.get()) == 0;
}

// The rational k-th root of q, or nothing (a negative q has none for even k).
std::optional<BigRat> rational_root(const BigRat& q, std::uint64_t k) {
  if (k == 1) return q;
  if (q.sign() < 0 && k % 2 == 0) return std::nullopt;
  BigInt num, den;
  mpz_abs(num.get(), mpq_numref(q.get()));
  mpz_set(den.get(), mpq_denref(q.get()));
  auto rn = exact_root(num, k);
  if (!rn) return std::nullopt;
  auto rd = exact_root(den, k);
  if (!rd) return std::nullopt;
  BigRat out;
  mpq_set_num(out.get(), rn->get());
  mpq_set_den(out.get(), rd->get());
  if (q.sign() < 0) mpq_neg(out.get(), out.get());
  return out;  // in lowest terms: roots of coprime integers are coprime
}

// Whether u^k = w.
bool rational_power_equals(const BigRat& u, std::uint64_t k, const BigRat& w) {
  const int sign = u.sign() < 0 && k % 2 == 1 ? -1 : 1;
  if (sign != w.sign()) return false;
  BigInt un, wn, ud, wd;
  mpz_abs(un.get(), mpq_numref(u.get()));
  mpz_abs(wn.get(), mpq_numref(w.get()));
  mpz_set(ud.get(), mpq_denref(u.get()));
  mpz_set(wd.get(), mpq_denref(w.get()));
  return power_equals(un, k, wn) && power_equals(ud, k, wd);
}

}  // namespace

std::optional<BinomialGcd> binomial_pair_gcd(std::uint64_t a, const BigRat& r, std::uint64_t b, const BigRat& s) {
  const std::uint64_t g = std::gcd(a, b);
  const std::uint64_t ka = a / g, kb = b / g;
  // u^ka = r and u^kb = s: u from the root of lower index, checked against the other power. An
  // even index leaves the sign of u open (both ±u have that power); the other index is then odd
  // (ka and kb are coprime), and at most one sign passes its check.
  const bool from_a = ka <= kb;
  std::optional<BigRat> u = from_a ? rational_root(r, ka) : rational_root(s, kb);
  if (!u) return std::nullopt;
  const auto passes = [&](const BigRat& v) {
    return from_a ? rational_power_equals(v, kb, s) : rational_power_equals(v, ka, r);
  };
  if (passes(*u)) return BinomialGcd{g, std::move(*u)};
  if ((from_a ? ka : kb) % 2 == 0) {
    mpq_neg(u->get(), u->get());
    if (passes(*u)) return BinomialGcd{g, std::move(*u)};
  }
  return std::nullopt;
}

}  // namespace talvoro
