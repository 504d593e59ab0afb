// Modular evaluation of P-recursive sequences and binomial coefficients modulo p^k.
#include "holonomic/modular.hpp"

#include <algorithm>
#include <climits>

#include <flint/ulong_extras.h>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "modular/modular.hpp"

namespace talvoro {

std::string HolonomicModularError::message() const {
  switch (kind_) {
    case Kind::UnsupportedModulus: return "holonomic: unsupported modulus: " + detail_;
    case Kind::NotPAdicallyDetermined: return "holonomic: not determined p-adically: " + detail_;
    case Kind::WorkLimitExceeded: return "holonomic: work limit exceeded: " + detail_;
    case Kind::InvalidInput: return "holonomic: invalid input: " + detail_;
  }
  return detail_;
}

// A kind outside the enumerators falls through to the InvalidInput code, so a code is returned
// even though the function is noexcept and cannot report a problem of its own.
std::string_view HolonomicModularError::code() const noexcept {
  switch (kind_) {
    case Kind::UnsupportedModulus: return "E-HOLO-006";
    case Kind::NotPAdicallyDetermined: return "E-HOLO-007";
    case Kind::WorkLimitExceeded: return "E-HOLO-008";
    case Kind::InvalidInput: return "E-HOLO-004";
  }
  return "E-HOLO-004";
}

std::optional<std::string_view> HolonomicModularError::remediation() const noexcept {
  switch (kind_) {
    case Kind::UnsupportedModulus:
      return "the modulus must be p**k with p prime, k >= 1 and p**k < 2**62; for a composite modulus, evaluate at "
             "each prime power and recombine by CRT";
    case Kind::NotPAdicallyDetermined:
      return "no modulus repairs this: the recurrence itself leaves Z_p at that index. Supply more initial terms so "
             "the evaluation starts past it, use a recurrence whose leading coefficient does not vanish there, or "
             "accept that the sequence is not p-integral and rescale it";
    case Kind::WorkLimitExceeded:
      return "lower k, use a smaller prime, or ask for an index the recurrence reaches without crossing so many "
             "singular steps";
    case Kind::InvalidInput: return "n and k must be distinct symbols; max_order and max_degree must be positive";
  }
  return std::nullopt;
}

namespace {

using ModKind = HolonomicModularError::Kind;

// The ceiling keeps word arithmetic simple: two residues below 2^62 sum to less than 2^63, so
// ModWord::add cannot wrap, and the modulus itself still fits a signed 64-bit integer.
constexpr std::uint64_t kModCeiling = std::uint64_t{1} << 62;

HolonomicModularError mod_error(ModKind k, std::string text) { return HolonomicModularError(k, std::move(text)); }

// Both the recurrence pass and binomial_mod turn a failed checkpoint into this error, so a stop
// reaches the caller as WorkLimitExceeded and not as a partial result.
HolonomicModularError mod_stopped() {
  return mod_error(ModKind::WorkLimitExceeded, "the evaluation was stopped by the budget or by cancellation");
}

// Arithmetic modulo one word m <= 2^62.
struct ModWord {
  std::uint64_t m = 1;
  // FLINT's precomputed inverse of m, which lets mul reduce a 128-bit product without a hardware
  // division. It belongs to this m, so the two must change together, and m must not be 0.
  std::uint64_t inv = 0;
  explicit ModWord(std::uint64_t mod) : m(mod), inv(n_preinvert_limb(mod)) {}
  std::uint64_t mul(std::uint64_t a, std::uint64_t b) const { return n_mulmod2_preinv(a, b, m, inv); }
  // Both operands must already be reduced below m, because one conditional subtraction is the
  // whole reduction. The same precondition holds for sub.
  std::uint64_t add(std::uint64_t a, std::uint64_t b) const {
    const std::uint64_t s = a + b;
    return s >= m ? s - m : s;
  }
  std::uint64_t sub(std::uint64_t a, std::uint64_t b) const { return a >= b ? a - b : a + (m - b); }
  // The non-negative residue of a signed index.
  std::uint64_t of(std::int64_t n) const {
    // C++ remainders take the sign of the dividend, so a negative index needs one correction: for
    // m = 7, -3 % 7 is -3 and becomes 4.
    const std::int64_t r = n % static_cast<std::int64_t>(m);
    return static_cast<std::uint64_t>(r < 0 ? r + static_cast<std::int64_t>(m) : r);
  }
  // Coefficients run from the constant term upwards, so the loop starts at the back. An empty
  // vector gives 0, the zero polynomial; x must be reduced.
  std::uint64_t horner(const std::vector<std::uint64_t>& c, std::uint64_t x) const {
    std::uint64_t h = 0;
    for (std::size_t i = c.size(); i-- > 0;) h = add(mul(h, x), c[i]);
    return h;
  }
};

// The values of a polynomial at n, n+1, n+2, ... modulo m by forward differences: after the
// first d + 1 values (Horner), each further value costs d additions and no multiplication.
class ModStepper {
 public:
  // Builds the difference table at n0. For c = n^2 and n0 = 0 the values 0, 1, 4 become the
  // differences 0, 1, 2; the first advance gives 1, 3, 2 and the next 4, 5, 2, so value() runs
  // through 0, 1, 4.
  ModStepper(const ModWord& w, const std::vector<std::uint64_t>& c, std::int64_t n0) : w_(&w) {
    const std::size_t d = c.empty() ? 0 : c.size() - 1;
    diff_.resize(d + 1);
    for (std::size_t i = 0; i <= d; ++i) {
      // The sum is formed in 128 bits because n0 may lie close to the end of the signed 64-bit
      // range.
      const __int128 x = static_cast<__int128>(n0) + static_cast<__int128>(i);
      const __int128 r = x % static_cast<__int128>(w.m);
      diff_[i] = w.horner(c, static_cast<std::uint64_t>(r < 0 ? r + w.m : r));
    }
    // The inner loop runs downwards so that diff_[i - 1] still holds the previous level when it is
    // subtracted.
    for (std::size_t level = 1; level <= d; ++level)
      for (std::size_t i = d; i >= level; --i) diff_[i] = w.sub(diff_[i], diff_[i - 1]);
  }
  std::uint64_t value() const { return diff_[0]; }
  void advance() {
    // Ascending order matters: each entry must absorb the old value of its right neighbour. The
    // last entry is the constant d-th difference and stays as it is.
    for (std::size_t i = 0; i + 1 < diff_.size(); ++i) diff_[i] = w_->add(diff_[i], diff_[i + 1]);
  }

 private:
  // Not owned. The ModWord must outlive the stepper and every copy of it.
  const ModWord* w_;
  std::vector<std::uint64_t> diff_;
};

// Floor division makes the residue non-negative for negative x as well: -1 modulo 7 gives 6.
std::uint64_t mod_residue(const BigInt& x, std::uint64_t m) { return mpz_fdiv_ui(x.get(), m); }

std::vector<std::uint64_t> mod_reduce(const std::vector<BigInt>& c, std::uint64_t m) {
  std::vector<std::uint64_t> out;
  out.reserve(c.size());
  for (const BigInt& v : c) out.push_back(mod_residue(v, m));
  return out;
}

// Nothing here detects overflow, so callers establish the bound with mod_power_fits first, or pass
// an exponent no larger than one already checked. An exponent of 0 gives 1.
std::uint64_t mod_pow_u(std::uint64_t p, std::uint32_t e) {
  std::uint64_t r = 1;
  for (std::uint32_t i = 0; i < e; ++i) r *= p;
  return r;
}

// p^e <= 2^62 (checked by multiplying 1 by p e times in 128 bits).
bool mod_power_fits(std::uint64_t p, std::uint64_t e) {
  // Before each multiplication r is at most 2^62 and p is below 2^64, so the product stays below
  // 2^126. For p >= 2 the early return ends the loop within 63 rounds, however large e is.
  unsigned __int128 r = 1;
  for (std::uint64_t i = 0; i < e; ++i) {
    r *= p;
    if (r > kModCeiling) return false;
  }
  return true;
}

// Counts factors of p up to cap. Zero has no finite valuation and yields 0 here, so callers must
// treat a zero residue separately.
std::uint32_t mod_valuation(std::uint64_t x, std::uint64_t p, std::uint32_t cap) {
  std::uint32_t v = 0;
  while (v < cap && x != 0 && x % p == 0) {
    x /= p;
    ++v;
  }
  return v;
}

std::string mod_i128_text(__int128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  // Adding 1 before negating and again afterwards keeps the most negative 128-bit value from
  // overflowing on negation.
  unsigned __int128 u = neg ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string s;
  while (u != 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (neg) s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

}  // namespace

// Extended Euclid keeping t·x ≡ r (mod m) for both rows, so when the remainder reaches 1 its t is
// the inverse. For x = 3, m = 7 the rows end at r0 = 1, t0 = -2, which is shifted to 5, and 3·5 =
// 15 ≡ 1. A common factor leaves r0 above 1 and gives none.
std::optional<std::uint64_t> inverse_mod(std::uint64_t x, std::uint64_t m) {
  if (m == 1) return 0;
  __int128 r0 = m, r1 = x % m, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const __int128 q = r0 / r1;
    const __int128 r2 = r0 - q * r1, t2 = t0 - q * t1;
    r0 = r1;
    r1 = r2;
    t0 = t1;
    t1 = t2;
  }
  if (r0 != 1) return std::nullopt;
  if (t0 < 0) t0 += m;
  return static_cast<std::uint64_t>(t0);
}

// Binary exponentiation. The exponent 0 gives 1 for any x, which binomial_mod relies on when the
// valuation is 0; starting from 1 % m keeps the result reduced for m = 1.
std::uint64_t pow_mod(std::uint64_t x, std::uint64_t e, std::uint64_t m) {
  const ModWord w(m);
  std::uint64_t result = 1 % m, base = x % m;
  while (e != 0) {
    if (e & 1u) result = w.mul(result, base);
    base = w.mul(base, base);
    e >>= 1;
  }
  return result;
}

// Returns p^k itself on success. The order of the tests matters: primality guarantees p >= 2,
// which bounds the loop in mod_power_fits, and only after that bound holds may mod_pow_u multiply
// without checks.
std::expected<std::uint64_t, HolonomicModularError> check_prime_power(std::uint64_t p, std::uint32_t k,
                                                                      PrimePowerCaller caller) {
  if (k == 0)
    return std::unexpected(
        mod_error(ModKind::UnsupportedModulus, "precision k must be at least 1; p^0 = 1 has one residue and says nothing"));
  if (!is_prime_u64(p))
    return std::unexpected(mod_error(
        ModKind::UnsupportedModulus,
        caller == PrimePowerCaller::Binomial
            ? fmt::format("{} is not prime; binomial_mod needs a prime power modulus", p)
            : fmt::format("{} is not prime; the lifting argument this module rests on needs a prime power modulus, and "
                          "v_p is not defined otherwise",
                          p)));
  if (!mod_power_fits(p, k))
    return std::unexpected(mod_error(
        ModKind::UnsupportedModulus,
        fmt::format("{}^{} does not fit the machine-word backend, whose ceiling is 2^62; reduce k, or use a smaller prime",
                    p, k)));
  return mod_pow_u(p, k);
}

HolonomicModularError binomial_pfree_error(std::uint64_t p, std::uint32_t k, std::uint64_t a, __int128 b) {
  return mod_error(ModKind::NotPAdicallyDetermined,
                   fmt::format("the p-free part of a factorial came out non-invertible mod {}^{}; this is an internal "
                               "invariant violation, please report binomial({}, {}) mod {}^{}",
                               p, k, a, mod_i128_text(b), p, k));
}

HolonomicModularError modular_working_modulus_error(std::uint64_t singular, std::uint64_t total, std::uint32_t k,
                                                    std::uint64_t p, std::uint64_t big_k) {
  return mod_error(ModKind::WorkLimitExceeded,
                   fmt::format("the {} singular step(s) cost {} digits of p-adic precision, so answering to p^{} needs "
                               "a working modulus of {}^{}, which is past the machine-word backend's ceiling of 2^62",
                               singular, total, k, p, big_k));
}

// --- The recurrence record ------------------------------------------------------------------------

std::expected<ModularRecurrence, HolonomicModularError> ModularRecurrence::make(
    std::vector<std::vector<BigInt>> coeffs, std::vector<BigInt> rhs, std::vector<std::pair<BigInt, BigInt>> initial,
    std::int64_t start) {
  // coeffs[i] holds a_i(n) with its constant term first, and the relation is a_0(n)·S(n) + ... +
  // a_J(n)·S(n+J) = rhs(n). Two polynomials are the minimum, since J = coeffs.size() - 1 must be
  // at least 1.
  if (coeffs.size() < 2)
    return std::unexpected(mod_error(ModKind::InvalidInput,
                                     fmt::format("a recurrence needs at least one shift: got {} coefficient polynomials, "
                                                 "so the order would be {}",
                                                 coeffs.size(), 0)));
  for (const auto& c : coeffs)
    if (c.empty())
      return std::unexpected(mod_error(ModKind::InvalidInput,
                                       "every coefficient polynomial needs at least one coefficient; use [0] for a "
                                       "coefficient that is identically zero"));
  const std::size_t j = coeffs.size() - 1;
  // Only an identically zero leading polynomial is refused here. Zeros at single integers depend
  // on the range walked, so evaluate_mod looks for them.
  if (std::all_of(coeffs[j].begin(), coeffs[j].end(), [](const BigInt& v) { return v.is_zero(); }))
    return std::unexpected(mod_error(
        ModKind::InvalidInput,
        fmt::format("the leading coefficient a_{}(n) is the zero polynomial, so the relation never determines S(n+{}); "
                    "drop the trailing coefficient and use the order-{} recurrence it really is",
                    j, j, j - 1)));
  if (initial.size() != j)
    return std::unexpected(mod_error(
        ModKind::InvalidInput,
        fmt::format("an order-{} recurrence needs exactly {} initial values, got {}", j, j, initial.size())));
  ModularRecurrence r;
  for (std::size_t i = 0; i < initial.size(); ++i) {
    // The zero test has to precede the construction of the rational below it.
    if (initial[i].second.is_zero())
      return std::unexpected(
          mod_error(ModKind::InvalidInput, fmt::format("initial value {} has a zero denominator", i)));
    r.initial_.emplace_back(initial[i].first, initial[i].second);
  }
  r.coeffs_ = std::move(coeffs);
  // An empty right-hand side is accepted and means a homogeneous recurrence.
  r.rhs_ = std::move(rhs);
  r.start_ = start;
  return r;
}

// Read off the stored lengths, so trailing zero coefficients count. The emptiness tests stop
// size() - 1 from wrapping around.
std::uint64_t ModularRecurrence::degree() const noexcept {
  std::uint64_t d = 0;
  for (const auto& c : coeffs_)
    if (!c.empty()) d = std::max<std::uint64_t>(d, c.size() - 1);
  if (!rhs_.empty()) d = std::max<std::uint64_t>(d, rhs_.size() - 1);
  return d;
}

// A one-element evaluate_mod; success there yields one residue per target, so index 0 exists.
std::expected<std::uint64_t, HolonomicModularError> ModularRecurrence::value_mod(std::int64_t n, std::uint64_t p,
                                                                                 std::uint32_t k) const {
  auto e = evaluate_mod({n}, p, k);
  if (!e) return std::unexpected(e.error());
  return e->residues[0];
}

std::expected<ModularEvaluation, HolonomicModularError> ModularRecurrence::evaluate_mod(
    const std::vector<std::int64_t>& targets, std::uint64_t p, std::uint32_t k) const {
  // Cleared on entry so that an entry left by an earlier call is not taken for one from this
  // evaluation.
  pending_budget_error_slot().reset();
  auto pk = check_prime_power(p, k, PrimePowerCaller::Recurrence);
  if (!pk) return std::unexpected(pk.error());
  if (targets.empty()) return std::unexpected(mod_error(ModKind::InvalidInput, "no target indices were given"));
  // The pass moves forward once and compares each new term with a single target cursor, so a
  // repeated or smaller index would never be matched.
  for (std::size_t i = 1; i < targets.size(); ++i)
    if (targets[i] <= targets[i - 1])
      return std::unexpected(mod_error(ModKind::InvalidInput,
                                       fmt::format("target indices must be strictly increasing, got {} after {}",
                                                   targets[i], targets[i - 1])));
  if (targets[0] < start_)
    return std::unexpected(mod_error(
        ModKind::InvalidInput,
        fmt::format("target index {} is below start = {}; the recurrence is only run forwards", targets[0], start_)));
  const std::uint64_t j = order();
  // One step at n yields S(n+J). With start 0, order 2 and last target 10 this is 9 steps, n =
  // 0..8, giving S(2)..S(10). It is zero or negative when all targets are initial values; 128 bits
  // cover a difference that would overflow 64.
  const __int128 raw_steps = static_cast<__int128>(targets.back()) - start_ - static_cast<__int128>(j) + 1;
  const std::uint64_t steps = raw_steps > 0 ? static_cast<std::uint64_t>(raw_steps) : 0;
  ModularEvaluation out;
  out.prime = p;
  out.modulus = *pk;
  out.steps = steps;
  out.precision = k;
  // Sum of the p-adic valuations of a_J(n) over all steps. Each division by p^v loses v digits, so
  // the working precision must exceed k by this sum.
  std::uint64_t total = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> singular;  // (step, valuation)
  if (steps > 0) {
    // The scan works at the largest precision up to k + 16 that fits a word, so that exact
    // integer arithmetic is needed only where a_J vanishes modulo that power.
    std::uint32_t k_scan = k;
    while (k_scan < k + 16 && mod_power_fits(p, k_scan + 1)) ++k_scan;
    const ModWord scan(mod_pow_u(p, k_scan));
    const std::vector<std::uint64_t> lead = mod_reduce(coeffs_[j], scan.m);
    ModStepper lead_at(scan, lead, start_);
    const std::uint64_t pinv = n_preinvert_limb(p);
    for (std::uint64_t s = 0; s < steps; ++s, lead_at.advance()) {
      if (s % 1024 == 0 && !checkpoint_or_park()) return std::unexpected(mod_stopped());
      const std::uint64_t r = lead_at.value();
      // p divides the scan modulus, so the residue modulo p equals that of a_J(n) itself. A
      // non-zero one means an invertible leading coefficient, which costs no precision.
      if (r != 0 && n_mod2_preinv(r, p, pinv) != 0) continue;  // a unit: not singular
      const std::int64_t n = static_cast<std::int64_t>(static_cast<__int128>(start_) + s);
      std::uint64_t v;
      if (r != 0) {
        // A non-zero residue shows the true valuation: with p = 3 and modulus 81, a_J(n) = 90
        // leaves 9, and both have valuation 2.
        v = mod_valuation(r, p, k_scan);
      } else {
        // A zero residue says only that the valuation is at least k_scan. Exact Horner evaluation
        // separates a true root, where S(n+J) is undetermined, from a high but finite power of p.
        BigInt exact, nn = BigInt::from_i64(n);
        for (std::size_t i = coeffs_[j].size(); i-- > 0;) {
          mpz_mul(exact.get(), exact.get(), nn.get());
          mpz_add(exact.get(), exact.get(), coeffs_[j][i].get());
        }
        if (exact.is_zero())
          return std::unexpected(mod_error(
              ModKind::NotPAdicallyDetermined,
              fmt::format("the leading coefficient a_{}(n) vanishes at n = {}, so the recurrence does not determine "
                          "S({}) from the terms before it \u2014 no modulus can repair that",
                          j, n, mod_i128_text(static_cast<__int128>(n) + j))));
        // mpz_remove returns the number of factors of p it divided out; the stripped value left in
        // exact is not used further.
        v = mpz_remove(exact.get(), exact.get(), BigInt::from_u64(p).get());
      }
      if (v > 0) {
        // The reported list stops at 64 indices, while n_singular and total go on counting every
        // singular step.
        if (out.singular_indices.size() < 64) out.singular_indices.push_back(n);
        // Every singular step costs a digit and p^K <= 2^62, so a pass that runs has at most
        // 62 of them; only those are kept for it.
        if (singular.size() < 64) singular.emplace_back(s, static_cast<std::uint32_t>(v));
        ++out.n_singular;
        total += v;
      }
    }
  }
  // Below this bound the narrowing of total to 32 bits that follows loses nothing.
  if (total >= (std::uint64_t{1} << 32))
    return std::unexpected(
        mod_error(ModKind::WorkLimitExceeded,
                  fmt::format("the singular steps of this recurrence cost {} digits of p-adic precision at p = {}, far "
                              "past any workable modulus",
                              total, p)));
  std::uint32_t big_k;
  if (__builtin_add_overflow(k, static_cast<std::uint32_t>(total), &big_k))
    return std::unexpected(mod_error(ModKind::WorkLimitExceeded,
                                     fmt::format("the singular steps cost {} digits of p-adic precision, so answering "
                                                 "to {}^{} would need a working precision of {} + {}, which overflows",
                                                 total, p, k, k, total)));
  if (!mod_power_fits(p, k)) return std::unexpected(check_prime_power(p, k, PrimePowerCaller::Recurrence).error());
  // Must succeed before the working modulus p^K is computed, because mod_pow_u would overflow
  // silently. For k = 3 and a total of 2 the pass runs modulo p^5.
  if (!mod_power_fits(p, big_k))
    return std::unexpected(modular_working_modulus_error(out.n_singular, total, k, p, big_k));
  out.working_precision = big_k;

  // The forward pass modulo M = p^K.
  const ModWord w(mod_pow_u(p, big_k));
  const std::uint64_t m = *pk;
  // Ring buffer of the last J terms modulo p^K, seeded with S(start)..S(start+J-1).
  std::vector<std::uint64_t> window;
  for (const BigRat& u : initial_) {
    // A denominator is invertible modulo p^K exactly when p does not divide it; 1/2 modulo 9 is 5,
    // whereas 1/3 has no residue.
    const auto dinv = inverse_mod(mod_residue(u.denominator(), w.m), w.m);
    if (!dinv)
      return std::unexpected(
          mod_error(ModKind::NotPAdicallyDetermined,
                    fmt::format("initial value {}/{} has a denominator divisible by {}, so it is not a p-adic integer "
                                "and has no residue mod {}^{}",
                                u.numerator().to_decimal(), u.denominator().to_decimal(), p, p, big_k)));
    window.push_back(w.mul(mod_residue(u.numerator(), w.m), *dinv));
  }
  // This cursor is shared: targets inside the initial window are answered here, and the forward
  // pass continues from where it stops.
  std::size_t next = 0;
  while (next < targets.size() && static_cast<__int128>(targets[next]) < static_cast<__int128>(start_) + j) {
    // p^k divides p^K, so reducing the working residue again gives the correct residue modulo p^k.
    out.residues.push_back(window[static_cast<std::size_t>(targets[next] - start_)] % m);
    ++next;
  }
  if (next == targets.size()) return out;
  std::vector<ModStepper> a;
  for (const auto& c : coeffs_) a.emplace_back(w, mod_reduce(c, w.m), start_);
  ModStepper b(w, mod_reduce(rhs_, w.m), start_);
  const bool has_rhs = !rhs_.empty();
  // Digits of p-adic precision still valid in the newest terms; it drops at each singular step.
  std::uint32_t rho = big_k;
  std::size_t head = 0;  // window[head] is S(n)
  // Walks singular in step with the pass. The scan recorded its entries in ascending order, so
  // comparing with the front entry is enough.
  std::size_t next_singular = 0;
  std::vector<std::uint64_t> units, inverses, prefix;
  std::vector<std::uint32_t> vals;
  for (std::uint64_t block = 0; block < steps; block += 1024) {
    if (!checkpoint_or_park()) return std::unexpected(mod_stopped());
    const std::uint64_t len = std::min<std::uint64_t>(1024, steps - block);
    const std::int64_t n0 = static_cast<std::int64_t>(static_cast<__int128>(start_) + block);
    // The leading coefficients of the block, split into p^v times a unit.
    units.assign(len, 1);
    vals.assign(len, 0);
    // A copy, so the block's leading coefficients can be read ahead while a[j] stays at the block
    // start. The main loop later advances a[j] with the others, which puts it at the start of the
    // next block.
    ModStepper lead = a[j];
    for (std::uint64_t i = 0; i < len; ++i, lead.advance()) {
      const std::uint64_t lambda = lead.value();
      if (lambda == 0)
        return std::unexpected(mod_error(ModKind::NotPAdicallyDetermined,
                                         fmt::format("the leading coefficient at n = {} is 0 mod {}^{} even though the "
                                                     "scan budgeted a finite valuation for it; please report this "
                                                     "recurrence",
                                                     n0 + static_cast<std::int64_t>(i), p, big_k)));
      std::uint32_t v = 0;
      if (next_singular < singular.size() && singular[next_singular].first == block + i)
        v = singular[next_singular++].second;
      vals[i] = v;
      // The valuation is below K, since K is at least total + 1, so p^v divides the residue
      // exactly. With p = 3, K = 3 and a leading value of 18, v is 2 and the unit is 2.
      units[i] = v == 0 ? lambda : lambda / mod_pow_u(p, v);
    }
    // Montgomery's batch inversion: one extended Euclid per block.
    prefix.assign(len + 1, 1);
    // prefix[i] is the product of the units before index i, so the last entry is invertible only
    // if every unit in the block is.
    for (std::uint64_t i = 0; i < len; ++i) prefix[i + 1] = w.mul(prefix[i], units[i]);
    auto inv = inverse_mod(prefix[len], w.m);
    if (!inv)
      return std::unexpected(mod_error(ModKind::NotPAdicallyDetermined,
                                       fmt::format("the unit part of a leading coefficient near n = {} is not "
                                                   "invertible mod {}^{}; this is an internal invariant violation, "
                                                   "please report it",
                                                   n0, p, big_k)));
    inverses.assign(len, 0);
    std::uint64_t acc = *inv;
    // On entry acc is the inverse of units[0]·...·units[i]; multiplying by prefix[i] isolates the
    // inverse of units[i]. For units 2, 3 modulo 7 the product 6 has inverse 6, giving 6·2 ≡ 5 for
    // 3, then acc = 6·3 ≡ 4 for 2.
    for (std::uint64_t i = len; i-- > 0;) {
      inverses[i] = w.mul(acc, prefix[i]);
      acc = w.mul(acc, units[i]);
    }
    for (std::uint64_t i = 0; i < len; ++i) {
      const std::int64_t n = n0 + static_cast<std::int64_t>(i);
      // Accumulates rhs(n) minus the sum of a_t(n)·S(n+t) for t < J, which equals a_J(n)·S(n+J).
      std::uint64_t wv = has_rhs ? b.value() : 0;
      for (std::uint64_t t = 0; t < j; ++t) {
        // head + t stays below 2J, so one subtraction is enough to wrap.
        std::size_t slot = head + t;
        if (slot >= j) slot -= j;
        wv = w.sub(wv, w.mul(a[t].value(), window[slot]));
      }
      // All steppers move only after their values at n have been read, including a[j], which the
      // next block copies.
      for (ModStepper& st : a) st.advance();
      b.advance();
      if (vals[i] > 0) {
        const std::uint64_t divisor = mod_pow_u(p, vals[i]);
        // This test decides p-integrality and has to come before the division. It is reliable
        // because at least k + v digits of wv are still valid at this point.
        if (wv % divisor != 0)
          return std::unexpected(mod_error(
              ModKind::NotPAdicallyDetermined,
              fmt::format("at n = {} the leading coefficient a_{}(n) has v_{} = {} but the numerator has v_{} = {}, so "
                          "S({}) is not a p-adic integer and has no residue mod a power of {}",
                          n, j, p, vals[i], p, mod_valuation(wv, p, vals[i]), mod_i128_text(static_cast<__int128>(n) + j),
                          p)));
        // Dividing a number known modulo p^rho by p^v leaves it known only modulo p^(rho - v).
        rho -= vals[i];
        wv /= divisor;
      }
      const std::uint64_t s_new = w.mul(wv, inverses[i]);
      // The new term S(n+J) replaces S(n), the oldest one, and moving head makes S(n+1) the first
      // entry for the next step.
      window[head] = s_new;
      if (++head == j) head = 0;
      if (next < targets.size() && static_cast<__int128>(targets[next]) == static_cast<__int128>(n) + j) {
        out.residues.push_back(s_new % m);
        ++next;
      }
    }
  }
  // Consistency check: rho began at k plus the summed valuations and lost those same valuations
  // one by one, so it should come out as k.
  if (rho < k)
    return std::unexpected(mod_error(ModKind::NotPAdicallyDetermined,
                                     fmt::format("the forward pass ended with {} digits of p-adic precision at p = {}, "
                                                 "below the {} the leading-coefficient scan budgeted for; please report "
                                                 "this recurrence",
                                                 rho, p, k)));
  return out;
}

// --- Binomial coefficients ------------------------------------------------------------------------

std::optional<PFreeFactorialTable> PFreeFactorialTable::make(std::uint64_t p, std::uint32_t k, std::uint64_t q) {
  // Builds Q(x) = Π_{i=1}^{p-1} (p·x + i) modulo q by expanding Π(x + i) and then replacing x by
  // p·x. Terms from x^k on carry a factor p^k = q and vanish, so k coefficients suffice. For p =
  // 3, k = 2, x^2 + 3x + 2 becomes the coefficients 2, 0 modulo 9, and Q(1) = 4·5 ≡ 2. Requires k
  // >= 1.
  const ModWord w(q);
  std::vector<std::uint64_t> poly(k, 0);
  poly[0] = 1 % q;
  for (std::uint64_t i = 1; i < p; ++i) {
    if (i % 4096 == 0 && !checkpoint_or_park()) return std::nullopt;
    // poly ← poly·(x + i) mod x^k.
    const std::uint64_t iv = i % q;
    // Runs from the top down so that poly[t - 1] is still the coefficient from before this factor.
    for (std::size_t t = k; t-- > 0;) {
      const std::uint64_t lower = t == 0 ? 0 : poly[t - 1];
      poly[t] = w.add(lower, w.mul(iv, poly[t]));
    }
  }
  PFreeFactorialTable table;
  table.q_coeffs.resize(k);
  std::uint64_t pt = 1 % q;
  for (std::uint32_t t = 0; t < k; ++t) {
    table.q_coeffs[t] = w.mul(poly[t], pt);
    pt = w.mul(pt, p % q);
  }
  table.p = p;
  table.q = q;
  table.k = k;
  // The product of all residues prime to p in one full period of q: -1 by Wilson's theorem as
  // generalised by Gauss, except 1 for 2^k with k > 2. For q = 4, 1·3 is 3 = q - 1; for q = 8,
  // 1·3·5·7 = 105 ≡ 1.
  table.delta = (p == 2 && k > 2) ? 1 : q - 1;
  return table;
}

namespace {

std::uint64_t binom_horner(const ModWord& w, const std::vector<std::uint64_t>& c, std::uint64_t x) {
  return w.horner(c, x % w.m);
}

// Π_{x=0}^{N−1} Q(x) mod q; none after a stop.
std::optional<std::uint64_t> binom_shifted_product(const std::vector<std::uint64_t>& q_poly, std::uint64_t n_count,
                                                   std::uint64_t p, const ModWord& w, std::uint32_t k) {
  // Reached once per recursion level, so even levels that take the short path below can be
  // stopped.
  if (!checkpoint_or_park()) return std::nullopt;
  if (n_count == 0) return 1 % w.m;
  // Short ranges are multiplied out directly. With at most p factors there is no more than one
  // full block, and building R would cost more than it saves.
  if (n_count <= 64 || n_count <= p) {
    if (q_poly.empty()) return 0;
    std::uint64_t acc = 1 % w.m;
    for (std::uint64_t x = 0; x < n_count; ++x) acc = w.mul(acc, binom_horner(w, q_poly, x));
    return acc;
  }
  // Groups x = p·y + j into s full blocks, handled through R, and r leftovers. For N = 200 and p =
  // 3, s = 66 and r = 2, leaving x = 198 and 199 to be evaluated singly.
  const std::uint64_t s = n_count / p, r = n_count % p;
  // Pascal's triangle mod q, rows 0 .. k−1.
  std::vector<std::vector<std::uint64_t>> pascal(k);
  for (std::uint32_t i = 0; i < k; ++i) {
    pascal[i].assign(i + 1, 1 % w.m);
    for (std::uint32_t t = 1; t < i; ++t) pascal[i][t] = w.add(pascal[i - 1][t - 1], pascal[i - 1][t]);
  }
  std::vector<std::uint64_t> ppow(k, 1 % w.m);
  for (std::uint32_t t = 1; t < k; ++t) ppow[t] = w.mul(ppow[t - 1], p % w.m);
  // R(x) = Π_{j=0}^{p−1} Q(p·x + j) truncated after x^(k−1).
  std::vector<std::uint64_t> big_r(k, 0);
  big_r[0] = 1 % w.m;
  std::vector<std::uint64_t> shifted(k), jpow(k), product(k);
  for (std::uint64_t jj = 0; jj < p; ++jj) {
    if (jj % 1024 == 0 && !checkpoint_or_park()) return std::nullopt;
    // Set to 1 explicitly so that 0^0 counts as 1 when jj is 0.
    jpow[0] = 1 % w.m;
    for (std::uint32_t t = 1; t < k; ++t) jpow[t] = w.mul(jpow[t - 1], jj % w.m);
    // The binomial theorem gives the coefficient of x^t in Q(p·x + jj) as p^t·Σ q_i·C(i,
    // t)·jj^(i-t). The factor p^t is also why powers from x^k on vanish modulo p^k.
    for (std::uint32_t t = 0; t < k; ++t) {
      std::uint64_t acc = 0;
      for (std::uint32_t i = t; i < q_poly.size() && i < k; ++i)
        acc = w.add(acc, w.mul(w.mul(q_poly[i], pascal[i][t]), jpow[i - t]));
      shifted[t] = w.mul(acc, ppow[t]);
    }
    std::fill(product.begin(), product.end(), 0);
    for (std::uint32_t a = 0; a < k; ++a) {
      if (big_r[a] == 0) continue;
      for (std::uint32_t b = 0; a + b < k; ++b) product[a + b] = w.add(product[a + b], w.mul(big_r[a], shifted[b]));
    }
    // After the swap product holds the old R, which is only scratch and is cleared before the next
    // factor.
    big_r.swap(product);
  }
  // The full blocks form the same kind of product over R with s = N/p factors, so the recursion
  // depth grows only with the logarithm of N to base p.
  auto inner = binom_shifted_product(big_r, s, p, w, k);
  if (!inner) return std::nullopt;
  std::uint64_t acc = *inner;
  if (r > 0 && q_poly.empty()) return 0;
  // s·p is the first x outside the full blocks; the loop multiplies in Q(s·p + t) for the r that
  // remain.
  const std::uint64_t sp = w.mul(s % w.m, p % w.m);
  for (std::uint64_t t = 0; t < r; ++t) acc = w.mul(acc, binom_horner(w, q_poly, w.add(sp, t % w.m)));
  return acc;
}

}  // namespace

std::optional<std::uint64_t> factorial_pfree_mod(const PFreeFactorialTable& table, std::uint64_t n) {
  const ModWord w(table.q);
  // Splits 1..n without multiples of p into e periods of q, ap blocks of p and a tail of c
  // numbers. For p = 3, q = 9, n = 14: e = 1, ap = 1, c = 2, so the result is 8·Q(0)·(4·5) =
  // 8·2·20 ≡ 5 modulo 9.
  const std::uint64_t e = n / table.q, r = n % table.q, ap = r / table.p, c = r % table.p;
  auto middle = binom_shifted_product(table.q_coeffs, ap, table.p, w, table.k);
  if (!middle) return std::nullopt;
  // delta squared is 1 modulo q, so only the parity of e matters.
  std::uint64_t acc = w.mul((e % 2 == 1) ? table.delta : 1 % table.q, *middle);
  const std::uint64_t base = w.mul(ap % table.q, table.p % table.q);
  // c is below p, so no factor of the tail is a multiple of p.
  for (std::uint64_t i = 1; i <= c; ++i) acc = w.mul(acc, w.add(base, i % table.q));
  return acc;
}

std::expected<std::uint64_t, HolonomicModularError> binomial_mod(std::uint64_t a, __int128 b, std::uint64_t p,
                                                                 std::uint32_t k) {
  pending_budget_error_slot().reset();
  auto q = check_prime_power(p, k, PrimePowerCaller::Binomial);
  if (!q) return std::unexpected(q.error());
  // Out-of-range b is an ordinary zero, but only after the modulus has been validated. Past this
  // line b and a - b both fit 64 bits.
  if (b < 0 || b > static_cast<__int128>(a)) return 0;
  const std::uint64_t bb = static_cast<std::uint64_t>(b), m = a - bb;
  // Kummer: v_p(C(a, b)) = Σ_{P = p^i <= a} (⌊a/P⌋ − ⌊b/P⌋ − ⌊m/P⌋).
  std::uint32_t v = 0;
  // The power is kept in 128 bits because the step beyond the last p^i <= a can exceed 64.
  for (unsigned __int128 pp = p; pp <= a; pp *= p) {
    const std::uint64_t P = static_cast<std::uint64_t>(pp);
    // Each term is 0 or 1, a carry when b and m are added in base p. For C(6, 3) and p = 2, P = 2
    // gives 3-1-1 = 1 and P = 4 gives 1-0-0 = 1, so v = 2, matching 20 = 4·5.
    const std::uint64_t carry = a / P - bb / P - m / P;
    v = carry > UINT32_MAX - v ? UINT32_MAX : v + static_cast<std::uint32_t>(carry);
    // p^k already divides the coefficient, so the answer is 0 without building a table.
    if (v >= k) return 0;
  }
  std::uint64_t digits = 1;
  for (std::uint64_t x = a; x >= p; x /= p) ++digits;
  // Estimated before any table work, so an oversized request fails at once. It grows with p,
  // because building the table loops over all residues below p.
  const unsigned __int128 cost =
      static_cast<unsigned __int128>(p) * k * (static_cast<unsigned __int128>(digits) + static_cast<unsigned __int128>(k) * k);
  constexpr std::uint64_t kBudget = std::uint64_t{1} << 31;
  if (cost > kBudget) {
    const std::string shown = mod_i128_text(static_cast<__int128>(cost));  // p^k <= 2^62 keeps it below 2^80
    return std::unexpected(
        mod_error(ModKind::WorkLimitExceeded,
                  fmt::format("binomial({}, {}) mod {}^{} needs about {} unit operations, past the budget of {}; the cost "
                              "is O(p\u00b7k\u00b3), so lower k or p",
                              a, mod_i128_text(b), p, k, shown, kBudget)));
  }
  auto table = PFreeFactorialTable::make(p, k, *q);
  if (!table) return std::unexpected(mod_stopped());
  const ModWord w(*q);
  std::uint64_t num = 1 % *q, den = 1 % *q;
  // Uses n! = p^⌊n/p⌋·⌊n/p⌋!·(p-free part of n!), so the p-free parts are collected at n, ⌊n/p⌋,
  // ⌊n/p²⌋ and so on. b and m never exceed a, so they have reached 0 by the time wa does, and that
  // last round multiplies by 1.
  for (std::uint64_t wa = a, wb = bb, wm = m;; wa /= p, wb /= p, wm /= p) {
    auto fa = factorial_pfree_mod(*table, wa);
    auto fb = factorial_pfree_mod(*table, wb);
    auto fm = factorial_pfree_mod(*table, wm);
    if (!fa || !fb || !fm) return std::unexpected(mod_stopped());
    num = w.mul(num, *fa);
    den = w.mul(den, w.mul(*fb, *fm));
    if (wa == 0) break;
  }
  // den is a product of numbers prime to p, so an inverse modulo q exists; a failure here would
  // mean the p-free products are inconsistent.
  auto inv = inverse_mod(den, *q);
  if (!inv) return std::unexpected(binomial_pfree_error(p, k, a, b));
  // Puts back the power of p that was left out. For C(6, 3) modulo 8, num = 7·3 ≡ 5, den = 3·3 ≡ 1
  // and v = 2, giving 4·5 = 20 ≡ 4.
  return w.mul(w.mul(pow_mod(p, v, *q), num), *inv);
}

}  // namespace talvoro
