#include "modular/modular.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

static_assert(StructuredError<ModularError>);

std::string ModularError::message() const {
  switch (kind_) {
    case Kind::InvalidModulus: return "invalid modulus " + std::to_string(modulus_) + ": must be prime ≥ 2";
    case Kind::IncompatibleImages: return "polynomials have incompatible variable lists or moduli";
    case Kind::NoImages: return "CRT lifting requires at least one modular image";
    case Kind::ReconstructionFailed:
      return "rational reconstruction failed: no a/b ≤ ⌊√(M/2)⌋ with a/b ≡ n (mod M)";
  }
  return {};
}

std::string_view ModularError::code() const noexcept {
  switch (kind_) {
    case Kind::InvalidModulus: return "E-MOD-001";
    case Kind::IncompatibleImages: return "E-MOD-002";
    case Kind::NoImages: return "E-MOD-003";
    case Kind::ReconstructionFailed: return "E-MOD-004";
  }
  return {};
}

std::optional<std::string_view> ModularError::remediation() const noexcept {
  switch (kind_) {
    case Kind::InvalidModulus: return "use a prime modulus p ≥ 2, e.g. 101, 1009, 32749";
    case Kind::IncompatibleImages: return "ensure all images share the same variable ordering and modulus";
    case Kind::NoImages: return "provide at least one (MultiPolyFp, prime) pair";
    case Kind::ReconstructionFailed:
      return "provide more modular images so the prime product M exceeds 2 * max_coeff²";
  }
  return std::nullopt;
}

namespace {

std::uint64_t mulmod(std::uint64_t a, std::uint64_t b, std::uint64_t q) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % q);
}

// The inverse of a modulo q (gcd(a, q) = 1, q >= 2), by the extended Euclidean algorithm.
std::uint64_t inverse_mod(std::uint64_t a, std::uint64_t q) {
  __int128 r0 = q, r1 = a % q, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const __int128 k = r0 / r1;
    r0 = std::exchange(r1, r0 - k * r1);
    t0 = std::exchange(t1, t0 - k * t1);
  }
  if (t0 < 0) t0 += q;
  return static_cast<std::uint64_t>(t0);
}

std::uint64_t gcd_u64(std::uint64_t a, std::uint64_t b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

// One step of the incremental Chinese remaindering, fixed by the moduli alone: with M the
// product so far and q the next modulus, g = gcd(M, q), q' = q/g and inv = (M/g)^(-1) mod q'.
// A solution x of x ≡ r (mod q) beside x ≡ x0 (mod M) exists iff g divides r - x0, and then
// x = x0 + M·k with k = ((r - x0)/g)·inv mod q' is the solution modulo lcm(M, q) = M·q'.
// (M/g and q' are coprime: every prime has exponent 0 in one of them.) For distinct primes
// g = 1 and this is Garner's step; a prime given again has q' = 1 and only checks agreement.
struct CrtStep {
  std::uint64_t q;
  std::uint64_t g;
  std::uint64_t q_reduced;
  std::uint64_t inv;
  BigInt m_before;  // M before this step
};

}  // namespace

bool is_prime_u64(std::uint64_t n) noexcept { return n >= 2 && n_is_prime(n) != 0; }

std::optional<std::uint64_t> residue_u64(const BigInt& x, std::uint64_t p) {
  TALVORO_ASSERT(p != 0, "residue_u64: zero modulus");
  const std::uint64_t r = mpz_fdiv_ui(x.get(), p);
  if (r == 0) return std::nullopt;
  return r;
}

std::expected<MultiPolyFp, ModularError> reduce_terms_mod_p(std::span<const ExprId> vars,
                                                            const std::map<ExpVec, BigInt>& terms, std::uint64_t p) {
  if (!is_prime_u64(p)) return std::unexpected(ModularError::invalid_modulus(p));
  MultiPolyFp out;
  out.vars.assign(vars.begin(), vars.end());
  out.modulus = p;
  for (const auto& [e, c] : terms)
    if (std::optional<std::uint64_t> r = residue_u64(c, p)) out.terms.emplace_hint(out.terms.end(), e, *r);
  return out;
}

BigInt mignotte_bound_of_terms(const std::map<ExpVec, BigInt>& terms) {
  if (terms.empty()) return BigInt(1);
  BigInt sum;
  std::uint64_t degree = 0;
  for (const auto& [e, c] : terms) {
    std::uint64_t d = 0;
    for (std::uint32_t x : e) d += x;
    degree = std::max(degree, d);
    BigInt a;
    mpz_abs(a.get(), c.get());
    mpz_add(sum.get(), sum.get(), a.get());
  }
  mpz_mul_2exp(sum.get(), sum.get(), degree);
  return sum;
}

std::uint64_t select_lucky_prime(const BigInt& avoid, std::span<const std::uint64_t> used) {
  // Sorted once, so that a long `used` list costs a binary search per candidate.
  std::vector<std::uint64_t> excluded(used.begin(), used.end());
  std::sort(excluded.begin(), excluded.end());
  for (std::uint64_t i = 2; i <= 1'000'000; ++i) {
    if (!is_prime_u64(i)) continue;
    if (std::binary_search(excluded.begin(), excluded.end(), i)) continue;
    if (avoid.is_zero() || mpz_fdiv_ui(avoid.get(), i) != 0) return i;
  }
  fatal("select_lucky_prime: no suitable prime found below 1_000_000");
}

std::optional<std::pair<BigInt, BigInt>> rational_reconstruction(const BigInt& n, const BigInt& m) {
  pending_budget_error_slot().reset();
  if (mpz_cmp_ui(m.get(), 1) <= 0) return std::nullopt;
  BigInt r1;
  mpz_mod(r1.get(), n.get(), m.get());
  if (r1.is_zero()) return std::pair{BigInt(0), BigInt(1)};
  BigInt bound;
  mpz_fdiv_q_2exp(bound.get(), m.get(), 1);
  mpz_sqrt(bound.get(), bound.get());

  // Remainders r_i and cofactors t_i with r_i ≡ t_i·n (mod m), stopped at the first r_i <= B.
  BigInt r0 = m, t0(0), t1(1), q, tmp;
  for (std::uint64_t step = 0; compare(r1, bound) > 0; ++step) {
    // The number of steps grows with the size of m: a checkpoint every 64.
    if (step % 64 == 63 && !checkpoint_or_park()) return std::nullopt;
    mpz_tdiv_qr(q.get(), tmp.get(), r0.get(), r1.get());
    r0 = std::move(r1);
    r1 = std::move(tmp);
    mpz_mul(tmp.get(), q.get(), t1.get());
    mpz_sub(tmp.get(), t0.get(), tmp.get());
    t0 = std::move(t1);
    t1 = std::move(tmp);
    if (r1.is_zero()) return std::nullopt;
  }
  if (r1.is_zero() || t1.is_zero()) return std::nullopt;
  if (mpz_cmpabs(t1.get(), bound.get()) > 0 || mpz_cmpabs(r1.get(), bound.get()) > 0) return std::nullopt;
  // a/b stands for n only when b is a unit modulo m: otherwise a ≡ n·b does not determine n.
  BigInt g;
  mpz_gcd(g.get(), t1.get(), m.get());
  if (mpz_cmp_ui(g.get(), 1) != 0) return std::nullopt;
  if (t1.sign() < 0) {
    mpz_neg(r1.get(), r1.get());
    mpz_neg(t1.get(), t1.get());
  }
  return std::pair{std::move(r1), std::move(t1)};
}

std::expected<LiftedPoly, ModularError> lift_crt(std::span<const ModularImage> images) {
  pending_budget_error_slot().reset();
  if (images.empty()) return std::unexpected(ModularError::no_images());
  for (const ModularImage& im : images)
    if (im.poly.vars != images[0].poly.vars) return std::unexpected(ModularError::incompatible_images());
  for (const ModularImage& im : images)
    if (im.prime == 0) return std::unexpected(ModularError::invalid_modulus(0));
  // An image reduced modulo one number says nothing about its residues modulo another: pairing
  // it with a different prime would lift a polynomial that does not reduce to it.
  for (const ModularImage& im : images)
    if (im.poly.modulus != im.prime) return std::unexpected(ModularError::incompatible_images());

  // Each step below costs a pass over the growing modulus, so the work grows with the square
  // of the number of images (times the number of monomials): a checkpoint every 64 steps.
  std::uint64_t work = 0;
  auto checkpoint = [&work]() -> bool {
    return ++work % 64 != 0 || checkpoint_or_park();
  };

  // The steps depend on the moduli only; they are shared by every coefficient.
  std::vector<CrtStep> steps;
  steps.reserve(images.size());
  BigInt modulus = BigInt::from_u64(images[0].prime);
  for (std::size_t i = 1; i < images.size(); ++i) {
    if (!checkpoint()) return std::unexpected(ModularError::reconstruction_failed());
    const std::uint64_t q = images[i].prime;
    CrtStep s{q, 0, 0, 0, modulus};
    s.g = gcd_u64(mpz_fdiv_ui(modulus.get(), q), q);
    s.q_reduced = q / s.g;
    if (s.q_reduced > 1) {
      BigInt cofactor;
      mpz_divexact_ui(cofactor.get(), modulus.get(), s.g);
      s.inv = inverse_mod(mpz_fdiv_ui(cofactor.get(), s.q_reduced), s.q_reduced);
      mpz_mul_ui(modulus.get(), modulus.get(), s.q_reduced);
    }
    steps.push_back(std::move(s));
  }
  BigInt half;
  mpz_fdiv_q_2exp(half.get(), modulus.get(), 1);

  std::set<ExpVec> monomials;
  for (const ModularImage& im : images)
    for (const auto& term : im.poly.terms) monomials.insert(term.first);

  auto coefficient = [](const ModularImage& im, const ExpVec& e) -> std::uint64_t {
    auto it = im.poly.terms.find(e);
    return it == im.poly.terms.end() ? 0 : it->second % im.prime;
  };

  LiftedPoly out;
  out.vars = images[0].poly.vars;
  BigInt x, t;
  for (const ExpVec& e : monomials) {
    x = BigInt::from_u64(coefficient(images[0], e));
    if (!checkpoint()) return std::unexpected(ModularError::reconstruction_failed());
    for (std::size_t i = 1; i < images.size(); ++i) {
      if (!checkpoint()) return std::unexpected(ModularError::reconstruction_failed());
      const CrtStep& s = steps[i - 1];
      const std::uint64_t r = coefficient(images[i], e);
      const std::uint64_t a = mpz_fdiv_ui(x.get(), s.q);
      const std::uint64_t diff = a <= r ? r - a : s.q - (a - r);  // (r - a) mod q
      if (diff % s.g != 0) return std::unexpected(ModularError::incompatible_images());
      if (s.q_reduced == 1) continue;
      const std::uint64_t k = mulmod((diff / s.g) % s.q_reduced, s.inv, s.q_reduced);
      mpz_mul_ui(t.get(), s.m_before.get(), k);
      mpz_add(x.get(), x.get(), t.get());
    }
    if (compare(x, half) > 0) mpz_sub(x.get(), x.get(), modulus.get());
    if (!x.is_zero()) out.terms.emplace_hint(out.terms.end(), e, x);
  }
  return out;
}

}  // namespace talvoro
