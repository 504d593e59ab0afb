#include "ntheory/number_theory.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>
#include <fmt/format.h>
#include <flint/fmpz.h>
#include <flint/fmpz_factor.h>
#include <flint/ulong_extras.h>

#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"
#include "ntheory/integer_split.hpp"
#include "ntheory/primality_proof.hpp"

namespace talvoro {

static_assert(StructuredError<NumberTheoryError>);
static_assert(StructuredError<ArithmeticError>);

// --- Errors ------------------------------------------------------------------------------

std::string NumberTheoryError::message() const {
  switch (kind_) {
    case Kind::InvalidInput:
    case Kind::ArgumentOutOfRange: return message_;
    case Kind::NoSolution: return "no discrete logarithm or modular root exists";
    case Kind::NonPrimeModulus: return "operation requires a prime modulus";
    case Kind::UnsupportedRootDegree: return "nth root modulo p requires k=2 or gcd(k,p−1)=1";
  }
  return {};
}

std::string_view NumberTheoryError::code() const noexcept {
  switch (kind_) {
    case Kind::InvalidInput: return "E-NT-001";
    case Kind::ArgumentOutOfRange: return "E-NT-002";
    case Kind::NoSolution: return "E-NT-003";
    case Kind::NonPrimeModulus: return "E-NT-004";
    case Kind::UnsupportedRootDegree: return "E-NT-005";
  }
  return {};
}

std::optional<std::string_view> NumberTheoryError::remediation() const noexcept {
  switch (kind_) {
    case Kind::InvalidInput: return "pass arbitrary-precision integers as decimal strings without spaces";
    case Kind::ArgumentOutOfRange: return "check parity, positivity, and defined ranges";
    case Kind::NoSolution: return "verify solvability: residue in ⟨base⟩, or quadratic residue for k=2";
    case Kind::NonPrimeModulus: return "use a prime field modulus where the FLINT primitives apply";
    case Kind::UnsupportedRootDegree:
      return "use sqrt (k=2) or primes with gcd(k,p−1)=1; Tonelli–Shanks chains are deferred";
  }
  return std::nullopt;
}

std::string ArithmeticError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, WorkCap>)
          return fmt::format("{} refuses arguments above {} here; the value exists, this module just will not spend "
                             "unbounded time computing it",
                             e.what, e.limit);
        else
          return e.message();
      },
      v_);
}

std::string_view ArithmeticError::code() const noexcept {
  return std::visit(
      [](const auto& e) -> std::string_view {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, WorkCap>) return "E-NT-006";
        else return e.code();
      },
      v_);
}

std::optional<std::string_view> ArithmeticError::remediation() const noexcept {
  return std::visit(
      [](const auto& e) -> std::optional<std::string_view> {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, WorkCap>)
          return "reduce the argument, or call FLINT directly if the wait is acceptable";
        else return e.remediation();
      },
      v_);
}

namespace {

NumberTheoryError invalid_integer() { return NumberTheoryError::invalid_input("invalid decimal integer string"); }
NumberTheoryError expected_non_negative() { return NumberTheoryError::out_of_range("expected a non-negative integer"); }
NumberTheoryError expected_positive() { return NumberTheoryError::out_of_range("expected a positive integer"); }

// --- Decimal text ----------------------------------------------------------------------------

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_unicode_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The length in bytes of the white-space code point at the start (forward) or at the end
// (backward) of `s`, or 0 when there is none. `s` is UTF-8.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return is_unicode_white_space(c) ? 1 : 0;
  std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
  if (len == 0 || s.size() < len) return 0;
  std::uint32_t cp = c & (len == 2 ? 0x1F : 0x0F);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return is_unicode_white_space(cp) ? len : 0;
}

std::size_t trailing_space(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::string_view tail = s.substr(s.size() - len);
    const auto c = static_cast<unsigned char>(tail[0]);
    if ((c & 0xC0) == 0x80) continue;  // not the first byte of a code point yet
    return leading_space(tail) == len ? len : 0;
  }
  return 0;
}

std::expected<BigInt, NumberTheoryError> parse(std::string_view text) { return parse_decimal_integer(text); }

// --- FLINT factorisations ------------------------------------------------------------------------

struct FactorList {
  fmpz_factor_t f;
  FactorList() { flint_thread_guard(); fmpz_factor_init(f); }
  ~FactorList() { fmpz_factor_clear(f); }
  FactorList(const FactorList&) = delete;
  FactorList& operator=(const FactorList&) = delete;

  slong count() const { return f->num; }
  // Entry i as (prime, exponent · scale).
  std::pair<BigInt, std::uint64_t> entry(slong i, std::uint64_t scale = 1) const {
    if (i < 0 || i >= f->num)
      fatal("factor index " + std::to_string(i) + " out of range (len " + std::to_string(f->num) + ")");
    return {fmpz_to_integer(f->p + i), static_cast<std::uint64_t>(f->exp[i]) * scale};
  }
};

// The (prime, exponent) pairs sorted by prime, with the exponents of a repeated prime added.
std::vector<std::pair<BigInt, std::uint64_t>> merged_prime_powers(std::vector<std::pair<BigInt, std::uint64_t>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return compare(a.first, b.first) < 0; });
  std::vector<std::pair<BigInt, std::uint64_t>> out;
  for (auto& [p, e] : pairs) {
    if (!out.empty() && out.back().first == p)
      out.back().second += e;
    else
      out.emplace_back(std::move(p), e);
  }
  return out;
}

IntegerFactorization sorted_factorization(std::int32_t sign, std::vector<std::pair<BigInt, std::uint64_t>> pairs) {
  IntegerFactorization out;
  out.sign = sign;
  for (const auto& [p, e] : merged_prime_powers(std::move(pairs))) out.factors.emplace_back(p.to_decimal(), e);
  return out;
}

// --- Discrete logarithms -----------------------------------------------------------------------

// The budget checkpoint of the searches: one tick and one cancellation poll every 256 steps.
constexpr std::uint64_t kCheckpointEvery = 256;
// The largest baby-step table: 2^20 entries.
constexpr std::uint64_t kMaxBabySteps = std::uint64_t{1} << 20;

// The number of baby steps for a search over n exponents: ceil(sqrt(n)), at most 2^20.
std::uint64_t baby_step_count(const BigInt& n) {
  BigInt s;
  mpz_sqrtrem(s.get(), BigInt().get(), n.get());
  if (!mpz_perfect_square_p(n.get())) mpz_add_ui(s.get(), s.get(), 1);
  return mpz_cmp_ui(s.get(), kMaxBabySteps) > 0 ? kMaxBabySteps : std::max<std::uint64_t>(mpz_get_ui(s.get()), 1);
}

// Baby-step giant-step for the smallest e in [0, n) with b^e ≡ r (mod m), m a word prime,
// b and r reduced and b ≠ 0. With s baby steps, e = i·s + j (0 <= j < s): the table keeps the
// smallest j per value of b^j, and the giant steps r·b^(-s·i) are tried for i = 0, 1, ...,
// so the first hit is the smallest exponent. Nothing when there is none below n.
std::expected<std::optional<std::uint64_t>, BudgetError> dlog_word(std::uint64_t b, std::uint64_t r, std::uint64_t m,
                                                                   std::uint64_t n) {
  auto mulmod = [m](std::uint64_t x, std::uint64_t y) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(x) * y % m);
  };
  const std::uint64_t s = baby_step_count(BigInt::from_u64(n));
  if (auto room = check_allocation(s * 32); !room) return std::unexpected(room.error());
  absl::flat_hash_map<std::uint64_t, std::uint64_t> table;
  table.reserve(s);
  std::uint64_t v = 1;
  for (std::uint64_t j = 0; j < s; ++j) {
    if (j % kCheckpointEvery == 0)
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    table.emplace(v, j);  // keeps the first, smallest j
    v = mulmod(v, b);
  }
  // v = b^s; the giant step multiplies by its inverse (m is prime and b ≠ 0).
  const std::uint64_t giant = static_cast<std::uint64_t>(n_invmod(v, m));
  std::uint64_t y = r;
  for (std::uint64_t i = 0; i * s < n; ++i) {
    if (i % kCheckpointEvery == 0)
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    if (auto it = table.find(y); it != table.end()) {
      const unsigned __int128 e = static_cast<unsigned __int128>(i) * s + it->second;
      if (e < n) return static_cast<std::uint64_t>(e);
      return std::nullopt;
    }
    y = mulmod(y, giant);
  }
  return std::nullopt;
}

// The same over GMP integers for moduli beyond a word. The table is keyed by the lowest limb
// of b^j; a hit is confirmed by recomputing b^j.
std::expected<std::optional<BigInt>, BudgetError> dlog_big(const BigInt& b, const BigInt& r, const BigInt& m,
                                                           const BigInt& n) {
  const std::uint64_t s = baby_step_count(n);
  const std::uint64_t limbs = mpz_size(m.get());
  if (auto room = check_allocation(s * (32 + 8 * limbs)); !room) return std::unexpected(room.error());
  absl::flat_hash_map<std::uint64_t, absl::InlinedVector<std::uint64_t, 1>> table;
  table.reserve(s);
  BigInt v(1);
  for (std::uint64_t j = 0; j < s; ++j) {
    if (j % kCheckpointEvery == 0)
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    table[mpz_getlimbn(v.get(), 0)].push_back(j);
    mpz_mul(v.get(), v.get(), b.get());
    mpz_mod(v.get(), v.get(), m.get());
  }
  BigInt giant;
  mpz_invert(giant.get(), v.get(), m.get());
  BigInt y = r, check, e;
  for (BigInt i(0);; mpz_add_ui(i.get(), i.get(), 1)) {
    mpz_mul_ui(e.get(), i.get(), s);
    if (compare(e, n) >= 0) return std::nullopt;
    if (mpz_fdiv_ui(i.get(), kCheckpointEvery) == 0)
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    if (auto it = table.find(mpz_getlimbn(y.get(), 0)); it != table.end()) {
      for (std::uint64_t j : it->second) {
        mpz_powm_ui(check.get(), b.get(), j, m.get());
        if (compare(check, y) != 0) continue;
        mpz_add_ui(e.get(), e.get(), j);
        if (compare(e, n) < 0) return std::optional<BigInt>(std::move(e));
        return std::nullopt;
      }
    }
    mpz_mul(y.get(), y.get(), giant.get());
    mpz_mod(y.get(), y.get(), m.get());
  }
}

}  // namespace

// --- Public functions ------------------------------------------------------------------------

std::expected<BigInt, NumberTheoryError> parse_decimal_integer(std::string_view text) {
  for (std::size_t n; (n = leading_space(text)) > 0;) text.remove_prefix(n);
  for (std::size_t n; (n = trailing_space(text)) > 0;) text.remove_suffix(n);
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
  };
  skip_blanks();
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
    skip_blanks();
  }
  std::string digits;
  if (negative) digits.push_back('-');
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::unexpected(invalid_integer());
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') digits.push_back(c);
    else if (c != '_' && !is_ascii_space(c)) return std::unexpected(invalid_integer());
  }
  BigInt out;
  if (mpz_set_str(out.get(), digits.c_str(), 10) != 0) return std::unexpected(invalid_integer());
  return out;
}

namespace {

// FLINT's fmpz_is_prime proves primality above two limbs by trial-factoring n − 1 and n + 1
// over every prime up to log(n)³/100 + 20, from a thread-local table of 2^⌈log₂(π + 64)⌉ primes and their inverses
// (16 bytes each) that it never frees; tables of smaller sizes made before stay allocated too.
// Its complete factoriser proves its factors that way, on numbers no larger than its argument.
// An allocation it cannot make aborts the process, so the table is checked against the memory
// budget, the address space and physical memory before FLINT is asked to factor n.
std::expected<void, BudgetError> nt_flint_proof_room(const fmpz_t n) {
  if (fmpz_bits(n) <= 2 * FLINT_BITS) return {};
  FlintInt magnitude;
  fmpz_abs(magnitude.get(), n);
  const double logd = fmpz_dlog(magnitude.get());
  const double limit_d = logd * logd * logd / 100.0 + 20.0;
  if (!(limit_d < 1e18)) return check_allocation(UINT64_MAX);
  ulong lo = 0, hi = 0;
  n_prime_pi_bounds(&lo, &hi, static_cast<ulong>(limit_d));
  const ulong entries = ulong(1) << FLINT_CLOG2(hi + FLINT_BITS);
  // The largest table and the smaller ones kept beside it: at most twice the largest.
  const double bytes = 2.0 * 16.0 * static_cast<double>(entries);
  return check_allocation(bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes));
}

// Whether n (odd, above 2^128) passes the strong probable-prime test to base 2, with
// checkpoints inside the powering (FLINT's own test is one uninterruptible call). A failure
// proves n composite.
std::expected<bool, BudgetError> nt_strong_probable_prime_base2(const fmpz_t n) {
  FlintInt nm1, d, two, x;
  fmpz_sub_ui(nm1.get(), n, 1);
  const ulong s = fmpz_val2(nm1.get());
  fmpz_tdiv_q_2exp(d.get(), nm1.get(), s);
  fmpz_set_ui(two.get(), 2);
  if (auto c = ntheory_powm(x.get(), two.get(), d.get(), n); !c) return std::unexpected(c.error());
  if (fmpz_is_one(x.get()) || fmpz_equal(x.get(), nm1.get())) return true;
  for (ulong i = 1; i < s; ++i) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    fmpz_mul(x.get(), x.get(), x.get());
    fmpz_mod(x.get(), x.get(), n);
    if (fmpz_equal(x.get(), nm1.get())) return true;
    if (fmpz_is_one(x.get())) return false;
  }
  return false;
}

// For n above two words: trial division below 1000, then the strong test to base 2 with
// checkpoints (FLINT's own probable-prime test is one uninterruptible call). False proves n
// composite.
std::expected<bool, BudgetError> nt_passes_pretests(const fmpz_t n) {
  for (ulong p = 2; p < 1000; p = n_nextprime(p, 1))
    if (fmpz_fdiv_ui(n, p) == 0) return false;
  return nt_strong_probable_prime_base2(n);
}

// A proved primality test of n. Above two words, composites are ruled out first by the
// pretests, then the proof runs with checkpoints throughout (FLINT's fmpz_is_prime there is a
// chain of long uninterruptible calls).
std::expected<bool, ArithmeticError> nt_proved_isprime(const fmpz_t n) {
  if (fmpz_cmp_ui(n, 2) < 0) return false;
  if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
  if (fmpz_bits(n) <= 2 * FLINT_BITS) return fmpz_is_prime(n) != 0;
  auto pre = nt_passes_pretests(n);
  if (!pre) return std::unexpected(pre.error());
  if (!*pre) return false;
  auto verdict = prove_primality(n);
  if (!verdict) return std::unexpected(verdict.error());
  if (*verdict == PrimalityVerdict::Undecided)
    return std::unexpected(NumberTheoryError::out_of_range(
        "the primality proof found no auxiliary prime for one of its conditions; primality is undecided"));
  return *verdict == PrimalityVerdict::Prime;
}

}  // namespace

std::expected<bool, ArithmeticError> isprime_decimal(std::string_view text) {
  auto n = parse(text);
  if (!n) return std::unexpected(n.error());
  if (n->sign() <= 0) return std::unexpected(NumberTheoryError::out_of_range("isprime expects a positive integer"));
  if (mpz_cmp_ui(n->get(), 1) == 0) return false;
  const FlintInt f = integer_to_fmpz(*n);
  auto r = nt_proved_isprime(f.get());
  if (!r) return std::unexpected(r.error());
  return *r;
}

std::expected<std::string, ArithmeticError> nextprime_decimal(std::string_view text, bool proved) {
  auto n = parse(text);
  if (!n) return std::unexpected(n.error());
  if (mpz_cmp_ui(n->get(), 2) < 0) return std::string("2");
  FlintInt p = integer_to_fmpz(*n);
  if (fmpz_bits(p.get()) < FLINT_BITS) {
    FlintInt q;
    fmpz_nextprime(q.get(), p.get(), proved ? 1 : 0);
    return fmpz_to_decimal(q.get());
  }
  // One candidate per checkpoint: odd numbers above n, the pretests first (checkpointed above
  // two words), then FLINT's probable-prime test or the proof.
  fmpz_add_ui(p.get(), p.get(), fmpz_is_even(p.get()) ? 1 : 2);
  for (;; fmpz_add_ui(p.get(), p.get(), 2)) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    if (fmpz_bits(p.get()) > 2 * FLINT_BITS) {
      auto pre = nt_passes_pretests(p.get());
      if (!pre) return std::unexpected(pre.error());
      if (!*pre) continue;
    }
    if (!proved) {
      if (fmpz_is_probabprime(p.get()) != 0) break;
      continue;
    }
    auto r = nt_proved_isprime(p.get());
    if (!r) return std::unexpected(r.error());
    if (*r) break;
  }
  return fmpz_to_decimal(p.get());
}

std::expected<std::string, ArithmeticError> totient_decimal(std::string_view text) {
  auto n = parse(text);
  if (!n) return std::unexpected(n.error());
  if (n->sign() < 0) return std::unexpected(expected_non_negative());
  if (n->sign() == 0) return std::unexpected(expected_positive());
  // φ(n) = ∏ p^(e−1)(p − 1) over the factorisation, which carries the budget and room checks.
  auto fac = factorint_decimal(text);
  if (!fac) return std::unexpected(fac.error());
  BigInt phi = BigInt::from_u64(1);
  for (const auto& [prime, e] : fac->factors) {
    BigInt p;
    mpz_set_str(p.get(), prime.c_str(), 10);
    BigInt pk;
    mpz_pow_ui(pk.get(), p.get(), e - 1);
    mpz_mul(phi.get(), phi.get(), pk.get());
    mpz_sub_ui(p.get(), p.get(), 1);
    mpz_mul(phi.get(), phi.get(), p.get());
  }
  return phi.to_decimal();
}

std::expected<std::int32_t, NumberTheoryError> jacobi_symbol(std::string_view a_text, std::string_view n_text) {
  auto a = parse(a_text);
  if (!a) return std::unexpected(a.error());
  auto n = parse(n_text);
  if (!n) return std::unexpected(n.error());
  if (n->sign() < 0) return std::unexpected(expected_non_negative());
  if (n->sign() == 0) return std::unexpected(expected_positive());
  if (mpz_cmp_ui(n->get(), 1) == 0 || !is_odd(*n))
    return std::unexpected(NumberTheoryError::out_of_range("Jacobi denominator must be odd and greater than 1"));
  const FlintInt fa = integer_to_fmpz(*a);
  const FlintInt fn = integer_to_fmpz(*n);
  return static_cast<std::int32_t>(fmpz_jacobi(fa.get(), fn.get()));
}

std::expected<std::string, ArithmeticError> nthroot_mod_decimal(std::string_view a_text, std::uint64_t k,
                                                                 std::string_view p_text) {
  if (k == 0) return std::unexpected(NumberTheoryError::invalid_input("root degree must be ≥ 1"));
  auto p = parse(p_text);
  if (!p) return std::unexpected(p.error());
  if (p->sign() < 0) return std::unexpected(expected_non_negative());
  if (p->sign() == 0) return std::unexpected(expected_positive());
  const FlintInt fp = integer_to_fmpz(*p);
  auto p_prime = nt_proved_isprime(fp.get());
  if (!p_prime) return std::unexpected(p_prime.error());
  if (!*p_prime) return std::unexpected(NumberTheoryError::non_prime_modulus());
  auto a = parse(a_text);
  if (!a) return std::unexpected(a.error());
  FlintInt r = integer_to_fmpz(*a);
  fmpz_mod(r.get(), r.get(), fp.get());
  FlintInt x;
  if (k == 2) {
    if (fmpz_sqrtmod(x.get(), r.get(), fp.get()) == 0) return std::unexpected(NumberTheoryError::no_solution());
    return fmpz_to_decimal(x.get());
  }
  BigInt p1;
  mpz_sub_ui(p1.get(), p->get(), 1);
  BigInt g;
  mpz_gcd(g.get(), BigInt::from_u64(k).get(), p1.get());
  if (mpz_cmp_ui(g.get(), 1) != 0) return std::unexpected(NumberTheoryError::unsupported_root_degree());
  std::optional<BigInt> e = integer_mod_inverse(BigInt::from_u64(k), p1);
  if (!e) return std::unexpected(NumberTheoryError::unsupported_root_degree());
  mpz_tdiv_r(e->get(), e->get(), p1.get());
  const FlintInt fe = integer_to_fmpz(*e);
  fmpz_powm(x.get(), r.get(), fe.get(), fp.get());
  return fmpz_to_decimal(x.get());
}

std::expected<std::string, ArithmeticError> discrete_log_decimal(std::string_view residue_text,
                                                                 std::string_view base_text, std::string_view m_text) {
  auto m = parse(m_text);
  if (!m) return std::unexpected(m.error());
  if (m->sign() < 0) return std::unexpected(expected_non_negative());
  if (m->sign() == 0) return std::unexpected(expected_positive());
  if (mpz_cmp_ui(m->get(), 1) == 0) return std::unexpected(NumberTheoryError::out_of_range("modulus must be at least 2"));
  {
    const FlintInt fm = integer_to_fmpz(*m);
    auto m_prime = nt_proved_isprime(fm.get());
    if (!m_prime) return std::unexpected(m_prime.error());
    if (!*m_prime) return std::unexpected(NumberTheoryError::non_prime_modulus());
  }
  auto base = parse(base_text);
  if (!base) return std::unexpected(base.error());
  BigInt b;
  mpz_mod(b.get(), base->get(), m->get());
  auto residue = parse(residue_text);
  if (!residue) return std::unexpected(residue.error());
  BigInt r;
  mpz_mod(r.get(), residue->get(), m->get());

  if (b.is_zero()) {
    if (r.is_zero()) return std::string("1");
    if (mpz_cmp_ui(r.get(), 1) == 0) return std::string("0");
    return std::unexpected(NumberTheoryError::no_solution());
  }
  if (r.is_zero()) return std::unexpected(NumberTheoryError::no_solution());
  // The exponents 0 .. m - 2 cover the whole cyclic group, whose order is m - 1.
  BigInt n;
  mpz_sub_ui(n.get(), m->get(), 1);
  if (mpz_fits_ulong_p(m->get())) {
    auto e = dlog_word(mpz_get_ui(b.get()), mpz_get_ui(r.get()), mpz_get_ui(m->get()), mpz_get_ui(n.get()));
    if (!e) return std::unexpected(e.error());
    if (!*e) return std::unexpected(NumberTheoryError::no_solution());
    return std::to_string(**e);
  }
  auto e = dlog_big(b, r, *m, n);
  if (!e) return std::unexpected(e.error());
  if (!*e) return std::unexpected(NumberTheoryError::no_solution());
  return (*e)->to_decimal();
}

namespace {

// Appends FLINT's complete factorisation of m > 0 to `out`, exponents times `scale`, after the
// room check of its primality proofs.
std::expected<void, ArithmeticError> append_flint_factorisation(const fmpz_t m, std::uint64_t scale,
                                                                std::vector<std::pair<BigInt, std::uint64_t>>& out) {
  if (auto room = nt_flint_proof_room(m); !room) return std::unexpected(room.error());
  FactorList list;
  fmpz_factor(list.f, m);
  for (slong i = 0; i < list.count(); ++i) out.push_back(list.entry(i, scale));
  return {};
}

}  // namespace

std::expected<IntegerFactorization, ArithmeticError> factor_integer(std::string_view text) {
  auto n = parse(text);
  if (!n) return std::unexpected(n.error());
  if (n->is_zero()) return std::unexpected(NumberTheoryError::out_of_range("factorint(0) is undefined"));
  FlintInt f = integer_to_fmpz(*n);
  fmpz_abs(f.get(), f.get());
  std::vector<std::pair<BigInt, std::uint64_t>> pairs;
  if (auto r = append_flint_factorisation(f.get(), 1, pairs); !r) return std::unexpected(r.error());
  return sorted_factorization(n->sign() < 0 ? -1 : 1, std::move(pairs));
}

std::expected<std::vector<std::pair<BigInt, std::uint64_t>>, ArithmeticError> factor_integer_stepwise(const BigInt& n) {
  if (n.is_zero()) return std::unexpected(NumberTheoryError::out_of_range("factorint(0) is undefined"));
  // FLINT's complete factoriser takes milliseconds on numbers of this size.
  constexpr ulong kDirectBits = 120;
  std::vector<std::pair<BigInt, std::uint64_t>> primes;
  if (mpz_sizeinbase(n.get(), 2) <= kDirectBits) {
    FlintInt m = integer_to_fmpz(n);
    fmpz_abs(m.get(), m.get());
    if (auto r = append_flint_factorisation(m.get(), 1, primes); !r) return std::unexpected(r.error());
    return merged_prime_powers(std::move(primes));
  }

  struct Item {
    FlintInt m;
    std::uint64_t e;
    EcmProgress ecm;        // how far the elliptic curves went for this factor's ancestors
    bool trial_divided;     // no prime factor below kTrialLimit
  };
  constexpr ulong kTrialLimit = 3512;
  std::vector<Item> work;
  {
    FlintInt m = integer_to_fmpz(n);
    fmpz_abs(m.get(), m.get());
    work.push_back(Item{std::move(m), 1, EcmProgress{}, false});
  }
  while (!work.empty()) {
    Item item = std::move(work.back());
    work.pop_back();
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    if (fmpz_is_one(item.m.get())) continue;
    if (fmpz_bits(item.m.get()) <= kDirectBits) {
      if (auto r = append_flint_factorisation(item.m.get(), item.e, primes); !r) return std::unexpected(r.error());
      continue;
    }
    if (!item.trial_divided) {
      for (ulong p = 2; p < kTrialLimit; p = n_nextprime(p, 1)) {
        FlintInt prime;
        fmpz_set_ui(prime.get(), p);
        if (const ulong k = fmpz_remove(item.m.get(), item.m.get(), prime.get()); k != 0)
          primes.emplace_back(BigInt(static_cast<long>(p)), k * item.e);
      }
      item.trial_divided = true;
      work.push_back(std::move(item));
      continue;
    }
    auto prime = nt_proved_isprime(item.m.get());
    if (!prime) return std::unexpected(prime.error());
    if (*prime) {
      primes.emplace_back(fmpz_to_integer(item.m.get()), item.e);
      continue;
    }
    FlintInt root;
    if (const int k = fmpz_is_perfect_power(root.get(), item.m.get()); k > 1) {
      work.push_back(Item{std::move(root), static_cast<std::uint64_t>(k) * item.e, item.ecm, true});
      continue;
    }
    // A composite without small factors and no perfect power: elliptic curves, then the sieve,
    // in steps with checkpoints. The parts found come back through the loop.
    EcmProgress progress = item.ecm;
    auto parts = split_composite(item.m.get(), &progress);
    if (!parts) return std::unexpected(parts.error());
    for (FlintInt& part : *parts) work.push_back(Item{std::move(part), item.e, progress, true});
  }
  return merged_prime_powers(std::move(primes));
}

std::expected<IntegerFactorization, ArithmeticError> factorint_decimal(std::string_view text) {
  auto n = parse(text);
  if (!n) return std::unexpected(n.error());
  auto primes = factor_integer_stepwise(*n);
  if (!primes) return std::unexpected(primes.error());
  IntegerFactorization out;
  out.sign = n->sign() < 0 ? -1 : 1;
  for (const auto& [p, e] : *primes) out.factors.emplace_back(p.to_decimal(), e);
  return out;
}

bool is_odd(const BigInt& v) noexcept { return mpz_odd_p(v.get()) != 0; }

std::optional<BigInt> integer_mod_inverse(const BigInt& a, const BigInt& m) {
  if (m.sign() <= 0) return std::nullopt;
  if (mpz_cmp_ui(m.get(), 1) == 0) return BigInt(0);
  BigInt r, g, s;
  mpz_tdiv_r(r.get(), a.get(), m.get());
  mpz_gcdext(g.get(), s.get(), nullptr, r.get(), m.get());
  if (mpz_cmpabs_ui(g.get(), 1) != 0) return std::nullopt;
  if (g.sign() < 0) mpz_neg(s.get(), s.get());
  mpz_tdiv_r(s.get(), s.get(), m.get());
  if (s.sign() < 0) mpz_add(s.get(), s.get(), m.get());
  return s;
}

}  // namespace talvoro
